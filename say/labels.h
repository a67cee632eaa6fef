// Phone and word timings of the audio produced, as Praat TextGrid (long
// format, tiers "words" and "phones"), Audacity label track (.txt) or JSON,
// chosen by the file name's extension.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sontra/sontra.hpp>

namespace sontra {

enum class LabelFormat { kTextGrid, kAudacity, kJson };

/// The format of a label file name; a FatalError (code 2) for another extension.
LabelFormat label_format_of(const std::string& path);

/// One phone as produced: output samples [start, end) and the word it says
/// (an index into LabelTrack::words, -1 for a pause).
struct LabelPhone {
  std::string name;
  int64_t start = 0, end = 0;
  int word = -1;
};

/// A word as spoken, and the text it was read from: bytes [source_start,
/// source_end) of the input ("3/4" for "three").
struct LabelWord {
  std::string text;
  std::string source;
  size_t source_start = 0, source_end = 0;
};

/// An SSML mark and the sample where it stands.
struct LabelMark {
  std::string name;
  int64_t sample = 0;
};

struct LabelTrack {
  int sample_rate = 16000;
  int64_t samples = 0;            // the length of the audio
  std::vector<LabelPhone> phones; // in order; they tile [0, samples)
  std::vector<LabelWord> words;
  std::vector<LabelMark> marks;   // in order; written only when there are any
};

/// Adds a session's timings to the track (word indices count from the
/// session's first word, as the track's do).
void add_timings(LabelTrack& track, SpeechTimings timings);

/// The text of the label file. Phones are stretched or cut so that the tiers
/// tile [0, samples) exactly: gaps become silences named "" in the phone tier
/// (none arise from the synthesizer's own timings). Marks are a point tier
/// "marks" (TextGrid), point labels (Audacity) or a list "marks" (JSON).
std::string format_labels(const LabelTrack& track, LabelFormat format);

}  // namespace sontra
