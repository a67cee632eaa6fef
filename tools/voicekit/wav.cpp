// Reading and writing 16-bit mono WAV files.
#include "tools/voicekit/wav.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace sontra::voicekit {
namespace {

// Converts between WAV bytes and 16-bit mono samples, in memory or through a file. Reading walks
// the RIFF chunks from offset 12, takes the sample rate from the format chunk and returns at the
// first data chunk, so the format has to come first. Writing builds a fixed 44-byte header
// followed by the samples. The small helpers assemble and split integers byte by byte in
// little-endian order, whatever the host's own order.
uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
         (uint32_t{b[at + 3]} << 24);
}
uint16_t le16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
// Copies exactly four characters, so the tag needs at least that many; its terminator is not
// written.
void put_tag(std::vector<uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}
bool tag_at(std::span<const uint8_t> b, size_t at, const char* tag) {
  return std::memcmp(b.data() + at, tag, 4) == 0;
}

}  // namespace

Wav parse_wav(std::span<const uint8_t> bytes) {
  // The length test comes first because tag_at compares four bytes without checking bounds itself.
  if (bytes.size() < 12 || !tag_at(bytes, 0, "RIFF") || !tag_at(bytes, 8, "WAVE"))
    throw WavError("is not a WAV file (no RIFF WAVE header)");
  bool have_format = false;
  int channels = 0, bits = 0, sample_rate = 0;
  size_t at = 12;
  while (bytes.size() - at >= 8) {
    const uint32_t size = le32(bytes, at + 4);
    const size_t body = at + 8;
    const size_t available = bytes.size() - body;
    if (tag_at(bytes, at, "fmt ")) {
      // Both the declared size and the bytes present must cover offset 15, the last byte of the
      // sample size read below.
      if (size < 16 || available < 16) throw WavError("has a format chunk cut short");
      uint16_t format = le16(bytes, body);
      channels = le16(bytes, body + 2);
      // A stored rate of 2^31 or more turns negative here and is refused by the range test below.
      sample_rate = static_cast<int>(le32(bytes, body + 4));
      bits = le16(bytes, body + 14);
      if (format == 0xFFFE) {  // extensible: the sub-format's first two bytes say which
        // The sub-format code occupies body offsets 24 and 25, hence 26 bytes.
        if (size < 26 || available < 26) throw WavError("has a format chunk cut short");
        format = le16(bytes, body + 24);
      }
      if (format != 1) throw WavError("is not PCM (format " + std::to_string(format) + ")");
      if (channels != 1)
        throw WavError("has " + std::to_string(channels) +
                       " channels: only mono recordings can be used");
      if (bits != 16)
        throw WavError("has " + std::to_string(bits) +
                       "-bit samples: only 16-bit recordings can be used");
      if (sample_rate < 1000 || sample_rate > 192000)
        throw WavError("has a sample rate of " + std::to_string(sample_rate) + " Hz");
      have_format = true;
    } else if (tag_at(bytes, at, "data")) {
      if (!have_format) throw WavError("has its data before its format chunk");
      // A data chunk longer than the file (streamed writers leave the size
      // open) is read to the end of the file.
      const size_t length = std::min<size_t>(size, available) / 2;
      Wav wav;
      wav.sample_rate = sample_rate;
      wav.samples.resize(length);
      for (size_t i = 0; i < length; ++i)
        wav.samples[i] = static_cast<int16_t>(le16(bytes, body + 2 * i));
      return wav;
    }
    if (size > available) break;
    at = body + size + (size & 1);
  }
  throw WavError(have_format ? "has no data chunk" : "has no format chunk");
}

Wav read_wav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw WavError("cannot be opened");
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw WavError("cannot be read");
  return parse_wav(bytes);
}

std::vector<uint8_t> wav_bytes(std::span<const int16_t> samples, int sample_rate) {
  const auto data = static_cast<uint32_t>(2 * samples.size());
  std::vector<uint8_t> out;
  out.reserve(44 + data);
  put_tag(out, "RIFF");
  // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the format chunk and 8 for
  // the data header make 36. With 100 samples, data is 200 and this field 236, in a file of 244
  // bytes.
  put32(out, 36 + data);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, static_cast<uint32_t>(sample_rate));
  // Bytes per second, at two bytes a sample: 16000 Hz gives 32000.
  put32(out, static_cast<uint32_t>(sample_rate) * 2);
  put16(out, 2);
  put16(out, 16);
  put_tag(out, "data");
  put32(out, data);
  for (int16_t s : samples) put16(out, static_cast<uint16_t>(s));
  return out;
}

bool write_wav(const std::string& path, std::span<const int16_t> samples, int sample_rate) {
  const auto bytes = wav_bytes(samples, sample_rate);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so a failure at that point still shows in the result.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace sontra::voicekit
