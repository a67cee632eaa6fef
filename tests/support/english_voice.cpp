/*
 * Generates a voice with one row for each ordered pair of phone names and stores it in a file once
 * per process, so that the tests of one program share it.
 */
#include "tests/support/english_voice.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "frontend/english.h"

namespace sontra::test {

dbwriter::DatabaseSpec english_voice_spec(const std::vector<std::string>& names) {
  dbwriter::DatabaseSpec spec;
  spec.freq = 8000;
  spec.period_length = 80;
  spec.info_strings = {"test voice of the English phones"};
  const std::string& silence = names.front();
  // Appends one row with its two types and 2 × 80 samples. The rows carry no positions, so all
  // three lists must grow together, in the same order.
  auto add = [&](const std::string& left, const std::string& right, int number) {
    spec.main_rows.push_back({left, right, 80, 2, 2});
    spec.period_types.push_back(2);
    spec.period_types.push_back(2);
    for (int i = 0; i < 160; ++i) {
      // A whole number of cycles fits each 80-sample period, so both periods are equal and start
      // at phase 0. Number 8 gives 1 + 8 % 7 = 2 cycles at level 3080; speed and level together
      // repeat only after 350 numbers.
      const double phase = 2.0 * 3.141592653589793 * i * (1 + number % 7) / 80.0;
      const double level = left == silence && right == silence ? 0.0 : 3000.0 + 10.0 * (number % 50);
      spec.samples.push_back(static_cast<int16_t>(std::lround(level * std::sin(phase))));
    }
  };
  int number = 0;
  for (const std::string& left : names)
    for (const std::string& right : names)
      if (!(left == silence && right == silence)) add(left, right, ++number);
  add(silence, silence, 0);  // the silence phone is the left phone of the last row
  return spec;
}

const std::string& english_voice_path() {
  static const std::string path = [] {
    const auto dir = std::filesystem::path(SONTRA_BINARY_DIR) / "test_tmp" /
                     ("english_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "english.db").string();
    const auto bytes = dbwriter::build_database(english_voice_spec(EnglishFrontEnd::phone_names()));
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (f) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return file;
  }();
  return path;
}

}  // namespace sontra::test
