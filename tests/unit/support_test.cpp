/*
 * Checks the low-level support code: error and warning reports, string helpers, little- and
 * big-endian readers and writers, and copies out of a mapped file. Most tests put known bytes in a
 * stream, or collect written bytes from one, and compare values, return codes and stream positions
 * exactly. A FilePtr owns each stream while the function under test gets the raw pointer. The
 * error sink and last_error are shared by the whole process, so a test that redirects the sink
 * must put the old one back. The mapped-file test works on a real temporary file, because it has
 * to shorten the file under a live map.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <string>

#include "support/byte_order.h"
#include "support/errors.h"
#include "support/mapped_file.h"
#include "tests/support/memory_streams.h"
#include "tests/support/reports.h"

namespace sontra {
namespace {

using test::bytes_of;
using test::empty_stream;
using test::hex_bytes;
using test::stream_of;

using test::expect_fatal;

// ---- reports -------------------------------------------------------------

TEST(Errors, FatalErrorCarriesCodeAndExactText) {
  expect_fatal([] { fatal_error(-61, "FATAL ERROR: Period %i too long\n", 201); }, -61,
               "FATAL ERROR: Period 201 too long\n");
  // Nothing is added: a message without a line end stays without one.
  expect_fatal([] { fatal_error(ERR_POWER_OF_TWO, "PANIC :Need a power of 2"); }, -70,
               "PANIC :Need a power of 2");
  // Texts longer than any first guess at the buffer come out whole.
  const std::string long_name(3000, 'x');
  // The whole message comes to 3025 characters: 11 before the name, 3000 of name and 14 after it.
  expect_fatal(
      [&] { fatal_error(ERR_INPUT_FILE, "Error with %s input file !\n", long_name.c_str()); },
      -40, "Error with " + long_name + " input file !\n");
}

TEST(Errors, WarningPrintsAtOnceOnTheSinkAndGoesOn) {
  FilePtr sink = empty_stream();
  // The call returns the sink it replaces. That one must be back in place before the FilePtr
  // closes the stream, or later reports would go to a closed file.
  std::FILE* previous = set_error_sink(sink.get());
  const int result = warning_message(WARN_SATURATION, "Saturation on %s-%s\n", "a", "b");
  // No line end is added between or after messages, and the later code replaces the earlier one in
  // last_error.
  warning_message(ERR_SMOOTH, "Smooth Panic! Stay cool");
  set_error_sink(previous);
  EXPECT_EQ(result, WARN_SATURATION);
  EXPECT_EQ(last_error, ERR_SMOOTH);
  EXPECT_EQ(bytes_of(sink.get()), "Saturation on a-b\nSmooth Panic! Stay cool");
}

TEST(Errors, CheckedAllocGivesAWritableBlockOrTheOutOfMemoryReport) {
  std::unique_ptr<char[]> block = checked_alloc(5);
  // Five bytes are four letters and the closing zero, so the block is written to its last byte.
  std::memcpy(block.get(), "abcd", 5);
  EXPECT_STREQ(block.get(), "abcd");
  // A size of zero still yields a pointer that is not null; a negative size takes the fatal path.
  EXPECT_NE(checked_alloc(0), nullptr);
  expect_fatal([] { checked_alloc(-1); }, -1, "FATAL: out of memory\n");
}

// ---- strings -------------------------------------------------------------

TEST(Strings, ReadDatabaseZstringStopsAtZeroOrAtTheEnd) {
  struct Case {
    std::string bytes;
    std::vector<std::string> strings;  // read one after the other
    // Offset after all the reads. A terminating zero is consumed with its string, so "ab" and "cd"
    // end at 3 and 6, and the third read finds the end and stays at 6.
    long end_position;
  };
  // Texts with a zero inside need an explicit length, since a plain literal would be cut at the
  // first zero.
  const Case cases[] = {
      {"", {""}, 0},
      {"ab", {"ab"}, 2},
      {std::string("ab\0cd\0", 6), {"ab", "cd", ""}, 6},
      {std::string("\0x", 2), {"", "x"}, 2},
      {"\xff\x01", {"\xff\x01"}, 2},  // every byte but 0 is a character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    FilePtr stream = stream_of(c.bytes);
    for (const std::string& expected : c.strings) {
      EXPECT_EQ(ReadDatabaseZstring(stream.get()), expected);
    }
    EXPECT_EQ(std::ftell(stream.get()), c.end_position);
  }
}

TEST(Strings, CheckedStrdupCopiesEvenTheEmptyText) {
  EXPECT_EQ(checked_strdup(""), "");
  EXPECT_EQ(checked_strdup("sl"), "sl");
}

// ---- byte order ----------------------------------------------------------

TEST(ByteOrder, ReadersAssembleLittleEndianValues) {
  // The same four bytes, 00 00 20 46, come twice: as an integer they are 0x46200000, or
  // 1176502272, and as a float 1.25 times 2 to the 13th, or 10240.
  FilePtr s = stream_of(hex_bytes("FF 7F 00 80 00 80 00 00 20 46 FE FF FF FF 00 00 20 46"));
  int16_t i16 = 0;
  uint16_t u16 = 0;
  int32_t i32 = 0;
  float f32 = 0.0f;
  read_le16(i16, s.get());
  EXPECT_EQ(i16, 32767);
  read_le16(i16, s.get());
  EXPECT_EQ(i16, -32768);
  read_le16u(u16, s.get());
  EXPECT_EQ(u16, 32768);
  read_le32(i32, s.get());
  EXPECT_EQ(i32, 1176502272);
  read_le32(i32, s.get());
  EXPECT_EQ(i32, -2);
  read_le32(f32, s.get());  // the bits, not a conversion
  EXPECT_EQ(f32, 10240.0f);
}

TEST(ByteOrder, ReadersPastTheEndGiveZero) {
  FilePtr s = stream_of(hex_bytes("34 12 7F"));
  // Starting from 99 shows that the reader overwrites its target even when bytes are missing.
  int32_t i32 = 99;
  read_le32(i32, s.get());
  EXPECT_EQ(i32, 0x7F1234);  // the missing byte reads as zero
  int16_t i16 = 99;
  read_le16(i16, s.get());
  EXPECT_EQ(i16, 0);
  EXPECT_TRUE(std::feof(s.get()));
}

TEST(ByteOrder, ReadArrayCountsOnlyCompleteValues) {
  // Five bytes hold two values and half of a third, so the count is 2.
  FilePtr s = stream_of(hex_bytes("01 00 FF FF 7F"));
  std::array<int16_t, 3> values{-7, -7, -7};
  EXPECT_EQ(read_le16_array(values.data(), 3, s.get()), 2);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], -1);
  EXPECT_EQ(std::fgetc(s.get()), EOF);  // the odd byte was consumed

  FilePtr full = stream_of(hex_bytes("00 01 02 03"));
  EXPECT_EQ(read_le16_array(values.data(), 2, full.get()), 2);
  EXPECT_EQ(values[0], 0x0100);
  EXPECT_EQ(values[1], 0x0302);
  EXPECT_EQ(read_le16_array(values.data(), 0, full.get()), 0);
}

TEST(ByteOrder, WritersPutBytesInTheirOrder) {
  using Writer = int32_t (*)(int32_t, std::FILE*);
  struct Case {
    Writer writer;
    const char* name;
    int32_t value;
    const char* bytes;
  };
  const Case cases[] = {
      {write_be32, "be32", 28, "00 00 00 1C"},     {write_le32, "le32", 36, "24 00 00 00"},
      {write_le16, "le16", 1, "01 00"},            {write_be16, "be16", 16, "00 10"},
      {write_be32, "be32", -1, "FF FF FF FF"},     {write_le32, "le32", 0x12345678, "78 56 34 12"},
      {write_be16, "be16", 0x12345678, "56 78"},  // the low 16 bits
      {write_le16, "le16", -2, "FE FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
    FilePtr s = empty_stream();
    // A writer returns the value it was given, not the part it wrote: 0x12345678 comes back whole
    // though write_be16 puts out only 56 78.
    EXPECT_EQ(c.writer(c.value, s.get()), c.value);
    EXPECT_EQ(bytes_of(s.get()), hex_bytes(c.bytes));
  }
}

// ---- mapped files --------------------------------------------------------

TEST(MappedFile, CopiesWhatTheFileHoldsAndFailsOnceItIsCutShort) {
#if defined(__SANITIZE_THREAD__)
  // That sanitizer runs the copy in its own runtime, where a fault is fatal.
  GTEST_SKIP() << "a page fault inside a guarded copy cannot be caught under ThreadSanitizer";
#endif
  // mkstemp writes the chosen name over the X's, so this must be a writable array.
  char path[] = "/tmp/sontra-mapped-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Three full 4096-byte pages and 100 bytes of a fourth, 12388 in all.
  std::string bytes(3 * 4096 + 100, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  {
    // The inner scope unmaps the file before its descriptor is closed.
    const MappedFile map = MappedFile::map(fd, static_cast<int64_t>(bytes.size()));
    ASSERT_FALSE(map.empty());
    std::string copy(200, '\0');
    // Bytes 4000 to 4199 cross the page border at 4096.
    EXPECT_EQ(map.copy(copy.data(), 200, 4000), 200);
    EXPECT_EQ(copy, bytes.substr(4000, 200));
    EXPECT_EQ(map.copy(copy.data(), 200, static_cast<int64_t>(bytes.size()) - 50), 50)
        << "the copy stops at the map's end";
    EXPECT_EQ(map.copy(copy.data(), 200, static_cast<int64_t>(bytes.size())), 0);
    // An offset outside the map copies nothing and gives 0; -1 is kept for a fault during the
    // copy.
    EXPECT_EQ(map.copy(copy.data(), 200, -1), 0);

    // Pages past the new end raise SIGBUS when touched: the copy fails, the
    // process goes on, and the next copy works again.
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    EXPECT_EQ(map.copy(copy.data(), 200, 2 * 4096), -1);
    EXPECT_EQ(map.copy(copy.data(), 200, 3 * 4096), -1);
    // Bytes 100 to 299 lie in the one page that is left.
    EXPECT_EQ(map.copy(copy.data(), 200, 100), 200);
    EXPECT_EQ(copy, bytes.substr(100, 200));
  }
  EXPECT_TRUE(MappedFile::map(fd, 0).empty());
  close(fd);
  unlink(path);
}

}  // namespace
}  // namespace sontra
