#include "phone/line_reader.h"

namespace sontra {

namespace {

class StreamLineReader final : public LineReader {
 public:
  explicit StreamLineReader(std::FILE* stream) : stream_(stream) {}

  char* read_line(char* buffer, int size) override {
    if (stream_ == nullptr || buffer == nullptr || size < 1) return nullptr;
    return std::fgets(buffer, size, stream_);
  }

  // The stream is its opener's; after close the reader only reports the end.
  void close() override { stream_ = nullptr; }

  LineReader* reset() override { return this; }

 private:
  std::FILE* stream_;
};

}  // namespace

std::unique_ptr<LineReader> new_line_reader(std::FILE* stream) {
  return std::make_unique<StreamLineReader>(stream);
}

}  // namespace sontra
