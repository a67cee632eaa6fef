// The diphone index, the diphone table in its three layouts, and renaming
// and cloning.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "database/database.h"
#include "database/diphone_index.h"
#include "database/phoneme_list.h"
#include "tests/support/db_fixtures.h"

namespace sontra {
namespace {

using namespace db_fixtures;
using dbwriter::DatabaseSpec;

// Each byte is added at shift 0, 8, 16, 24 and then 0 again, and the shift carries on from the
// left name into the right. In abc-de the d lands on 24 and the e is back on 0. Since a-b has the
// same hash as ab with an empty right name, equal hashes do not prove equal names.
TEST(DiphoneHash, ShiftsRunOnFromLeftIntoRight) {
  struct Case {
    const char* left;
    const char* right;
    bool unsigned_bytes;
    int32_t hash;
  };
  const Case cases[] = {
      {"", "", false, 0},
      {"a", "b", false, 97 + (98 << 8)},
      {"ab", "", false, 97 + (98 << 8)},  // the pair is one sequence
      {"abc", "de", false,
       static_cast<int32_t>(97u + (98u << 8) + (99u << 16) + (100u << 24) + 101u)},
      {"\xff", "", false, -1},  // bytes count as signed
      {"\x80", "x", false, -128 + (120 << 8)},
      {"\xff", "", true, 255},
      {"\xff\xff\xff\xff", "", false, -1 - 256 - 65536 - 16777216},  // wraps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.left) + "-" + c.right);
    EXPECT_EQ(hash_Diphone(c.left, c.right, c.unsigned_bytes), c.hash);
  }
}

// The fraction of hash × 0.6180340 is multiplied by the table size and cut to an integer. The pair
// a-b has hash 25185: the product is about 15565.19, and 0.19 × 4 = 0.74 gives slot 0 of 4. A
// negative fraction is first raised by 1, which keeps the slot from going below 0.
TEST(DiphoneHash, SlotIsTheFractionOfTheGoldenRatioMultiple) {
  struct Case {
    int32_t hash;
    int16_t n;
    int16_t slot;
  };
  // 1 × 0.618 = 0.618 -> 6 of 10; -1 × 0.618 = -0.618, fraction 0.382 -> 3 of 10.
  const Case cases[] = {{0, 7, 0}, {1, 10, 6}, {-1, 10, 3}, {30592, 7, 6}, {25185, 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hash);
    EXPECT_EQ(hash_Slot(c.hash, c.n), c.slot);
  }
  // The extremes must also stay within 0 to n - 1, because the result is used as a slot number.
  // 32767 is the largest size an int16_t can hold.
  for (int32_t h : {INT32_MIN, INT32_MAX, -12345678}) {
    const int16_t s = hash_Slot(h, 32767);
    EXPECT_GE(s, 0);
    EXPECT_LT(s, 32767);
  }
}

// In a table of four slots a-b, a-f and a-k all hash to slot 0, a-a to slot 3.
TEST(DiphoneIndex, CollisionsTakeTheHighestFreeSlotAndLinkBehindTheirHome) {
  DiphoneIndex index = init_DiphoneIndex(4);
  EXPECT_EQ(index.free_cursor, 3);
  add_DiphoneIndex(index, new_DiphoneRow("a", "b"));
  // The pair a-c hashes to slot 1, which holds nothing yet, so the search ends without following a
  // link.
  EXPECT_EQ(search_DiphoneIndex(index, "a", "c"), -1) << "home slot empty";
  // Home slot 0 is taken, so a-f goes to slot 3, where the free cursor stands, and is linked
  // directly behind slot 0. Next a-k takes slot 2 and is linked in at the same place, which gives
  // the chain 0, 2, 3.
  add_DiphoneIndex(index, new_DiphoneRow("a", "f"));
  add_DiphoneIndex(index, new_DiphoneRow("a", "k"));
  // Here the home slot is held by an entry whose own home is slot 0. The new row takes slot 1 and
  // joins that chain behind slot 3, so one chain can hold entries with different homes, and a
  // search has to compare names.
  add_DiphoneIndex(index, new_DiphoneRow("a", "a"));  // home 3 is taken by a-f

  struct Where {
    const char* right;
    int16_t slot;
    int16_t next;
  };
  // Chain from slot 0: a-b, then the most recent collision a-k, then a-f, then a-a.
  for (const Where& w : {Where{"b", 0, 2}, Where{"k", 2, 3}, Where{"f", 3, 1}, Where{"a", 1, -1}}) {
    SCOPED_TRACE(w.right);
    EXPECT_EQ(search_DiphoneIndex(index, "a", w.right), w.slot);
    EXPECT_EQ(index.slots[static_cast<size_t>(w.slot)].next, w.next);
  }
  // Three collisions have moved the cursor from 3 down to 0.
  EXPECT_EQ(index.free_cursor, 0);
  // The pair a-o also hashes to slot 0, as 28513 × 0.6180340 is about 17622.003, so the search
  // passes all four entries before it gives up.
  EXPECT_EQ(search_DiphoneIndex(index, "a", "o"), -1) << "absent pair, whole chain walked";
  EXPECT_EQ(find_DiphoneRow(index, "a", "k"), index.slots[2].entry);
}

TEST(DiphoneIndex, DuplicateNamesFindTheFirstAlongTheChain) {
  DiphoneIndex index = init_DiphoneIndex(3);
  // The rows differ only in sample_pos. The first takes the home slot and the others are linked
  // behind it, so adding a name again does not replace what a lookup finds.
  for (int32_t pos : {10, 20, 30}) {
    DiphoneRow row = new_DiphoneRow("x", "y");
    row.sample_pos = pos;
    add_DiphoneIndex(index, std::move(row));
  }
  // The home slot's occupant wins over every entry linked behind it.
  EXPECT_EQ(find_DiphoneRow(index, "x", "y")->sample_pos, 10);
}

// Running sums: the standard voice's rows have 2, 2 and 1 periods and 2, 3
// and 1 stored frames of 4 samples.
TEST(DiphoneTable, EveryLayoutGivesTheSameDiphones) {
  struct Case {
    const char* name;
    DatabaseSpec spec;
  };
  const Case cases[] = {{"strings", raw_voice()},
                        {"eight", eight_byte_voice()},
                        {"sixteen", sixteen_byte_voice()}};
  struct Row {
    const char* left;
    const char* right;
    int32_t sample_pos;
    int16_t boundary;
    int32_t first_period;
    uint8_t nb_period;
  };
  // Positions add up what came before: a-_ starts at 2 frames × 4 = 8 samples and _-_ at 8 + 3 × 4
  // = 20, while the first periods are 0, 2 and 2 + 2 = 4.
  const Row rows[] = {{"_", "a", 0, 5, 0, 2}, {"a", "_", 8, 6, 2, 2}, {"_", "_", 20, 2, 4, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WarningCapture warnings;
    DatabasePtr db = open_Database(write_fixture(c.spec, "voice.db"), nullptr, nullptr);
    EXPECT_EQ(db->silence_phone, "_");
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.left) + "-" + r.right);
      const DiphoneRow* d = find_DiphoneRow(db->diphone_index, r.left, r.right);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->sample_pos, r.sample_pos);
      EXPECT_EQ(d->boundary, r.boundary);
      EXPECT_EQ(d->first_period, r.first_period);
      EXPECT_EQ(d->nb_period, r.nb_period);
    }
    if (c.spec.copy_rows.empty()) continue;
    // The copy row a-_ -> b-_: new names, the source's positions.
    const DiphoneRow* copy = find_DiphoneRow(db->diphone_index, "b", "_");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->sample_pos, 8);
    EXPECT_EQ(copy->first_period, 2);
    // Copying a-_ to b-_ adds that one pair and not its mirror image.
    EXPECT_EQ(find_DiphoneRow(db->diphone_index, "_", "b"), nullptr);
  }
}

