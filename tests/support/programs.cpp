/*
 * Starts programs with fork and execve, collects their output and exit state, and offers the file
 * helpers such tests need. run_program blocks until the program is done, reading both output pipes
 * as it goes; StartedProgram returns at once and leaves the test to poll, wait or destroy it. Both
 * prepare the argument and environment arrays before the fork, share limit_child and child_failure
 * in the child, and translate the wait status into shell form.
 */
#include "tests/support/programs.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace sontra::test {

namespace {

// Only async-signal-safe calls between fork and exec. A child that cannot
// start says why on its standard error and exits with 126 (set-up) or 127
// (exec).
[[noreturn]] void child_failure(const char* what, int status) {
  const char prefix[] = "run_program: cannot ";
  (void)!write(2, prefix, sizeof prefix - 1);
  (void)!write(2, what, std::strlen(what));
  (void)!write(2, "\n", 1);
  // Unlike exit, this runs none of the test's exit handlers and flushes none of its copied stdio
  // buffers.
  _exit(status);
}

void limit_child(const ProgramRun& run, long default_file_size);

[[noreturn]] void start_child(const ProgramRun& run, const std::vector<char*>& argv,
                              const std::vector<char*>& envp, int stdout_fd, int stderr_fd) {
  // Standard error comes first, so that the messages of child_failure reach the test; if this step
  // fails there is nowhere to write.
  if (dup2(stderr_fd, 2) < 0) _exit(126);
  if (!run.directory.empty() && chdir(run.directory.c_str()) != 0) {
    child_failure("enter the directory", 126);
  }
  const char* in_path = run.stdin_path.empty() ? "/dev/null" : run.stdin_path.c_str();
  // Opened after the directory change, so a relative stdin_path counts from run.directory.
  // stdout_path is opened by the parent and counts from the test's own directory.
  const int in = open(in_path, O_RDONLY | O_CLOEXEC);
  if (in < 0) child_failure("open standard input", 126);
  // dup2 clears close-on-exec on the new descriptor, so 0, 1 and 2 survive the exec while the
  // originals close.
  if (dup2(in, 0) < 0 || dup2(stdout_fd, 1) < 0) child_failure("redirect", 126);
  struct sigaction action {};
  // An ignored signal stays ignored across exec, so the default is set explicitly in case the test
  // itself ignores SIGPIPE.
  action.sa_handler = run.ignore_sigpipe ? SIG_IGN : SIG_DFL;
  sigaction(SIGPIPE, &action, nullptr);
  limit_child(run, 0);
  execve(run.path.c_str(), argv.data(), envp.data());
  child_failure("execute the program", 127);
}

// The argument vector of a run: argv[0], the arguments and the closing null,
// pointing into words, which must outlive it.
struct ArgumentVector {
  explicit ArgumentVector(const ProgramRun& run) {
    words.push_back(run.argv0.empty() ? run.path : run.argv0);
    words.insert(words.end(), run.args.begin(), run.args.end());
    // Pointers are taken only once words is complete, since growth would move the strings. A copy
    // of this struct would still point into the original.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    for (char** e = environ; *e; ++e) env_words.emplace_back(*e);
    env_words.insert(env_words.end(), run.environment.begin(), run.environment.end());
    for (std::string& word : env_words) envp.push_back(word.data());
    envp.push_back(nullptr);
  }
  std::vector<std::string> words, env_words;
  std::vector<char*> argv, envp;
};

// The run's user and file size limit, in the child (async-signal-safe calls).
void limit_child(const ProgramRun& run, long default_file_size) {
  // The run's own limit wins over the caller's default, and 0 in both means no limit is set.
  const long file_size = run.file_size_limit > 0 ? run.file_size_limit : default_file_size;
  if (file_size > 0) {
    const rlimit size{static_cast<rlim_t>(file_size), static_cast<rlim_t>(file_size)};
    setrlimit(RLIMIT_FSIZE, &size);
  }
  // Groups must change before the user: after setuid the process no longer has the right to change
  // them.
  if (run.user >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(run.user)) != 0 ||
                        setuid(static_cast<uid_t>(run.user)) != 0)) {
    child_failure("change the user", 126);
  }
}

