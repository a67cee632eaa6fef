// Opening a database: header checks, versions, kinds and information strings.
#include <gtest/gtest.h>

#include <cstring>

#include "database/database.h"
#include "tests/support/db_fixtures.h"

namespace sontra {
namespace {

using namespace db_fixtures;
using dbwriter::DatabaseSpec;

TEST(DatabaseOpen, ReadsTheHeaderOfAShortAndALongHeader) {
  for (bool long_header : {false, true}) {
    SCOPED_TRACE(long_header);
    DatabaseSpec spec = raw_voice();
    spec.long_header = long_header;
    const std::string path = write_fixture(spec, "voice.db");
    DatabasePtr db = open_Database(path, nullptr, nullptr);
    EXPECT_EQ(db->db_path, path);
    EXPECT_EQ(std::string(db->version.data()), "3.01d");
    EXPECT_EQ(db->diphone_count, 4);
    EXPECT_EQ(db->nb_period, 5);
    EXPECT_EQ(db->data_size, 48);
    EXPECT_EQ(db->freq, 8000);
    EXPECT_EQ(db->period_length, 4);
    EXPECT_EQ(db->kind, 1);
    EXPECT_EQ(db->silence_phone, "_");
    // Header, three main rows of 8 bytes, one copy row of 8, two type bytes.
    EXPECT_EQ(db->data_offset, (long_header ? 27 : 23) + 3 * 8 + 8 + 2);
    db->close_Database();
    EXPECT_EQ(db->db_stream, nullptr);
    EXPECT_EQ(db->nb_dbaInfo, 0);
  }
}

TEST(DatabaseOpen, VersionsCompareAsText) {
  struct Case {
    const char* version;
    bool accepted;
  };
  // "3.1\0\0" is the text "3.1"; "10.00" sorts before "3" (and before
  // "2.02", so it is read in the oldest layout).
  const Case cases[] = {{"3.01d", true}, {"3.01e", false}, {"3.1", false},
                        {"10.00", true}, {"2.05a", true},  {"3.01d\xff", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    WarningCapture warnings;
    DatabaseSpec spec = c.version[0] == '1' ? sixteen_byte_voice() : raw_voice();
    spec.version = c.version;
    const std::string path = write_fixture(spec, "voice.db");
    if (c.accepted) {
      EXPECT_NO_THROW(open_Database(path, nullptr, nullptr));
    } else {
      expect_fatal([&] { open_Database(path, nullptr, nullptr); }, ERR_VERSION,
                   version_error_text());
    }
  }
  EXPECT_LT(compare_version("3.1", "3.1a"), 0);
  EXPECT_GT(compare_version("\xff", "a"), 0) << "bytes compare unsigned";
}

TEST(DatabaseOpen, EditionRulesSetTheVersionLimit) {
  DatabaseSpec spec = raw_voice();
  spec.version = "2.06b";
  const std::string path = write_fixture(spec, "voice.db");
  EXPECT_NO_THROW(open_Database(path, nullptr, nullptr, kEdition301));
  expect_fatal([&] { open_Database(path, nullptr, nullptr, kEdition206); }, ERR_VERSION,
               version_error_text());
}

TEST(DatabaseOpen, RefusesWhatIsNotADatabase) {
  expect_fatal([] { open_Database(temp_path("missing.db"), nullptr, nullptr); }, ERR_INPUT_FILE,
               "FATAL ERROR : cannot find file " + temp_path("missing.db") + " !\n");

  DatabaseSpec spec = raw_voice();
  spec.magic = "SONTRB";
  std::string path = write_fixture(spec, "magic.db");
  expect_fatal([&] { open_Database(path, nullptr, nullptr); }, ERR_BINARY_FORMAT,
               format_error_text(path));

  // A file that ends inside its header is no database either.
  const std::vector<uint8_t> bytes = dbwriter::build_database(raw_voice());
  path = write_bytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 22), "cut.db");
  expect_fatal([&] { open_Database(path, nullptr, nullptr); }, ERR_BINARY_FORMAT,
               format_error_text(path));
}

TEST(DatabaseOpen, PeriodLengthAbove200IsRefused) {
  for (int length : {200, 201, 255}) {
    SCOPED_TRACE(length);
    DatabaseSpec spec = raw_voice();
    spec.period_length = static_cast<uint8_t>(length);
    const std::string path = write_fixture(spec, "voice.db");
    if (length == 200) {
      EXPECT_NO_THROW(open_Database(path, nullptr, nullptr));
    } else {
      expect_fatal([&] { open_Database(path, nullptr, nullptr); }, ERR_PERIOD_TOO_LONG,
                   "FATAL ERROR: Period " + std::to_string(length) + " too long\n");
    }
  }
}

TEST(DatabaseOpen, KindByteChoosesTheReader) {
  for (int kind : {2, 4, 7, 255}) {
    SCOPED_TRACE(kind);
    DatabaseSpec spec = raw_voice();
    spec.kind = static_cast<uint8_t>(kind);
    const std::string path = write_fixture(spec, "voice.db");
    expect_fatal([&] { open_Database(path, nullptr, nullptr); }, ERR_KIND, kind_error_text());
  }
  // Below version 2.05 the kind byte is ignored: every such file is kind 0,
  // read with a warning printed once.
  DatabaseSpec spec = eight_byte_voice();
  spec.kind = 7;
  WarningCapture warnings;
  DatabasePtr db = open_Database(write_fixture(spec, "old.db"), nullptr, nullptr);
  EXPECT_EQ(db->kind, 0);
  EXPECT_EQ(warnings.text(), "Think of upgrading your database!\n");
  EXPECT_EQ(last_error, WARN_UPGRADE);
}

// An area of k strings gives k + 1 entries, the last one empty.
TEST(DatabaseInfo, EveryStringPlusTheEmptyOneThatMetTheEnd) {
  struct Case {
    std::vector<std::string> strings;
    std::vector<uint8_t> trailer;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{}, {}, {""}},
      {{"tiny", "test", "3"}, {}, {"tiny", "test", "3", ""}},
      {{"a"}, {'u', 'n'}, {"a", "un"}},  // an unterminated last string ends at the file's end
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9"}, {}, {"1", "2", "3", "4", "5", "6", "7", "8", "9", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strings.size());
    DatabaseSpec spec = raw_voice();
    spec.info_strings = c.strings;
    spec.trailer = c.trailer;
    DatabasePtr db = open_Database(write_fixture(spec, "voice.db"), nullptr, nullptr);
    EXPECT_EQ(db->DbaInfo, c.expected);
    EXPECT_EQ(db->nb_dbaInfo, c.expected.size());
  }
  DatabaseSpec spec = raw_voice();
  spec.info_strings = std::vector<std::string>(10, "x");
  const std::string path = write_fixture(spec, "ten.db");
  expect_fatal([&] { open_Database(path, nullptr, nullptr); }, ERR_TOO_MANY_INFOS,
               "Too many information strings");
}

