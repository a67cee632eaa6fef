/*
 * Parses the text description one line at a time into a DatabaseSpec. Each line becomes a Line
 * record that the helpers take along with a word, so that a failure can quote the line it came
 * from. Most statements may come in any order, because layout and kind matter only when the
 * database is written; table statements need an earlier 'coded', and 'frame' needs an earlier
 * 'cmain'. Coded frames and extra bytes are held back until the last line, when the data area is
 * put together and the positions of the cmain rows are computed.
 */
#include "tools/dbwriter/description.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace sontra::dbwriter {

// The header's extern declaration gives this const pointer external linkage, which the front end
// needs to link against it. In the raw string backslashes stand for themselves, and a closing
// parenthesis directly followed by a double quote would end the text.
const char* const kDescriptionHelp =
    R"(Usage: sontra-dbwriter DESCRIPTION OUTPUT
Builds a diphone database file from a text description ("-" reads standard input).

One statement per line; words are separated by blanks; a line whose first word
starts with '#' is a comment. Numbers are decimal, or hexadecimal with 0x.
In names and texts, \xHH stands for the byte HH and \\ for a backslash; the
word "" is the empty name. Counts left out are computed from what is written.

Header
  magic TEXT             six bytes, zero-padded (default SONTRA)
  version TEXT           five bytes, zero-padded (default 3.01d)
  kind N                 database kind byte (default 1)
  freq N                 sample rate in Hz (default 16000)
  period_length N        samples per period (default 160)
  long_header            27-byte header: short period count 0, then 32 bits
  diphone_count N        override the row count (default: rows, x16 for sixteen)
  nb_period N            override the period count (default: sum over main rows)
  data_size N            override the size of the data area (default: as written)
Diphone table
  layout strings|eight|sixteen   row layout (default strings)
  main LEFT RIGHT BOUNDARY NB_PERIOD STORED_FRAMES [SAMPLE_POS [FIRST_PERIOD]]
                         a main row; SAMPLE_POS is written by the string layout
                         for kinds other than 1 and by the sixteen-byte layout,
                         FIRST_PERIOD by the sixteen-byte layout only
  copy SOURCE_LEFT SOURCE_RIGHT NEW_LEFT NEW_RIGHT
                         a copy row (written in the order the layout wants)
Period types and data
  types T T ...          period types, one per period (two bits each, one byte
                         each in the sixteen-byte layout); lines add up
  samples S S ...        16-bit samples of the data area; lines add up
  bytes B B ...          raw bytes of the data area after the samples
  info TEXT              one information string: the rest of the line
  trailer B B ...        raw bytes after the information strings
Coded kind (kind 3): decoder tables, then frames per diphone
  coded FRAME_SIZE VECTOR_SIZE   starts the decoder tables
  gains G G ...          gains (floats); lines add up
  scales S S ...         scales (floats); lines add up
  filter C1 C2           one filter as stored values (coefficient x 10240)
  vector V V ...         one code vector of VECTOR_SIZE values
  codebook_size N, gain_count N, scale_count N, filter_count N
                         override a count of the tables
  cmain LEFT RIGHT BOUNDARY NB_PERIOD STORED_FRAMES
                         a main row whose coded frames follow
  frame GAIN FILTER [CODE ... [| CODE ...]...]
                         one frame of the last cmain row; '|' separates its
                         sub-blocks; no codes means no sub-block
The data area is the samples, then (when 'coded' is given) the decoder tables
and the frames of the cmain rows in order, then the 'bytes'.

Example (kind 1, period length 4, silence phone _):
  period_length 4
  main _ a 2 1 1
  main a _ 2 1 1
  main _ _ 2 1 1
  types 2 2 2
  samples 1 2 3 4  5 6 7 8  0 0 0 0
  info a tiny voice
)";

namespace {

// One statement: words[0] is its keyword, text the untouched line for messages and for 'info'.
struct Line {
  int number;
  std::string text;
  std::vector<std::string> words;
};

[[noreturn]] void fail(const Line& line, const std::string& what) {
  throw std::runtime_error("line " + std::to_string(line.number) + ": " + what + ": " + line.text);
}

std::string unescape(const Line& line, const std::string& word) {
  // Words are split at blanks, so an empty name could not be written without this special word.
  if (word == "\"\"") return std::string();
  std::string out;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '\\') {
      out.push_back(word[i]);
    } else if (i + 1 < word.size() && word[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
    } else if (i + 3 < word.size() && word[i + 1] == 'x') {
      // The condition above ensures that both digits exist. For \x41 it takes "41", appends the
      // byte 0x41, and skips three characters here and one in the loop.
      const std::string hex = word.substr(i + 2, 2);
      char* end = nullptr;
      const long v = std::strtol(hex.c_str(), &end, 16);
      // strtol stops at the first character that is no hexadecimal digit, so \x4g ends up here.
      if (*end != '\0') fail(line, "bad escape");
      out.push_back(static_cast<char>(v));
      i += 3;
    } else {
      fail(line, "bad escape");
    }
  }
  return out;
}

