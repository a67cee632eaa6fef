// Reading the grouped voice file: ASCII index, est_binary tracks, .snd residuals.
#include <bit>
#include <charconv>
#include <cstring>
#include <map>

#include "tools/lpcvoice/lpcvoice.h"

namespace sontra::lpcvoice {
namespace {

// Largest number of coefficients per frame that read_track accepts; with the energy channel a
// track may have up to 65 channels.
constexpr int kMaxOrder = 64;

/// A cursor over the file's bytes that reads text lines and fixed numbers,
/// never past the end.
class ByteCursor {
 public:
  // Establishes pos_ <= bytes_.size(), which the subtractions in line() and take() rely on. A
  // position exactly at the end is allowed; the next read then fails. The text in what opens each
  // error message, as in "track of a-b is cut short".
  ByteCursor(std::span<const uint8_t> bytes, size_t position, std::string what)
      : bytes_(bytes), pos_(position), what_(std::move(what)) {
    if (pos_ > bytes_.size()) fail("starts past the end of the file");
  }
  size_t position() const { return pos_; }
  bool at_end() const { return pos_ >= bytes_.size(); }

  /// One line without its '\n'; a line must end with '\n'.
  std::string line() {
    const auto* begin = bytes_.data() + pos_;
    const void* nl = std::memchr(begin, '\n', bytes_.size() - pos_);
    if (nl == nullptr) fail("has a header line without an end");
    const auto* end = static_cast<const uint8_t*>(nl);
    std::string text(reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin));
    // Advances by the raw length before the '\r' is removed, so offsets stay true for CRLF files:
    // "ab\r\n" moves four bytes and returns "ab".
    pos_ += text.size() + 1;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
  }

