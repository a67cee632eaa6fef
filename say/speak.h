// The steps every sontra-say run shares: opening and checking the voice,
// writing samples to an audio file, and speaking a whole text into one file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <sontra/sontra.hpp>

#include "audio/audio.h"
#include "say/labels.h"
#include "say/output_file.h"

namespace sontra {

/// Closes a stream the program opened for reading.
struct CloseFile {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using ReadFile = std::unique_ptr<std::FILE, CloseFile>;

/// Opens the voice for sharing between threads and checks that it fits the
/// English front end; a FatalError (code 1) says what is wrong.
std::shared_ptr<const Voice> open_shared_voice(const std::string& path);

/// Writes samples to a stream in a container's byte order, stopping at the
/// most samples a header can count and failing on a stream that takes fewer
/// bytes (FatalError, as the synthesizer's own output does).
class AudioWriter {
 public:
  /// A sample_limit below the headers' own is for tests.
  AudioWriter(std::FILE* stream, bool little_endian, int32_t sample_limit = kMaxOutputSamples);
  void write(std::span<const int16_t> samples);
  int64_t written() const { return sink_.written() - start_; }
  /// Samples it may still write: a block of more ends the run.
  int64_t room() const { return sink_.room(); }

 private:
  int64_t start_;  // what the sink is told the stream held: the headers' limit less sample_limit
  FileSink sink_;
};

/// Flushes the stream and ends the run with the write-error report when it
/// has failed (a full disk, a closed pipe).
void flush_output(std::FILE* stream);

/// Writes the label file of the track; the file is the one opened for it at
/// the start.
void write_labels(LabelTrack& track, OutputFile& file, const std::string& path);

/// The warnings of the synthesis, as the program prints them.
void print_warning(std::string_view text);

/// What one thread needs to speak texts on its own, with a voice it shares.
struct SpeakingSet {
  SpeakingSet(std::shared_ptr<const Voice> voice, const SpeechSettings& settings);
  std::shared_ptr<const Voice> voice;
  SpeechSettings settings;
  TextAnalyser analyser;
};

/// Speaks the sentences of a text (cut as the program's arguments are) into a
/// new audio file, its type by its extension, and its labels when label_path
/// is not empty; returns the number of samples. The bytes are those of
/// `sontra-say -o audio_path TEXT`. Neither file is left half-written. No
/// output holds more than sample_limit samples: a text that would give more
/// fails with the report of ERR_OUTPUT_TOO_LONG, as the single run does.
int64_t speak_to_file(SpeakingSet& set, const std::vector<SourceSentence>& sentences,
                      const std::string& audio_path, const std::string& label_path,
                      int32_t sample_limit = kMaxOutputSamples);

}  // namespace sontra