// Does a single read, which blocks when nothing is waiting. End of file or an error clears open;
// an interrupted read leaves it set, so the caller tries again.
void append_available(int fd, std::string& into, bool& open) {
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    open = false;
  }
}

// Shows up to 8 bytes before the offset and 8 from it on, the byte at the offset in brackets:
// "abcd" at 2 gives "61 62[63] 64". With the offset at the end, nothing is bracketed.
std::string hex_window(std::string_view bytes, size_t at) {
  std::ostringstream text;
  const size_t from = at >= 8 ? at - 8 : 0;
  const size_t to = std::min(bytes.size(), at + 8);
  char hex[4];
  for (size_t i = from; i < to; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(bytes[i]));
    text << (i == at ? "[" : i == from ? "" : " ") << hex << (i == at ? "]" : "");
  }
  return text.str();
}

}  // namespace

ProgramResult run_program(const ProgramRun& run) {
  ProgramResult result;
  ArgumentVector arguments(run);
  std::vector<char*>& argv = arguments.argv;

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  int stdout_fd = out_pipe[1];
  int file_fd = -1;
  if (!run.stdout_path.empty()) {
    file_fd = open(run.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file_fd < 0) {
      ADD_FAILURE() << "cannot open " << run.stdout_path << ": " << std::strerror(errno);
      return result;
    }
    stdout_fd = file_fd;
  }
  if (run.close_stdout) close(out_pipe[0]);  // nobody will ever read

  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) start_child(run, argv, arguments.envp, stdout_fd, err_pipe[1]);
  // The parent must drop its copies of the writing ends, or the pipes would never report end of
  // file and the loop below would run into the deadline.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (file_fd >= 0) close(file_fd);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return result;
  }

  bool out_open = !run.close_stdout;
  bool err_open = true;
  // Standard output is read here only when it goes to the pipe; otherwise the reading end is
  // closed, unless that was done before the fork.
  if (!out_open || !run.stdout_path.empty()) {
    if (!run.close_stdout) close(out_pipe[0]);
    out_open = false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.timeout_seconds);
  // Both pipes are watched together: draining one first could hang once the program had filled the
  // other.
  while (out_open || err_open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      ADD_FAILURE() << run.path << " timed out after " << run.timeout_seconds << " s";
      break;
    }
    // poll skips entries whose descriptor is -1, so a finished pipe no longer wakes the loop.
    pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    // A closed pipe may report only POLLHUP; the read then returns 0 and clears the flag.
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      append_available(out_pipe[0], result.out, out_open);
    }
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      append_available(err_pipe[0], result.err, err_open);
    }
  }
  if (!run.close_stdout && run.stdout_path.empty()) close(out_pipe[0]);
  close(err_pipe[0]);

  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.signal = WTERMSIG(wait_status);
    // A program killed at the deadline ends by SIGKILL, signal 9, and so gets status 137.
    result.status = 128 + result.signal;
  }
  return result;
}

