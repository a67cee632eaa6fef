// Fixed-byte-order numbers through buffered streams.
//
// Database files are little-endian throughout; WAV headers are little-endian,
// AU and AIFF headers big-endian. Values are assembled with shifts, so the
// host's own byte order never matters.
#pragma once

#include <cstdint>
#include <cstdio>

namespace sontra {

/// Single-value readers. When the stream ends before the value is complete
/// the missing bytes read as zero (nothing read at all gives 0), so a cut
/// file never yields stale values; callers check std::feof where it matters.
void read_le16(int16_t& destination, std::FILE* stream);
void read_le16u(uint16_t& destination, std::FILE* stream);
void read_le32(int32_t& destination, std::FILE* stream);
void read_le32(uint32_t& destination, std::FILE* stream);
/// The 32 bits of an IEEE single-precision number, moved, never converted.
void read_le32(float& destination, std::FILE* stream);

/// Reads up to n values with one stream read and converts the complete ones
/// in place; returns their number (0..n). A trailing odd byte is consumed.
int read_le16_array(int16_t* destination, int n, std::FILE* stream);
/// Up to size bytes at byte position offset of the open file fd, with
/// positioned reads: no file position is used or moved, so several threads
/// may read one file at once. Returns the number read (fewer only at the end
/// of the file or on an error); a negative offset reads nothing.
size_t read_bytes_at(void* destination, size_t size, int fd, int64_t offset);

/// Writers: one stream write each; a 16-bit writer takes the low 16 bits.
int32_t write_be16(int32_t value, std::FILE* stream);
int32_t write_be32(int32_t value, std::FILE* stream);
int32_t write_le16(int32_t value, std::FILE* stream);
int32_t write_le32(int32_t value, std::FILE* stream);

/// In-memory forms of the same byte orders, for whole rows and headers.
inline int16_t le16_at(const unsigned char* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}
inline uint16_t le16u_at(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline int32_t le32_at(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) |
                              (static_cast<uint32_t>(p[3]) << 24));
}
inline void put_le16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put_be16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
inline void put_le32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void put_be32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * (3 - i)));
}

}  // namespace sontra
