// WAV files of 16-bit mono samples: what voice recordings are read from and
// what the inspector writes.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace sontra::voicekit {

/// A file that is not a WAV file the tools can use; what() says why, without
/// the file's name (the caller adds where it came from).
struct WavError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Wav {
  int sample_rate = 0;
  std::vector<int16_t> samples;
};

/// Parses a RIFF WAVE file of 16-bit PCM samples, one channel (the plain
/// format or the extensible one with a PCM sub-format). Throws WavError for
/// anything else: several channels, another sample size, a coded format, a
/// file cut short or without its chunks.
Wav parse_wav(std::span<const uint8_t> bytes);
/// Reads and parses the file; WavError also when it cannot be read.
Wav read_wav(const std::string& path);

/// The bytes of a 16-bit mono WAV file.
std::vector<uint8_t> wav_bytes(std::span<const int16_t> samples, int sample_rate);
/// Writes them; false when the file cannot be written.
bool write_wav(const std::string& path, std::span<const int16_t> samples, int sample_rate);

}  // namespace sontra::voicekit
