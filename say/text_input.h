// Reading text as it comes, in pieces that never cut a word or a character in
// two, and lines whole, zero bytes and all.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace sontra {

/// Reads a stream in pieces: each ends with its line end ('\n', kept), or,
/// in a line longer than max_piece bytes, after the last space within
/// max_piece bytes (else before the last UTF-8 character that would be cut),
/// the rest waiting for the next piece. Zero bytes are kept as they are.
class TextPieces {
 public:
  explicit TextPieces(std::FILE* stream, std::size_t max_piece = 64 * 1024)
      : stream_(stream), max_piece_(max_piece < 8 ? 8 : max_piece) {}
  /// The next piece; false at the end of the stream or when reading fails
  /// (std::ferror tells which).
  bool next(std::string& piece);

 private:
  std::FILE* stream_;
  std::size_t max_piece_;
  std::string carry_;
};

/// Reads one whole line (its '\n' taken off, zero bytes kept); false at the
/// end of the stream or when reading fails.
bool read_whole_line(std::FILE* stream, std::string& line);

}  // namespace sontra
