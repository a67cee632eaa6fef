// Lines of a text stream with the semantics of fgets: at most size - 1
// characters, the line end kept, a terminating zero. Slots in interface order.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace sontra {

class LineReader {
 public:
  virtual ~LineReader() = default;
  /// The buffer, or nullptr at the end of input when nothing was read. A
  /// stream that fails (a directory, an I/O error) is not an end: it is the
  /// fatal report -40 "Error reading %s input file !\n" with the reader's
  /// name, or StopRequested when a stop signal broke the read off.
  virtual char* read_line(char* buffer, int size) = 0;
  /// Releases the reader only; the stream belongs to whoever opened it.
  virtual void close() = 0;
  /// Nothing to do for a stream reader; returns the reader.
  virtual LineReader* reset() = 0;
};

/// A reader over an open stream; the stream is not owned. name is what a
/// read error reports: the pho file's path, "-" for standard input.
std::unique_ptr<LineReader> new_line_reader(std::FILE* stream, std::string name = "-");
/// A reader over a text in memory, which must outlive it; the lines are
/// those a stream holding the same bytes would give.
std::unique_ptr<LineReader> new_text_line_reader(std::string_view text);

}  // namespace sontra
