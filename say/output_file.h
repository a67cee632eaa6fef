// An output file that is never left half-written in place of what was there:
// the bytes go to a temporary file in the same folder, which takes the
// file's name only when commit() is called; otherwise it is removed. A name
// that is not a regular file (a device, a named pipe) is written directly.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace sontra {

class OutputFile {
 public:
  /// Opens the temporary file; a FatalError (code 1) names the path when that
  /// fails (a missing folder, no permission).
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::FILE* stream() const { return stream_; }
  /// Closes the file and gives it its name; a FatalError when that fails.
  void commit();

 private:
  std::string path_;
  // stdio's own 4 KB would cost more in system calls than the synthesis; left
  // unset, as stdio writes before it reads.
  std::unique_ptr<char[]> buffer_;
  std::string temporary_;  // "" when writing the path directly
  std::FILE* stream_ = nullptr;
};

}  // namespace sontra
