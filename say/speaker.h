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

#include "database/database.h"
#include "engine/engine.h"
#include "phone/line_reader.h"
#include "phone/phone.h"

namespace sontra {

/// Engine settings of a run.
struct SpeakSettings {
  float volume = 1.0f;
};

class PhoSpeaker {
 public:
  /// Samples go to output (not owned) in the byte order its header set.
  PhoSpeaker(Database& database, std::FILE* output, const SpeakSettings& settings);
  ~PhoSpeaker();
  PhoSpeaker(const PhoSpeaker&) = delete;
  PhoSpeaker& operator=(const PhoSpeaker&) = delete;

  /// Adds pho lines; every complete utterance among them (ended by a flush
  /// line) is synthesized at once and the output flushed.
  void speak(std::string_view pho_lines);
  /// The end of the pho text: the last pass of the engine.
  void finish();
  int32_t samples_written() const { return engine_->samples_written; }

 private:
  // The lines handed to the phone source, one at a time.
  class Feed : public LineReader {
   public:
    char* read_line(char* buffer, int size) override;
    void close() override {}
    LineReader* reset() override { return this; }
    std::deque<std::string> lines;
  };
  Database& database_;
  std::FILE* output_;
  EnginePtr engine_;
  Feed feed_;
  std::unique_ptr<PhoneSource> source_;
  int flush_lines_ = 0;   // flush lines in the feed not yet synthesized
  bool finished_ = false;
  void pass();
};

}  // namespace sontra
