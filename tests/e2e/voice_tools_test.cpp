// sontra-voicebuild and sontra-voice as a user runs them: a voice built from
// a folder of recordings, looked at, checked and played; bad input and
// damaged databases.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/db_fixtures.h"
#include "tests/support/programs.h"
#include "tests/support/recordings.h"

namespace sontra::test {
namespace {

// Any name but sontra-voice starts the voice builder. The short name goes in as argv[0], and the
// tests expect messages and usage lines to begin with it.
ProgramResult run_tool(const std::string& name, const std::vector<std::string>& args) {
  ProgramRun run;
  run.path = built_program(name == "sontra-voice" ? "tools/voiceinspect/sontra-voice"
                                                  : "tools/voicebuild/sontra-voicebuild");
  run.argv0 = name;
  run.args = args;
  return run_program(run);
}

TEST(VoiceTools, BuildsAVoiceFromRecordingsThatSpeaks) {
  ScratchDir dir;
  // The pair s-i is left out of the recordings, which is what the missing-pair, coverage and dump
  // checks below rely on.
  const std::string index = write_corpus(dir.path(), {"s-i"});
  write_file(dir.file("licence.txt"), "Recorded for the tests; use freely.\n");
  // Four phones make 4 × 4 = 16 pairs; less s-i, that leaves the 15 diphones expected from here
  // on.
  write_file(dir.file("phones.txt"), "_ a i s\n");
  const std::string db = dir.file("my.db");
  ProgramResult built = run_tool("sontra-voicebuild",
                                 {"--description", "Synthetic, neutral", "--licence", dir.file("licence.txt"),
                                  "--source", "pulse trains", "--voiceless", "s", "--language", "x-synth",
                                  "--sex", "female", "--phones",
                                  dir.file("phones.txt"), index, db});
  ASSERT_EQ(built.status, 0) << built.err;
  // The end of the summary line is copied from the output itself, so only the text up to "period
  // 128, " (12 characters) is compared here. The check after it looks at the counts in that tail.
  EXPECT_EQ(built.out, "missing pairs (1): s-i\n" + db +
                           ": 15 diphones (+0 copies) from 15 recordings at 16000 Hz, period 128, " +
                           built.out.substr(built.out.find("period 128, ") + 12));
  EXPECT_NE(built.out.find("1 pairs missing, 0 stand-ins, 0 suspect"), std::string::npos) << built.out;

  // Its profile beside it: no English phones, so no English front end; text
  // spoken around the recordings' own pitch (a period of 128 samples: 125 Hz).
  const std::string profile = read_file(dir.file("my.profile"));
  for (const char* line : {"name my\n", "description Synthetic, neutral\n", "language x-synth\n",
                           "sex female\n", "front-end none\n", "silence _\n", "f0-mean 125\n",
                           "f0-spread 17\n"})
    EXPECT_NE(profile.find(line), std::string::npos) << line << "\nin\n" << profile;

  ProgramResult info = run_tool("sontra-voice", {"info", db});
  ASSERT_EQ(info.status, 0) << info.err;
  for (const char* line : {"kind: 1 (raw samples)\n", "sample rate: 16000 Hz\n",
                           "period length: 128 samples (125.0 Hz)\n", "diphones: 15 (15 with data of their own, 0 copies)\n",
                           "phones: 4\n", "silence phone: _\n",
                           "info 1: my: Synthetic, neutral, diphone voice, 16000 Hz, period 128 samples. "
                           "Silence phone _. Phones: _ a i s.\n",
                           "info 2: Recorded for the tests; use freely.\n", "info 3: Source: pulse trains\n"})
    EXPECT_NE(info.out.find(line), std::string::npos) << line << "\nin\n" << info.out;

  // The phones come back in the order of phones.txt, one to a line.
  EXPECT_EQ(run_tool("sontra-voice", {"phones", db}).out, "_\na\ni\ns\n");
  // Coverage puts the missing pairs on standard output and their count on standard error, and a
  // gap makes the status 1.
  ProgramResult coverage = run_tool("sontra-voice", {"coverage", db, dir.file("phones.txt")});
  EXPECT_EQ(coverage.status, 1);
  EXPECT_EQ(coverage.out, "s-i\n");
  EXPECT_EQ(coverage.err, "sontra-voice: 1 of 16 pairs missing\n");
  // Phones may be spread over several arguments, with more than one in each. The nine pairs of _,
  // a and i do not include s-i, so nothing is missing.
  EXPECT_EQ(run_tool("sontra-voice", {"coverage", db, "_ a", "i"}).status, 0);

  ProgramResult check = run_tool("sontra-voice", {"check", db});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out, "checked 15 diphones (15 rows): 0 problems\n");