TEST(DiphoneTable, SixteenByteCountIsSixteenTimesTheRows) {
  // 200 rows sharing the one period of the table: 199 diphones, then the silence.
  DatabaseSpec spec = sixteen_byte_voice();
  spec.main_rows.clear();
  // The right names repeat after 100, so x-0 to x-98 occur twice. Duplicates among the main rows
  // are accepted, and each still takes a slot of its own.
  for (int i = 0; i < 199; ++i) spec.main_rows.push_back({"x", std::to_string(i % 100), 0, 1, 1});
  spec.main_rows.push_back({"_", "_", 3, 1, 1});
  spec.nb_period = 1;
  spec.period_types = {2};
  spec.samples.resize(4);
  // The header holds the length of this table in bytes, 200 × 16 = 3200, whose low byte is 128.
  // Taken as a row count it would ask for 3200 rows; opening has to arrive at 200.
  ASSERT_EQ(dbwriter::build_database(spec)[11], 3200 % 256);
  WarningCapture warnings;
  DatabasePtr db = open_Database(write_fixture(spec, "voice.db"), nullptr, nullptr);
  EXPECT_EQ(db->diphone_count, 200);
  EXPECT_EQ(db->diphone_index.size, 200);
  EXPECT_EQ(db->silence_phone, "_");
}

