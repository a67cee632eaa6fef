#include "say/text_input.h"

namespace sontra {

bool TextPieces::next(std::string& piece) {
  piece.swap(carry_);
  carry_.clear();
  if (!piece.empty() && piece.back() == '\n') return true;
  while (piece.size() < max_piece_) {
    const int c = std::getc(stream_);
    if (c == EOF) return !piece.empty();
    piece += static_cast<char>(c);
    if (c == '\n') return true;
  }
  // A long line: the piece ends after its last space, or else before the
  // UTF-8 character that the end of the piece would cut.
  size_t cut = piece.find_last_of(" \t");
  if (cut != std::string::npos && cut > 0) {
    ++cut;
  } else {
    cut = piece.size();
    for (size_t back = 1; back <= 3 && back < piece.size(); ++back) {
      const auto byte = static_cast<unsigned char>(piece[piece.size() - back]);
      if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
      if (byte >= 0xC0) cut = piece.size() - back;  // a lead byte: its character waits
      break;
    }
  }
  carry_.assign(piece, cut, std::string::npos);
  piece.resize(cut);
  return true;
}

bool read_whole_line(std::FILE* stream, std::string& line) {
  line.clear();
  for (;;) {
    const int c = std::getc(stream);
    if (c == EOF) return !line.empty() && !std::ferror(stream);
    if (c == '\n') return true;
    line += static_cast<char>(c);
  }
}

}  // namespace sontra
