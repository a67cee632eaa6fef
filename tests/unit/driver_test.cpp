// The command line up to the point where the database is needed, run
// in-process: the banner, the usage text, the option checks and their exit
// statuses. Runs that open a database are in the program tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/run.h"
#include "edition206/edition206.h"
#include "support/errors.h"
#include "tests/support/memory_streams.h"

namespace sontra {
namespace {

// Runs the driver's command line in process and checks how it ends and what it prints. Each test
// passes a word list to run_with, which gives the run two streams of its own and folds both ways
// of ending, a returned status and a thrown FatalError, into one Outcome. Both ways share the
// status field, so a test that has to tell them apart also looks at fatal, which stays empty after
// a normal return.
struct Outcome {
  int status = 0;        // the returned status, or the fatal code
  std::string out;       // what went to the run's standard output
  std::string fatal;     // the fatal report's text, if any
};

// The words are taken by value because the driver wants writable char pointers: they point into
// this call's own copy, which outlives the run, so a caller can pass the same list again for
// another policy.
Outcome run_with(std::vector<std::string> words, const DriverPolicy& policy = kDriver301) {
  std::vector<char*> argv;
  // The loop variable has to be a reference; the data pointer of a per-iteration copy would
  // dangle. The words must not be changed after this either.
  for (std::string& word : words) argv.push_back(word.data());
  // Keeps the usual argv layout with a null after the last word. The span below is sized by words,
  // so {"sontra"} gives two pointers but a span of one.
  argv.push_back(nullptr);
  FilePtr in = test::empty_stream();
  FilePtr out = test::empty_stream();
  Outcome outcome;
  try {
    outcome.status = run_sontra(std::span<char* const>(argv.data(), words.size()),
                                StandardStreams{in.get(), out.get()}, policy);
  } catch (const FatalError& e) {
    outcome.status = e.code;
    outcome.fatal = e.text;
  }
  // Read after the try block, so text printed before a fatal error is kept too, and while the
  // stream is still open.
  outcome.out = test::bytes_of(out.get());
  return outcome;
}

TEST(Driver, NoArgumentPrintsTheBannerWithStatusOne) {
  for (const DriverPolicy* policy : {&kDriver301, &kDriver206}) {
    const Outcome outcome = run_with({"sontra"}, *policy);
    const std::string edition_line =
        std::string("\n SONTRA ") + policy->edition->name + " - speech synthesizer\n";
    EXPECT_EQ(outcome.status, 1);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(outcome.out.rfind(edition_line, 0), 0u) << outcome.out;
    EXPECT_NE(outcome.out.find(kHomePage), std::string::npos);
    EXPECT_TRUE(outcome.out.ends_with("\n\n\n For help type : sontra -h\n")) << outcome.out;
  }
}

TEST(Driver, HelpPrintsTheUsageWithTheInvocationName) {
  // The zero volume ratio after -h would end the run with 1 if it were read; status 0 shows that
  // -h stops the option loop first.
  const Outcome outcome = run_with({"./bin/sontra", "-e", "-h", "-v", "0", "db"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out,
            "\n USAGE: ./bin/sontra [-i] [-e] [-c CC] [-v VR] [-f FR] [-t TR] [-l VF] [-R RL] "
            "[-C CL] database pho_file* output_file\n\n"
            "A - instead of pho_file or output_file means stdin or stdout\n"
            "Extension of output_file ( raw, au, wav, aiff ) tells the wanted audio format\n\n"
            "i = Print the database information if any\n"
            "e = No fatal error on unkown diphone\n"
            "CC= Comment Char, escape sequence for a comment\n"
            "VR= Volume Ratio, float ratio applied to ouput samples\n"
            "FR= Frequency Ratio, float ratio applied to pitch points\n"
            "TR= Time Ratio, float ratio applied to phone durations\n"
            "VF= Voice Freq, target freq for voice quality\n"
            "RL= Phoneme renaming list of the form a A b B ...\n"
            "CL= Phoneme cloning list of the form a A b B ...\n\n");
  // The earlier edition lists its options in another order, without -R and -C but with -s, so only
  // the start and the end of its text are compared.
  const Outcome earlier = run_with({"sontra206", "-h"}, kDriver206);
  EXPECT_EQ(earlier.status, 0);
  EXPECT_EQ(earlier.out.rfind("\n USAGE: sontra206 [-e] [-i] [-c CC] [-v VR] [-f FR] [-t TR] "
                              "[-l VF] [-s] database pho_file* output_file\n\n", 0), 0u);
  EXPECT_TRUE(earlier.out.ends_with(
      "s = Disable spectral smoothing (database debugging purpose)\n\n"));
}

// A rejected value prints its message on standard output and ends the run
// with 1 at once; options after it are not read. Refused: ratios that are 0,
// not finite as floats, or (time and frequency) below 0, and voice
// frequencies outside 1..65535 (a header holds them in 16 bits).
TEST(Driver, RejectsOptionValuesThatMakeNoSense) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The message echoes the value as given, leading blanks included, whether it is attached (-f0x0)
  // or the next word, even one that looks like an option (-v -h). With several options the first
  // bad one is reported. Narrowed to 16 bits, 70000 would become 4464 and -8000 would become
  // 57536, both in range, so the check has to come before narrowing. As a float -1e-40 is tiny but
  // not 0, so it is refused for its sign.
  const Case cases[] = {
      {{"-v", "0"}, "Error in the format of the volume ratio : 0\n"},
      {{"-v", "abc"}, "Error in the format of the volume ratio : abc\n"},
      {{"-v", "1e-60"}, "Error in the format of the volume ratio : 1e-60\n"},  // 0 as a float
      {{"-v", "-h"}, "Error in the format of the volume ratio : -h\n"},
      {{"-f", "  -0"}, "Error in the format of the frequency ratio :   -0\n"},
      {{"-f0x0", "-h"}, "Error in the format of the frequency ratio : 0x0\n"},
      {{"-t", ""}, "Error in the format of the time ratio : \n"},
      {{"-v", "2", "-t", "0", "-v", "0"}, "Error in the format of the time ratio : 0\n"},
      {{"-l", "0"}, "Error in the format of the Voice ratio : 0\n"},
      {{"-l", "65536"}, "Error in the format of the Voice ratio : 65536\n"},  // 0 modulo 65536
      {{"-l", "-65536"}, "Error in the format of the Voice ratio : -65536\n"},
      {{"-l", "x100"}, "Error in the format of the Voice ratio : x100\n"},
      {{"-l", "0x10"}, "Error in the format of the Voice ratio : 0x10\n"},  // base 10: reads 0
      {{"-l", "70000"}, "Error in the format of the Voice ratio : 70000\n"},
      {{"-l", "-8000"}, "Error in the format of the Voice ratio : -8000\n"},
      {{"-l", "99999999999999999999"}, "Error in the format of the Voice ratio : 99999999999999999999\n"},
      {{"-v", "nan"}, "Error in the format of the volume ratio : nan\n"},
      {{"-v", "-inf"}, "Error in the format of the volume ratio : -inf\n"},
      {{"-v", "1e40"}, "Error in the format of the volume ratio : 1e40\n"},  // inf as a float
      {{"-t", "nan"}, "Error in the format of the time ratio : nan\n"},
      {{"-t", "inf"}, "Error in the format of the time ratio : inf\n"},
      {{"-t", "1e39"}, "Error in the format of the time ratio : 1e39\n"},
      {{"-t", "-1"}, "Error in the format of the time ratio : -1\n"},
      {{"-f", "nan"}, "Error in the format of the frequency ratio : nan\n"},
      {{"-f", "-1"}, "Error in the format of the frequency ratio : -1\n"},
      {{"-f", "-1e-40"}, "Error in the format of the frequency ratio : -1e-40\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words{"sontra"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    // Had the bad value been accepted, -h would print the usage with status 0, so a regression
    // fails here without trying to open db.
    words.insert(words.end(), {"-h", "db", "in.pho", "out.wav"});
    SCOPED_TRACE(testing::PrintToString(words));
    for (const DriverPolicy* policy : {&kDriver301, &kDriver206}) {
      const Outcome outcome = run_with(words, *policy);
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.out, c.message);
    }
  }
}

// Accepted values (and, in the current edition, unknown options) let the run
// go on: with no positional argument left it ends with -4.
TEST(Driver, AcceptedOptionsGoOnToTheArgumentCheck) {
  // These sit just inside the limits: a volume ratio may be negative, 1e38 still fits a float,
  // 1e-40 is not rounded to 0, and text after a number is ignored. A final -v without its value
  // does not stop the run either.
  const std::vector<std::vector<std::string>> cases = {
      {"-v", "-2"},     {"-v", "+1.2", "-t", "1e38"}, {"-f", "0.75abc"}, {"-l", "65535"},
      {"-l", "1"},      {"-l", "16000x"},              {"-f", "1e-40"},   {"-v", "-3e38"},
      {"-s", "-e", "-i", "-c", "//"},                  {"-q"},            {"-v"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> words{"sontra"};
    words.insert(words.end(), args.begin(), args.end());
    SCOPED_TRACE(testing::PrintToString(words));
    const Outcome outcome = run_with(words);
    // This ending is a thrown FatalError, unlike a rejected value, so its text arrives in fatal
    // and standard output stays empty.
    EXPECT_EQ(outcome.status, ERR_ARGUMENTS);
    EXPECT_EQ(outcome.fatal, "Not enough arguments, try -h for help\n");
    EXPECT_EQ(outcome.out, "");
  }
}

TEST(Driver, EarlierEditionRefusesUnknownOptions) {
  // -R exists only in the current edition. The second list ends in a known option that lacks its
  // value, which this edition refuses in the same way.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"sontra206", "-R", "x", "db", "in.pho", "out.wav"},
        std::vector<std::string>{"sontra206", "-e", "-t"}}) {
    SCOPED_TRACE(testing::PrintToString(words));
    const Outcome outcome = run_with(words, kDriver206);
    EXPECT_EQ(outcome.status, 1);
    // The text holds a literal question mark in place of the option letter, so both lists give the
    // same line.
    EXPECT_EQ(outcome.out, "Error, option ? not recognized, try -h for help\n");
  }
}

}  // namespace
}  // namespace sontra
