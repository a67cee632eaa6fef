// sontra-clusters as a user runs it: pho text in a file or on standard
// input, the text from an option or a file, usage errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/english.h"
#include "tests/support/english_voice.h"
#include "tests/support/programs.h"
#include "tools/dbwriter/dbwriter.h"

namespace sontra::test {
namespace {

ProgramResult clusters(const std::vector<std::string>& args, const std::string& stdin_path = "") {
  ProgramRun run;
  run.path = built_program("tools/clusters/sontra-clusters");
  run.argv0 = "sontra-clusters";
  run.args = args;
  run.stdin_path = stdin_path;
  return run_program(run);
}

TEST(ClustersTool, RewritesAFileOrStandardInput) {
  ScratchDir dir;
  // The voice gets the plain English phones and four marked ones. The first result below uses s_,
  // _t_ and _r, the second t_ and _r.
  std::vector<std::string> names = EnglishFrontEnd::phone_names();
  for (const char* marked : {"t_", "_r", "s_", "_t_"}) names.emplace_back(marked);
  const std::string voice = dir.file("v.db");
  ASSERT_TRUE(dbwriter::write_database_file(voice, english_voice_spec(names)));
  write_file(dir.file("in.pho"), "pau 100\nih 60\nt 50\ns 60\nt 50\nr 40\niy 90 50 100\npau 100\n");

  // By the rule "s t r" opens the syllable; the text says "its | tree".
  ProgramResult r = clusters({"--voice", voice, "-"}, dir.file("in.pho"));
  EXPECT_EQ(r.status, 0) << r.err;
  // An underscore stands on the side where a phone joins its neighbour in the cluster: s_ begins
  // it, _t_ lies inside and _r ends it. Durations and pitch points pass through unchanged.
  EXPECT_EQ(r.out, "pau 100\nih 60\nt 50\ns_ 60\n_t_ 50\n_r 40\niy 90 50 100\npau 100\n");
  write_file(dir.file("text.txt"), "Its tree.\n");
  r = clusters({"--voice", voice, "--text-file", dir.file("text.txt"), dir.file("in.pho"), dir.file("out.pho")});
  EXPECT_EQ(r.status, 0) << r.err;
  // The second path names an output file, so nothing may go to standard output.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(dir.file("out.pho")), "pau 100\nih 60\nt 50\ns 60\nt_ 50\n_r 40\niy 90 50 100\npau 100\n");

  // Status 2 stands for a wrong command line and 1 for a file that cannot be used. The message
  // only has to occur somewhere in standard error, so the text around it may change.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } errors[] = {
      {{dir.file("in.pho")}, 2, "give the voice with --voice DB"},
      {{"--voice", voice, "--text", "a", "--text-file", "b"}, 2, "either with --text or with --text-file"},
      {{"--voice", voice, "--bogus"}, 2, "unknown option --bogus"},
      {{"--voice"}, 2, "option --voice needs a value"},
      {{"--voice", voice, dir.file("none.pho")}, 1, "cannot read"},
      {{"--voice", dir.file("none.db"), dir.file("in.pho")}, 1, "none.db"},
  };
  for (const auto& e : errors) {
    r = clusters(e.args);
    EXPECT_EQ(r.status, e.status) << r.err;
    EXPECT_NE(r.err.find(e.message), std::string::npos) << r.err;
  }
  r = clusters({"--help"});
  EXPECT_EQ(r.status, 0);
  // Help that was asked for is a success and goes to standard output, unlike the usage errors
  // above.
  EXPECT_NE(r.out.find("Usage: sontra-clusters"), std::string::npos);
}

}  // namespace
}  // namespace sontra::test
