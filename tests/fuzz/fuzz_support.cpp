#include "tests/fuzz/fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "support/errors.h"
#include "tests/fuzz/fuzz_targets.h"

namespace sontra::fuzz {

MemoryFile::MemoryFile(std::string_view bytes) {
  fd_ = memfd_create("sontra-fuzz", 0);
  if (fd_ < 0) std::abort();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile() {
  if (fd_ >= 0) close(fd_);
}

namespace {

struct Cap {
  long left;
};

ssize_t capped_write(void* cookie, const char* /*data*/, size_t size) {
  Cap& cap = *static_cast<Cap*>(cookie);
  if (cap.left <= 0) return -1;
  const long taken = static_cast<long>(size) < cap.left ? static_cast<long>(size) : cap.left;
  cap.left -= taken;
  return taken;
}

// Seeking is allowed (a file output is rewound for its header) and moves nothing.
int capped_seek(void* /*cookie*/, off64_t* position, int /*whence*/) {
  *position = 0;
  return 0;
}

int capped_close(void* cookie) {
  std::unique_ptr<Cap> owned(static_cast<Cap*>(cookie));
  return 0;
}

}  // namespace

FilePtr capped_output(long limit) {
  cookie_io_functions_t functions{};
  functions.write = capped_write;
  functions.seek = capped_seek;
  functions.close = capped_close;
  auto cap = std::make_unique<Cap>(Cap{limit});
  std::FILE* stream = fopencookie(cap.get(), "w", functions);
  if (stream == nullptr) std::abort();
  cap.release();  // the stream owns it now; capped_close frees it
  return FilePtr(stream);
}

FilePtr read_stream(std::string_view bytes) {
  // fmemopen refuses an empty buffer on some C libraries; a one-byte buffer
  // holding a zero reads as an empty line and is not what was asked for, so
  // an empty input gets /dev/null.
  if (bytes.empty()) return FilePtr(std::fopen("/dev/null", "r"));
  std::FILE* stream = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
  if (stream == nullptr) std::abort();
  return FilePtr(stream);
}

void silence_warnings() {
  static std::FILE* null_sink = std::fopen("/dev/null", "w");
  if (null_sink != nullptr) set_error_sink(null_sink);
}

}  // namespace sontra::fuzz

namespace sontra::fuzz {

RunInput split_run_input(Input input) {
  if (input.size() > kMaxInput) input = input.first(kMaxInput);
  const std::string_view all(reinterpret_cast<const char*>(input.data()), input.size());
  RunInput parts;
  std::string_view rest = all;
  const std::size_t line_end = rest.find('\n');
  if (line_end == std::string_view::npos) {
    parts.options = rest;
    return parts;
  }
  parts.options = rest.substr(0, line_end);
  rest.remove_prefix(line_end + 1);
  const std::size_t separator = rest.find(kPhoSeparator);
  if (separator == std::string_view::npos) {
    parts.database = rest;
    return parts;
  }
  parts.database = rest.substr(0, separator);
  parts.pho = rest.substr(separator + kPhoSeparator.size());
  return parts;
}

std::string join_run_input(std::string_view options, std::string_view database,
                           std::string_view pho) {
  std::string all(options);
  all += '\n';
  all += database;
  all += kPhoSeparator;
  all += pho;
  return all;
}

}  // namespace sontra::fuzz
