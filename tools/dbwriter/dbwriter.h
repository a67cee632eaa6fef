// Writes diphone database files of every layout and kind the synthesizer
// reads: tests build their fixtures with it, and the voice tools build voices.
//
// The writer stores what it is given: it does not check that counts add up,
// so tests can also write databases that are wrong on purpose.
#pragma once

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
  std::string magic = "SONTRA";            // six bytes written as they are
  std::string version = "3.01d";           // five bytes written as they are
  std::optional<int16_t> diphone_count;    // default: main + copy rows (×16 for sixteen-byte rows)
  std::optional<int32_t> nb_period;        // default: the sum of the main rows' nb_period
  bool long_header = false;                // short count 0 and a 32-bit count (27-byte header)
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

/// The file's bytes.
std::vector<uint8_t> build_database(const DatabaseSpec& spec);
/// Writes the file; returns false when it cannot be written.
bool write_database_file(const std::string& path, const DatabaseSpec& spec);

}  // namespace sontra::dbwriter
