// Batch runs: a manifest of lines "id<TAB>text", each spoken into DIR/id.wav
// (and its labels when asked) by worker threads that share one voice.
#pragma once

#include <cstdio>
#include <string>

#include <memory>

#include <sontra/sontra.hpp>

#include "audio/audio.h"

namespace sontra {

struct BatchSettings {
  std::string manifest;       // a file, or "-" for standard input
  std::string outdir;
  std::string label_format;   // "" or the extension of the label files (".TextGrid", ".txt", ".json")
  SpeechSettings speech;       // rate, pitch and volume
  int jobs = 1;
  std::string voice_path;     // the voice's file, which no output may be
  /// The most samples one output may hold; smaller than the headers' limit
  /// only in tests.
  int32_t sample_limit = kMaxOutputSamples;
};

/// Runs the batch; returns 0 when every line was spoken, 1 otherwise. Lines
/// that fail are reported on the error sink and the others go on; a summary
/// ends the run, with a progress bar before it when progress is a terminal.
int run_batch(const BatchSettings& settings, std::shared_ptr<const Voice> voice,
              std::FILE* standard_input, std::FILE* progress);

/// Whether an id can name a file of its own in the output folder.
bool usable_batch_id(const std::string& id);

}  // namespace sontra