StartedProgram::StartedProgram(const ProgramRun& run, bool stdin_pipe)
    : timeout_seconds_(run.timeout_seconds) {
  ArgumentVector arguments(run);
  std::vector<char*>& argv = arguments.argv;
  int in_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (pipe2(err_pipe, O_CLOEXEC) != 0 || (stdin_pipe && pipe2(in_pipe, O_CLOEXEC) != 0)) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  const char* out_path = run.stdout_path.empty() ? "/dev/null" : run.stdout_path.c_str();
  const int out = open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    ADD_FAILURE() << "cannot open " << out_path << ": " << std::strerror(errno);
    return;
  }
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    if (stdin_pipe && dup2(in_pipe[0], 0) < 0) _exit(126);
    if (dup2(err_pipe[1], 2) < 0) _exit(126);
    if (!run.directory.empty() && chdir(run.directory.c_str()) != 0)
      child_failure("enter the directory", 126);
    if (!stdin_pipe) {
      const int in = open(run.stdin_path.empty() ? "/dev/null" : run.stdin_path.c_str(),
                          O_RDONLY | O_CLOEXEC);
      if (in < 0 || dup2(in, 0) < 0) child_failure("open standard input", 126);
    }
    if (dup2(out, 1) < 0) child_failure("redirect", 126);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    // Ignored signals would stay ignored across exec, and the test could not end the program with
    // them. run.ignore_sigpipe has no effect here.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(signal, &action, nullptr);
    limit_child(run, 1L << 30);
    execve(run.path.c_str(), argv.data(), arguments.envp.data());
    child_failure("execute the program", 127);
  }
  close(out);
  close(err_pipe[1]);
  stderr_fd_ = err_pipe[0];
  if (stdin_pipe) {
    close(in_pipe[0]);
    // Held open until the destructor, so the program sees neither data nor end of file on its
    // standard input.
    stdin_fd_ = in_pipe[1];
  }
  if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
}

StartedProgram::~StartedProgram() {
  // Once the program has been reaped its process id may belong to another process, so it is
  // signalled only while ended_ is false.
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, &wait_status_, 0) < 0 && errno == EINTR) {
    }
  }
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (stderr_fd_ >= 0) close(stderr_fd_);
}

bool StartedProgram::running() {
  if (pid_ <= 0 || ended_) return false;
  // A process can be reaped only once, so the first success keeps its status in wait_status_ and
  // sets ended_ for later calls.
  if (waitpid(pid_, &wait_status_, WNOHANG) == pid_) ended_ = true;
  return !ended_;
}

ProgramResult StartedProgram::wait() {
  ProgramResult result;
  if (pid_ <= 0) return result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds_);
  while (running()) {
    // The timed_out test makes the kill and the failure happen once; the loop then goes on until
    // the killed program is reaped.
    if (std::chrono::steady_clock::now() > deadline && !result.timed_out) {
      result.timed_out = true;
      kill(pid_, SIGKILL);
      ADD_FAILURE() << "the program timed out after " << timeout_seconds_ << " s";
    }
    usleep(1000);
  }
  bool open = stderr_fd_ >= 0;
  while (open) append_available(stderr_fd_, result.err, open);
  if (WIFEXITED(wait_status_)) {
    result.status = WEXITSTATUS(wait_status_);
  } else if (WIFSIGNALED(wait_status_)) {
    result.signal = WTERMSIG(wait_status_);
    result.status = 128 + result.signal;
  }
  return result;
}

std::string built_program(std::string_view name) {
  return std::string(SONTRA_BINARY_DIR) + "/" + std::string(name);
}

std::string find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return "";
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // Empty entries, which a shell takes as the current directory, are skipped; otherwise the
    // first match in PATH order wins.
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + std::string(name);
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sontra-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The overload with an error code reports trouble without a filesystem exception, which must not
  // leave a destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string read_file(const std::string& path, bool* exists) {
  std::ifstream in(path, std::ios::binary);
  // Tells an empty file from one that cannot be opened, as both return "".
  if (exists) *exists = static_cast<bool>(in);
  if (!in) return "";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One check covers a failed open too, since writing to a failed stream does nothing and leaves
  // it failed.
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string describe_difference(std::string_view expected, std::string_view actual) {
  if (expected == actual) return "";
  // Counts the common prefix. For "abc" and "abd" it stops at 2; when one text is the start of the
  // other, it stops at the shorter length.
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  std::ostringstream text;
  text << "expected " << expected.size() << " bytes, got " << actual.size()
       << "; first difference at offset " << at << "\n  expected: " << hex_window(expected, at)
       << "\n  actual:   " << hex_window(actual, at);
  return text.str();
}

}  // namespace sontra::test
