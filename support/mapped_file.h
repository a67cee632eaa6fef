// A read-only memory map of a whole file, and copies out of it that fail
// instead of crashing when the file has been cut short under the map.
//
// Touching a mapped page that lies past the file's end raises SIGBUS. A copy
// runs under a guard: a process-wide SIGBUS handler (installed with the first
// map) sends a fault inside a guarded copy back to it, and hands every other
// SIGBUS to the handler that was there before, or to the default action.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sontra {

class MappedFile {
 public:
  MappedFile() = default;
  /// The first size bytes of the open file fd, mapped for reading; an empty
  /// map when size is 0 or the file cannot be mapped (a pipe, a device).
  static MappedFile map(int fd, int64_t size);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  bool empty() const { return data_ == nullptr; }
  int64_t size() const { return size_; }

  /// Copies up to n bytes from offset into destination and returns how many:
  /// fewer when the map ends before them, 0 for an offset outside it, and -1
  /// when the file no longer holds them (cut short since it was mapped).
  /// Safe from any number of threads at once.
  int64_t copy(void* destination, size_t n, int64_t offset) const;

 private:
  void release();

  const unsigned char* data_ = nullptr;
  int64_t size_ = 0;
};

}  // namespace sontra
