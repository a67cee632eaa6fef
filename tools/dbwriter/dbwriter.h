// Writes diphone database files of every layout and kind the synthesizer
// reads: tests build their fixtures with it, and the voice tools build voices.
//
// The writer stores what it is given: it does not check that counts add up,
// so tests can also write databases that are wrong on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sontra::dbwriter {

/// Diphone table layout: chosen by the caller, normally from version and kind.
enum class RowLayout { kStrings, kEightByte, kSixteenByte };

/// A main row. For the string layout with kind 1 and the eight-byte layout,
/// positions are running sums on the reader's side and sample_pos and
/// first_period are not written; for the coded kind sample_pos (bytes) is
/// written; for the sixteen-byte layout sample_pos and first_period are written.
struct MainRow {
  std::string left, right;
  int16_t boundary = 0;
  uint8_t nb_period = 0;
  uint8_t stored_frames = 0;
  int32_t sample_pos = 0;
  uint16_t first_period = 0;
};

/// A copy row: the source pair and the new pair (the writer orders them as
/// the layout wants: source first in the string layout, new first in the
/// eight-byte layout).
struct CopyRow {
  std::string source_left, source_right, new_left, new_right;
};

struct DatabaseSpec {
  std::string magic = "SONTRA";            // six bytes as given (zero-padded or cut to six)
  std::string version = "3.01d";           // five bytes as given (zero-padded or cut to five)
  std::optional<int16_t> diphone_count;    // default: main + copy rows (×16 for sixteen-byte rows)
  std::optional<int32_t> nb_period;        // default: the sum of the main rows' nb_period
  bool long_header = false;                // short count 0 and a 32-bit count (27-byte header);
                                           // also chosen when nb_period does not fit 1..65535
  std::optional<int32_t> data_size;        // default: the size of the sample data area written
  int16_t freq = 16000;
  uint8_t period_length = 160;
  uint8_t kind = 1;
  RowLayout layout = RowLayout::kStrings;
  std::vector<MainRow> main_rows;
  std::vector<CopyRow> copy_rows;
  std::vector<uint8_t> period_types;       // one value per period; two bits each unless sixteen-byte layout
  std::vector<int16_t> samples;            // raw kinds: the sample data area
  std::vector<uint8_t> data_bytes;         // coded kind (or anything): written after the samples, in the data area
  std::vector<std::string> info_strings;   // each written with its zero byte
  std::vector<uint8_t> trailer;            // raw bytes after the information strings
};

/// Decoder tables of a coded database (kind 3), laid out by coded_tables_bytes.
/// The counts default to the sizes of the tables given; set one to write a
/// count that disagrees with its table.
struct CodedTablesSpec {
  int16_t frame_size = 0;                   // samples per decoded frame
  int16_t vector_size = 0;                  // samples per code vector
  std::optional<int16_t> codebook_size;     // default: codebook.size() / vector_size
  std::optional<int16_t> scale_count;       // default: scales.size()
  std::optional<int16_t> gain_count;        // default: gains.size()
  std::optional<int16_t> filter_count;      // default: filters.size()
  std::vector<float> gains;                 // written as their IEEE single-precision bits
  std::vector<float> scales;
  std::vector<std::array<int16_t, 2>> filters;  // stored values: coefficient × 10240
  std::vector<int16_t> codebook;            // the code vectors one after another
};

/// One coded frame: the frame word's three fields and its sub-blocks of codes.
struct CodedFrame {
  uint8_t gain = 0;                               // gain index, 0..15
  uint8_t filter = 0;                             // filter index, 0..255
  std::vector<std::vector<uint16_t>> sub_blocks;  // K = number of sub-blocks, 0..15
  std::optional<uint16_t> word;                   // written instead of the word made from the fields
};

/// A code: scale index in the bits above index_bits, codebook index below.
constexpr uint16_t coded_code(unsigned scale, unsigned index, unsigned index_bits) {
  return static_cast<uint16_t>((scale << index_bits) | index);
}

/// The decoder tables as they lie at the start of the data area.
std::vector<uint8_t> coded_tables_bytes(const CodedTablesSpec& tables);
/// One frame: the little-endian frame word, then every sub-block's codes.
std::vector<uint8_t> coded_frame_bytes(const CodedFrame& frame);
/// Appends one diphone's frames to data_bytes and returns where they start,
/// in bytes from the start of data_bytes: the row's sample_pos when no raw
/// samples precede data_bytes. Typical use:
///   spec.data_bytes = coded_tables_bytes(tables);
///   row.sample_pos = append_coded_frames(spec.data_bytes, frames);
int32_t append_coded_frames(std::vector<uint8_t>& data_bytes, const std::vector<CodedFrame>& frames);

/// The file's bytes.
std::vector<uint8_t> build_database(const DatabaseSpec& spec);
/// Writes the file; returns false when it cannot be written.
/// Both throw std::invalid_argument for what no layout can hold: a name of
/// more than two characters in a fixed-size row, a copy row in the
/// sixteen-byte layout, a frame with more than 15 sub-blocks.
bool write_database_file(const std::string& path, const DatabaseSpec& spec);

}  // namespace sontra::dbwriter
