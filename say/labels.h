// Phone and word timings of the audio produced, as Praat TextGrid (long
// format, tiers "words" and "phones"), Audacity label track (.txt) or JSON,
// chosen by the file name's extension.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

struct LabelTrack {
  int sample_rate = 16000;
  int64_t samples = 0;            // the length of the audio
  std::vector<LabelPhone> phones; // in order; they tile [0, samples)
  std::vector<std::string> words;
};

/// Builds a track from what the synthesizer produced and what the front end
/// meant: each sentence's phones are found, by name and in order, among the
/// phones produced, which gives them their words. The silences the
/// synthesizer adds around every utterance (and anything that does not
/// match) are labelled as produced, without a word.
class LabelBuilder {
 public:
  explicit LabelBuilder(int sample_rate) { track_.sample_rate = sample_rate; }
  /// Phones produced, in order, whose ends are final.
  void add_produced(const std::string& name, int64_t start, int64_t end);
  /// The next sentence's phones (as spoken, in the voice's names) and its words.
  void add_sentence(const std::vector<std::string>& phones, const std::vector<int>& words,
                    const std::vector<std::string>& word_texts);
  /// Everything is in: the track of an output of that many samples.
  LabelTrack& finish(int64_t samples);

 private:
  void settle();
  LabelTrack track_;
  std::vector<LabelPhone> pending_;  // produced, not yet matched
  struct Expected {
    std::vector<std::string> phones;
    std::vector<int> words;  // into track_.words
  };
  std::vector<Expected> expected_;
};

/// The text of the label file. Phones are stretched or cut so that the tiers
/// tile [0, samples) exactly: gaps become silences named "" in the phone tier
/// (none arise from the synthesizer's own timings).
std::string format_labels(const LabelTrack& track, LabelFormat format);

}  // namespace sontra
