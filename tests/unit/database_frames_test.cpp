// Period types, the mapping of periods onto stored frames, and loading raw
// diphones into the engine's slot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "database/database.h"
#include "database/raw_frames.h"
#include "engine/diphone_slot.h"
#include "tests/support/db_fixtures.h"

// Counts the allocations made while counting is on.
namespace {
// Switched on only around the calls under test, so that allocations by the test framework and the
// set-up stay out of g_allocations.
bool g_counting = false;
long g_allocations = 0;
}  // namespace

// Replaces the allocator of the whole test program, so plain new inside the library and the
// standard containers comes through here too. A request for 0 bytes still asks malloc for 1,
// because operator new must return a non-null pointer. The counter is not atomic: count only while
// a single thread allocates.
void* operator new(std::size_t n) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the malloc above has to go back through free, so the plain and the sized form are
// both replaced along with new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace sontra {
namespace {

using namespace db_fixtures;
using dbwriter::DatabaseSpec;

// A database with period types and nothing else, so that the mapping can be tested without writing
// a file. Loading touches no frames and just returns 1.
class TypesOnly final : public Database {
 public:
  explicit TypesOnly(std::vector<uint8_t> types) {
    // Taken before the move, after which the size of types can no longer be relied on.
    nb_period = static_cast<int32_t>(types.size());
    period_types = std::move(types);
  }
  int load_Diphone(const DiphoneRow&, std::string_view, std::string_view,
                   DiphoneFrames&) const override {
    return 1;
  }
  void close_Database() override {}
};

// By default the bit of value 2 decides, so types 2 and 3 are voiced and 0 and 1 unvoiced.
constexpr uint8_t U = 0, V = 2;

// Frame numbers start at 1 and go up by one for each period, or by two when a voiced period
// follows an unvoiced one; an unvoiced last period adds one frame at the end. U V U V gives 1, 1 +
// 2 = 3, 4, 4 + 2 = 6 and a total of 6; V U U gives 1, 2, 3 and a total of 4. Entry 0 is 1 even
// when there is no period.
TEST(PeriodMapping, VoicedAfterUnvoicedStartsOneFrameLate) {
  struct Case {
    const char* name;
    std::vector<uint8_t> types;
    std::vector<uint8_t> frame_of_period;  // entries 0..N
    int frames;
  };
  const Case cases[] = {
      {"all voiced", {V, V, V}, {1, 1, 2, 3}, 3},
      {"all unvoiced", {U, U, U}, {1, 1, 2, 3}, 4},
      {"U V U V", {U, V, U, V}, {1, 1, 3, 4, 6}, 6},
      {"voiced first", {V, U, U}, {1, 1, 2, 3}, 4},
      {"types 1 and 3", {1, 3, 3, 1}, {1, 1, 3, 4, 5}, 6},
      {"no period", {}, {1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TypesOnly db(c.types);
    DiphoneRow row;
    row.nb_period = static_cast<uint8_t>(c.types.size());
    auto slot = std::make_unique<DiphoneSlot>();
    slot->diphone = &row;
    EXPECT_EQ(map_DiphonePeriods(db, *slot->diphone, slot->frames), c.frames);
    EXPECT_EQ(slot->frames.frame_count, c.frames);
    EXPECT_EQ(std::vector<uint8_t>(slot->frames.frame_of_period.begin(),
                                   slot->frames.frame_of_period.begin() + row.nb_period + 1),
              c.frame_of_period);
  }
}

TEST(PeriodMapping, StartsAtTheDiphonesFirstPeriodAndMapsAll255) {
  // 300 types cover periods 44 to 298, which the row below uses.
  std::vector<uint8_t> types(300, V);
  types[44] = U;  // the first period of the diphone below: its second starts late
  TypesOnly db(types);
  DiphoneRow row;
  row.first_period = 44;
  row.nb_period = 255;
  auto slot = std::make_unique<DiphoneSlot>();
  slot->diphone = &row;
  // Period 1 is frame 1, period 2 starts late at 3, and each later one adds 1, so period 255 is
  // frame 256. The count is returned as an int and keeps its value; the byte entry does not.
  EXPECT_EQ(map_DiphonePeriods(db, *slot->diphone, slot->frames), 256);
  EXPECT_EQ(slot->frames.frame_of_period[2], 3);
  EXPECT_EQ(slot->frames.frame_of_period[255], 0) << "256 wraps in the byte";
  EXPECT_EQ(slot->frames.frame_of_period[256], 0) << "nothing written after period 255";
}

TEST(PeriodMapping, EditionsDifferOnTypesFourAndAbove) {
  // Type 6 has the bit of value 2 set; by value it is neither voiced nor unvoiced.
  TypesOnly db({U, 6, 5});
  DiphoneRow row;
  row.nb_period = 3;
  auto slot = std::make_unique<DiphoneSlot>();
  slot->diphone = &row;
  EXPECT_EQ(map_DiphonePeriods(db, *slot->diphone, slot->frames), 5);  // 1, 1, 3, 4 and a last frame after type 5
  // The rule is consulted when mapping, so a change on an open database takes effect at the next
  // call. That call also has to overwrite what the first one left in the slot: entry 2 goes from 3
  // to 2.
  db.rules.voiced_by_value = true;
  EXPECT_EQ(map_DiphonePeriods(db, *slot->diphone, slot->frames), 3);  // no late start, no extra frame
  EXPECT_EQ(slot->frames.frame_of_period[2], 2);
}

// Both layouts end up as one byte for each period in memory. Types 6 and 5 need three bits, so a
// two-bit table could not hold them.
TEST(PeriodTypes, TwoBitAndOneByteTables) {
  DatabasePtr raw = open_Database(write_fixture(raw_voice(), "raw.db"), nullptr, nullptr);
  EXPECT_EQ(raw->period_types, std::vector<uint8_t>({2, 2, 0, 2, 2}));
  WarningCapture warnings;
  DatabasePtr old = open_Database(write_fixture(sixteen_byte_voice(), "old.db"), nullptr, nullptr);
  EXPECT_EQ(old->period_types, std::vector<uint8_t>({6, 2, 5, 3, 2}));
  // Type 6 is binary 110 and has the bit of value 2 set; type 5 is 101 and has it clear.
  EXPECT_TRUE(is_voiced_period(*old, 0));
  EXPECT_FALSE(is_voiced_period(*old, 2));
}

// Both ends are included: counting(9, 20) gives 12 samples, three frames of 4.
std::vector<int16_t> counting(int from, int to) {
  std::vector<int16_t> v;
  for (int i = from; i <= to; ++i) v.push_back(static_cast<int16_t>(i));
  return v;
}

TEST(RawFrames, LoadsEachDiphonesFramesInEveryLayout) {
  struct Case {
    const char* name;
    DatabaseSpec spec;
  };
  struct Load {
    const char* left;
    const char* right;
    int frames;
    std::vector<uint8_t> frame_of_period;
    std::vector<int16_t> samples;
  };
  // The stored samples are numbered from 1, so their values show where a load started. The two
  // periods of a-_ are unvoiced and voiced; the late start skips frame 2, which is why two periods
  // take three frames.
  const Load loads[] = {{"_", "a", 2, {1, 1, 2}, counting(1, 8)},
                        {"a", "_", 3, {1, 1, 3}, counting(9, 20)},
                        {"b", "_", 3, {1, 1, 3}, counting(9, 20)},  // a copy row
                        {"_", "_", 1, {1, 1}, counting(21, 24)}};
  for (const Case& c : {Case{"strings", raw_voice()}, Case{"eight", eight_byte_voice()},
                        Case{"sixteen", sixteen_byte_voice()}}) {
    SCOPED_TRACE(c.name);
    WarningCapture warnings;
    DatabasePtr db = open_Database(write_fixture(c.spec, "voice.db"), nullptr, nullptr);
    auto slot = std::make_unique<DiphoneSlot>();
    // Filled once for all loads: no diphone here has more than three frames of 4 samples, so index
    // 12 must still hold -7 at the end.
    slot->frames.samples.fill(-7);
    for (const Load& l : loads) {
      if (l.left[0] == 'b' && c.spec.copy_rows.empty()) continue;
      SCOPED_TRACE(std::string(l.left) + "-" + l.right);
      slot->diphone = find_DiphoneRow(db->diphone_index, l.left, l.right);
      ASSERT_NE(slot->diphone, nullptr);
      EXPECT_EQ(load_DiphoneSlot(*db, *slot), 1);
      EXPECT_EQ(slot->frames.frame_count, l.frames);
      EXPECT_EQ(std::vector<uint8_t>(slot->frames.frame_of_period.begin(),
                                     slot->frames.frame_of_period.begin() + l.frame_of_period.size()),
                l.frame_of_period);
      EXPECT_EQ(std::vector<int16_t>(slot->frames.samples.begin(), slot->frames.samples.begin() + l.samples.size()),
                l.samples);
    }
    EXPECT_EQ(slot->frames.samples[12], -7) << "samples after the loaded frames stay as they were";
  }
}

// A voice of period length 200 whose diphone x-y has the given number of
// voiced periods (one frame each), and a silence diphone.
DatabaseSpec long_voice(int frames) {
  DatabaseSpec spec;
  spec.period_length = 200;
  spec.main_rows = {{"x", "y", 0, static_cast<uint8_t>(frames), static_cast<uint8_t>(frames)},
                    {"_", "_", 0, 1, 1}};
  spec.period_types.assign(static_cast<size_t>(frames) + 1, V);
  spec.samples.assign(static_cast<size_t>(frames + 1) * 200, 0);
  // Marks the last sample of x-y; with 50 frames it is index 9999, the end of the slot.
  spec.samples[static_cast<size_t>(frames) * 200 - 1] = 99;
  return spec;
}

// 50 × 200 = 10000 samples fill the slot exactly and are accepted; one more period makes 10200 and
// is refused.
TEST(RawFrames, TenThousandSamplesAtMost) {
  DatabasePtr db = open_Database(write_fixture(long_voice(50), "fifty.db"), nullptr, nullptr);
  auto slot = std::make_unique<DiphoneSlot>();
  slot->diphone = find_DiphoneRow(db->diphone_index, "x", "y");
  EXPECT_EQ(load_DiphoneSlot(*db, *slot), 1);
  EXPECT_EQ(slot->frames.samples[kSlotSamples - 1], 99);

  DatabasePtr longer = open_Database(write_fixture(long_voice(51), "more.db"), nullptr, nullptr);
  slot->diphone = find_DiphoneRow(longer->diphone_index, "x", "y");
  expect_fatal([&] { load_DiphoneSlot(*longer, *slot); }, ERR_DIPHONE_TOO_LONG,
               "FATAL ERROR: phone x-y -> 10000\n");
}

TEST(RawFrames, SampleAreaEndingEarlyNamesTheSlotsPhones) {
  const std::vector<uint8_t> bytes = dbwriter::build_database(raw_voice());
  // Cut inside the samples of _-_ (the last two samples and the strings).
  const std::string path =
      write_bytes(std::vector<uint8_t>(bytes.begin(), bytes.end() - 15), "cut.db");
  DatabasePtr db = open_Database(path, nullptr, nullptr);
  // Opening accepts the cut file: the information strings are gone and a single empty string is
  // left. The missing samples matter only once _-_ is loaded.
  EXPECT_EQ(db->DbaInfo, std::vector<std::string>({""}));
  auto slot = std::make_unique<DiphoneSlot>();
  // The names p and q differ from those in the table, which shows that the report takes them from
  // the slot's phones and not from the row. right_phone only points; right_owner keeps that phone
  // alive.
  slot->left_phone = std::make_unique<Phone>();
  slot->left_phone->name = "p";
  slot->right_owner = std::make_unique<Phone>();
  slot->right_owner->name = "q";
  slot->right_phone = slot->right_owner.get();
  // The samples of a-_ lie wholly before the cut, so this diphone still loads.
  slot->diphone = find_DiphoneRow(db->diphone_index, "a", "_");
  EXPECT_EQ(load_DiphoneSlot(*db, *slot), 1);
  slot->diphone = find_DiphoneRow(db->diphone_index, "_", "_");
  expect_fatal([&] { load_DiphoneSlot(*db, *slot); }, ERR_READING_PHONE,
               "PANIC when reading phone p-q\n");
}

TEST(RawFrames, TooManyFramesForTheSlotsBytesIsRefusedAtOpening) {
  // 255 periods V U V U ... V: 127 late starts, 382 frames.
  for (int period_length : {4, 40}) {
    SCOPED_TRACE(period_length);
    DatabaseSpec spec;
    spec.period_length = static_cast<uint8_t>(period_length);
    spec.main_rows = {{"x", "y", 0, 255, 0}, {"_", "_", 0, 1, 1}};
    for (int i = 0; i < 255; ++i) spec.period_types.push_back(i % 2 ? U : V);
    spec.period_types.push_back(V);
    // One frame of samples is enough, since both refusals rest on the counts and come before the
    // samples of x-y are read.
    spec.samples.assign(static_cast<size_t>(period_length), 0);
    const std::string path = write_fixture(spec, "voice.db");
    if (period_length == 4) {  // 1528 samples would fit, 382 frame numbers do not
      expect_fatal([&] { open_Database(path, nullptr, nullptr); }, ERR_DATABASE_FORMAT,
                   "FATAL ERROR: database " + path +
                       " is damaged (diphone with more than 255 frames)\n");
    } else {  // 15280 samples: the usual error when the diphone is loaded
      DatabasePtr db = open_Database(path, nullptr, nullptr);
      auto slot = std::make_unique<DiphoneSlot>();
      slot->diphone = find_DiphoneRow(db->diphone_index, "x", "y");
      expect_fatal([&] { load_DiphoneSlot(*db, *slot); }, ERR_DIPHONE_TOO_LONG,
                   "FATAL ERROR: phone x-y -> 10000\n");
    }
  }
}

TEST(RawFrames, LoadingAllocatesNothing) {
  WarningCapture warnings;
  for (const DatabaseSpec& spec : {raw_voice(), sixteen_byte_voice(), coded_voice()}) {
    DatabasePtr db = open_Database(write_fixture(spec, "voice.db"), nullptr, nullptr);
    auto slot = std::make_unique<DiphoneSlot>();
    slot->diphone = find_DiphoneRow(db->diphone_index, "_", "_");
    // Database, slot and row are all in place before counting starts, and counting stops before
    // EXPECT_EQ, which may allocate for itself.
    g_allocations = 0;
    g_counting = true;
    for (int i = 0; i < 3; ++i) load_DiphoneSlot(*db, *slot);
    g_counting = false;
    EXPECT_EQ(g_allocations, 0) << static_cast<int>(spec.kind);
  }
}

}  // namespace
}  // namespace sontra
