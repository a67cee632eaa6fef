// The sontra program as a shell runs it: statuses, the streams, the output
// file and its header, with a tiny voice made for the purpose.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <string>
#include <vector>

#include "support/byte_order.h"
#include "tests/support/programs.h"
#include "tools/dbwriter/dbwriter.h"

namespace sontra {
namespace {

using test::ProgramResult;
using test::ProgramRun;

// Two phones, _ and a, 8000 Hz, periods of 80 samples (a default pitch of
// 100 Hz); every diphone has two voiced periods. Two information strings.
dbwriter::DatabaseSpec tiny_voice() {
  dbwriter::DatabaseSpec spec;
  spec.freq = 8000;
  spec.period_length = 80;
  for (const auto& [left, right] : {std::pair{"_", "a"}, {"a", "a"}, {"a", "_"}, {"_", "_"}}) {
    spec.main_rows.push_back({left, right, /*boundary=*/80, /*nb_period=*/2, /*stored_frames=*/2});
  }
  spec.period_types.assign(8, 2);
  for (int i = 0; i < 4 * 2 * 80; ++i) {
    spec.samples.push_back(static_cast<int16_t>(std::lround(3000.0 * std::sin(i * 0.0785))));
  }
  spec.info_strings = {"tiny voice", "made by the program tests"};
  return spec;
}

constexpr const char* kPho = "_ 40\na 120 0 100 100 140\n_ 40\n";

class Program : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dbwriter::write_database_file(dir_.file("voice.db"), tiny_voice()));
    test::write_file(dir_.file("in.pho"), kPho);
  }

  ProgramRun sontra(std::vector<std::string> args) const {
    ProgramRun run;
    run.path = test::built_program("sontra");
    run.argv0 = "sontra";
    run.args = std::move(args);
    run.directory = dir_.path();
    run.timeout_seconds = 30;
    return run;
  }
  ProgramResult run(std::vector<std::string> args) const {
    return test::run_program(sontra(std::move(args)));
  }
  std::string file(const char* name) const { return test::read_file(dir_.file(name)); }

  test::ScratchDir dir_;
};

