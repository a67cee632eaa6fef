// The demo voice built with the project (build/demo.db) speaks the demo pho
// file: the right length, audible, and without a clipping warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "database/database.h"
#include "engine_fakes.h"
#include "phone/line_reader.h"
#include "phone/pho_reader.h"

namespace sontra {
namespace {

using testing::OutputCapture;
using testing::WarningCapture;

TEST(DemoVoice, SpeaksTheDemoPhoFile) {
  const std::string db_path = std::string(SONTRA_BINARY_DIR) + "/demo.db";
  const std::string pho_path = std::string(SONTRA_SOURCE_DIR) + "/examples/demo.pho";
  if (!std::filesystem::exists(db_path)) GTEST_SKIP() << "demo.db is not built";
  DatabasePtr db = open_Database(db_path, nullptr, nullptr);
  ASSERT_EQ(db->freq, 16000);
  ASSERT_EQ(db->silence_phone, "_");

  OutputCapture output;
  WarningCapture warnings;
  EnginePtr engine = init_Engine(*db, output.stream());
  std::FILE* pho = std::fopen(pho_path.c_str(), "r");
  ASSERT_NE(pho, nullptr);
  auto reader = new_line_reader(pho);
  auto source = new_pho_source(*reader, db->silence_phone, 100.0f, nullptr, 1.0f, 1.0f);
  set_phone_source(*engine, source.get());
  reset_Engine(*engine);
  EXPECT_EQ(step_Engine(*engine), PHONE_EOF);
  source->close();
  reader->close();
  std::fclose(pho);

  // 2350 ms of phones, all synthesized (the diphone left out lies between
  // the two closing silences of 0 ms); drift keeps the total within about
  // a period of the target.
  const std::vector<int16_t> samples = output.samples();
  EXPECT_NEAR(static_cast<double>(samples.size()), 2350 * 16.0, 320.0);
  const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
  EXPECT_GT(*high, 3000);
  EXPECT_LT(*low, -3000);
  EXPECT_EQ(warnings.text(), "");
  close_Engine(engine);
  db->close_Database();
}

}  // namespace
}  // namespace sontra
