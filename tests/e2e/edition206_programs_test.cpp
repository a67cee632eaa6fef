// The two programs on the same input where the earlier edition must differ:
// reading state across pho files, the end of standard input, the L command
// and the final header, RENAME, and the names in the saturation and pitch
// reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/byte_order.h"
#include "tests/support/programs.h"
#include "tools/dbwriter/dbwriter.h"

namespace sontra {
namespace {

using test::ProgramResult;
using test::ProgramRun;

// Phones _ and a at 8000 Hz, periods of 40 samples (a default pitch of
// 200 Hz); every diphone has four voiced periods, two in each half. The
// samples are loud enough that a volume of 4 clips them.
// The silence phone, the left name of the last row, is _ unless named.
dbwriter::DatabaseSpec voice(const std::string& silence = "_") {
  dbwriter::DatabaseSpec spec;
  spec.version = "2.06a";
  spec.freq = 8000;
  spec.period_length = 40;
  for (const auto& [left, right] : {std::pair{silence, std::string("a")},
                                    {"a", "a"}, {"a", silence}, {silence, silence}})
    spec.main_rows.push_back({left, right, /*boundary=*/80, /*nb_period=*/4, /*stored_frames=*/4});
  spec.period_types.assign(16, 2);
  for (int i = 0; i < 16 * 40; ++i)
    spec.samples.push_back(static_cast<int16_t>(i % 40 < 20 ? 9000 : -9000));
  return spec;
}

class Editions : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dbwriter::write_database_file(dir_.file("voice.db"), voice()));
  }

  void write(const char* name, const std::string& text) const {
    test::write_file(dir_.file(name), text);
  }
  ProgramResult run(const char* program, std::vector<std::string> args,
                    const char* standard_input = nullptr) const {
    ProgramRun run;
    run.path = test::built_program(program);
    run.argv0 = program;
    run.args = std::move(args);
    run.directory = dir_.path();
    if (standard_input) run.stdin_path = dir_.file(standard_input);
    return test::run_program(run);
  }
  std::string file(const char* name) const { return test::read_file(dir_.file(name)); }

  test::ScratchDir dir_;
};

constexpr const char* kPho = "a 100 0 200 100 220\na 100\na 100 50 180\n";