uint32_t le32(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(le32_at(reinterpret_cast<const unsigned char*>(bytes.data() + at)));
}
uint32_t be32(const std::string& bytes, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

TEST_F(Program, StatusesAndMessagesReachTheShell) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {{"-v", "2"}, 252, "", "Not enough arguments, try -h for help\n"},
      {{"-v", "0", "voice.db", "in.pho", "out.wav"}, 1,
       "Error in the format of the volume ratio : 0\n", ""},
      // Options end at the database name: -e is a pho file.
      {{"voice.db", "-e", "out.wav"}, 216, "", "Error with -e input file !\n"},
      // The information strings (and the empty entry after them) come first.
      {{"-i", "voice.db"}, 252, "\ntiny voice\n\nmade by the program tests\n\n\n",
       "Not enough arguments, try -h for help\n"},
      {{"voice.db", "out.wav"}, 252, "", "Not enough arguments, try -h for help\n"},
      {{"voice.db", "in.pho", "nodir/out.wav"}, 251, "", "Error with nodir/out.wav output file !\n"},
      {{"nothere.db", "in.pho", "out.wav"}, 216, "", "FATAL ERROR : cannot find file nothere.db !\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProgramResult result = run(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

TEST_F(Program, UnknownOptionIsReportedAndTheRunGoesOn) {
  const ProgramResult result = run({"-q", "voice.db", "in.pho", "out.raw"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "sontra: invalid option -- 'q'\n");
  EXPECT_GT(file("out.raw").size(), 0u);
}

// The header written at the end states what the file holds, for every pho
// file of the run, at the voice frequency of -l (70000 is 4464 modulo 65536).
TEST_F(Program, FinalHeaderCountsEverySample) {
  const ProgramResult raw = run({"-l", "70000", "voice.db", "in.pho", "in.pho", "out.raw"});
  ASSERT_EQ(raw.status, 0) << raw.err;
  const std::string samples = file("out.raw");
  ASSERT_GT(samples.size(), 0u);
  const uint32_t n = static_cast<uint32_t>(samples.size() / 2);

  ASSERT_EQ(run({"-l", "70000", "voice.db", "in.pho", "in.pho", "out.wav"}).status, 0);
  const std::string wav = file("out.wav");
  ASSERT_EQ(wav.size(), 44 + 2 * n);
  EXPECT_EQ(le32(wav, 4), 2 * n + 36);
  EXPECT_EQ(le32(wav, 24), 4464u);
  EXPECT_EQ(le32(wav, 40), 2 * n);

  ASSERT_EQ(run({"-l", "70000", "voice.db", "in.pho", "in.pho", "out.AU"}).status, 0);
  const std::string au = file("out.AU");
  ASSERT_EQ(au.size(), 28 + 2 * n);
  EXPECT_EQ(be32(au, 8), 2 * n);
  EXPECT_EQ(be32(au, 16), 4464u);
  EXPECT_EQ(au.substr(28), samples);  // raw and AU samples are both big-endian

  ASSERT_EQ(run({"-l", "70000", "voice.db", "in.pho", "in.pho", "out.aiff"}).status, 0);
  const std::string aiff = file("out.aiff");
  ASSERT_EQ(aiff.size(), 54 + 2 * n);
  EXPECT_EQ(be32(aiff, 4), 2 * n + 46);
  EXPECT_EQ(be32(aiff, 22), n);
  EXPECT_EQ(be32(aiff, 42), 2 * n + 8);
}

// Standard input and standard output stand in for files; a container on
// standard output keeps its provisional header.
TEST_F(Program, StandardStreamsByMinusSign) {
  ASSERT_EQ(run({"voice.db", "in.pho", "out.wav"}).status, 0);
  const std::string wav = file("out.wav");

  ProgramRun piped = sontra({"voice.db", "-", "-.wav"});
  piped.stdin_path = dir_.file("in.pho");
  const ProgramResult result = test::run_program(piped);
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(result.out.size(), wav.size());
  EXPECT_EQ(le32(result.out, 4), 36u);
  EXPECT_EQ(le32(result.out, 40), 0u);
  EXPECT_EQ(result.out.substr(44), wav.substr(44));

  // Any output name that starts with a minus sign is standard output, raw
  // unless its extension says otherwise; a pho file named -x is a file.
  test::write_file(dir_.file("-x"), kPho);
  const ProgramResult raw = run({"voice.db", "-x", "-x"});
  ASSERT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(raw.out.size(), wav.size() - 44);
}

// A run that ends early keeps the provisional header and the samples that
// were written before the end.
TEST_F(Program, FatalErrorKeepsWhatWasWritten) {
  const ProgramResult result = run({"voice.db", "in.pho", "nothere.pho", "out.au"});
  EXPECT_EQ(result.status, 216);
  EXPECT_EQ(result.err, "Error with nothere.pho input file !\n");
  ASSERT_EQ(run({"voice.db", "in.pho", "whole.au"}).status, 0);
  const std::string cut = file("out.au");
  const std::string whole = file("whole.au");
  ASSERT_GE(cut.size(), 28u);
  EXPECT_EQ(be32(cut, 8), 0xFFFFFFFFu);  // size unknown: never rewritten
  EXPECT_GT(cut.size(), 28u);
  EXPECT_EQ(cut.substr(28), whole.substr(28, cut.size() - 28));
}

// A write that fails is an error with its own message and status, never a
// success; a closed pipe ends the program rather than leaving it hanging.
TEST_F(Program, FailedWritesEndTheRunWithAnError) {
  const std::string message = "Error writing the audio output\n";
  ProgramResult full = run({"voice.db", "in.pho", "/dev/full"});
  EXPECT_EQ(full.status, 184);
  EXPECT_EQ(full.err, message);

  ProgramRun to_full = sontra({"voice.db", "in.pho", "-"});
  to_full.stdout_path = "/dev/full";
  full = test::run_program(to_full);
  EXPECT_EQ(full.status, 184);
  EXPECT_EQ(full.err, message);

  ProgramRun closed = sontra({"voice.db", "in.pho", "in.pho", "-.wav"});
  closed.close_stdout = true;
  ProgramResult result = test::run_program(closed);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.signal, SIGPIPE);  // the usual end of a filter whose reader has gone

  closed.ignore_sigpipe = true;
  result = test::run_program(closed);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 184);
  EXPECT_EQ(result.err, message);
}

}  // namespace
}  // namespace sontra
