// Streams and files over bytes for the fuzz targets.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "database/database.h"  // FilePtr

namespace sontra::fuzz {

/// Bytes in an anonymous in-memory file that can be opened by name (its
/// /proc/self/fd path), as the programs open databases and pho files.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view bytes);
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

/// A write stream that takes at most limit bytes and then fails every write,
/// as a full disk would.
FilePtr capped_output(long limit);

/// A stream to read the bytes from (they must outlive it).
FilePtr read_stream(std::string_view bytes);

/// Sends warnings to a null stream for the life of the process: the targets
/// look at outcomes, and printing every warning would slow fuzzing down.
void silence_warnings();

}  // namespace sontra::fuzz
