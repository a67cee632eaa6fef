// Streams over bytes, for tests of code that reads or writes a std::FILE.
// Both use a temporary file, so the streams seek like real files.
#pragma once

#include <string>
#include <string_view>

#include "database/database.h"  // FilePtr

namespace sontra::test {

/// A stream holding the bytes, positioned at its start.
FilePtr stream_of(std::string_view bytes);
/// An empty stream to write to.
FilePtr empty_stream();
/// Everything the stream holds, from its first byte (the position is lost).
std::string bytes_of(std::FILE* stream);
/// Bytes given as text "52 49 46 46 ..." (hex pairs separated by blanks).
std::string hex_bytes(std::string_view text);

}  // namespace sontra::test
