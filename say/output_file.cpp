#include "say/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "support/errors.h"

namespace sontra {

namespace {

constexpr size_t kBufferSize = 256 * 1024;

[[noreturn]] void fail_write(const std::string& path, int error) {
  throw FatalError(1, "sontra-say: cannot write " + path + ": " + std::strerror(error) + "\n");
}

// The temporary files of the OutputFiles that are open, for the removal at
// exit.
std::mutex& temporaries_lock() {
  static std::mutex lock;
  return lock;
}
std::set<std::string>& temporaries() {
  static std::set<std::string> names;
  return names;
}

void remove_at_exit() { remove_temporary_files(); }

void note_temporary(const std::string& name) {
  // The list is made before the removal is registered, so that at exit it is
  // still there when the removal runs.
  static const bool registered = (temporaries_lock(), temporaries(), std::atexit(remove_at_exit) == 0);
  (void)registered;
  std::lock_guard<std::mutex> hold(temporaries_lock());
  temporaries().insert(name);
}

void forget_temporary(const std::string& name) {
  std::lock_guard<std::mutex> hold(temporaries_lock());
  temporaries().erase(name);
}

}  // namespace

void remove_temporary_files() {
  // At exit another thread may hold the lock and never let it go: then the
  // names are read as they stand.
  std::unique_lock<std::mutex> hold(temporaries_lock(), std::try_to_lock);
  for (const std::string& name : temporaries()) ::unlink(name.c_str());
  if (hold.owns_lock()) temporaries().clear();
}

std::string output_target(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path target = path;
  for (int links = 0; links < 40; ++links) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(target, error))) break;
    const fs::path next = fs::read_symlink(target, error);
    if (error) break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target.string();
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)), target_(output_target(path_)) {
  struct stat info {};
  const bool exists = ::stat(target_.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) {
    stream_ = std::fopen(target_.c_str(), "wb");
    if (!stream_) fail_write(path_, errno);
    buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
    std::setvbuf(stream_, buffer_.get(), _IOFBF, kBufferSize);
    return;
  }
  if (exists) {
    // A file one may not write is not replaced behind its owner's back.
    const int fd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) fail_write(path_, errno);
    ::close(fd);
  }
  const size_t slash = target_.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  std::string pattern = folder + "." + base + ".part-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) fail_write(path_, errno);
  temporary_ = name.data();
  note_temporary(temporary_);
  // The mode a new file would get; an existing file keeps its own.
  mode_t mode = 0;
  if (exists) {
    mode = info.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd, mode);
  stream_ = ::fdopen(fd, "wb");
  if (!stream_) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary_.c_str());
    forget_temporary(temporary_);
    temporary_.clear();
    fail_write(path_, error);
  }
  buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
  std::setvbuf(stream_, buffer_.get(), _IOFBF, kBufferSize);
}

OutputFile::~OutputFile() {
  if (stream_) std::fclose(stream_);
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    forget_temporary(temporary_);
  }
}

void OutputFile::commit() {
  std::FILE* stream = stream_;
  stream_ = nullptr;
  const bool written = std::fflush(stream) == 0 && !std::ferror(stream);
  const int error = errno;
  if (std::fclose(stream) != 0 || !written) {
    if (!temporary_.empty()) {
      ::unlink(temporary_.c_str());
      forget_temporary(temporary_);
    }
    temporary_.clear();
    fail_write(path_, written ? errno : error);
  }
  if (temporary_.empty()) return;
  const bool renamed = std::rename(temporary_.c_str(), target_.c_str()) == 0;
  const int rename_error = errno;
  if (!renamed) ::unlink(temporary_.c_str());
  forget_temporary(temporary_);
  temporary_.clear();
  if (!renamed) fail_write(path_, rename_error);
}

}  // namespace sontra
