/*
 * Moves fixed-order integers and floats between streams and memory, leaving the byte arithmetic to
 * the inline helpers in the header. Single-value readers fill a small buffer through read_bytes,
 * and the writers pass theirs to write_block. The array reader and the positioned reader instead
 * report how much they got, so a short read is visible to the caller.
 */
#include "support/byte_order.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sontra {

namespace {
// Reads k bytes; bytes the stream could not give read as zero.
void read_bytes(unsigned char* bytes, size_t k, std::FILE* stream) {
  const size_t got = std::fread(bytes, 1, k, stream);
  if (got < k) std::memset(bytes + got, 0, k - got);
}
}  // namespace

// The bytes FF FF give -1 here and 65535 in read_le16u; a lone last byte 05 gives 5.
void read_le16(int16_t& destination, std::FILE* stream) {
  unsigned char b[2];
  read_bytes(b, 2, stream);
  destination = le16_at(b);
}

void read_le16u(uint16_t& destination, std::FILE* stream) {
  unsigned char b[2];
  read_bytes(b, 2, stream);
  destination = le16u_at(b);
}

void read_le32(int32_t& destination, std::FILE* stream) {
  unsigned char b[4];
  read_bytes(b, 4, stream);
  destination = le32_at(b);
}

void read_le32(uint32_t& destination, std::FILE* stream) {
  unsigned char b[4];
  read_bytes(b, 4, stream);
  destination = static_cast<uint32_t>(le32_at(b));
}

void read_le32(float& destination, std::FILE* stream) {
  uint32_t bits;
  read_le32(bits, stream);
  // Copying the bits avoids a numeric conversion: the bytes 00 00 80 3F become 0x3F800000, which
  // is 1.0f.
  std::memcpy(&destination, &bits, sizeof destination);
}

int read_le16_array(int16_t* destination, int n, std::FILE* stream) {
  if (n <= 0) return 0;
  const size_t bytes = std::fread(destination, 1, 2 * static_cast<size_t>(n), stream);
  // Five bytes read make two values; the fifth byte is left out of the count.
  const int count = static_cast<int>(bytes / 2);
  unsigned char* p = reinterpret_cast<unsigned char*>(destination);
  // Each value is assembled from its own two bytes before they are overwritten, so no second
  // buffer is needed.
  for (int i = 0; i < count; ++i) destination[i] = le16_at(p + 2 * i);
  return count;
}

size_t read_bytes_at(void* destination, size_t size, int fd, int64_t offset) {
  if (offset < 0) return 0;
  auto* p = static_cast<unsigned char*>(destination);
  size_t got = 0;
  while (got < size) {
    const ssize_t r =
        pread(fd, p + got, size - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    // An interrupted read is tried again at the same place; 0 (end of file) or another error ends
    // the loop with what was read so far.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

namespace {
// Returns the value it was given, not fwrite's count, so a failed write shows only in the stream's
// error state.
int32_t write_block(const unsigned char* bytes, size_t k, int32_t value, std::FILE* stream) {
  std::fwrite(bytes, 1, k, stream);
  return value;
}
}  // namespace

int32_t write_be16(int32_t value, std::FILE* stream) {
  unsigned char b[2];
  put_be16(b, static_cast<uint32_t>(value));
  return write_block(b, 2, value, stream);
}

int32_t write_be32(int32_t value, std::FILE* stream) {
  unsigned char b[4];
  put_be32(b, static_cast<uint32_t>(value));
  return write_block(b, 4, value, stream);
}

int32_t write_le16(int32_t value, std::FILE* stream) {
  unsigned char b[2];
  put_le16(b, static_cast<uint32_t>(value));
  return write_block(b, 2, value, stream);
}

int32_t write_le32(int32_t value, std::FILE* stream) {
  unsigned char b[4];
  put_le32(b, static_cast<uint32_t>(value));
  return write_block(b, 4, value, stream);
}

}  // namespace sontra
