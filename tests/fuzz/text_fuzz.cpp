#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sontra/sontra.hpp>

#include "frontend/english.h"
#include "frontend/pho_text.h"
#include "frontend/text.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"
#include "tools/dbwriter/dbwriter.h"

namespace sontra::fuzz {

namespace {

// A small voice with every pair of the front end's phones, one period of 40
// samples at 8000 Hz each; "pau" is its silence.
std::string small_voice_bytes() {
  const std::vector<std::string>& names = EnglishFrontEnd::phone_names();
  dbwriter::DatabaseSpec spec;
  spec.freq = 8000;
  spec.period_length = 40;
  int number = 0;
  const auto add = [&](const std::string& left, const std::string& right) {
    spec.main_rows.push_back({left, right, 40, 1, 1});
    spec.period_types.push_back(2);
    const bool quiet = left == names.front() && right == names.front();
    for (int i = 0; i < 40; ++i) {
      const double phase = 2.0 * 3.141592653589793 * i * (1 + number % 5) / 40.0;
      spec.samples.push_back(static_cast<int16_t>(quiet ? 0 : std::lround(2000.0 * std::sin(phase))));
    }
    ++number;
  };
  for (const std::string& left : names)
    for (const std::string& right : names)
      if (!(left == names.front() && right == names.front())) add(left, right);
  add(names.front(), names.front());  // the silence phone is the last row's left phone
  const std::vector<uint8_t> bytes = dbwriter::build_database(spec);
  return std::string(bytes.begin(), bytes.end());
}

struct TextPath {
  std::shared_ptr<const Voice> voice;
  EnglishFrontEnd front_end;
  TextPath() {
    const MemoryFile file(small_voice_bytes());
    voice = Voice::open(file.path());
  }
};

// A broken promise of the text steps is a finding, as a crash is.
void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

int fuzz_text(Input input) {
  static TextPath path;
  if (input.empty()) return 0;
  const uint8_t mode = input[0];
  input = input.subspan(1);
  if (input.size() > kMaxTextInput) input = input.first(kMaxTextInput);
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  // The text arrives in pieces of 1 to 64 lines' worth, as sontra-say reads
  // it; bit 6 of the first byte makes each line end a paragraph.
  const size_t piece = 1 + static_cast<size_t>(mode & 0x3F) * 32;
  const bool lines_end_paragraphs = (mode & 0x40) != 0;
  const bool speak = (mode & 0x80) == 0;

  Synthesizer synthesizer(path.voice);
  const auto has = [&](std::string_view l, std::string_view r) { return path.voice->has_diphone(l, r); };
  SentenceSplitter splitter;
  int code = 0;
  const auto say = [&](const std::vector<std::string>& sentences) {
    for (const std::string& sentence : sentences) {
      require(!sentence.empty() && sentence.size() <= 600);
      SpokenSentence spoken = path.front_end.analyse(sentence);
      use_cluster_names(spoken, has);
      const std::string pho = pho_text(spoken);
      if (!speak || pho.empty()) continue;
      try {
        size_t samples = 0;
        synthesizer.synthesize_pho(pho_opening(1.0f, 1.0f) + pho,
                                   [&](std::span<const int16_t> block) { samples += block.size(); });
      } catch (const Error& e) {
        code = e.code();
      }
    }
  };
  for (size_t at = 0; at < text.size(); at += piece) {
    std::vector<std::string> skipped;
    const std::string cleaned = clean_text(text.substr(at, piece), skipped);
    for (const char c : cleaned) require(c >= 0x20 && c < 0x7F);
    say(splitter.add(cleaned));
    if (lines_end_paragraphs && text.substr(at, piece).find('\n') != std::string_view::npos)
      say(splitter.end_paragraph());
  }
  say(splitter.finish());
  return code;
}

}  // namespace sontra::fuzz