long long integer(const Line& line, const std::string& word, long long lo, long long hi) {
  // strtoll sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would make a good number fail.
  errno = 0;
  char* end = nullptr;
  // Base 0 lets the prefix choose the base, so 0x10 reads as 16.
  const long long v = std::strtoll(word.c_str(), &end, 0);
  // A word must be used up to its end: 12a is refused rather than read as 12.
  if (word.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
    fail(line, "bad number '" + word + "'");
  return v;
}

// The target type sets the accepted range, so the cast cannot change the value: 300 for a uint8_t
// field fails instead of becoming 44.
template <class T>
T number(const Line& line, const std::string& word) {
  return static_cast<T>(integer(line, word, std::numeric_limits<T>::min(),
                                std::numeric_limits<T>::max()));
}

float real(const Line& line, const std::string& word) {
  char* end = nullptr;
  const float v = std::strtof(word.c_str(), &end);
  if (word.empty() || *end != '\0') fail(line, "bad number '" + word + "'");
  return v;
}

// Bounds the words after the keyword, both ends included. The subtraction cannot wrap, because
// parse_description skips lines without words before it calls this.
void expect_words(const Line& line, size_t lo, size_t hi) {
  const size_t n = line.words.size() - 1;
  if (n < lo || n > hi) fail(line, "wrong number of words");
}

// T comes from the vector, so the destination decides the range: 0..255 for types and bytes,
// -32768..32767 for samples. A keyword with no numbers adds nothing.
template <class T>
void append_numbers(const Line& line, std::vector<T>& to) {
  for (size_t i = 1; i < line.words.size(); ++i) to.push_back(number<T>(line, line.words[i]));
}

}  // namespace

