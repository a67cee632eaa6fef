// An output file that is never left half-written in place of what was there:
// the bytes go to a temporary file in the same folder, which takes the
// file's name only when commit() is called; otherwise it is removed. A name
// that is not a regular file (a device, a named pipe) is written directly.
//
// A name that is a symbolic link is written through: the file it points to
// gets the new contents (made in that file's folder) and the link stays, as
// cp and sox do. An existing file that cannot be opened for writing is
// refused, even where the folder would let it be replaced.
//
// Temporary files still open are also removed when the process ends through
// exit() (as a library may end it), and by remove_temporary_files().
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
  std::string path_;       // as given, for messages
  std::string target_;     // the file written: path_, or what its links point to
  // stdio's own 4 KB would cost more in system calls than the synthesis; left
  // unset, as stdio writes before it reads.
  std::unique_ptr<char[]> buffer_;
  std::string temporary_;  // "" when writing the path directly
  std::FILE* stream_ = nullptr;
};

/// The file a name stands for when it is written: the name, or the file its
/// symbolic links lead to (which need not exist yet).
std::string output_target(const std::string& path);

/// Removes every temporary file of an OutputFile still open. Safe to call on
/// any thread, also when the process is ending.
void remove_temporary_files();

}  // namespace sontra
