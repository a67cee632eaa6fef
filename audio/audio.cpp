#include "audio/audio.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <bit>
#include <cstring>
#include <string_view>

#include "support/byte_order.h"
#include "support/errors.h"
#include "support/multiversion.h"
#include "support/stop_signal.h"

namespace sontra {

namespace {

// Indexed by AudioType; names that end in none of them are raw.
constexpr std::array<std::string_view, 5> audio_extensions{".raw", ".wav", ".au", ".aif", ".aiff"};

// Header counts are 32-bit and wrap like the int arithmetic of the format's
// definition; doing it in unsigned keeps a huge count well-defined.
int32_t header_count(int32_t n, int32_t times, int32_t plus) {
  return static_cast<int32_t>(static_cast<uint32_t>(n) * static_cast<uint32_t>(times) +
                              static_cast<uint32_t>(plus));
}

void write_tag(const char (&tag)[5], std::FILE* stream) { std::fwrite(tag, 1, 4, stream); }

// The sample rate as an 80-bit IEEE extended number, most significant byte
// first: a 15-bit biased exponent, then a 64-bit mantissa with its integer
// bit explicit. Rates are whole numbers below 65536, so the value is exact.
std::array<unsigned char, 10> extended_rate(uint16_t rate) {
  std::array<unsigned char, 10> bytes{};
  if (rate == 0) return bytes;
  int e = 15;
  while (((rate >> e) & 1) == 0) --e;
  put_be16(bytes.data(), static_cast<uint32_t>(16383 + e));
  const uint64_t mantissa = static_cast<uint64_t>(rate) << (63 - e);
  for (int i = 0; i < 8; ++i) bytes[2 + i] = static_cast<unsigned char>(mantissa >> (8 * (7 - i)));
  return bytes;
}

// The RIFF and data sizes of a stream whose length is not known.
constexpr int32_t kUnknownSize = -1;  // 0xFFFFFFFF

// known false: the sizes of a stream, kUnknownSize.
void write_wav_header(int32_t n, uint16_t rate, std::FILE* stream, bool known = true) {
  write_tag("RIFF", stream);
  write_le32(known ? header_count(n, 2, 36) : kUnknownSize, stream);
  write_tag("WAVE", stream);
  write_tag("fmt ", stream);
  write_le32(16, stream);  // format block length
  write_le16(1, stream);   // linear PCM
  write_le16(1, stream);   // channels
  write_le32(rate, stream);
  write_le32(2 * static_cast<int32_t>(rate), stream);  // bytes per second
  write_le16(2, stream);                                // bytes per frame
  write_le16(16, stream);                               // bits per sample
  write_tag("data", stream);
  write_le32(known ? header_count(n, 2, 0) : kUnknownSize, stream);
}

void write_au_header(int32_t n, uint16_t rate, std::FILE* stream) {
  write_tag(".snd", stream);
  write_be32(28, stream);  // offset of the samples
  // A count of 0 means the size is not known yet (a header that is never
  // rewritten, as on standard output).
  write_be32(n == 0 ? kUnknownSize : header_count(n, 2, 0), stream);
  write_be32(3, stream);  // 16-bit linear
  write_be32(rate, stream);
  write_be32(1, stream);  // channels
  write_tag("SNTR", stream);
}

void write_aiff_header(int32_t n, uint16_t rate, std::FILE* stream) {
  write_tag("FORM", stream);
  write_be32(header_count(n, 2, 46), stream);
  write_tag("AIFF", stream);
  write_tag("COMM", stream);
  write_be32(18, stream);  // COMM chunk length
  write_be16(1, stream);   // channels
  write_be32(n, stream);   // sample frames
  write_be16(16, stream);  // bits per sample
  const std::array<unsigned char, 10> rate_bytes = extended_rate(rate);
  std::fwrite(rate_bytes.data(), 1, rate_bytes.size(), stream);
  write_tag("SSND", stream);
  write_be32(header_count(n, 2, 8), stream);
  write_be32(0, stream);  // offset
  write_be32(0, stream);  // block size
}

}  // namespace

void lower_case_copy(const char* source, char* destination) {
  for (;; ++source, ++destination) {
    const unsigned char c = static_cast<unsigned char>(*source);
    *destination = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (c == 0) return;
  }
}

AudioType audio_type_from_name(const std::string& name) {
  const char* text = name.c_str();
  const size_t length = std::strlen(text);
  std::string lower(length, '\0');  // its own terminating zero holds the copy's
  lower_case_copy(text, lower.data());
  const std::string_view lowered(lower);
  for (size_t type = 0; type < audio_extensions.size(); ++type) {
    const std::string_view extension = audio_extensions[type];
    if (lowered.size() > extension.size() && lowered.ends_with(extension)) {
      return static_cast<AudioType>(type);
    }
  }
  return AUDIO_RAW;
}

bool samples_little_endian(AudioType type) { return type == AUDIO_WAV; }

void write_audio_header(AudioType type, int32_t n, uint16_t rate, std::FILE* stream) {
  switch (type) {
    case AUDIO_WAV:
      write_wav_header(n, rate, stream);
      break;
    case AUDIO_AU:
      write_au_header(n, rate, stream);
      break;
    case AUDIO_AIF:
    case AUDIO_AIFF:
      write_aiff_header(n, rate, stream);
      break;
    case AUDIO_RAW:
      break;
  }
}

void write_stream_header(AudioType type, uint16_t rate, std::FILE* stream) {
  if (type == AUDIO_WAV) {
    write_wav_header(0, rate, stream, false);
  } else {
    write_audio_header(type, 0, rate, stream);
  }
}

bool can_rewind(std::FILE* stream) {
  const int fd = fileno(stream);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_APPEND) == 0;
}

