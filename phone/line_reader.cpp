#include "phone/line_reader.h"

#include <cerrno>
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

}  // namespace

std::unique_ptr<LineReader> new_line_reader(std::FILE* stream, std::string name) {
  return std::make_unique<StreamLineReader>(stream, std::move(name));
}

}  // namespace sontra