  // Returns a view into the file's bytes, not a copy. Comparing n with the bytes left, instead of
  // adding it to pos_, keeps a huge n from wrapping around.
  std::span<const uint8_t> take(size_t n) {
    if (n > bytes_.size() - pos_) fail("is cut short");
    auto s = bytes_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

  uint32_t be32() {
    auto b = take(4);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  }

  [[noreturn]] void fail(const std::string& problem) const {
    throw VoiceFormatError(what_ + " " + problem);
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_;
  std::string what_;
};

// Runs of blanks count as one separator and blanks at either end yield no empty words: "  a   b "
// gives "a" and "b".
std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) words.push_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

// Succeeds only if the whole text is one number that fits T. Empty text, "12x", " 12" and "+12"
// all fail, and so does a minus sign when T is unsigned.
template <class T>
bool parse_number(const std::string& text, T& value) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && p == end;
}

/// Header lines "Key value" up to the end marker; empty lines are skipped.
std::map<std::string, std::string> read_header(ByteCursor& cursor) {
  // Only the second word of a line is kept as the value, and a repeated key takes its last value.
  // If the end marker is absent, line() throws at the end of the data, so the loop still ends.
  std::map<std::string, std::string> header;
  for (;;) {
    const std::string line = cursor.line();
    if (line == "EST_Header_End") return header;
    const auto words = split_words(line);
    if (words.empty()) continue;
    header[words[0]] = words.size() > 1 ? words[1] : "";
  }
}

// Fails on a missing, malformed or negative value and on one above 2^30, so the result fits an int
// and callers can convert it to size_t.
int header_int(const std::map<std::string, std::string>& header, const std::string& key,
               const ByteCursor& cursor) {
  const auto it = header.find(key);
  long value = 0;
  if (it == header.end() || !parse_number(it->second, value) || value < 0 || value > 1 << 30)
    cursor.fail("has no valid " + key);
  return static_cast<int>(value);
}

// Builds the bits by shifting, so the result does not depend on the host's byte order. The bytes
// 00 00 80 3f read as little-endian give 0x3f800000, which is 1.0. The span must hold at least
// four bytes.
float float_from(std::span<const uint8_t> b, bool little_endian) {
  const uint32_t bits =
      little_endian
          ? (uint32_t{b[3]} << 24) | (uint32_t{b[2]} << 16) | (uint32_t{b[1]} << 8) | b[0]
          : (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  return std::bit_cast<float>(bits);
}

// Offsets are kept as the index gives them; read_grouped_voice adds the base to turn them into
// file positions.
struct IndexEntry {
  std::string name;
  size_t track_offset = 0, sig_offset = 0;
  int middle_frame = 0;
};

// The cursor is a copy, so reading here does not move the caller's. The limit is the file position
// where the residual starts. An order of 0 means not yet known: the first track sets it and later
// ones must match.
void read_track(ByteCursor cursor, size_t limit, GroupedDiphone& d, int& order) {
  if (cursor.line() != "EST_File Track") cursor.fail("is not an est track");
  const auto header = read_header(cursor);
  const auto type = header.find("DataType");
  if (type == header.end() || type->second != "binary") cursor.fail("is not a binary track");
  const int frames = header_int(header, "NumFrames", cursor);
  const int channels = header_int(header, "NumChannels", cursor);
  const auto order_it = header.find("ByteOrder");
  if (order_it == header.end() || (order_it->second != "01" && order_it->second != "10"))
    cursor.fail("has no known ByteOrder");
  const bool little = order_it->second == "01";
  const auto breaks = header.find("BreaksPresent");
  const bool has_breaks = breaks != header.end() && breaks->second == "true";
  if (channels < 2 || channels - 1 > kMaxOrder) cursor.fail("has an unusable channel count");
  if (order == 0) order = channels - 1;
  if (channels - 1 != order) cursor.fail("has a different LPC order from the first track");

  // Floats per frame: time, an optional break flag, then the channels. With order 16 and no breaks
  // that is 1 + 17 = 18 columns, or 72 bytes.
  const size_t columns = 1 + (has_breaks ? 1 : 0) + static_cast<size_t>(channels);
  // Must come before the resizes, so that an oversized NumFrames fails here and not as a large
  // allocation.
  if (cursor.position() + columns * 4 * static_cast<size_t>(frames) > limit)
    cursor.fail("runs into its residual");
  d.times.resize(static_cast<size_t>(frames));
  // Stored flat, frame after frame: coefficient k of frame f is at f * order + k, the layout the
  // LPC filtering indexes by.
  d.coefs.resize(static_cast<size_t>(frames) * static_cast<size_t>(order));
  for (int f = 0; f < frames; ++f) {
    auto row = cursor.take(columns * 4);
    auto value = [&](size_t c) { return float_from(row.subspan(c * 4, 4), little); };
    d.times[static_cast<size_t>(f)] = value(0);
    const size_t first = has_breaks ? 3 : 2;  // skip time, break and the energy channel
    for (int k = 0; k < order; ++k)
      d.coefs[static_cast<size_t>(f * order + k)] = value(first + static_cast<size_t>(k));
  }
  // Times must rise strictly, because the conversion works with distances between neighbouring
  // marks. The negated tests also reject NaN.
  for (size_t f = 0; f < d.times.size(); ++f) {
    const float t = d.times[f];
    if (!(t >= 0.0f && t < 1000.0f) || (f > 0 && !(t > d.times[f - 1])))
      cursor.fail("has pitch marks out of order");
  }
}

// As with the LPC order, a sample_rate of 0 means not yet known and the first residual sets it.
// The header words are read in file order, since each be32() moves the cursor.
void read_residual(ByteCursor cursor, size_t limit, GroupedDiphone& d, int& sample_rate) {
  if (cursor.be32() != 0x2e736e64u) cursor.fail("is not a .snd residual");  // ".snd"
  const uint32_t data_offset = cursor.be32();
  uint32_t size = cursor.be32();
  const uint32_t encoding = cursor.be32();
  const uint32_t rate = cursor.be32();
  const uint32_t channels = cursor.be32();
  if (data_offset < 24 || channels != 1 || rate == 0 || rate > 96000)
    cursor.fail("has an unusable .snd header");
  // The six words already read take 24 bytes; this skips whatever lies between them and the
  // samples, for example 4 bytes when data_offset is 28.
  cursor.take(data_offset - 24);
  // The min keeps the subtraction from wrapping when the header has already passed the limit; room
  // is then 0.
  const size_t room = limit - std::min(limit, cursor.position());
  if (size == 0xffffffffu) size = static_cast<uint32_t>(room);  // size left open
  if (size > room) cursor.fail("runs past its diphone");
  if (sample_rate == 0) sample_rate = static_cast<int>(rate);
  if (static_cast<int>(rate) != sample_rate) cursor.fail("has a different sample rate");
  auto data = cursor.take(size);
  if (encoding == 1) {  // 8-bit µ-law
    d.residual.resize(data.size());
    for (size_t i = 0; i < data.size(); ++i) d.residual[i] = decode_mulaw(data[i]);
  } else if (encoding == 3) {  // 16-bit linear, big-endian
    // An odd last byte is dropped: 5 bytes give 2 samples.
    d.residual.resize(data.size() / 2);
    for (size_t i = 0; i < d.residual.size(); ++i)
      d.residual[i] = static_cast<int16_t>((data[2 * i] << 8) | data[2 * i + 1]);
  } else {
    cursor.fail("has an unsupported sample encoding");
  }
}

}  // namespace

// The byte is stored inverted, so its bits are flipped before sign, exponent and mantissa are
// taken apart. 0xff gives 0x84 - 0x84 = 0; 0x00 gives exponent 7 and mantissa 15, so (252 << 7) -
// 132 = 32124, negated by the sign bit.
int16_t decode_mulaw(uint8_t byte) {
  const int u = ~byte & 0xff;
  const int exponent = (u >> 4) & 7;
  const int mantissa = u & 15;
  const int magnitude = (((mantissa << 3) + 0x84) << exponent) - 0x84;
  return static_cast<int16_t>((u & 0x80) ? -magnitude : magnitude);
}

// Reads the index in full first, because the offsets count from its end and a residual's limit
// depends on the next entry. Each diphone then gets its own cursors for track and residual, while
// voice.order and voice.sample_rate carry the values that all of them must share.
GroupedVoice read_grouped_voice(std::span<const uint8_t> bytes) {
  ByteCursor cursor(bytes, 0, "the index");
  if (cursor.line() != "EST_File index") cursor.fail("does not start with 'EST_File index'");
  const auto header = read_header(cursor);
  const int count = header_int(header, "NumEntries", cursor);
  auto check = [&](const char* key, const char* want) {
    const auto it = header.find(key);
    if (it == header.end() || it->second != want)
      cursor.fail(std::string("needs ") + key + " " + want);
  };
  check("DataFormat", "grouped");
  check("track_file_format", "est_binary");
  check("sig_file_format", "snd");

  std::vector<IndexEntry> entries(static_cast<size_t>(count));
  for (auto& e : entries) {
    const auto words = split_words(cursor.line());
    if (words.size() != 4 || !parse_number(words[1], e.track_offset) ||
        !parse_number(words[2], e.sig_offset) || !parse_number(words[3], e.middle_frame))
      cursor.fail("has a line that is not 'name track_offset sig_offset middle_frame'");
    e.name = words[0];
  }
  const size_t base = cursor.position();  // offsets count from the byte after the index

  GroupedVoice voice;
  voice.diphones.resize(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const IndexEntry& e = entries[i];
    GroupedDiphone& d = voice.diphones[i];
    // Exactly one dash with text on both sides is required: "a-b" is split, while "-b", "a-" and
    // "a-b-c" are rejected.
    const size_t dash = e.name.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == e.name.size() ||
        e.name.find('-', dash + 1) != std::string::npos)
      throw VoiceFormatError("diphone name '" + e.name + "' is not LEFT-RIGHT");
    d.left = e.name.substr(0, dash);
    d.right = e.name.substr(dash + 1);
    d.middle_frame = e.middle_frame;
    // Keeps both start positions inside the file, as the track must start before the residual. A
    // residual offset exactly at the end passes here and then fails as cut short.
    if (e.sig_offset > bytes.size() - base || e.track_offset >= e.sig_offset)
      throw VoiceFormatError("diphone " + e.name + " has offsets outside the file");
    // A residual ends where the next diphone's track starts, or at the end.
    size_t sig_limit = bytes.size();
    // If the next entry's track does not lie after this residual, it says nothing about where the
    // residual ends, and the limit stays at the end of the file.
    if (i + 1 < entries.size() && entries[i + 1].track_offset > e.sig_offset)
      sig_limit = std::min(sig_limit, base + entries[i + 1].track_offset);
    read_track(ByteCursor(bytes, base + e.track_offset, "track of " + e.name),
               base + e.sig_offset, d, voice.order);
    read_residual(ByteCursor(bytes, base + e.sig_offset, "residual of " + e.name), sig_limit, d,
                  voice.sample_rate);
    // At least one frame must follow the middle frame, so that the right half is not empty: with 5
    // frames it may be 0 to 3.
    if (d.frame_count() < 2 || d.middle_frame < 0 || d.middle_frame > d.frame_count() - 2)
      throw VoiceFormatError("diphone " + e.name + " has a middle frame outside its track");
  }
  return voice;
}

}  // namespace sontra::lpcvoice
