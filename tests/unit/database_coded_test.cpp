// Coded databases: decoder tables, frame decoding and their refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "database/coded.h"
#include "database/database.h"
#include "engine/diphone_slot.h"
#include "tests/support/db_fixtures.h"

namespace sontra {
namespace {

using namespace db_fixtures;
using dbwriter::CodedFrame;
using dbwriter::CodedTablesSpec;
using dbwriter::coded_code;
using dbwriter::DatabaseSpec;

// Loads the row named left-right into a fresh slot, so nothing from an earlier load can show
// through, and returns its first count samples. An absent row fails the test and gives an empty
// vector instead of passing null on. The count must not exceed the slot's sample array, since the
// copy is not bounds-checked.
std::vector<int16_t> load(Database& db, const char* left, const char* right, size_t count) {
  auto slot = std::make_unique<DiphoneSlot>();
  slot->diphone = find_DiphoneRow(db.diphone_index, left, right);
  EXPECT_NE(slot->diphone, nullptr);
  if (!slot->diphone) return {};
  EXPECT_EQ(load_DiphoneSlot(db, *slot), 1);
  return std::vector<int16_t>(slot->frames.samples.begin(), slot->frames.samples.begin() + static_cast<long>(count));
}

TEST(CodedFrames, DecodesTheWorkedExample) {
  DatabasePtr db = open_Database(write_fixture(coded_voice(), "coded.db"), nullptr, nullptr);
  ASSERT_NE(dynamic_cast<CodedDatabase*>(db.get()), nullptr);
  // With excitation (25, 25, 200, -200) and a filter that adds half the previous output, the
  // values run 25, 25 + 12.5 = 37.5, 200 + 18.75 = 218.75 and -200 + 109.375 = -90.625. Cut toward
  // zero they give these four samples.
  const std::vector<int16_t> example = {25, 37, 218, -90};
  EXPECT_EQ(load(*db, "_", "a", 4), example);
  EXPECT_EQ(load(*db, "b", "_", 4), example) << "a copy row decodes its source's frames";
  // Frame 2: the excitation (25, 25, 200, -200) halved, no codes, a zero filter.
  // Frame 3: halved again, then 0.5 × (100, -100) added at 0 and 1 and again at 2 and 3.
  const std::vector<int16_t> three_frames = {25, 37, 218, -90, 12, 12, 100, -100, 56, -43, 100, -100};
  EXPECT_EQ(load(*db, "_", "_", 12), three_frames);
  // Every diphone starts from zero excitation and filter memory.
  EXPECT_EQ(load(*db, "_", "a", 4), example);
  EXPECT_EQ(db->DbaInfo, std::vector<std::string>({"coded", ""}));
}

// One diphone x-y of one voiced period (one frame) and the silence _-_.
DatabaseSpec one_frame_voice(const CodedTablesSpec& tables, const CodedFrame& frame) {
  DatabaseSpec spec;
  spec.kind = 3;
  // A frame must be exactly one period long or opening refuses the file, so the period length
  // follows the tables. The cast leaves room for 255 samples at most.
  spec.period_length = static_cast<uint8_t>(tables.frame_size);
  // The tables go in first: append_coded_frames adds the frames behind them and returns the
  // position that the row must carry.
  spec.data_bytes = dbwriter::coded_tables_bytes(tables);
  dbwriter::MainRow xy{"x", "y", 0, 1, 1};
  xy.sample_pos = dbwriter::append_coded_frames(spec.data_bytes, {frame});
  dbwriter::MainRow silence{"_", "_", 0, 1, 1};
  silence.sample_pos = dbwriter::append_coded_frames(spec.data_bytes, {CodedFrame{}});
  spec.main_rows = {xy, silence};
  // Both periods are voiced, so each diphone needs exactly one frame; an unvoiced last period
  // would call for one more.
  spec.period_types = {2, 2};
  return spec;
}

// Builds tables in which a decoded sample shows what its code picked: the vectors are zero except
// the last, (3, 4), and the four scales are 1 to 4. Scale 2 with the last vector thus gives 3.0 ×
// (3, 4) = (9, 12). codebook_size must be at least 1, as the last two values are written
// unconditionally.
CodedTablesSpec plain_tables(int16_t codebook_size) {
  CodedTablesSpec t;
  t.frame_size = 4;
  t.vector_size = 2;
  t.gains = {0.0f};
  t.scales = {1.0f, 2.0f, 3.0f, 4.0f};
  t.filters = {{0, 0}};
  t.codebook.assign(static_cast<size_t>(codebook_size) * 2, 0);
  t.codebook[t.codebook.size() - 2] = 3;  // the last vector is (3, 4)
  t.codebook[t.codebook.size() - 1] = 4;
  return t;
}

// A code holds the scale above the index bits and the codebook index in them. Four vectors take 2
// index bits, so scale 3 with index 3 is 3 × 4 + 3 = 15, which decodes to 4.0 × (3, 4) = (12, 16).
TEST(CodedFrames, CodeSplitsIntoScaleAndCodebookIndex) {
  struct Case {
    int16_t codebook_size;
    uint16_t code;
    std::vector<int16_t> samples;
  };
  const Case cases[] = {
      {1, 3, {12, 16, 3, 4}},  // no index bits: scale 3, then scale 0, of vector 0
      {16384, coded_code(2, 16383, 14), {9, 12, 0, 0}},    // top two bits pick the scale
      {16384, coded_code(0, 16382, 14), {0, 0, 0, 0}},
      {4, coded_code(3, 3, 2), {12, 16, 0, 0}},
  };
  for (const Case& c : cases) {
    // The trace joins size and code in one number, for example 400015 for 4 vectors and code 15;
    // the largest, 1638449151, still fits a 32-bit int.
    SCOPED_TRACE(c.codebook_size * 100000 + c.code);
    const DatabaseSpec spec =
        one_frame_voice(plain_tables(c.codebook_size), CodedFrame{0, 0, {{c.code, 0}}, {}});
    DatabasePtr db = open_Database(write_fixture(spec, "coded.db"), nullptr, nullptr);
    EXPECT_EQ(static_cast<CodedDatabase&>(*db).coded_tables.index_bits,
              static_cast<int16_t>(std::log2(c.codebook_size)));
    EXPECT_EQ(load(*db, "x", "y", 4), c.samples);
  }
}

TEST(CodedFrames, ExcitationBeyondTheLastWholeVectorOnlyDecays) {
  // Six samples per frame and vectors of four: one code per sub-block.
  CodedTablesSpec t;
  t.frame_size = 6;
  t.vector_size = 4;
  t.gains = {0.0f};
  t.scales = {1.0f};
  t.filters = {{0, 0}};
  t.codebook = {1, 2, 3, 4};
  // Two sub-blocks add up on the same samples: each places (1, 2, 3, 4) once, because 6 / 4 leaves
  // one whole vector, and the sum is (2, 4, 6, 8). Samples 4 and 5 get no vector and stay at zero.
  DatabaseSpec spec = one_frame_voice(t, CodedFrame{0, 0, {{0}, {0}}, {}});
  DatabasePtr db = open_Database(write_fixture(spec, "coded.db"), nullptr, nullptr);
  EXPECT_EQ(load(*db, "x", "y", 6), std::vector<int16_t>({2, 4, 6, 8, 0, 0}));
}

// Values are cut toward zero and then reduced modulo 65536, without clamping: 40000 - 65536 =
// -25536, and -65537.5 becomes -65537, then -1. 3.0e9 is too large for int32_t, so the conversion
// must not pass through that type if it is to leave 3000000000 - 45776 × 65536 = 24064. Infinity
// and NaN have no defined conversion to an integer in C++ and must give 0.
TEST(CodedFrames, StoredSampleIsTheTruncationsLow16Bits) {
  struct Case {
    float y;
    int16_t sample;
  };
  const Case cases[] = {{25.0f, 25},          {37.5f, 37},          {218.75f, 218},
                        {-90.625f, -90},      {40000.0f, -25536},   {65536.0f, 0},
                        {-65537.5f, -1},      {3.0e9f, 24064},      {-3.0e9f, -24064},
                        {1.0e30f, 0},         {std::numeric_limits<float>::infinity(), 0},
                        {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    EXPECT_EQ(coded_sample(c.y), c.sample);
  }
}

TEST(CodedTables, CountsAreCheckedWhenOpening) {
  struct Case {
    const char* name;
    // Alters the stored counts only: raising codebook_size to 1024 leaves the codebook values as
    // they were, so the tables claim more data than the file has.
    void (*change)(CodedTablesSpec&);
    int code;
    std::string text;  // after the path for damaged databases
  };
  const Case cases[] = {
      {"codebook 3", [](CodedTablesSpec& t) { t.codebook_size = 3; }, ERR_POWER_OF_TWO,
       "PANIC :Need a power of 2"},
      {"codebook 0", [](CodedTablesSpec& t) { t.codebook_size = 0; }, ERR_POWER_OF_TWO,
       "PANIC :Need a power of 2"},
      {"codebook -2", [](CodedTablesSpec& t) { t.codebook_size = -2; }, ERR_POWER_OF_TWO,
       "PANIC :Need a power of 2"},
      {"negative gains", [](CodedTablesSpec& t) { t.gain_count = -1; }, ERR_OUT_OF_MEMORY,
       "FATAL: out of memory\n"},
      {"negative vectors", [](CodedTablesSpec& t) { t.vector_size = -2, t.codebook_size = 2; }, ERR_OUT_OF_MEMORY,
       "FATAL: out of memory\n"},
      {"tables past the end", [](CodedTablesSpec& t) { t.codebook_size = 1024; },
       ERR_DATABASE_FORMAT, " is damaged (coded tables cut short)\n"},
      {"vector size 0", [](CodedTablesSpec& t) { t.vector_size = 0, t.codebook_size = 2; }, ERR_DATABASE_FORMAT,
       " is damaged (coded vector size 0)\n"},
      {"frame size 5", [](CodedTablesSpec& t) { t.frame_size = 5; }, ERR_DATABASE_FORMAT,
       " is damaged (coded frame size differs from the period length)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodedTablesSpec t = plain_tables(2);
    c.change(t);
    DatabaseSpec spec = one_frame_voice(t, CodedFrame{});
    // one_frame_voice took the period length from the changed tables; setting it back to 4 is what
    // makes frame size 5 disagree with it.
    spec.period_length = 4;
    const std::string path = write_fixture(spec, "coded.db");
    expect_fatal([&] { open_Database(path, nullptr, nullptr); }, c.code,
                 c.code == ERR_DATABASE_FORMAT ? "FATAL ERROR: database " + path + c.text : c.text);
  }
}

TEST(CodedFrames, IndicesBeyondTheTablesAreRefusedWhenLoading) {
  struct Case {
    const char* name;
    CodedFrame frame;
    const char* what;
  };
  const Case cases[] = {
      {"gain", {1, 0, {}, {}}, "coded frame uses a gain or filter beyond its table"},
      {"filter", {0, 1, {}, {}}, "coded frame uses a gain or filter beyond its table"},
      {"scale", {0, 0, {{coded_code(4, 0, 1), 0}}, {}}, "coded frame uses a scale beyond its table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write_fixture(one_frame_voice(plain_tables(2), c.frame), "coded.db");
    // The tables themselves are sound, so opening succeeds and the bad index comes to light when
    // the frame is loaded. Two vectors take one index bit, so scale 4 is code 8, one past the
    // scales 0 to 3.
    DatabasePtr db = open_Database(path, nullptr, nullptr);
    auto slot = std::make_unique<DiphoneSlot>();
    slot->diphone = find_DiphoneRow(db->diphone_index, "x", "y");
    expect_fatal([&] { load_DiphoneSlot(*db, *slot); }, ERR_DATABASE_FORMAT,
                 "FATAL ERROR: database " + path + " is damaged (" + c.what + ")\n");
  }
}

TEST(CodedFrames, TooManySamplesForTheSlot) {
  // 51 voiced periods of 200 samples: 10200 samples.
  CodedTablesSpec t = plain_tables(2);
  t.frame_size = 200;
  t.vector_size = 200;
  t.codebook.assign(400, 0);
  DatabaseSpec spec = one_frame_voice(t, CodedFrame{});
  // Only the count grows; the file still holds a single frame for x-y. The length check must
  // therefore come before the frames are read, or the load would end with a reading error.
  spec.main_rows[0].nb_period = 51;
  spec.period_types.assign(52, 2);
  DatabasePtr db = open_Database(write_fixture(spec, "coded.db"), nullptr, nullptr);
  auto slot = std::make_unique<DiphoneSlot>();
  slot->diphone = find_DiphoneRow(db->diphone_index, "x", "y");
  // The number in the report is the slot's limit, not the 10200 samples asked for.
  expect_fatal([&] { load_DiphoneSlot(*db, *slot); }, ERR_DIPHONE_TOO_LONG,
               "FATAL ERROR: phone x-y -> 10000\n");
}

}  // namespace
}  // namespace sontra
