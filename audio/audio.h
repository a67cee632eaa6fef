// Audio containers: raw, WAV, AU and AIFF, chosen by the output name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace sontra {

enum AudioType : int { AUDIO_RAW = 0, AUDIO_WAV = 1, AUDIO_AU = 2, AUDIO_AIF = 3, AUDIO_AIFF = 4 };

/// Where the engine sends its samples, block by block as they are made, and
/// where it tells which phone each stretch of them belongs to.
class SampleSink {
 public:
  virtual ~SampleSink() = default;
  /// Takes count samples; returns how many were taken. The sink may change
  /// the buffer: the engine refills it before every block.
  virtual int write_samples(int16_t* samples, int count) = 0;
  /// The phone's samples begin at sample start (counted from the engine's
  /// first sample) and run to the next phone's start, or to the end of what
  /// the engine produced. Called once a phone's first samples have been
  /// written; phones that produce nothing are still announced, so the spans
  /// tile the output.
  virtual void phone_started(std::string_view /*name*/, int64_t /*start*/) {}
};

/// True when the container's samples go out least significant byte first (WAV).
bool samples_little_endian(AudioType type);

/// The type whose extension ends the name (case ignored, name strictly
/// longer than the extension); AUDIO_RAW otherwise.
AudioType audio_type_from_name(const std::string& name);
/// Copies source to destination with A-Z lowered, the terminating zero included.
void lower_case_copy(const char* source, char* destination);
/// The most samples an output may hold: every header can count them (the
/// AIFF form size, 2n + 46, is the first to run out of 32 bits).
inline constexpr int32_t kMaxOutputSamples = static_cast<int32_t>((0xFFFFFFFFu - 46u) / 2u);

/// Writes the header at the stream's position.
void write_audio_header(AudioType type, int32_t n, uint16_t rate, std::FILE* stream);
/// The header of an output that cannot be rewound (a pipe, a terminal), whose
/// sizes are never known: a WAV declares the largest sizes, 0xFFFFFFFF, which
/// readers take as "read to the end"; AU declares its unknown size as with no
/// samples; AIFF has no such value and declares 0 frames. Raw writes nothing.
void write_stream_header(AudioType type, uint16_t rate, std::FILE* stream);
/// Whether a header written at the stream's position can be rewritten there
/// at the end: only in a regular file that was not opened for appending
/// (where every write goes to the end). A pipe, a terminal or a device gets
/// write_stream_header instead.
bool can_rewind(std::FILE* stream);
/// Writes the header again at header_at with the final count, then goes back
/// to the end of the stream. False when the stream failed.
bool rewrite_audio_header(AudioType type, int32_t n, uint16_t rate, std::FILE* stream, long header_at);
/// Writes count samples in the given byte order; returns count. Samples go
/// out as they are when the order is the host's (WAV on a little-endian
/// machine), through a converted copy otherwise; the buffer is left as it
/// was either way. A stream that takes fewer bytes has failed (a full
/// disk, a closed pipe): the run then ends with the write-error report rather
/// than going on, or looping, with audio that is lost; or, when a stop signal
/// broke the write off, with StopRequested.
int write_samples(const int16_t* samples, int count, std::FILE* stream, bool little_endian);

/// The programs' sink: samples written to a stream in a container's byte
/// order. Big-endian (raw, AU, AIFF) unless told otherwise.
/// No file grows past what its header can count (the count would wrap and
/// the header lie): the block that would take it there is not written, and
/// the run ends with ERR_OUTPUT_TOO_LONG, "Error writing the audio output:
/// more than %i samples\n" with kMaxOutputSamples.
class FileSink final : public SampleSink {
 public:
  /// written: samples the stream holds already (0 for a new output).
  explicit FileSink(std::FILE* stream, bool little_endian = false, int64_t written = 0)
      : stream_(stream), little_endian_(little_endian), written_(written) {}
  int write_samples(int16_t* samples, int count) override;
  /// The same for samples the caller keeps as they are: the sink never
  /// changes them, so they need no copy.
  int write_block(std::span<const int16_t> samples);
  std::FILE* stream() const { return stream_; }
  /// Samples written so far.
  int64_t written() const { return written_; }
  /// Samples it may still take: a block of more ends the run.
  int64_t room() const { return kMaxOutputSamples - written_; }

 private:
  std::FILE* stream_;
  bool little_endian_;
  int64_t written_;
};

/// Ends the run with ERR_OUTPUT_WRITE, "Error writing the audio output\n".
[[noreturn]] void fail_output_write();

}  // namespace sontra