TEST(DatabaseInfo, InformationStringsFollowTheDeclaredDataSize) {
  // data_size one sample short: the last sample's two bytes read as a string.
  DatabaseSpec spec = raw_voice();
  spec.samples.back() = 'Z';
  spec.data_size = 46;
  DatabasePtr db = open_Database(write_fixture(spec, "voice.db"), nullptr, nullptr);
  EXPECT_EQ(db->DbaInfo, std::vector<std::string>({"Z", "tiny", "test", ""}));
}

TEST(DatabaseInfo, GetDatabaseInfoCopiesCutsAndBlanks) {
  DatabaseSpec spec = raw_voice();
  spec.info_strings = {"hello", "\xff" "abc"};
  const std::string path = write_fixture(spec, "voice.db");
  DatabasePtr db = open_Database(path, nullptr, nullptr);

  EXPECT_EQ(getDatabaseInfo(*db, nullptr, 0, 0), 6);
  EXPECT_EQ(getDatabaseInfo(*db, nullptr, 0, 2), 1) << "the empty last entry";
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(getDatabaseInfo(*db, buffer, 8, 0), 5);
  EXPECT_EQ(std::string(buffer, 8), std::string("hello\0\0\0", 8));
  EXPECT_EQ(getDatabaseInfo(*db, buffer, 3, 0), 2);
  EXPECT_STREQ(buffer, "he");

  std::memset(buffer, '#', sizeof buffer);
  for (int i : {-1, 3}) EXPECT_EQ(getDatabaseInfo(*db, buffer, 8, i), 0);
  EXPECT_EQ(buffer[0], '#') << "an index out of range leaves the buffer alone";

  // A leading 0xFF byte reads as an empty string; the length still counts it.
  EXPECT_EQ(getDatabaseInfo(*db, buffer, 8, 1), 4);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(std::string(buffer + 1), "abc");
  DatabaseRules keep_ff;
  keep_ff.blank_ff_info = false;
  DatabasePtr plain = open_Database(path, nullptr, nullptr, keep_ff);
  EXPECT_EQ(getDatabaseInfo(*plain, buffer, 8, 1), 4);
  EXPECT_EQ(std::string(buffer), "\xff" "abc");
}

}  // namespace
}  // namespace sontra
