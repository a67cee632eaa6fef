/*
 * Turns a DatabaseSpec into the bytes of a diphone database: header, table rows, period types,
 * samples, data bytes, information strings, trailer. build_database settles the header's counts
 * first, since they precede the data they describe, then passes one ByteSink through the helpers,
 * so call order alone fixes where each part lies. The coded_* functions come before that step: a
 * caller uses them to fill data_bytes and to learn each row's sample_pos. They work only on their
 * arguments and keep no state between calls.
 */
#include "tools/dbwriter/dbwriter.h"

#include <bit>
#include <cstdio>
#include <stdexcept>

namespace sontra::dbwriter {

namespace {

// Appends to a vector it does not own, so that vector must outlive the sink. Multi-byte values are
// split by shifts, which makes the output little-endian on any host: le16(0x1234) appends 34 then
// 12.
class ByteSink {
 public:
  explicit ByteSink(std::vector<uint8_t>& out) : out_(out) {}
  void u8(uint32_t v) { out_.push_back(static_cast<uint8_t>(v)); }
  void le16(uint32_t v) {
    u8(v);
    u8(v >> 8);
  }
  void le32(uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(v >> (8 * i));
  }
  // A text field of exactly `width` bytes: zero-padded or cut.
  void field(const std::string& text, size_t width) {
    // A text that fills the width gets no terminating zero; "abc" in a field of five becomes 61 62
    // 63 00 00.
    for (size_t i = 0; i < width; ++i) u8(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
  }
  void zstring(const std::string& text) {
    for (char c : text) u8(static_cast<uint8_t>(c));
    u8(0);
  }
  // A name of a fixed-size row: at most two characters, zero-padded.
  void short_name(const std::string& name) {
    // Throws because field() would cut the name silently, and two different names could then
    // become the same one in the table.
    if (name.size() > 2)
      throw std::invalid_argument("name longer than two characters in a fixed-size row: " + name);
    field(name, 2);
  }
  void bytes(const std::vector<uint8_t>& b) { out_.insert(out_.end(), b.begin(), b.end()); }

 private:
  std::vector<uint8_t>& out_;
};

// Copy rows have no period count of their own, so only main rows add to the total.
int32_t sum_periods(const DatabaseSpec& spec) {
  int32_t sum = 0;
  for (const MainRow& row : spec.main_rows) sum += row.nb_period;
  return sum;
}

// Writes all main rows, then all copy rows, with no marker between them. A throw from here leaves
// a partly filled vector, which build_database drops because it is local there.
void write_rows(ByteSink& out, const DatabaseSpec& spec) {
  switch (spec.layout) {
    case RowLayout::kStrings:
      for (const MainRow& row : spec.main_rows) {
        out.zstring(row.left);
        out.zstring(row.right);
        out.le16(static_cast<uint16_t>(row.boundary));
        out.u8(row.nb_period);
        out.u8(row.stored_frames);
        // Kind 1 rows are four bytes shorter: "_" and "a" give 2 + 2 + 4 = 8 bytes, against 12 for
        // other kinds.
        if (spec.kind != 1) out.le32(static_cast<uint32_t>(row.sample_pos));
      }
      for (const CopyRow& row : spec.copy_rows) {
        out.zstring(row.source_left);
        out.zstring(row.source_right);
        out.zstring(row.new_left);
        out.zstring(row.new_right);
      }
      break;
    // Main and copy rows both come to eight bytes: 2 + 2 + 2 + 1 + 1 for a main row, four names of
    // two for a copy row.
    case RowLayout::kEightByte:
      for (const MainRow& row : spec.main_rows) {
        out.short_name(row.left);
        out.short_name(row.right);
        out.le16(static_cast<uint16_t>(row.boundary));
        out.u8(row.nb_period);
        out.u8(row.stored_frames);
      }
      for (const CopyRow& row : spec.copy_rows) {  // the new pair comes first here
        out.short_name(row.new_left);
        out.short_name(row.new_right);
        out.short_name(row.source_left);
        out.short_name(row.source_right);
      }
      break;
    // stored_frames is not written in this layout.
    case RowLayout::kSixteenByte:
      if (!spec.copy_rows.empty())
        throw std::invalid_argument("the sixteen-byte layout has no copy rows");
      for (const MainRow& row : spec.main_rows) {
        out.short_name(row.left);
        out.short_name(row.right);
        out.le32(static_cast<uint32_t>(row.sample_pos));
        out.le16(static_cast<uint16_t>(row.boundary));
        out.le16(row.first_period);
        out.u8(row.nb_period);
        // Zero filler: the fields above take 2 + 2 + 4 + 2 + 2 + 1 = 13 bytes, and the row must be
        // 16 long.
        out.field("", 3);
      }
      break;
  }
}

void write_period_types(ByteSink& out, const DatabaseSpec& spec) {
  const std::vector<uint8_t>& types = spec.period_types;
  if (spec.layout == RowLayout::kSixteenByte) {
    out.bytes(types);
    return;
  }
  // Four periods per byte, the first in the two lowest bits.
  for (size_t i = 0; i < types.size(); i += 4) {
    uint32_t byte = 0;
    // The mask keeps a larger value from spilling into its neighbour's bits. Types 2 2 2 pack to 2
    // + 8 + 32 = 0x2A; places past the last period stay zero.
    for (size_t k = 0; k < 4 && i + k < types.size(); ++k) byte |= (types[i + k] & 3u) << (2 * k);
    out.u8(byte);
  }
}

}  // namespace

std::vector<uint8_t> build_database(const DatabaseSpec& spec) {
  std::vector<uint8_t> bytes;
  ByteSink out(bytes);

  const size_t rows = spec.main_rows.size() + spec.copy_rows.size();
  // For sixteen-byte rows the field holds the table's size in bytes, so three rows give 48; the
  // other layouts store 3.
  const int16_t diphone_count = spec.diphone_count.value_or(static_cast<int16_t>(
      spec.layout == RowLayout::kSixteenByte ? rows * 16 : rows));
  const int32_t nb_period = spec.nb_period.value_or(sum_periods(spec));
  // Covers the samples, two bytes each, and data_bytes, but not the information strings or the
  // trailer: 3 samples and 4 data bytes give 10.
  const int32_t data_size = spec.data_size.value_or(
      static_cast<int32_t>(2 * spec.samples.size() + spec.data_bytes.size()));

  out.field(spec.magic, 6);
  out.field(spec.version, 5);
  out.le16(static_cast<uint16_t>(diphone_count));
  // A short count of zero announces the 32-bit count, so a real count of zero must take the long
  // form too. 65535 still fits the short form, which makes a 23-byte header; 65536 does not.
  if (spec.long_header || nb_period <= 0 || nb_period > 0xFFFF) {
    out.le16(0);
    out.le32(static_cast<uint32_t>(nb_period));
  } else {
    out.le16(static_cast<uint32_t>(nb_period));
  }
  out.le32(static_cast<uint32_t>(data_size));
  out.le16(static_cast<uint16_t>(spec.freq));
  out.u8(spec.period_length);
  out.u8(spec.kind);

  write_rows(out, spec);
  write_period_types(out, spec);
  for (int16_t s : spec.samples) out.le16(static_cast<uint16_t>(s));
  out.bytes(spec.data_bytes);
  for (const std::string& info : spec.info_strings) out.zstring(info);
  out.bytes(spec.trailer);
  return bytes;
}

bool write_database_file(const std::string& path, const DatabaseSpec& spec) {
  // Built before the file is opened, because "wb" empties an existing file: a spec that makes
  // build_database throw leaves the old file as it was.
  const std::vector<uint8_t> bytes = build_database(spec);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the condition so the file is closed even after a short write. It also
  // flushes buffered bytes, so its failure counts as a failed write.
  return std::fclose(f) == 0 && written;
}

// Six 16-bit fields, 12 bytes, come before the tables. The scale count stands before the gain
// count, yet the gains are written before the scales; a reader depends on both orders.
std::vector<uint8_t> coded_tables_bytes(const CodedTablesSpec& tables) {
  std::vector<uint8_t> bytes;
  ByteSink out(bytes);
  const int16_t vector_size = tables.vector_size;
  // A vector size of zero or less gives a count of 0 instead of a division by zero. The division
  // rounds down: 10 values in vectors of 4 count as 2, while all 10 are still written.
  const int16_t codebook_size = tables.codebook_size.value_or(static_cast<int16_t>(
      vector_size > 0 ? tables.codebook.size() / static_cast<size_t>(vector_size) : 0));
  out.le16(static_cast<uint16_t>(tables.frame_size));
  out.le16(static_cast<uint16_t>(vector_size));
  out.le16(static_cast<uint16_t>(codebook_size));
  out.le16(static_cast<uint16_t>(tables.scale_count.value_or(static_cast<int16_t>(tables.scales.size()))));
  out.le16(static_cast<uint16_t>(tables.gain_count.value_or(static_cast<int16_t>(tables.gains.size()))));
  out.le16(static_cast<uint16_t>(
      tables.filter_count.value_or(static_cast<int16_t>(tables.filters.size()))));
  // bit_cast keeps the exact bit pattern, so 1.0 is 0x3F800000 and is stored as 00 00 80 3F.
  for (float g : tables.gains) out.le32(std::bit_cast<uint32_t>(g));
  for (float s : tables.scales) out.le32(std::bit_cast<uint32_t>(s));
  for (const auto& f : tables.filters) {
    out.le16(static_cast<uint16_t>(f[0]));
    out.le16(static_cast<uint16_t>(f[1]));
  }
  for (int16_t v : tables.codebook) out.le16(static_cast<uint16_t>(v));
  return bytes;
}

std::vector<uint8_t> coded_frame_bytes(const CodedFrame& frame) {
  // The sub-block count has only the top four bits of the frame word. The limit holds even when
  // word is overridden.
  if (frame.sub_blocks.size() > 15) throw std::invalid_argument("more than 15 sub-blocks");
  std::vector<uint8_t> bytes;
  ByteSink out(bytes);
  // Two sub-blocks, gain 3 and filter 7 make 0x2307, stored as 07 23. An override replaces only
  // this word; the codes below are written all the same.
  const uint32_t word = frame.word.value_or(static_cast<uint16_t>(
      (frame.sub_blocks.size() << 12) | ((frame.gain & 15u) << 8) | frame.filter));
  out.le16(word);
  // Neither block lengths nor separators are stored, so the reader must know how many codes a
  // sub-block has.
  for (const auto& block : frame.sub_blocks)
    for (uint16_t code : block) out.le16(code);
  return bytes;
}

int32_t append_coded_frames(std::vector<uint8_t>& data_bytes, const std::vector<CodedFrame>& frames) {
  // Taken before anything is appended. The decoder tables must already be in data_bytes, since
  // bytes put in front later would shift the frames away from the returned position.
  const auto start = static_cast<int32_t>(data_bytes.size());
  for (const CodedFrame& frame : frames) {
    const std::vector<uint8_t> bytes = coded_frame_bytes(frame);
    data_bytes.insert(data_bytes.end(), bytes.begin(), bytes.end());
  }
  return start;
}

}  // namespace sontra::dbwriter