bool rewrite_audio_header(AudioType type, int32_t n, uint16_t rate, std::FILE* stream, long header_at) {
  if (std::fflush(stream) != 0 || std::fseek(stream, header_at, SEEK_SET) != 0) return false;
  write_audio_header(type, n, rate, stream);
  return std::fflush(stream) == 0 && std::fseek(stream, 0, SEEK_END) == 0 && !std::ferror(stream);
}

// Built plain and for AVX2 (sixteen samples per instruction); the loader
// picks the version the machine can run.
SONTRA_TARGET_CLONES
int write_samples(const int16_t* samples, int count, std::FILE* stream, bool little_endian) {
  if (count <= 0) return 0;
  const auto put = [stream](const void* bytes, size_t size) {
    if (std::fwrite(bytes, 1, size, stream) != size) {
      check_stop();  // a signal broke the write off: stop rather than report it
      fail_output_write();
    }
  };
  // Samples in the host's own order go out as they are.
  if (little_endian == (std::endian::native == std::endian::little)) {
    put(samples, 2 * static_cast<size_t>(count));
    return count;
  }
  // Each sample's two bytes go into a block in the file's order, placed with
  // shifts so that the host's own order never matters. The block is not the
  // caller's buffer, so the compiler knows the loops read and write
  // different memory and converts many samples per instruction.
  constexpr int kBlock = 1024;
  unsigned char bytes[2 * kBlock];
  for (int done = 0; done < count;) {
    const int n = count - done < kBlock ? count - done : kBlock;
    const int16_t* from = samples + done;
    if (little_endian) {
      for (int i = 0; i < n; ++i) put_le16(bytes + 2 * i, static_cast<uint16_t>(from[i]));
    } else {
      for (int i = 0; i < n; ++i) put_be16(bytes + 2 * i, static_cast<uint16_t>(from[i]));
    }
    put(bytes, 2 * static_cast<size_t>(n));
    done += n;
  }
  return count;
}

int FileSink::write_samples(int16_t* samples, int count) {
  return write_block(std::span<const int16_t>(samples, count > 0 ? static_cast<size_t>(count) : 0));
}

int FileSink::write_block(std::span<const int16_t> samples) {
  const int count = static_cast<int>(samples.size());
  if (count > 0 && count > room())
    fatal_error(ERR_OUTPUT_TOO_LONG, "Error writing the audio output: more than %i samples\n",
                kMaxOutputSamples);
  const int taken = sontra::write_samples(samples.data(), count, stream_, little_endian_);
  written_ += taken;
  return taken;
}

void fail_output_write() { fatal_error(ERR_OUTPUT_WRITE, "Error writing the audio output\n"); }

}  // namespace sontra
