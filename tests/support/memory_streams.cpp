/*
 * Wraps bytes in temporary files so that code working on a std::FILE can be tested, and reads the
 * results back.
 */
#include "tests/support/memory_streams.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace sontra::test {

FilePtr stream_of(std::string_view bytes) {
  FilePtr stream = empty_stream();
  // empty_stream has already recorded the test failure; the caller gets the null stream.
  if (!stream) return stream;
  std::fwrite(bytes.data(), 1, bytes.size(), stream.get());
  std::rewind(stream.get());
  return stream;
}

FilePtr empty_stream() {
  FilePtr stream(std::tmpfile());
  if (!stream) ADD_FAILURE() << "tmpfile failed";
  return stream;
}

std::string bytes_of(std::FILE* stream) {
  std::fflush(stream);
  std::rewind(stream);
  std::string bytes;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) bytes.append(buffer, n);
  return bytes;
}

// Blanks are skipped even inside a pair, so "52 49" and "5 249" both give "RI"; a single digit
// left at the end is dropped.
std::string hex_bytes(std::string_view text) {
  std::string bytes;
  std::string pair;
  for (char c : text) {
    if (c == ' ' || c == '\n') continue;
    pair.push_back(c);
    if (pair.size() == 2) {
      bytes.push_back(static_cast<char>(std::strtoul(pair.c_str(), nullptr, 16)));
      pair.clear();
    }
  }
  return bytes;
}

}  // namespace sontra::test
