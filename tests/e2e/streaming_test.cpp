// The program in a pipeline: pho text comes in sentence by sentence on
// standard input, and each sentence's audio must leave on standard output at
// its flush line, while the input is still open, in order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/db_fixtures.h"
#include "tests/support/programs.h"

extern char** environ;

namespace sontra {
namespace {

// The program with both standard streams on pipes held by the test.
class Pipeline {
 public:
  explicit Pipeline(std::vector<std::string> argv, const std::string& err_path = "/dev/null") {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Pipeline() {
    close_input();
    if (from_ >= 0) close(from_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  bool write_text(const std::string& text) {
    return write(to_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  void close_input() {
    if (to_ >= 0) close(to_);
    to_ = -1;
  }
  // Reads until n bytes have come, the output ends, or nothing has come for
  // a minute (only a program that holds its audio back gets there).
  std::string read_bytes(size_t n) {
    std::string got;
    char buffer[4096];
    while (got.size() < n) {
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, 60000) <= 0) break;
      const ssize_t r = read(from_, buffer, std::min(sizeof buffer, n - got.size()));
      if (r <= 0) break;
      got.append(buffer, static_cast<size_t>(r));
    }
    return got;
  }
  // The exit status once the output has ended.
  int wait_status() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

TEST(Streaming, EachSentencesAudioLeavesAtItsFlushLineThroughAPipe) {
  test::ScratchDir dir;
  const std::string voice = db_fixtures::write_fixture(db_fixtures::raw_voice(), "voice.db");
  const std::vector<std::string> sentences = {"_ 40\na 100 0 100 100 140\n_ 40\n#\n",
                                              "_ 30\na 80 50 120\n_ 50\n#\n",
                                              "_ 20\na 60 0 90 100 110\n_ 20\n#\n"};
  for (const char* output : {"-", "-.wav"}) {
    SCOPED_TRACE(output);
    // What a batch run writes for the first k + 1 sentences.
    std::vector<std::string> batch;
    std::string text;
    for (const std::string& sentence : sentences) {
      text += sentence;
      test::write_file(dir.file("batch.pho"), text);
      test::ProgramRun run;
      run.path = test::built_program("sontra");
      run.args = {voice, dir.file("batch.pho"), output};
      const test::ProgramResult result = test::run_program(run);
      ASSERT_EQ(result.status, 0) << result.err;
      batch.push_back(result.out);
    }

    Pipeline pipeline({test::built_program("sontra"), voice, "-", output});
    ASSERT_TRUE(pipeline.started());
    std::string received;
    for (size_t k = 0; k < sentences.size(); ++k) {
      SCOPED_TRACE(k);
      ASSERT_TRUE(pipeline.write_text(sentences[k]));
      received += pipeline.read_bytes(batch[k].size() - received.size());
      ASSERT_EQ(received.size(), batch[k].size())
          << "the sentence's audio did not all leave at its flush line";
      EXPECT_EQ(received, batch[k]);
    }
    pipeline.close_input();
    EXPECT_EQ(pipeline.read_bytes(1), "") << "nothing more after the last flush line";
    EXPECT_EQ(pipeline.wait_status(), 0);
  }
}

TEST(Streaming, ADatabaseCutShortBetweenSentencesEndsTheRunWithAReport) {
  // The voice is read through a memory map: touching a page the file no
  // longer has raises SIGBUS, which must end in the report, not a crash.
  test::ScratchDir dir;
  const std::string voice = db_fixtures::write_fixture(db_fixtures::raw_voice(), "voice.db");
  const std::string err = dir.file("err.txt");
  Pipeline pipeline({test::built_program("sontra"), voice, "-", "-"}, err);
  ASSERT_TRUE(pipeline.started());
  ASSERT_TRUE(pipeline.write_text("_ 40\na 100 0 100 100 140\n_ 40\n#\n"));
  EXPECT_FALSE(pipeline.read_bytes(100).empty());
  ASSERT_EQ(truncate(voice.c_str(), 0), 0);
  ASSERT_TRUE(pipeline.write_text("_ 30\na 80 50 120\n_ 50\n#\n"));
  pipeline.close_input();
  pipeline.read_bytes(1 << 20);
  EXPECT_EQ(pipeline.wait_status(), 256 + ERR_DATABASE_FORMAT);
  EXPECT_EQ(test::read_file(err), "FATAL ERROR: database " + voice + " changed while it was in use\n");
}

}  // namespace
}  // namespace sontra
