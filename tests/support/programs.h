// Running programs from tests, and the file helpers that go with it.
//
//   ProgramRun run;
//   run.path = built_program("sontra");   // the program in the build tree
//   run.argv0 = "sontra";                 // what the program sees as its name
//   run.args = {"-v", "2", "voice.db", "in.pho", "out.wav"};
//   run.directory = scratch.path();       // working directory of the run
//   ProgramResult result = run_program(run);
//   EXPECT_EQ(result.status, 0) << result.err;
//
// Standard input comes from run.stdin_path (default /dev/null). Standard
// output and standard error are captured in full (result.out, result.err),
// unless run.stdout_path names a file to write standard output to, or
// run.close_stdout makes standard output a pipe nobody reads (its reading end
// is closed before the program starts, so every write fails).
// run.ignore_sigpipe starts the program with SIGPIPE ignored, so a write to a
// closed pipe fails with EPIPE instead of ending the program.
//
// result.status is the status a shell shows: the exit status (0..255), or
// 128 + the signal number when a signal ended the program (result.signal is
// then that signal). A program still running after run.timeout_seconds is
// killed, reported with result.timed_out set, and the test fails saying that
// it timed out. The limit only catches a program that hangs: it is far above
// what any run takes on a slow or busy machine, sanitizers included.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sontra::test {

struct ProgramRun {
  std::string path;               // executable to start
  std::string argv0;              // argv[0]; the path when empty
  std::vector<std::string> args;  // argv[1..]
  std::string directory;          // working directory; the test's when empty
  std::string stdin_path;         // /dev/null when empty
  std::string stdout_path;        // captured when empty
  bool close_stdout = false;
  bool ignore_sigpipe = false;
  int timeout_seconds = 900;
  std::vector<std::string> environment;  // NAME=VALUE added to the program's environment
  int user = -1;                         // run as this user and group id (the test must be root)
  long file_size_limit = 0;              // RLIMIT_FSIZE in bytes; 0: StartedProgram's 1 GB, none for run_program
};

struct ProgramResult {
  int status = -1;
  int signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};

ProgramResult run_program(const ProgramRun& run);

/// A program left running while the test acts on it (sends it a signal,
/// watches its output file). Standard output goes to /dev/null unless
/// run.stdout_path names a file; standard error is captured. With
/// stdin_pipe, standard input is a pipe the test holds open and never writes
/// to. The child starts with SIGINT, SIGTERM and SIGHUP at their default
/// action and can write no file past 1 GB. A program that is still running
/// when the object goes is killed.
class StartedProgram {
 public:
  explicit StartedProgram(const ProgramRun& run, bool stdin_pipe = false);
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;
  int pid() const { return pid_; }
  /// False once the program has ended.
  bool running();
  /// Waits for the end (killing the program after run.timeout_seconds, with
  /// timed_out set) and gives its status and standard error.
  ProgramResult wait();

 private:
  int pid_ = -1;
  int stdin_fd_ = -1;
  int stderr_fd_ = -1;
  int timeout_seconds_;
  bool ended_ = false;
  int wait_status_ = 0;
};

/// Path of a program built by this project ("sontra", "sontra206").
std::string built_program(std::string_view name);

/// Full path of an executable found on PATH, or "" when there is none.
std::string find_on_path(std::string_view name);

/// A fresh directory under the system's temporary directory, removed with
/// everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  /// path() + "/" + name.
  std::string file(std::string_view name) const;

 private:
  std::string path_;
};

/// The whole file as bytes; "" (and exists false) when it cannot be read.
std::string read_file(const std::string& path, bool* exists = nullptr);
/// Writes the bytes; fails the current test when that is impossible.
void write_file(const std::string& path, std::string_view bytes);

/// "" when equal; otherwise the sizes, the first differing offset and the
/// bytes around it in hex, for a failure message.
std::string describe_difference(std::string_view expected, std::string_view actual);

}  // namespace sontra::test