  ProgramResult pairs = run_tool("sontra-voice", {"pairs", db});
  ASSERT_EQ(pairs.status, 0);
  EXPECT_EQ(pairs.out.substr(0, pairs.out.find('\n')), "left\tright\tlength\tperiods\tvoiced");
  // The length agrees with the periods: 23 periods × 128 samples = 2944.
  EXPECT_NE(pairs.out.find("\na\ti\t2944\t23\t1.000\n"), std::string::npos) << pairs.out;

  // One diphone at its own pitch: (periods + 1) × P samples; a phone list
  // through the synthesizer; and the voice speaks a pho file.
  ASSERT_EQ(run_tool("sontra-voice", {"dump", db, "a-i", dir.file("ai.wav")}).status, 0);
  // A 44-byte WAV header and two bytes a sample: (23 + 1) × 128 = 3072 samples, 6188 bytes in all.
  EXPECT_EQ(read_file(dir.file("ai.wav")).size(), 44u + 2u * 24u * 128u);
  // This list needs a-i and i-s but not the missing s-i. How long the synthesized speech gets is
  // not fixed here; it must only pass 4000 samples, a quarter of a second at 16000 Hz.
  ProgramResult list = run_tool("sontra-voice", {"dump", db, "a i s", dir.file("ais.wav")});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_GT(read_file(dir.file("ais.wav")).size(), 44u + 2u * 4000u);
  // The same command on the pair without a recording must fail with status 1 and name the pair.
  ProgramResult missing = run_tool("sontra-voice", {"dump", db, "s-i", dir.file("si.wav")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "sontra-voice: " + db + ": FATAL ERROR: no diphone s-i\n");

  // The phones follow each other as _-a, a-i, i-s and s-_, all of them recorded, so the
  // synthesizer must finish without a word on standard error.
  write_file(dir.file("in.pho"), "_ 50\na 120 50 110\ni 120 50 140\ns 90\n_ 50\n");
  ProgramRun say;
  say.path = built_program("sontra");
  say.args = {db, dir.file("in.pho"), dir.file("out.wav")};
  ProgramResult spoken = run_program(say);
  EXPECT_EQ(spoken.status, 0) << spoken.err;
  EXPECT_EQ(spoken.err, "");
}

TEST(VoiceTools, AProfilesSpeakingPitchSetsThePeriod) {
  // The corpus's own period is 128 samples; a profile speaking at 100 Hz
  // brings every period to 160.
  ScratchDir dir;
  const std::string index = write_corpus(dir.path());
  write_file(dir.file("base.profile"), "name base\nf0-mean 100\n");
  const std::string db = dir.file("low.db");
  // 16000 Hz / 100 Hz = 160 samples, so the profile's f0-mean wins over the period of the
  // recordings.
  ProgramResult built = run_tool("sontra-voicebuild", {"--quiet", "--profile", dir.file("base.profile"), index, db});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_NE(built.out.find(" at 16000 Hz, period 160, "), std::string::npos) << built.out;
}

TEST(VoiceTools, BadInputWritesNothing) {
  ScratchDir dir;
  const std::string index = write_corpus(dir.path());
  write_file(index, read_file(index) + "a\tb\tnone.wav\t0.01\t0.1\t0.19\n");
  // No database appears, and one already there stays as it was.
  for (const std::string& existing : {std::string(), std::string("old contents")}) {
    const std::string db = dir.file("my.db");
    // Clears what the round before may have left; it does nothing when the file is not there. The
    // first round then runs without a database, the second with an old one.
    std::filesystem::remove(db);
    if (!existing.empty()) write_file(db, existing);
    ProgramResult r = run_tool("sontra-voicebuild", {index, db});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sontra-voicebuild: " + index + ":18: " + dir.file("none.wav") + " cannot be opened\n");
    // In the first round no file exists and the empty string stands for that; in the second the
    // old bytes must be unchanged.
    EXPECT_EQ(read_file(db), existing);
    // index.tsv and wav/, and no temporary file left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), existing.empty() ? 2 : 3);
  }
  // Wrong usage ends with status 2, here for a missing database argument, while input that fails
  // during the work gives 1.
  EXPECT_EQ(run_tool("sontra-voicebuild", {index}).status, 2);
  for (const char* tool : {"sontra-voicebuild", "sontra-voice"}) {
    ProgramResult help = run_tool(tool, {"--help"});
    EXPECT_EQ(help.status, 0) << tool;
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(help.out.rfind(std::string("usage: ") + tool, 0), 0u) << help.out;
  }
  // A period of 900 is refused like wrong usage, with status 2, and not as a failed build.
  EXPECT_EQ(run_tool("sontra-voicebuild", {"--period", "900", index, dir.file("x.db")}).status, 2);
}

TEST(VoiceTools, InspectorOnSmallAndDamagedDatabases) {
  // The fixture has four rows but only three with data of their own, so the info counts one copy
  // and the check speaks of 3 diphones in 4 rows.
  const std::string tiny = db_fixtures::write_fixture(db_fixtures::raw_voice(), "tiny.db");
  EXPECT_EQ(run_tool("sontra-voice", {"phones", tiny}).out, "_\na\nb\n");
  EXPECT_EQ(run_tool("sontra-voice", {"pairs", tiny}).out,
            "left\tright\tlength\tperiods\tvoiced\n_\t_\t4\t1\t1.000\n_\ta\t8\t2\t1.000\n"
            "a\t_\t8\t2\t0.500\nb\t_\t8\t2\t0.500\n");
  ProgramResult info = run_tool("sontra-voice", {"info", tiny});
  EXPECT_NE(info.out.find("diphones: 4 (3 with data of their own, 1 copies)\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("info 1: tiny\ninfo 2: test\n"), std::string::npos) << info.out;
  ProgramResult check = run_tool("sontra-voice", {"check", tiny});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out, "checked 3 diphones (4 rows): 0 problems\n");
  // The rendered diphone: _-a has two voiced periods of 4 samples.
  ASSERT_EQ(run_tool("sontra-voice", {"dump", tiny, "_-a", db_fixtures::temp_path("tiny.wav")}).status, 0);
  // As for the larger voice, one period more than the diphone has: (2 + 1) × 4 = 12 samples, 68
  // bytes with the header.
  EXPECT_EQ(read_file(db_fixtures::temp_path("tiny.wav")).size(), 44u + 2u * 12u);

  // Samples cut short: the diphone that runs past the file is reported, the
  // others are checked.
  dbwriter::DatabaseSpec cut = db_fixtures::raw_voice();
  // Twelve samples are just enough for _-_ (4) and _-a (8), so nothing is left for a-_.
  cut.samples.resize(12);
  cut.info_strings.clear();
  const std::string damaged = db_fixtures::write_fixture(cut, "cut.db");
  ProgramResult checked = run_tool("sontra-voice", {"check", damaged});
  EXPECT_EQ(checked.status, 1);
  EXPECT_NE(checked.out.find("a-_: cannot be read: PANIC when reading phone a-_\n"), std::string::npos)
      << checked.out;
  // The count still covers all the diphones: the check goes on after one that cannot be read.
  EXPECT_NE(checked.out.find("checked 3 diphones (4 rows)"), std::string::npos) << checked.out;

  // Not a database at all.
  const std::string junk = db_fixtures::write_bytes({'j', 'u', 'n', 'k'}, "junk.db");
  // A file that cannot be opened as a database is a finding of the check, so the report goes to
  // standard output with status 1.
  ProgramResult refused = run_tool("sontra-voice", {"check", junk});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out.rfind("damaged: ", 0), 0u) << refused.out;
  // An unknown command counts as wrong usage even though the database is good.
  EXPECT_EQ(run_tool("sontra-voice", {"frobnicate", tiny}).status, 2);
}

}  // namespace
}  // namespace sontra::test