TEST(DiphoneTable, MainRowsEndWhereTheirPeriodsMeetTheHeaderCount) {
  // With nb_period 4 the third row is read as a copy row: four names.
  DatabaseSpec spec = raw_voice();
  // Two rows of 2 periods each reach the count of 4, and their 2 + 3 frames of 4 samples make the
  // 20 samples kept below.
  spec.main_rows.resize(2);
  spec.copy_rows = {{"a", "_", "_", "_"}, {"_", "a", "b", "b"}};
  spec.period_types.resize(4);
  spec.samples.resize(20);
  DatabasePtr db = open_Database(write_fixture(spec, "voice.db"), nullptr, nullptr);
  EXPECT_EQ(db->silence_phone, "a") << "the left name of the last main row";
  // Here _-_ is a copy of a-_ and shares its position 8, just as b-b shares position 0 with _-a.
  EXPECT_EQ(find_DiphoneRow(db->diphone_index, "_", "_")->sample_pos, 8);
  EXPECT_EQ(find_DiphoneRow(db->diphone_index, "b", "b")->sample_pos, 0);
}

TEST(DiphoneTable, CopyRowErrorsAreCollectedInTheStringLayout) {
  DatabaseSpec spec = raw_voice();
  spec.copy_rows = {{"q", "r", "x", "y"},   // no source: reported, its new names skipped
                    {"_", "a", "_", "_"},   // exists already: reported, still added
                    {"_", "a", "c", "d"},   // read correctly after the faulty rows
                    {"c", "d", "e", "f"}};  // a copy of a copy
  const std::string path = write_fixture(spec, "voice.db");
  WarningCapture warnings;
  // Reading goes on past a faulty row, and each fault becomes a warning; the run ends with a
  // general report only afterwards. The warnings therefore stand in table order.
  expect_fatal([&] { open_Database(path, nullptr, nullptr); }, ERR_DIPHONE_TABLE,
               "Fatal error: No recovery\n");
  EXPECT_EQ(warnings.text(),
            "Fatal error: Can't duplicate q-r segment\n"
            "Fatal error: duplicate _-_ segment allready exist\n");

  // Without faulty rows the chain of copies opens.
  spec.copy_rows = {{"_", "a", "c", "d"}, {"c", "d", "e", "f"}};
  DatabasePtr db = open_Database(write_fixture(spec, "good.db"), nullptr, nullptr);
  // The source c-d is itself a copy of _-a, so the boundary 5 has passed through both copies.
  EXPECT_EQ(find_DiphoneRow(db->diphone_index, "e", "f")->boundary, 5);
}