DatabaseSpec parse_description(const std::string& text) {
  DatabaseSpec spec;
  std::optional<CodedTablesSpec> tables;
  // Remembers the row by index because main_rows can move its elements as it grows, which would
  // leave a pointer dangling.
  struct CodedDiphone {
    size_t row;
    std::vector<CodedFrame> frames;
  };
  std::vector<CodedDiphone> coded_rows;
  // Kept apart from spec.data_bytes because these bytes go behind the tables and frames, which are
  // encoded only after the last line.
  std::vector<uint8_t> extra_bytes;

  std::istringstream in(text);
  std::string raw;
  int number_of_line = 0;
  while (std::getline(in, raw)) {
    // Counted before blank and comment lines are skipped, so the number matches the one in a text
    // editor.
    Line line{++number_of_line, raw, {}};
    std::istringstream words(raw);
    for (std::string w; words >> w;) line.words.push_back(w);
    // The test for no words must come first, as it guards words[0]; a word read by >> has at least
    // one character.
    if (line.words.empty() || line.words[0][0] == '#') continue;
    const std::string& key = line.words[0];
    const auto& w = line.words;

    if (key == "magic" || key == "version") {
      // The length is not checked, since the writer pads or cuts both fields.
      expect_words(line, 1, 1);
      (key == "magic" ? spec.magic : spec.version) = unescape(line, w[1]);
    } else if (key == "kind") {
      expect_words(line, 1, 1);
      spec.kind = number<uint8_t>(line, w[1]);
    } else if (key == "freq") {
      expect_words(line, 1, 1);
      spec.freq = number<int16_t>(line, w[1]);
    } else if (key == "period_length") {
      expect_words(line, 1, 1);
      spec.period_length = number<uint8_t>(line, w[1]);
    } else if (key == "long_header") {
      expect_words(line, 0, 0);
      spec.long_header = true;
    } else if (key == "diphone_count") {
      expect_words(line, 1, 1);
      spec.diphone_count = number<int16_t>(line, w[1]);
    } else if (key == "nb_period") {
      expect_words(line, 1, 1);
      spec.nb_period = number<int32_t>(line, w[1]);
    } else if (key == "data_size") {
      expect_words(line, 1, 1);
      spec.data_size = number<int32_t>(line, w[1]);
    } else if (key == "layout") {
      expect_words(line, 1, 1);
      if (w[1] == "strings") spec.layout = RowLayout::kStrings;
      else if (w[1] == "eight") spec.layout = RowLayout::kEightByte;
      else if (w[1] == "sixteen") spec.layout = RowLayout::kSixteenByte;
      else fail(line, "unknown layout");
    } else if (key == "main" || key == "cmain") {
      // A cmain row takes no SAMPLE_POS, because its position is computed from its frames at the
      // end.
      expect_words(line, 5, key == "main" ? 7 : 5);
      MainRow row;
      row.left = unescape(line, w[1]);
      row.right = unescape(line, w[2]);
      row.boundary = number<int16_t>(line, w[3]);
      row.nb_period = number<uint8_t>(line, w[4]);
      row.stored_frames = number<uint8_t>(line, w[5]);
      if (w.size() > 6) row.sample_pos = number<int32_t>(line, w[6]);
      if (w.size() > 7) row.first_period = number<uint16_t>(line, w[7]);
      // Runs before the push_back below, so the current size is the index the new row will get:
      // after two rows, it is 2.
      if (key == "cmain") coded_rows.push_back({spec.main_rows.size(), {}});
      spec.main_rows.push_back(row);
    } else if (key == "copy") {
      expect_words(line, 4, 4);
      // The words follow CopyRow's member order, source pair before new pair; the writer does any
      // reordering.
      spec.copy_rows.push_back(
          {unescape(line, w[1]), unescape(line, w[2]), unescape(line, w[3]), unescape(line, w[4])});
    } else if (key == "types") {
      append_numbers(line, spec.period_types);
    } else if (key == "samples") {
      append_numbers(line, spec.samples);
    } else if (key == "bytes") {
      append_numbers(line, extra_bytes);
    } else if (key == "trailer") {
      append_numbers(line, spec.trailer);
    } else if (key == "info") {
      // Works on the raw line, since split words would lose the spacing inside the text. The first
      // match is the keyword itself, with only blanks before it. One separator is dropped: "info
      // hi" gives at = 4 and takes the text from 5. A bare "info" stores an empty string.
      const size_t at = raw.find("info") + 4;
      spec.info_strings.push_back(at < raw.size() ? unescape(line, raw.substr(at + 1)) : "");
    } else if (key == "coded") {
      expect_words(line, 2, 2);
      // A second 'coded' line starts again with empty tables and default counts, while frames
      // already read stay with their rows.
      tables.emplace();
      tables->frame_size = number<int16_t>(line, w[1]);
      tables->vector_size = number<int16_t>(line, w[2]);
    } else if (key == "gains" || key == "scales" || key == "filter" || key == "vector" ||
               key == "codebook_size" || key == "gain_count" || key == "scale_count" ||
               key == "filter_count") {
      if (!tables) fail(line, "'coded' must come first");
      if (key == "gains" || key == "scales") {
        for (size_t i = 1; i < w.size(); ++i)
          (key == "gains" ? tables->gains : tables->scales).push_back(real(line, w[i]));
      } else if (key == "filter") {
        expect_words(line, 2, 2);
        tables->filters.push_back({number<int16_t>(line, w[1]), number<int16_t>(line, w[2])});
      } else if (key == "vector") {
        // Vectors run together here; coded_tables_bytes works out how many there are by dividing
        // by vector_size.
        append_numbers(line, tables->codebook);
      } else {
        expect_words(line, 1, 1);
        const int16_t v = number<int16_t>(line, w[1]);
        // The last else can only be filter_count, as the outer condition admits no other keyword
        // this far.
        if (key == "codebook_size") tables->codebook_size = v;
        else if (key == "gain_count") tables->gain_count = v;
        else if (key == "scale_count") tables->scale_count = v;
        else tables->filter_count = v;
      }
    } else if (key == "frame") {
      // A frame belongs to the latest cmain row, even when plain main rows have come in between.
      if (coded_rows.empty()) fail(line, "'frame' needs a 'cmain' row before it");
      if (w.size() < 3) fail(line, "wrong number of words");
      CodedFrame frame;
      frame.gain = number<uint8_t>(line, w[1]);
      frame.filter = number<uint8_t>(line, w[2]);
      // Without codes the list stays empty, giving a sub-block count of 0. "frame 3 7 1 2 | 4 5"
      // makes the blocks {1, 2} and {4, 5}; a '|' at the end adds an empty block, which still
      // counts.
      if (w.size() > 3) {
        frame.sub_blocks.emplace_back();
        for (size_t i = 3; i < w.size(); ++i) {
          if (w[i] == "|") frame.sub_blocks.emplace_back();
          else frame.sub_blocks.back().push_back(number<uint16_t>(line, w[i]));
        }
      }
      // Both values get four bits in the frame word. Checking here names the line, whereas
      // coded_frame_bytes would mask the gain and throw for the blocks without a line number.
      if (frame.gain > 15 || frame.sub_blocks.size() > 15) fail(line, "frame field out of range");
      coded_rows.back().frames.push_back(std::move(frame));
    } else {
      fail(line, "unknown statement '" + key + "'");
    }
  }

  // Waits for the end of the text because a position depends on the complete tables and on the
  // number of samples, and both may still grow until the last line.
  if (tables) {
    spec.data_bytes = coded_tables_bytes(*tables);
    // Samples lie in front of data_bytes and take two bytes each. With 10 samples and tables of
    // only their 12-byte header, the first frame's sample_pos is 20 + 12 = 32.
    const auto before = static_cast<int32_t>(2 * spec.samples.size());
    for (const CodedDiphone& d : coded_rows)
      spec.main_rows[d.row].sample_pos = before + append_coded_frames(spec.data_bytes, d.frames);
  } else if (!coded_rows.empty()) {
    // No single line is at fault, so this message carries no line number.
    throw std::runtime_error("'cmain' rows need the 'coded' tables");
  }
  // Added last so that these bytes do not shift the frame positions just stored; without tables
  // they are all that data_bytes holds.
  spec.data_bytes.insert(spec.data_bytes.end(), extra_bytes.begin(), extra_bytes.end());
  return spec;
}

}  // namespace sontra::dbwriter