// The earlier edition closes every utterance with the silence phone of the
// database, whatever its name: one with a blank in it, an empty one or one
// of 300 characters speaks like _ (the pho file never names it).
TEST_F(Editions, ClosingSilenceTakesAnyName) {
  write("in.pho", std::string(kPho) + "#\n" + kPho);
  ASSERT_EQ(run("sontra206", {"voice.db", "in.pho", "plain.raw"}).status, 0);
  for (const std::string& name : {std::string("pau se"), std::string(), std::string(300, 'p')}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(dbwriter::write_database_file(dir_.file("named.db"), voice(name)));
    const ProgramResult result = run("sontra206", {"named.db", "in.pho", "named.raw"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(file("named.raw"), file("plain.raw"));
  }
}

TEST_F(Editions, CommandsOfOnePhoFileHoldForTheNext) {
  write("slow.pho", ";; T = 2\n");
  write("in.pho", kPho);
  for (const char* program : {"sontra", "sontra206"}) {
    SCOPED_TRACE(program);
    ASSERT_EQ(run(program, {"voice.db", "slow.pho", "in.pho", "commanded.raw"}).status, 0);
    ASSERT_EQ(run(program, {"-t", "2", "voice.db", "slow.pho", "in.pho", "optioned.raw"}).status,
              0);
    const bool earlier = std::string(program) == "sontra206";
    // In the current edition each pho file starts from the command line.
    EXPECT_EQ(file("commanded.raw") == file("optioned.raw"), earlier);
    EXPECT_NE(file("optioned.raw"), "");
  }
}

TEST_F(Editions, StandardInputEndsWithoutClosingTheUtterance) {
  write("in.pho", kPho);
  for (const char* program : {"sontra", "sontra206"}) {
    SCOPED_TRACE(program);
    ASSERT_EQ(run(program, {"voice.db", "in.pho", "file.raw"}).status, 0);
    ASSERT_EQ(run(program, {"voice.db", "-", "stdin.raw"}, "in.pho").status, 0);
    if (std::string(program) == "sontra") {
      EXPECT_EQ(file("stdin.raw"), file("file.raw"));
    } else {
      // Only the diphones before the last phone with pitch points are made.
      EXPECT_LT(file("stdin.raw").size(), file("file.raw").size());
      EXPECT_EQ(file("file.raw").compare(0, file("stdin.raw").size(), file("stdin.raw")), 0);
    }
  }
}

TEST_F(Editions, VoiceFrequencyCommandSetsTheFinalHeader) {
  write("in.pho", ";; L = 16000\n" + std::string(kPho));
  const ProgramResult earlier = run("sontra206", {"voice.db", "in.pho", "out.wav"});
  ASSERT_EQ(earlier.status, 0) << earlier.err;
  const std::string wav = file("out.wav");
  ASSERT_GT(wav.size(), 44u);
  const auto* header = reinterpret_cast<const unsigned char*>(wav.data());
  EXPECT_EQ(le32_at(header + 24), 16000);
  EXPECT_EQ(le32_at(header + 40), static_cast<int32_t>(wav.size() - 44));
  // Written once, before the command was read, a header keeps the rate of
  // the database.
  const ProgramResult streamed = run("sontra206", {"voice.db", "in.pho", "-.wav"});
  ASSERT_EQ(streamed.status, 0);
  EXPECT_EQ(le32_at(reinterpret_cast<const unsigned char*>(streamed.out.data()) + 24), 8000);
  // Twice the voice frequency doubles the phones' lengths in samples.
  ASSERT_EQ(run("sontra206", {"-l", "16000", "voice.db", "in.pho", "option.wav"}).status, 0);
  EXPECT_EQ(file("option.wav"), wav);

  // The current edition ignores the command.
  const ProgramResult current = run("sontra", {"voice.db", "in.pho", "out.wav"});
  ASSERT_EQ(current.status, 0);
  EXPECT_EQ(le32_at(reinterpret_cast<const unsigned char*>(file("out.wav").data()) + 24), 8000);
}

TEST_F(Editions, RenameChangesTheNamesThePhoFileUses) {
  write("renamed.pho", ";; RENAME a A\nA 100 0 200 100 220\nA 100\nA 100 50 180\n");
  write("in.pho", kPho);
  const ProgramResult renamed = run("sontra206", {"voice.db", "renamed.pho", "renamed.raw"});
  ASSERT_EQ(renamed.status, 0) << renamed.err;
  ASSERT_EQ(run("sontra206", {"voice.db", "in.pho", "plain.raw"}).status, 0);
  EXPECT_EQ(file("renamed.raw"), file("plain.raw"));
  // The renaming holds for the next pho file; the old name is gone.
  const ProgramResult old_name = run("sontra206", {"voice.db", "renamed.pho", "in.pho", "x.raw"});
  EXPECT_EQ(old_name.status, 256 - 63);
  EXPECT_EQ(old_name.err, "Fatal error: Unkown recovery for _-a segment\n");
  // Renaming the silence renames it for the engine too. The utterance that
  // reads the command opened with the old name, so its first diphone is
  // unknown; the next pho file opens with the new name and finds every
  // diphone.
  write("silence.pho", ";; RENAME _ sil\n");
  const ProgramResult silence =
      run("sontra206", {"-e", "voice.db", "silence.pho", "in.pho", "s.raw"});
  EXPECT_EQ(silence.status, 0);
  EXPECT_EQ(silence.err, "Warning: sil-_ unkown, replaced with _-_\n");
}

TEST_F(Editions, ReportsNameThePhonesOfAReplacedDiphone) {
  // The diphone a-x is unknown and replaced by _-_. The current edition names
  // the row in use, the earlier one the phones it stands for.
  const std::string replaced = "Warning: a-x unkown, replaced with _-_\n";
  write("loud.pho", "a 100 0 200\nx 100 50 200\na 100 50 200\na 100 50 200\n");
  const ProgramResult current = run("sontra", {"-e", "-v", "4", "voice.db", "loud.pho", "o.raw"});
  const ProgramResult earlier =
      run("sontra206", {"-e", "-v", "4", "voice.db", "loud.pho", "o.raw"});
  ASSERT_EQ(current.status, 0);
  ASSERT_EQ(earlier.status, 0);
  for (const ProgramResult* result : {&current, &earlier}) {
    ASSERT_NE(result->err.find(replaced), std::string::npos) << result->err;
    EXPECT_EQ(result->err.find(replaced), result->err.rfind(replaced)) << result->err;
  }
  const size_t after = current.err.find(replaced);
  EXPECT_NE(current.err.find("Saturation on _-_\n", after), std::string::npos) << current.err;
  EXPECT_EQ(current.err.find("Saturation on a-x\n"), std::string::npos) << current.err;
  EXPECT_NE(earlier.err.find("Saturation on a-x\n", after), std::string::npos) << earlier.err;
  EXPECT_EQ(earlier.err.find("Saturation on _-_\n"), std::string::npos) << earlier.err;

  // A pitch of 8000 Hz at 8000 Hz puts a mark on every sample: far too many
  // for the 300 ms of x in the replacing diphone.
  write("high.pho", "a 100 0 200\nx 600 0 8000\na 100 0 200\n");
  const std::string panic = " Concat : PANIC, check your pitch :-)\n";
  EXPECT_EQ(run("sontra", {"-e", "voice.db", "high.pho", "o.raw"}).err, replaced + "_-_" + panic);
  EXPECT_EQ(run("sontra206", {"-e", "voice.db", "high.pho", "o.raw"}).err,
            replaced + "a-x" + panic);
}

}  // namespace
}  // namespace sontra
