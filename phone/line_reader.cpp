#include "phone/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "support/errors.h"
#include "support/stop_signal.h"

namespace sontra {

namespace {

class StreamLineReader final : public LineReader {
 public:
  StreamLineReader(std::FILE* stream, std::string name)
      : stream_(stream), name_(std::move(name)) {}

  char* read_line(char* buffer, int size) override {
    if (stream_ == nullptr || buffer == nullptr || size < 1) return nullptr;
    for (;;) {
      check_stop();  // before a read that may wait for a long time
      if (char* line = std::fgets(buffer, size, stream_)) return line;
      if (!std::ferror(stream_)) return nullptr;  // the end of the input
      // A read that a signal broke off: stop when the signal asks for it,
      // otherwise read again.
      if (errno == EINTR) {
        check_stop();
        std::clearerr(stream_);
        continue;
      }
      fatal_error(ERR_INPUT_FILE, "Error reading %s input file !\n", name_.c_str());
    }
  }

  // The stream is its opener's; after close the reader only reports the end.
  void close() override { stream_ = nullptr; }

  LineReader* reset() override { return this; }

 private:
  std::FILE* stream_;
  std::string name_;
};

// The same lines out of a text held in memory: at most size - 1 characters
// up to and including the next line end, zero bytes passed on as read.
class TextLineReader final : public LineReader {
 public:
  explicit TextLineReader(std::string_view text) : text_(text) {}

  char* read_line(char* buffer, int size) override {
    if (buffer == nullptr || size < 1) return nullptr;
    if (size == 1) {
      buffer[0] = '\0';
      return buffer;
    }
    if (at_ >= text_.size()) return nullptr;
    const std::size_t room = static_cast<std::size_t>(size) - 1;
    std::size_t n = std::min(room, text_.size() - at_);
    const void* end = std::memchr(text_.data() + at_, '\n', n);
    if (end) n = static_cast<std::size_t>(static_cast<const char*>(end) - (text_.data() + at_)) + 1;
    std::memcpy(buffer, text_.data() + at_, n);
    buffer[n] = '\0';
    at_ += n;
    return buffer;
  }

  void close() override { at_ = text_.size(); }

  LineReader* reset() override { return this; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::unique_ptr<LineReader> new_line_reader(std::FILE* stream, std::string name) {
  return std::make_unique<StreamLineReader>(stream, std::move(name));
}

std::unique_ptr<LineReader> new_text_line_reader(std::string_view text) {
  return std::make_unique<TextLineReader>(text);
}

}  // namespace sontra
