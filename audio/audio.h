// Audio containers: raw, WAV, AU and AIFF, chosen by the output name.
#pragma once

#include <cstdint>
#include <cstdio>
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
/// Writes the header at the stream's position.
void write_audio_header(AudioType type, int32_t n, uint16_t rate, std::FILE* stream);
/// Writes count samples in the given byte order (converting in place, so
/// the caller refills the buffer before writing it again) with one stream
/// write; returns count. A stream that takes fewer bytes has failed (a full
/// disk, a closed pipe): the run then ends with the write-error report rather
/// than going on, or looping, with audio that is lost.
int write_samples(int16_t* samples, int count, std::FILE* stream, bool little_endian);

/// The programs' sink: samples written to a stream in a container's byte
/// order. Big-endian (raw, AU, AIFF) unless told otherwise.
class FileSink final : public SampleSink {
 public:
  explicit FileSink(std::FILE* stream, bool little_endian = false)
      : stream_(stream), little_endian_(little_endian) {}
  int write_samples(int16_t* samples, int count) override {
    return sontra::write_samples(samples, count, stream_, little_endian_);
  }
  std::FILE* stream() const { return stream_; }

 private:
  std::FILE* stream_;
  bool little_endian_;
};

/// Ends the run with ERR_OUTPUT_WRITE, "Error writing the audio output\n".
[[noreturn]] void fail_output_write();

}  // namespace sontra
