// Damaged databases: whatever the file holds, opening and loading end either
// normally or with a documented report, never with a crash, a hang or a read
// outside the file's tables (the sanitizer build checks the last).
#include <gtest/gtest.h>

#include <set>

#include "database/database.h"
#include "database/diphone_frames.h"
#include "edition206/edition206.h"
#include "tests/support/db_fixtures.h"

namespace sontra {
namespace {

using namespace db_fixtures;
using dbwriter::DatabaseSpec;

// Opens the file and loads every diphone; returns 0 or the code of the report.
int open_and_load_all(const std::string& path, DiphoneFrames& frames) {
  try {
    DatabasePtr db = open_Database(path, nullptr, nullptr);
    for (const IndexSlot& s : db->diphone_index.slots) {
      if (s.state != IndexSlot::kOccupied) continue;
      db->load_Diphone(*s.entry, s.entry->left, s.entry->right, frames);
    }
    db->close_Database();
    return 0;
  } catch (const FatalError& e) {
    return e.code;
  }
}

struct Fixture {
  const char* name;
  DatabaseSpec spec;
};

std::vector<Fixture> fixtures() {
  DatabaseSpec long_header = raw_voice();
  long_header.long_header = true;
  return {{"strings", raw_voice()},
          {"long header", long_header},
          {"eight", eight_byte_voice()},
          {"sixteen", sixteen_byte_voice()},
          {"coded", coded_voice()}};
}

TEST(DamagedDatabase, CutAtEveryByte) {
  WarningCapture warnings;
  auto frames = std::make_unique<DiphoneFrames>();
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    const std::vector<uint8_t> bytes = dbwriter::build_database(f.spec);
    const size_t header = f.spec.long_header ? 27 : 23;
    const std::string path = temp_path("cut.db");
    ASSERT_EQ(open_and_load_all(write_bytes(bytes, "cut.db"), *frames), 0);
    std::set<int> seen;
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      SCOPED_TRACE(cut);
      write_bytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)),
                  "cut.db");
      const int code = open_and_load_all(path, *frames);
      if (cut < header) {
        EXPECT_EQ(code, ERR_BINARY_FORMAT);
      } else {
        // The table or the period types cut short (-71), or samples or coded
        // frames missing when a diphone is loaded (-31); a cut among the
        // information strings is no damage.
        EXPECT_TRUE(code == 0 || code == ERR_DATABASE_FORMAT || code == ERR_READING_PHONE) << code;
      }
      seen.insert(code);
    }
    EXPECT_TRUE(seen.count(ERR_READING_PHONE)) << "some cut falls in the data area";
    EXPECT_TRUE(seen.count(0)) << "some cut falls in the information strings";
  }
}

TEST(DamagedDatabase, CountsThatDoNotFitTheFile) {
  struct Case {
    const char* name;
    DatabaseSpec spec;
    int code;
  };
  auto with = [](DatabaseSpec spec, auto change) {
    change(spec);
    return spec;
  };
  const Case cases[] = {
      {"rows beyond the file", with(raw_voice(), [](DatabaseSpec& s) { s.diphone_count = 32767; }),
       ERR_DATABASE_FORMAT},
      {"no rows", with(raw_voice(), [](DatabaseSpec& s) { s.diphone_count = -1; }),
       ERR_DATABASE_FORMAT},
      {"no periods", with(raw_voice(), [](DatabaseSpec& s) { s.nb_period = 0; }),
       ERR_DATABASE_FORMAT},
      {"periods beyond the file",
       with(raw_voice(), [](DatabaseSpec& s) { s.nb_period = 0x7FFFFFFF; }), ERR_DATABASE_FORMAT},
      {"negative periods", with(raw_voice(), [](DatabaseSpec& s) { s.nb_period = -8; }),
       ERR_OUT_OF_MEMORY},
      {"rows passing the period count",  // 2 + 2 passes 3: rows outside the period types
       with(raw_voice(), [](DatabaseSpec& s) { s.nb_period = 3, s.copy_rows.clear(); }),
       ERR_DATABASE_FORMAT},
      {"data size beyond the file",
       with(raw_voice(), [](DatabaseSpec& s) { s.data_size = 0x7FFFFFFF; }), 0},
      {"negative data size", with(raw_voice(), [](DatabaseSpec& s) { s.data_size = -1000; }),
       ERR_DATABASE_FORMAT},
      // Refused at opening, even when no run would load the diphone.
      {"negative sample position",
       with(sixteen_byte_voice(), [](DatabaseSpec& s) { s.main_rows[1].sample_pos = -1000; }),
       ERR_DATABASE_FORMAT},
      {"sample position beyond the file",
       with(sixteen_byte_voice(), [](DatabaseSpec& s) { s.main_rows[1].sample_pos = 1 << 30; }),
       ERR_READING_PHONE},
      {"first period beyond the table",
       with(sixteen_byte_voice(), [](DatabaseSpec& s) { s.main_rows[1].first_period = 60000; }),
       ERR_DATABASE_FORMAT},
      {"coded frames beyond the file",
       with(coded_voice(), [](DatabaseSpec& s) { s.main_rows[1].sample_pos = 0x7FFFFFF0; }),
       ERR_READING_PHONE},
      {"coded frames before the data",
       with(coded_voice(), [](DatabaseSpec& s) { s.main_rows[1].sample_pos = -1000; }),
       ERR_DATABASE_FORMAT},
      {"sample rate 0", with(raw_voice(), [](DatabaseSpec& s) { s.freq = 0; }),
       ERR_DATABASE_FORMAT},
      {"negative sample rate", with(coded_voice(), [](DatabaseSpec& s) { s.freq = -8000; }),
       ERR_DATABASE_FORMAT},
  };
  WarningCapture warnings;
  auto frames = std::make_unique<DiphoneFrames>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(open_and_load_all(write_fixture(c.spec, "voice.db"), *frames), c.code);
  }
}

// A sample rate of 0 or below, or a diphone starting before the samples,
// gives only silence or garbage: both editions refuse such a database when
// they open it, naming what is wrong.
TEST(DamagedDatabase, RateAndPositionsThatMakeNoSoundAreRefusedAtOpening) {
  WarningCapture warnings;
  DatabaseSpec no_rate = raw_voice();
  no_rate.freq = -16000;
  DatabaseSpec before_samples = sixteen_byte_voice();
  before_samples.kind = 1;  // the earlier edition reads it too
  before_samples.main_rows[0].sample_pos = -2;
  const std::string rate_path = write_fixture(no_rate, "rate.db");
  expect_fatal([&] { open_Database(rate_path, nullptr, nullptr); }, ERR_DATABASE_FORMAT,
               "FATAL ERROR: database " + rate_path + " is damaged (sample rate 0 or below)\n");
  const std::string position_path = write_fixture(before_samples, "position.db");
  for (const auto open : {+[](const std::string& p) { return open_Database(p, nullptr, nullptr); },
                          +[](const std::string& p) { return open_Database206(p); }}) {
    expect_fatal([&] { open(position_path); }, ERR_DATABASE_FORMAT,
                 "FATAL ERROR: database " + position_path + " is damaged (negative sample position)\n");
  }
}

}  // namespace
}  // namespace sontra
