#include "say/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "support/errors.h"

namespace sontra {

namespace {

constexpr size_t kBufferSize = 256 * 1024;

[[noreturn]] void fail_write(const std::string& path, int error) {
  throw FatalError(1, "sontra-say: cannot write " + path + ": " + std::strerror(error) + "\n");
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  struct stat info {};
  if (::stat(path_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    stream_ = std::fopen(path_.c_str(), "wb");
    if (!stream_) fail_write(path_, errno);
    buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
    std::setvbuf(stream_, buffer_.get(), _IOFBF, kBufferSize);
    return;
  }
  const size_t slash = path_.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  std::string pattern = folder + "." + base + ".part-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) fail_write(path_, errno);
  temporary_ = name.data();
  // The mode a new file would get; an existing file keeps its own.
  mode_t mode = 0;
  if (::stat(path_.c_str(), &info) == 0) {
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
    fail_write(path_, error);
  }
  buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
  std::setvbuf(stream_, buffer_.get(), _IOFBF, kBufferSize);
}

OutputFile::~OutputFile() {
  if (stream_) std::fclose(stream_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void OutputFile::commit() {
  std::FILE* stream = stream_;
  stream_ = nullptr;
  const bool written = std::fflush(stream) == 0 && !std::ferror(stream);
  const int error = errno;
  if (std::fclose(stream) != 0 || !written) {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    fail_write(path_, written ? errno : error);
  }
  if (temporary_.empty()) return;
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    const int rename_error = errno;
    ::unlink(temporary_.c_str());
    temporary_.clear();
    fail_write(path_, rename_error);
  }
  temporary_.clear();
}

}  // namespace sontra
