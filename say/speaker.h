// Speaks pho text as it arrives, through one engine and one phone source, so
// that what it writes is byte for byte what the synthesizer writes for the
// same pho text read as one file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio.h"
#include "database/database.h"
#include "engine/engine.h"
#include "phone/line_reader.h"
#include "phone/phone.h"

namespace sontra {

/// Engine settings of a run.
struct SpeakSettings {
  float volume = 1.0f;
  bool little_endian = false;  // the byte order of the samples (WAV: true)
  // Whether each utterance's samples are flushed to the output as soon as
  // they are made (a pipe or a terminal, where someone waits for them); into
  // a regular file they go through the stream's buffer.
  bool flush_each = true;
};

/// What the engine produced for one phone: samples [start, end).
struct ProducedPhone {
  std::string name;
  int64_t start = 0, end = 0;
};

class PhoSpeaker {
 public:
  /// Samples go to output (not owned) in the byte order its header set.
  PhoSpeaker(Database& database, std::FILE* output, const SpeakSettings& settings);
  ~PhoSpeaker();
  PhoSpeaker(const PhoSpeaker&) = delete;
  PhoSpeaker& operator=(const PhoSpeaker&) = delete;

  /// Adds pho lines; every complete utterance among them (ended by a flush
  /// line) is synthesized at once and, with flush_each, the output flushed.
  void speak(std::string_view pho_lines);
  /// The end of the pho text: the last pass of the engine.
  void finish();
  int32_t samples_written() const { return engine_->samples_written; }
  int64_t samples_produced() const { return sink_.produced; }
  /// The phones produced so far, tiling the output; the last one runs to
  /// the end of what has been produced. Taken out by the caller as it likes.
  std::vector<ProducedPhone>& produced() { return sink_.phones; }

 private:
  // The lines handed to the phone source, one at a time.
  class Feed : public LineReader {
   public:
    char* read_line(char* buffer, int size) override;
    void close() override {}
    LineReader* reset() override { return this; }
    std::deque<std::string> lines;
  };
  // Samples to the stream; phone starts to the list.
  class Sink : public SampleSink {
   public:
    Sink(std::FILE* stream, bool little_endian) : file(stream, little_endian) {}
    int write_samples(int16_t* samples, int count) override;
    void phone_started(std::string_view name, int64_t start) override;
    FileSink file;
    int64_t produced = 0;
    std::vector<ProducedPhone> phones;
  };
  Database& database_;
  Sink sink_;
  std::FILE* output_;
  EnginePtr engine_;
  Feed feed_;
  std::unique_ptr<PhoneSource> source_;
  int flush_lines_ = 0;   // flush lines in the feed not yet synthesized
  bool flush_each_ = true;
  bool finished_ = false;
  void pass();
};

}  // namespace sontra
