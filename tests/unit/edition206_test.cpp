// The earlier edition's policy points, each beside what the current edition
// does with the same input where the two differ.
#include "edition206/edition206.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "database/raw_frames.h"
#include "phone/line_reader.h"
#include "support/errors.h"
#include "tests/support/db_fixtures.h"
#include "tests/support/memory_streams.h"
#include "tests/support/phone_view.h"

namespace sontra {
namespace {

using namespace db_fixtures;
using dbwriter::DatabaseSpec;
using dbwriter::RowLayout;

// ---- databases

// What an edition makes of a database file: "open, silence <name>" or the
// fatal report, preceded by the warnings printed on the way.
std::string open_outcome(const std::string& path, bool earlier) {
  WarningCapture warnings;
  std::string result;
  try {
    DatabasePtr db = earlier ? open_Database206(path) : open_Database(path, nullptr, nullptr);
    result = "open, silence " + db->silence_phone;
    db->close_Database();
  } catch (const FatalError& e) {
    result = format_message("fatal %d %s", e.code, e.text.c_str());
  }
  return warnings.text() + result;
}

DatabaseSpec with(DatabaseSpec spec, const char* version, uint8_t kind) {
  spec.version = version;
  spec.kind = kind;
  return spec;
}

// The database written as kind 1, with another kind byte in its header
// (the writer would lay out a string table of another kind differently).
std::string write_with_kind_byte(const DatabaseSpec& spec, uint8_t kind) {
  std::vector<uint8_t> bytes = dbwriter::build_database(with(spec, spec.version.c_str(), 1));
  bytes[spec.long_header ? 26 : 22] = kind;
  return write_bytes(bytes, "voice.db");
}

TEST(Edition206Database, OpeningSideBySide) {
  const std::string upgrade = "Think of upgrading your database!\n";
  const std::string upgrade206 = "Think of upgrading your database to 2.02\n";
  const std::string version_error = format_message("fatal %d ", ERR_VERSION) + version_error_text();
  const std::string kind_error = format_message("fatal %d ", ERR_KIND) + kind_error_text();
  const std::string no_recovery =
      format_message("fatal %d Fatal error: No recovery\n", ERR_DIPHONE_TABLE);

  DatabaseSpec faulty_copies = with(raw_voice(), "2.05", 1);
  faulty_copies.copy_rows = {{"q", "q", "z", "z"}, {"a", "_", "_", "a"}};
  DatabaseSpec eight_missing_source = with(eight_byte_voice(), "2.04z", 1);
  eight_missing_source.copy_rows = {{"q", "q", "z", "z"}};
  DatabaseSpec j_silence = with(raw_voice(), "2.06a", 1);
  for (auto& row : j_silence.main_rows) {
    if (row.left == "_") row.left = "j";
    if (row.right == "_") row.right = "j";
  }
  j_silence.copy_rows = {{"a", "j", "b", "j"}};

  struct Case {
    const char* what;
    DatabaseSpec spec;
    std::string sontra, sontra206;
    uint8_t kind_byte = 1;
  };
  const std::vector<Case> cases = {
      {"current version", raw_voice(), "open, silence _", version_error},
      {"2.06a", with(raw_voice(), "2.06a", 1), "open, silence _", "open, silence _"},
      {"2.04 eight-byte rows, kind byte 1", with(eight_byte_voice(), "2.04z", 1),
       upgrade + "open, silence _", "open, silence _"},
      {"2.04 eight-byte rows, kind byte 0", with(eight_byte_voice(), "2.04z", 0),
       upgrade + "open, silence _", kind_error},
      {"2.01 sixteen-byte rows, kind byte 1", with(sixteen_byte_voice(), "2.01a", 1),
       upgrade + "open, silence _", upgrade206 + "open, silence _"},
      {"2.01 sixteen-byte rows, kind byte 0", with(sixteen_byte_voice(), "2.01a", 0),
       upgrade + "open, silence _", upgrade206 + kind_error},
      // The earlier edition reads the whole file before it tests the kind.
      {"kind byte 2 with faulty copy rows", faulty_copies, kind_error,
       "Fatal error: Can't duplicate q-q segment\n"
       "Fatal error: duplicate _-a segment allready exist\n" +
           no_recovery,
       2},
      {"kind byte 2", with(raw_voice(), "2.05", 1), kind_error, kind_error, 2},
      {"eight-byte copy row without its source", eight_missing_source,
       upgrade +
           format_message("fatal %d Fatal error: Can't duplicate q-q segment\n", ERR_DIPHONE_TABLE),
       "Fatal error: Can't duplicate q-q segment\n" + no_recovery},
      {"silence named j", j_silence, "open, silence j", "open, silence _"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.kind_byte == 1 ? write_fixture(c.spec, "voice.db")
                                              : write_with_kind_byte(c.spec, c.kind_byte);
    EXPECT_EQ(open_outcome(path, false), c.sontra);
    EXPECT_EQ(open_outcome(path, true), c.sontra206);
  }
}

TEST(Edition206Database, InformationStringsKeepALeadingFFByte) {
  DatabaseSpec spec = with(raw_voice(), "2.06a", 1);
  spec.info_strings = {
      "\xff"
      "abc"};
  const std::string path = write_fixture(spec, "voice.db");
  for (bool earlier : {false, true}) {
    SCOPED_TRACE(earlier);
    DatabasePtr db = earlier ? open_Database206(path) : open_Database(path, nullptr, nullptr);
    char buffer[8] = "zzzzzzz";
    EXPECT_EQ(getDatabaseInfo(*db, buffer, sizeof buffer, 0), 4);
    EXPECT_EQ(std::string(buffer), earlier ? "\xff"
                                             "abc"
                                           : "");
  }
}

TEST(Edition206Database, VoicingIsTheTypeValue) {
  // a-_ has the stored type bytes 5 and 3. The bit of value 2 makes 5
  // unvoiced, so 3 starts a frame late; by value 5 is neither voiced nor
  // unvoiced, and nothing is skipped. 6 and 2 (_-a) count as voiced by both.
  const std::string path = write_fixture(with(sixteen_byte_voice(), "2.01a", 1), "voice.db");
  struct Frames {
    int count;
    std::vector<int> of_period;
  };
  const auto frames_of = [](const Database& db, const char* left, const char* right) {
    auto slot = std::make_unique<DiphoneSlot>();
    slot->diphone = find_DiphoneRow(db.diphone_index, left, right);
    const int count = map_DiphonePeriods(db, *slot->diphone, slot->frames);
    std::vector<int> of_period;
    for (int k = 0; k <= slot->diphone->nb_period; ++k)
      of_period.push_back(slot->frames.frame_of_period[static_cast<size_t>(k)]);
    return Frames{count, of_period};
  };
  WarningCapture warnings;
  DatabasePtr current = open_Database(path, nullptr, nullptr);
  DatabasePtr earlier = open_Database206(path);
  EXPECT_EQ(frames_of(*current, "a", "_").of_period, (std::vector<int>{1, 1, 3}));
  EXPECT_EQ(frames_of(*current, "a", "_").count, 3);
  EXPECT_EQ(frames_of(*earlier, "a", "_").of_period, (std::vector<int>{1, 1, 2}));
  EXPECT_EQ(frames_of(*earlier, "a", "_").count, 2);
  EXPECT_EQ(frames_of(*current, "_", "a").count, 2);
  EXPECT_EQ(frames_of(*earlier, "_", "a").count, 2);
}

TEST(Edition206Database, LoadingReportsNameTheIndexSlot) {
  // A name with a byte above 0x7F lands where unsigned hashing puts it.
  const std::string high = "\xe9";
  DatabaseSpec too_long = with(raw_voice(), "2.06a", 1);
  too_long.period_length = 200;
  too_long.main_rows.insert(too_long.main_rows.begin(), {high, "_", 100, 51, 51});
  too_long.period_types.insert(too_long.period_types.begin(), 51, 2);
  DatabaseSpec cut = with(raw_voice(), "2.06a", 1);
  cut.samples.resize(10);  // a-_ needs samples 9 to 20

  const std::string too_long_path = write_fixture(too_long, "long.db");
  const std::string cut_path = write_fixture(cut, "cut.db");
  for (bool earlier : {false, true}) {
    SCOPED_TRACE(earlier);
    DatabasePtr db =
        earlier ? open_Database206(too_long_path) : open_Database(too_long_path, nullptr, nullptr);
    const DiphoneIndex& index = db->diphone_index;
    auto slot = std::make_unique<DiphoneSlot>();
    slot->diphone = find_DiphoneRow(index, high, "_");
    const int16_t at = slot_of_DiphoneRow(index, slot->diphone);
    if (earlier) {
      ASSERT_NE(hash_Slot(hash_Diphone(high, "_", true), index.size),
                hash_Slot(hash_Diphone(high, "_", false), index.size));
      EXPECT_EQ(at, hash_Slot(hash_Diphone(high, "_", true), index.size));
    }
    expect_fatal([&] { load_DiphoneSlot(*db, *slot); }, ERR_DIPHONE_TOO_LONG,
                 earlier ? format_message("FATAL ERROR: phone %d -> 10000\n", at)
                         : "FATAL ERROR: phone \xe9-_ -> 10000\n");

    db = earlier ? open_Database206(cut_path) : open_Database(cut_path, nullptr, nullptr);
    slot = std::make_unique<DiphoneSlot>();
    slot->diphone = find_DiphoneRow(db->diphone_index, "a", "_");
    slot->left_phone = make_phone("x", 10.0f);
    PhonePtr right = make_phone("y", 10.0f);
    slot->right_phone = right.get();
    const int16_t row = slot_of_DiphoneRow(db->diphone_index, slot->diphone);
    expect_fatal([&] { load_DiphoneSlot(*db, *slot); }, ERR_READING_PHONE,
                 earlier ? format_message("PANIC when reading phone %d x-y\n", row)
                         : "PANIC when reading phone x-y\n");
  }
}

// ---- pho input

// A database of the earlier edition at 16000 Hz with periods of 160 samples
// (a default pitch of 100 Hz), its engine, and the run's reading state.
struct Run206 {
  explicit Run206(float time_ratio = 1.0f, float frequency_ratio = 1.0f,
                  const char* comment = nullptr) {
    DatabaseSpec spec = with(raw_voice(), "2.06a", 1);
    spec.freq = 16000;
    spec.period_length = 160;
    db = open_Database206(write_fixture(spec, "voice.db"));
    engine = init_Engine(*db, nullptr, kEdition206);
    run = std::make_unique<PhoRun206>(*db, *engine, comment, time_ratio, frequency_ratio);
  }
  DatabasePtr db;
  EnginePtr engine;
  std::unique_ptr<PhoRun206> run;
};

// A pho file in a temporary stream and the line reader over it.
struct PhoText {
  explicit PhoText(std::string_view text) : stream(test::stream_of(text)) {
    reader = new_line_reader(stream.get());
  }
  FilePtr stream;
  std::unique_ptr<LineReader> reader;
};

using test::describe;
using test::engine_view;

std::vector<std::string> view206(Run206& run, std::string_view text, bool standard_input = false) {
  PhoText pho(text);
  auto source = run.run->new_pho_source(*pho.reader, standard_input);
  return engine_view(*source);
}

std::vector<std::string> view301(std::string_view text, float frequency_ratio = 1.0f) {
  PhoText pho(text);
  auto source = new_pho_source(*pho.reader, "_", 100.0f, nullptr, 1.0f, frequency_ratio);
  return engine_view(*source);
}

using Phones = std::vector<std::string>;

TEST(Edition206Pho, UtterancesOpenFreshAndCloseWithOneSilence) {
  const std::string opening = "_ 0 (0,100) (0,100)";
  const std::string a = "a 100 (0,100) (50,120) (100,100)";
  struct Case {
    const char* what;
    std::string text;
    Phones sontra, sontra206, from_standard_input;
  };
  const std::vector<Case> cases = {
      // The closing silence is read but stays in the buffer, so the engine's
      // last diphone ends in the middle of a.
      {"one phone",
       "a 100 50 120\n",
       {opening, a, opening, opening, "EOF"},
       {opening, a, "EOF"},
       {opening, "EOF"}},
      // Phones after the last one with pitch lie on the line to the closing pitch.
      {"phones without pitch at the end",
       "a 100 50 120\nb 50\n",
       {opening, "a 100 (0,100) (50,120) (100,110)", "b 50 (0,110) (50,100)", opening, opening,
        "EOF"},
       {opening, "a 100 (0,100) (50,120) (100,110)", "b 50 (0,110) (50,100)", "EOF"},
       {opening, "EOF"}},
      // After a flush the current edition hands over its kept closing silence;
      // the earlier one opens with a fresh silence.
      {"flush",
       "a 100 50 120\n#\nb 100 50 130\n",
       {opening, a, opening, opening, "FLUSH", "_ 0 (0,100) (0,100) (0,100)",
        "b 100 (0,100) (50,130) (100,100)", opening, opening, "EOF"},
       {opening, a, "FLUSH", opening, "b 100 (0,100) (50,130) (100,100)", "EOF"},
       {opening, a, "FLUSH", opening, "EOF"}},
      // Nothing to draw a line between: the silences keep what they had.
      {"empty file",
       "",
       {"_ 0 (0,100)", "_ 0 (0,0)", "_ 0 (0,0)", "EOF"},
       {"_ 0 (0,100)", "EOF"},
       {"EOF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(view301(c.text), c.sontra);
    Run206 run;
    EXPECT_EQ(view206(run, c.text), c.sontra206);
    Run206 stdin_run;
    EXPECT_EQ(view206(stdin_run, c.text, true), c.from_standard_input);
  }
}

TEST(Edition206Pho, TheUtteranceAfterAFlushStartsFromTheDefaultPitch) {
  // -f 1.5: the opening silence carries 150 Hz; an F command changes the
  // ratio of the lines read after it, the closing silence's among them, but
  // not the opening pitch. The current edition opens at 100 Hz and hands
  // over its kept closing silence after the flush.
  const std::string text = ";; F = 2\na 100 50 120\n#\nb 100 50 130\n";
  Run206 run(1.0f, 1.5f);
  EXPECT_EQ(view206(run, text),
            (Phones{"_ 0 (0,150) (0,150)", "a 100 (0,150) (50,240) (100,200)", "FLUSH",
                    "_ 0 (0,150) (0,150)", "b 100 (0,150) (50,260) (100,200)", "EOF"}));
  const Phones current = view301(text, 1.5f);
  ASSERT_EQ(current.size(), 10u);
  EXPECT_EQ(current[0], "_ 0 (0,100) (0,100)");
  EXPECT_EQ(current[4], "FLUSH");
  EXPECT_EQ(current[5], "_ 0 (0,200) (0,200) (0,200)");
}

TEST(Edition206Pho, SettingsLastForTheWholeRun) {
  Run206 run(1.0f, 1.0f, "%");
  EXPECT_EQ(view206(run, "%% T = 2\n%% F = 0.5\n%% FLUSH //\n%% E = OFF\n"),
            (Phones{"_ 0 (0,100)", "EOF"}));
  EXPECT_EQ(get_no_error(*run.engine), 1);
  EXPECT_EQ(view206(run, "a 100 50 120\n//\n% note\n"),
            (Phones{"_ 0 (0,100) (0,100)", "a 200 (0,100) (100,60) (200,50)", "FLUSH",
                    "_ 0 (0,100)", "EOF"}));
  EXPECT_EQ(view206(run, "%% E = ON\n"), (Phones{"_ 0 (0,100)", "EOF"}));
  EXPECT_EQ(get_no_error(*run.engine), 0);
}

TEST(Edition206Pho, VoiceFrequencyCommand) {
  struct Case {
    const char* text;
    uint16_t hz;
  };
  const Case cases[] = {{"22050", 22050}, {"0x3e80", 16000},  {"0X3E80", 16000},
                        {"020000", 8192}, {"70000", 4464},    {"-1", 65535},
                        {"0x", 0},        {"32000abc", 32000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Run206 run;
    view206(run, std::string(";; L = ") + c.text + "\n");
    EXPECT_EQ(get_voice_freq(*run.engine), c.hz);
  }

  // The voice ratio applies as lines are read: a phone read before the
  // command keeps its values, one read after is twice as long with half the
  // frequencies, the closing silence's included (b ends on it at 50 Hz).
  Run206 run(1.5f);
  EXPECT_EQ(view206(run, "a 100 100 120\n;; L = 32000\nb 100 50 100\n"),
            (Phones{"_ 0 (0,100) (0,100)", "a 150 (0,100) (150,120) (150,120)",
                    "b 300 (0,120) (150,50) (300,50)", "EOF"}));
  EXPECT_FALSE(kEdition206.engine_scales_phones);
}

TEST(Edition206Pho, CommandsThatTheCurrentEditionIgnoresAreFatal) {
  const std::string long_name(112, 'n');
  struct Case {
    std::string line;
    std::string report;
  };
  const std::vector<Case> cases = {
      {";; Foo\n", "FATAL ERROR: unknown command ;; Foo\n\n"},
      {";;\n", "FATAL ERROR: unknown command ;;\n\n"},
      {";; T = x\n", "FATAL ERROR: unknown command ;; T = x\n\n"},
      {";;t=2\n", "FATAL ERROR: unknown command ;;t=2\n\n"},
      {";; FLUSH\n", "FATAL ERROR: unknown command ;; FLUSH\n\n"},
      {";; RENAME a\n", "FATAL ERROR: unknown command ;; RENAME a\n\n"},
      {";; RENAME " + long_name + " b\n",
       "FATAL ERROR: unknown command ;; RENAME " + long_name + " b\n\n"},
      {";; E = off\n", "FATAL ERROR: unknown error comand ;; E = off\n\n"},
      {";; E = 1\n", "FATAL ERROR: unknown error comand ;; E = 1\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(view301(c.line + "a 10 0 100\n").back(), "EOF");
    Run206 run;
    EXPECT_EQ(view206(run, c.line + "a 10 0 100\n").back(),
              format_message("fatal %d %s", ERR_PITCH_PAIR, c.report.c_str()));
  }
}

TEST(Edition206Pho, Limits) {
  std::string pairs19 = "a 100";
  for (int i = 0; i < 19; ++i) pairs19 += " 5 100";
  const std::string too_many_points = format_message(
      "fatal %d Fatal error: Too many pitch points per phoneme\n", ERR_TOO_MANY_POINTS);
  std::string unpitched248, unpitched249, unpitched250;
  for (int i = 0; i < 248; ++i) unpitched248 += "u 10\n";
  unpitched249 = unpitched248 + "u 10\n";
  unpitched250 = unpitched249 + "v 10\n";
  const std::string padded =
      "a 100" + std::string(194, ' ') + "b 50 0 100\n";  // 199 + 11 characters
  const auto fatal_slot = [](const char* name) {
    return format_message(
        "fatal %d Fatal error: Too many phones without pitch information at \"%s\"\n",
        ERR_TOO_MANY_UNPITCHED, name);
  };
  struct Case {
    const char* what;
    std::string text;
    bool standard_input;
    std::string last206;
  };
  const std::vector<Case> cases = {
      // The placeholder is the first point: 19 pairs fill a phone's 20.
      {"19 pitch pairs", pairs19 + "\n", true, "EOF"},
      {"20 pitch pairs", pairs19 + " 5 100\n", false, too_many_points},
      // The 21st point is the closing point the phone gets as an anchor.
      {"19 pitch pairs, then the end of a file", pairs19 + "\n", false, too_many_points},
      // 248 phones take slots 1 to 248 and the closing silence 249.
      {"248 phones without pitch", unpitched248, false, "EOF"},
      {"249 phones without pitch", unpitched249, false, fatal_slot("_")},
      {"250 phones without pitch", unpitched250, true, fatal_slot("v")},
      // The 200-character buffer cuts the line after 199 characters.
      {"a line of 210 characters", padded, false, "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WarningCapture warnings;
    Run206 run;
    EXPECT_EQ(view206(run, c.text, c.standard_input).back(), c.last206);
    EXPECT_EQ(warnings.text(), "");
  }
  Run206 run;
  EXPECT_EQ(view206(run, padded), (Phones{"_ 0 (0,100) (0,100)", "a 100 (0,100) (100,100)",
                                          "b 50 (0,100) (0,100) (50,100)", "EOF"}));
  EXPECT_EQ(view301(padded).back(),
            format_message("fatal %d Fatal error in line:%s\nAt the pitch pair:%s????\n",
                           ERR_PITCH_PAIR, padded.c_str(), padded.c_str() + 5));
  // The current edition warns at slot 248 instead and goes on.
  WarningCapture warnings;
  EXPECT_EQ(view301(unpitched250).back(), "EOF");
  EXPECT_EQ(warnings.text(), "Too many phones without pitch information at \"u\"\n");
}

TEST(Edition206Pho, RenameActsOnTheIndexBeforeTheNextSearch) {
  Run206 run;
  PhoText pho(";; RENAME a A\nA 100 50 120\n");
  auto source = run.run->new_pho_source(*pho.reader, false);
  PhonePtr phone;
  ASSERT_EQ(source->next_phone(phone), PHONE_OK);
  const DiphoneIndex& index = run.db->diphone_index;
  EXPECT_FALSE(index.changed);
  EXPECT_NE(find_DiphoneRow(index, "_", "A"), nullptr);
  EXPECT_NE(find_DiphoneRow(index, "A", "_"), nullptr);
  EXPECT_EQ(find_DiphoneRow(index, "_", "a"), nullptr);
  EXPECT_EQ(run.db->silence_phone, "_");
}

TEST(Edition206Pho, RenamingTheSilenceRenamesTheEnginesSilence) {
  Run206 run;
  EXPECT_EQ(view206(run, ";; RENAME _ sil\na 100 50 120\n"),
            (Phones{"_ 0 (0,100) (0,100)", "a 100 (0,100) (50,120) (100,100)", "EOF"}));
  EXPECT_EQ(run.db->silence_phone, "sil");
  EXPECT_EQ(view206(run, "").front(), "sil 0 (0,100)");
  EXPECT_EQ(reset_Engine(*run.engine), 1);
  EXPECT_EQ(run.engine->next->diphone, find_DiphoneRow(run.db->diphone_index, "sil", "sil"));
}

TEST(Edition206Pho, TheEnginesDiphonesAreFoundAgainByName) {
  // After "RENAME a _" the rows _-a and a-_ are _-_ too; the engine's slots
  // that held them get whichever _-_ the search meets first.
  Run206 run;
  DiphoneIndex& index = run.db->diphone_index;
  const DiphoneRow* renamed = find_DiphoneRow(index, "_", "a");
  const DiphoneRow* kept = find_DiphoneRow(index, "a", "_");
  run.engine->current->diphone = renamed;
  run.engine->next->diphone = kept;
  view206(run, ";; RENAME a _\n");
  // a-_ has become a third _-_: at least one of the two slots changes row.
  const DiphoneRow* first = find_DiphoneRow(index, "_", "_");
  EXPECT_EQ(kept->left, "_");
  EXPECT_EQ(run.engine->current->diphone, first);
  EXPECT_EQ(run.engine->next->diphone, first);
}

}  // namespace
}  // namespace sontra