TEST(DiphoneTable, EightByteCopyRowErrorsEndTheRunAtOnce) {
  struct Case {
    dbwriter::CopyRow row;
    std::string message;
  };
  const Case cases[] = {{{"q", "r", "x", "y"}, "Fatal error: Can't duplicate q-r segment\n"},
                        {{"a", "_", "_", "a"}, "Fatal error: duplicate _-a segment allready exist\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    DatabaseSpec spec = eight_byte_voice();
    // The second faulty row tells the two modes apart: by default the first fault is the fatal
    // text itself and q-q is not mentioned, while the collecting rule reports both.
    spec.copy_rows = {c.row, {"q", "q", "z", "z"}};
    const std::string path = write_fixture(spec, "voice.db");
    WarningCapture warnings;
    expect_fatal([&] { open_Database(path, nullptr, nullptr); }, ERR_DIPHONE_TABLE, c.message);
    // The fault must not turn up among the warnings as well; the upgrade notice is all that was
    // captured.
    EXPECT_EQ(warnings.text(), "Think of upgrading your database!\n");

    // The earlier edition collects them as the string layout does.
    DatabaseRules collect;
    collect.collect_fixed_copy_errors = true;
    WarningCapture collected;
    expect_fatal([&] { open_Database(path, nullptr, nullptr, collect); }, ERR_DIPHONE_TABLE,
                 "Fatal error: No recovery\n");
    EXPECT_EQ(collected.text(), "Think of upgrading your database!\n" + c.message +
                                    "Fatal error: Can't duplicate q-q segment\n");
  }
}

TEST(DiphoneTable, EarlierEditionRulesForNamesAndHashing) {
  DatabaseSpec spec = raw_voice();
  for (auto& row : spec.main_rows) {
    if (row.left == "_") row.left = "j";
    if (row.right == "_") row.right = "j";
  }
  spec.copy_rows = {{"a", "j", "\xe9", "j"}};
  DatabaseRules rules;
  rules.silence_j_as_underscore = true;
  rules.unsigned_hash = true;
  DatabasePtr db = open_Database(write_fixture(spec, "voice.db"), nullptr, nullptr, rules);
  // Only silence_phone is rewritten to the underscore; the rows keep the name j, as the lookup
  // below shows.
  EXPECT_EQ(db->silence_phone, "_");
  // The index carries the flag because a lookup has to hash as the insertion did: byte e9 counts
  // as 233 when unsigned and as -23 when signed, which can lead to different slots.
  EXPECT_TRUE(db->diphone_index.unsigned_hash);
  EXPECT_NE(find_DiphoneRow(db->diphone_index, "\xe9", "j"), nullptr);
}

TEST(DiphoneTable, LongNamesAndLargeTablesReadAlike) {
  // Names of every length, one far beyond the pieces the table is read in
  // and the room first set aside for it.
  DatabaseSpec spec = raw_voice();
  std::vector<std::pair<std::string, std::string>> names;
  // Left names run from 1 to 42 characters, and the number at the end keeps them distinct.
  for (int i = 0; i < 300; ++i) {
    names.emplace_back(std::string(static_cast<size_t>(i % 40), 'x') + std::to_string(i),
                       "r" + std::to_string(i * 7));
  }
  names.emplace_back(std::string(10000, 'L'), std::string(5000, 'R'));
  for (const auto& [l, r] : names) spec.copy_rows.push_back({"_", "a", l, r});
  // The source of this row is the very long pair, so both of its names must have been read whole
  // for the copy to succeed.
  spec.copy_rows.push_back({names.back().first, names.back().second, "y", "z"});
  DatabasePtr db = open_Database(write_fixture(spec, "voice.db"), nullptr, nullptr);
  // Three main rows, the fixture's own copy row, 301 added names and the row y-z: 306 slots.
  EXPECT_EQ(db->diphone_index.size, 3 + 1 + 301 + 1);
  for (const auto& [l, r] : names) {
    const DiphoneRow* row = find_DiphoneRow(db->diphone_index, l, r);
    ASSERT_NE(row, nullptr) << l.size() << "-" << r;
    EXPECT_EQ(row->boundary, 5);
  }
  EXPECT_EQ(find_DiphoneRow(db->diphone_index, "y", "z")->nb_period, 2);
  EXPECT_EQ(db->DbaInfo.front(), "tiny") << "the stream goes on after the table";
}

// A file that cannot be mapped (a pipe) is read through the stream: the same
// table, up to where a pipe's unknown size ends the opening.
TEST(DiphoneTable, AStreamThatCannotBeMappedReadsTheSameTable) {
  DatabaseSpec spec = raw_voice();
  spec.copy_rows = {{"_", "a", "c", "d"}, {"c", "d", "e", "f"}};
  const std::vector<uint8_t> whole = dbwriter::build_database(spec);
  DatabaseSpec faulty = spec;
  faulty.copy_rows.push_back({"q", "r", "x", "y"});
  const std::vector<uint8_t> faulty_bytes = dbwriter::build_database(faulty);
  const std::string fifo = temp_path("voice.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto open_through_pipe = [&](const std::vector<uint8_t>& bytes) {
    // Opening one end of a pipe blocks until the other end is opened too, so the writer needs a
    // thread of its own.
    std::thread writer([&] {
      std::FILE* f = std::fopen(fifo.c_str(), "wb");
      if (!f) return;
      std::fwrite(bytes.data(), 1, bytes.size(), f);  // a pipe holds it all
      std::fclose(f);
    });
    WarningCapture warnings;
    std::string report;
    // Each call here is expected to throw. Catching the error lets the join below run; destroying
    // a thread that is still joinable would end the program. If nothing were thrown, the report
    // would stay empty and the comparison would fail.
    try {
      open_Database(fifo, nullptr, nullptr);
    } catch (const FatalError& e) {
      report = e.text;
    }
    writer.join();
    return warnings.text() + report;
  };
  const std::string damaged = "FATAL ERROR: database " + fifo + " is damaged (";
  // Getting as far as the period types shows that the diphone table was read to its end from the
  // stream.
  EXPECT_EQ(open_through_pipe(whole), damaged + "period-type table cut short)\n");
  EXPECT_EQ(open_through_pipe(std::vector<uint8_t>(whole.begin(), whole.begin() + 40)),
            damaged + "diphone table cut short)\n");
  // Faults in copy rows are reported at the end of the diphone table, ahead of the period types,
  // so this text differs from that for the faultless file.
  EXPECT_EQ(open_through_pipe(faulty_bytes),
            "Fatal error: Can't duplicate q-r segment\nFatal error: No recovery\n");
}

TEST(PhonemeList, ParsesPairsSeparatedBySpacesAndLineFeeds) {
  auto list = parse_PhonemeList("  a A\n\nb\tc  B ", false);
  // The count is of names, so two pairs give 4.
  ASSERT_EQ(count_PhonemeList(*list), 4);
  EXPECT_EQ(*find_PhonemeList(*list, "a"), "A");
  EXPECT_EQ(*find_PhonemeList(*list, "b\tc"), "B") << "a tab belongs to the name";
  // A lookup goes by the first name of a pair, and A occurs only as a second name.
  EXPECT_EQ(find_PhonemeList(*list, "A"), nullptr);
  EXPECT_EQ(count_PhonemeList(*parse_PhonemeList("   ", false)), 0);
  close_PhonemeList(list);
  EXPECT_EQ(list, nullptr);
}

// The flag lets one name appear with several partners, which cloning can use and renaming cannot.
// A name left without a partner is refused either way.
TEST(PhonemeList, Errors) {
  expect_fatal([] { parse_PhonemeList("a b c", false); }, ERR_RENAMING_LIST,
               "Wrong renaming list at c\n");
  expect_fatal([] { parse_PhonemeList("a b c", true); }, ERR_RENAMING_LIST,
               "Wrong renaming list at c\n");
  // A tab does not separate names, so this is a single name without a partner.
  expect_fatal([] { parse_PhonemeList("a\tA", false); }, ERR_RENAMING_LIST,
               "Wrong renaming list at a\tA\n");
  expect_fatal([] { parse_PhonemeList("a b a c", false); }, ERR_OUT_OF_MEMORY,
               "Can't map a to c. Already mapped to b\n");
  EXPECT_EQ(count_PhonemeList(*parse_PhonemeList("a b a c", true)), 4);
}

// Sorting makes a comparison independent of slot order. It goes by byte value, so capitals come
// before the underscore and small letters after it.
std::vector<std::string> pairs_of(const DiphoneIndex& index) {
  std::vector<std::string> pairs;
  for (const IndexSlot& s : index.slots)
    if (s.state == IndexSlot::kOccupied) pairs.push_back(s.entry->left + "-" + s.entry->right);
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// The table gets exactly as many slots as there are names. sample_pos records the place in the
// list, which lets a test tell which entry a renamed or cloned row came from.
DiphoneIndex index_of(std::initializer_list<std::pair<const char*, const char*>> names) {
  DiphoneIndex index = init_DiphoneIndex(static_cast<int16_t>(names.size()));
  int32_t pos = 0;
  for (const auto& [l, r] : names) {
    DiphoneRow row = new_DiphoneRow(l, r);
    row.sample_pos = pos++;
    add_DiphoneIndex(index, std::move(row));
  }
  return index;
}

// Here a-b becomes b-a, b-b becomes a-a and c-a becomes c-b. Applying the pairs one after the
// other would first merge a into b and then turn every b into a, and the two names could no longer
// be told apart.
TEST(Renaming, EachNameIsLookedUpOnceSoListsCanSwap) {
  DiphoneIndex index = index_of({{"a", "b"}, {"b", "b"}, {"c", "a"}});
  auto list = parse_PhonemeList("a b b a", false);
  rename_DiphoneIndex(index, list.get());
  EXPECT_EQ(pairs_of(index), std::vector<std::string>({"a-a", "b-a", "c-b"}));
  EXPECT_EQ(find_DiphoneRow(index, "b", "a")->sample_pos, 0);
  EXPECT_EQ(index.size, 3);
}

// The row a-a has the name on both sides and yields three new rows, B-B, B-a and a-B; a-x and x-a
// yield one each and x-x none, so 4 rows become 9.
TEST(Cloning, AddsEveryNamePairWithTheNewName) {
  DiphoneIndex index = index_of({{"a", "a"}, {"a", "x"}, {"x", "a"}, {"x", "x"}});
  clone_Phone(index, "a", "B");
  EXPECT_EQ(pairs_of(index), std::vector<std::string>({"B-B", "B-a", "B-x", "a-B", "a-a", "a-x",
                                                       "x-B", "x-a", "x-x"}));
  EXPECT_EQ(index.size, 9) << "exactly as many slots as entries";
  EXPECT_EQ(find_DiphoneRow(index, "B", "B")->sample_pos, 0);
  // A clone keeps the position of its source: x-a was third in the list, hence 2.
  EXPECT_EQ(find_DiphoneRow(index, "x", "B")->sample_pos, 2);

  // Later pairs see the clones of earlier ones.
  DiphoneIndex chained = index_of({{"a", "x"}});
  // The first pair turns a-x into an added b-x, and the second pair finds that row and adds c-x.
  // Unlike renaming, cloning works through its pairs in turn.
  auto list = parse_PhonemeList("a b b c", true);
  clone_DiphoneIndex(chained, list.get());
  EXPECT_EQ(pairs_of(chained), std::vector<std::string>({"a-x", "b-x", "c-x"}));
}

TEST(Cloning, TablesBeyondSixteenBitSlotNumbersAreRefused) {
  DiphoneIndex index = init_DiphoneIndex(20000);
  for (int i = 0; i < 20000; ++i) add_DiphoneIndex(index, new_DiphoneRow("a", std::to_string(i)));
  // Every row has a on the left, so cloning would need 40000 slots, more than the 32767 that an
  // int16_t slot number can reach.
  expect_fatal([&] { clone_Phone(index, "a", "b"); }, ERR_DIPHONE_TABLE,
               "Fatal error: too many diphones when cloning a to b\n");
}

TEST(OpenDatabase, RenamesTheSilencePhoneThenClones) {
  auto renaming = parse_PhonemeList("_ sil a A", false);
  // Cloning runs on the renamed table, so this list has to use the new names A and sil; the old
  // ones no longer occur there.
  auto cloning = parse_PhonemeList("A E sil pau", true);
  DatabasePtr db = open_Database(write_fixture(raw_voice(), "voice.db"), renaming.get(), cloning.get());
  EXPECT_EQ(db->silence_phone, "sil") << "cloning leaves the silence phone alone";
  EXPECT_EQ(find_DiphoneRow(db->diphone_index, "a", "_"), nullptr);
  // The pair pau-E needs both clonings in turn: sil-A gives sil-E, and sil-E gives pau-E. The pair
  // b-sil comes from the fixture's copy row b-_.
  for (auto [l, r] : {std::pair{"sil", "A"}, {"A", "sil"}, {"E", "sil"}, {"pau", "pau"},
                      {"sil", "pau"}, {"pau", "E"}, {"b", "sil"}}) {
    SCOPED_TRACE(std::string(l) + "-" + r);
    EXPECT_NE(find_DiphoneRow(db->diphone_index, l, r), nullptr);
  }
  // Empty lists change nothing.
  auto empty = parse_PhonemeList(" ", false);
  DatabasePtr same = open_Database(write_fixture(raw_voice(), "voice.db"), empty.get(), empty.get());
  // open_DatabaseFile is given no lists, so its pairs serve as the reference for an unchanged
  // table.
  EXPECT_EQ(pairs_of(same->diphone_index), pairs_of(open_DatabaseFile(same->db_path)->diphone_index));
}

}  // namespace
}  // namespace sontra
