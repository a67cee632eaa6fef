// The sontra program as a shell runs it: statuses, the streams, the output
// file and its header, with a tiny voice made for the purpose.
#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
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

off_t size_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// Polls until done() holds; false if the program ended first or nothing
// happened for a minute.
template <typename Done>
bool wait_until(Done done, test::StartedProgram& started) {
  for (int i = 0; i < 60000; ++i) {
    if (done()) return true;
    if (!started.running()) return false;
    usleep(1000);
  }
  return false;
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
// file of the run, at the voice frequency of -l.
TEST_F(Program, FinalHeaderCountsEverySample) {
  const ProgramResult raw = run({"-l", "4464", "voice.db", "in.pho", "in.pho", "out.raw"});
  ASSERT_EQ(raw.status, 0) << raw.err;
  const std::string samples = file("out.raw");
  ASSERT_GT(samples.size(), 0u);
  const uint32_t n = static_cast<uint32_t>(samples.size() / 2);

  ASSERT_EQ(run({"-l", "4464", "voice.db", "in.pho", "in.pho", "out.wav"}).status, 0);
  const std::string wav = file("out.wav");
  ASSERT_EQ(wav.size(), 44 + 2 * n);
  EXPECT_EQ(le32(wav, 4), 2 * n + 36);
  EXPECT_EQ(le32(wav, 24), 4464u);
  EXPECT_EQ(le32(wav, 40), 2 * n);

  ASSERT_EQ(run({"-l", "4464", "voice.db", "in.pho", "in.pho", "out.AU"}).status, 0);
  const std::string au = file("out.AU");
  ASSERT_EQ(au.size(), 28 + 2 * n);
  EXPECT_EQ(be32(au, 8), 2 * n);
  EXPECT_EQ(be32(au, 16), 4464u);
  EXPECT_EQ(au.substr(28), samples);  // raw and AU samples are both big-endian

  ASSERT_EQ(run({"-l", "4464", "voice.db", "in.pho", "in.pho", "out.aiff"}).status, 0);
  const std::string aiff = file("out.aiff");
  ASSERT_EQ(aiff.size(), 54 + 2 * n);
  EXPECT_EQ(be32(aiff, 4), 2 * n + 46);
  EXPECT_EQ(be32(aiff, 22), n);
  EXPECT_EQ(be32(aiff, 42), 2 * n + 8);
}

// Standard input and standard output stand in for files. A WAV on a pipe
// declares the largest sizes, so that readers take every sample; standard
// output sent to a file gets its header rewritten like a named file.
TEST_F(Program, StandardStreamsByMinusSign) {
  ASSERT_EQ(run({"voice.db", "in.pho", "out.wav"}).status, 0);
  const std::string wav = file("out.wav");

  ProgramRun piped = sontra({"voice.db", "-", "-.wav"});
  piped.stdin_path = dir_.file("in.pho");
  const ProgramResult result = test::run_program(piped);
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(result.out.size(), wav.size());
  EXPECT_EQ(le32(result.out, 4), 0xFFFFFFFFu);
  EXPECT_EQ(le32(result.out, 40), 0xFFFFFFFFu);
  EXPECT_EQ(result.out.substr(8, 32), wav.substr(8, 32));
  EXPECT_EQ(result.out.substr(44), wav.substr(44));

  for (const char* name : {"out.wav", "out.au", "out.aiff", "out.raw"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(run({"voice.db", "in.pho", name}).status, 0);
    ProgramRun redirected = sontra({"voice.db", "in.pho", std::string("-") + name});
    redirected.stdout_path = dir_.file("redirected");
    ASSERT_EQ(test::run_program(redirected).status, 0);
    EXPECT_EQ(file("redirected"), file(name));
  }

  // With -i the information strings come first: the header is rewritten
  // where it was written, after them.
  ProgramRun listed = sontra({"-i", "voice.db", "in.pho", "-.wav"});
  listed.stdout_path = dir_.file("listed");
  ASSERT_EQ(test::run_program(listed).status, 0);
  const std::string info = "\ntiny voice\n\nmade by the program tests\n\n\n";
  EXPECT_EQ(file("listed"), info + wav);

  // Any output name that starts with a minus sign is standard output, raw
  // unless its extension says otherwise; a pho file named -x is a file.
  test::write_file(dir_.file("-x"), kPho);
  const ProgramResult raw = run({"voice.db", "-x", "-x"});
  ASSERT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(raw.out.size(), wav.size() - 44);
}

// A run that ends with a fatal error keeps the samples written before it,
// under a header that counts exactly those samples.
TEST_F(Program, FatalErrorLeavesAHeaderThatCountsTheSamples) {
  ASSERT_EQ(run({"voice.db", "in.pho", "whole.raw"}).status, 0);
  const std::string whole = file("whole.raw");
  struct Format {
    const char* name;
    size_t header;
    size_t size_at;  // a size field: 2n (WAV data, AU) or n (AIFF frames)
    bool little;
    uint32_t per_sample;
  };
  for (const Format& f : {Format{"out.wav", 44, 40, true, 2}, Format{"out.au", 28, 8, false, 2},
                          Format{"out.aif", 54, 22, false, 1}}) {
    SCOPED_TRACE(f.name);
    const ProgramResult result = run({"voice.db", "in.pho", "nothere.pho", f.name});
    EXPECT_EQ(result.status, 216);
    EXPECT_EQ(result.err, "Error with nothere.pho input file !\n");
    const std::string cut = file(f.name);
    ASSERT_EQ(cut.size(), f.header + whole.size());
    const uint32_t n = static_cast<uint32_t>(whole.size() / 2);
    EXPECT_EQ(f.little ? le32(cut, f.size_at) : be32(cut, f.size_at), f.per_sample * n);
    if (!f.little) EXPECT_EQ(cut.substr(f.header), whole);
  }
}

// An output that is one of the inputs (by another name too) is refused
// before anything is written, and the input stays as it was.
TEST_F(Program, OutputThatIsAnInputIsRefused) {
  ASSERT_EQ(link(dir_.file("in.pho").c_str(), dir_.file("link.raw").c_str()), 0);
  const std::string voice = file("voice.db");
  struct Case {
    std::vector<std::string> args;
    const char* input;
  };
  const Case cases[] = {
      {{"voice.db", "in.pho", "in.pho"}, "in.pho"},
      {{"voice.db", "in.pho", "./voice.db"}, "voice.db"},
      {{"voice.db", "in.pho", "link.raw"}, "in.pho"},
      {{"voice.db", "-", "link.raw"}, "-"},  // standard input is the same file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ProgramRun same = sontra(c.args);
    same.stdin_path = dir_.file("in.pho");
    const ProgramResult result = test::run_program(same);
    EXPECT_EQ(result.status, 251);
    EXPECT_EQ(result.err, "Error with " + c.args.back() + " output file : it is the same file as " +
                              c.input + " !\n");
    EXPECT_EQ(file("in.pho"), kPho);
    EXPECT_EQ(file("voice.db"), voice);
  }
  // Standard output sent to a pho file: nothing is written to it.
  test::write_file(dir_.file("two.pho"), kPho);
  ProgramRun over = sontra({"voice.db", "in.pho", "two.pho", "-"});
  over.stdout_path = dir_.file("two.pho");
  const ProgramResult result = test::run_program(over);
  EXPECT_EQ(result.status, 251);
  EXPECT_EQ(result.err, "Error with - output file : it is the same file as two.pho !\n");
  EXPECT_EQ(file("two.pho"), "");
}

// A pho file that opens but cannot be read (a directory) is an error naming
// it, never an early end of input.
TEST_F(Program, UnreadablePhoFileIsAnError) {
  ASSERT_EQ(mkdir(dir_.file("folder").c_str(), 0755), 0);
  dbwriter::DatabaseSpec earlier = tiny_voice();
  earlier.version = "2.06a";
  ASSERT_TRUE(dbwriter::write_database_file(dir_.file("voice206.db"), earlier));
  for (const char* program : {"sontra", "sontra206"}) {
    SCOPED_TRACE(program);
    const char* voice = program == std::string("sontra") ? "voice.db" : "voice206.db";
    ProgramRun unreadable = sontra({voice, "in.pho", "folder", "out.wav"});
    unreadable.path = test::built_program(program);
    unreadable.argv0 = program;
    const ProgramResult result = test::run_program(unreadable);
    EXPECT_EQ(result.status, 216);
    EXPECT_EQ(result.err, "Error reading folder input file !\n");
  }
}

// SIGINT, SIGTERM and SIGHUP stop the run: the file's header counts the
// samples in it, and the program ends as the signal ends it. A run waiting
// for its standard input stops too.
TEST_F(Program, StopSignalsLeaveAHeaderThatCountsTheSamples) {
  // An hour and a half of audio: the run is still writing when the signal comes.
  std::string long_pho = "_ 40\n";
  for (int i = 0; i < 5000; ++i) long_pho += "a 1000 0 100 100 140\n";
  test::write_file(dir_.file("long.pho"), long_pho);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const std::string out = dir_.file("long.wav");
    std::remove(out.c_str());
    test::StartedProgram started(sontra({"voice.db", "long.pho", "long.wav"}));
    // Wait until some audio is out, then stop the run.
    ASSERT_TRUE(wait_until([&] { return size_of(out) >= 100000; }, started)) << started.wait().err;
    kill(started.pid(), signal);
    const ProgramResult result = started.wait();
    EXPECT_EQ(result.signal, signal) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string wav = test::read_file(out);
    ASSERT_GT(wav.size(), 100000u);
    EXPECT_EQ(le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(le32(wav, 40), wav.size() - 44);
  }

  ProgramRun waiting = sontra({"voice.db", "-", "wait.aiff"});
  waiting.stdin_path = "";  // a pipe nobody writes to
  test::StartedProgram started(waiting, /*stdin_pipe=*/true);
  // The output is open (its header waits in the buffer): the run is at its
  // first read, or about to be.
  ASSERT_TRUE(wait_until([&] { return access(dir_.file("wait.aiff").c_str(), F_OK) == 0; },
                         started));
  usleep(100000);
  kill(started.pid(), SIGINT);
  const ProgramResult result = started.wait();
  EXPECT_EQ(result.signal, SIGINT) << result.err;
  const std::string aiff = test::read_file(dir_.file("wait.aiff"));
  ASSERT_EQ(aiff.size(), 54u);
  EXPECT_EQ(be32(aiff, 22), 0u);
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
