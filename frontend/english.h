// The English text front end: text in, phones with durations and pitch
// points out, grouped by the words they say.
//
// Text analysis (normalisation of numbers, dates, money and abbreviations,
// the pronouncing lexicon with its letter-to-sound rules, phrasing, segment
// durations and the F0 target model) is done by the English language and
// lexicon libraries of the flite1-dev package, driven without their waveform
// synthesis: the utterance runs through the text steps only and its Segment
// and Target relations are read back. Their phone names are the kal voice's
// ("pau" is silence).
//
// Thread use: the libraries keep process-wide state (the lexicon, the
// language's tables), which is set up once, under a lock, by the first
// EnglishFrontEnd made. After that each EnglishFrontEnd owns its own language
// set-up and may be used by one thread at a time; several of them may analyse
// text on several threads at once.
//
// Values are whole milliseconds, percent and Hz, so that the pho text that
// prints them (pho_text.h) reads back to exactly the same records.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sontra {

struct SpokenPitch {
  int percent = 0;  // position in percent of the phone
  int hz = 0;
};

struct SpokenPhone {
  std::string name;
  int duration_ms = 0;
  std::vector<SpokenPitch> pitch;
  int word = -1;             // index into SpokenSentence::words; -1 for a pause
  bool onset_pair = false;   // this consonant and the next open the same syllable
};

/// One analysed sentence: its phones, from the opening pause to the closing
/// one, and the words they say (the words as spoken: "$5" gives "five"
/// and "dollars").
struct SpokenSentence {
  std::vector<SpokenPhone> phones;
  std::vector<std::string> words;
  /// The text tokens the words were read from, as the front end cut the
  /// sentence, in order, and per word the index of its token ("3/4" gives
  /// "three" and "quarters", both of token "3/4"); -1 when unknown.
  std::vector<std::string> tokens;
  std::vector<int> word_tokens;
};

/// Prosody settings of the front end's models.
struct ProsodySettings {
  float f0_mean = 105.0f;     // Hz: the voice's middle pitch
  float f0_stddev = 14.0f;    // Hz: its spread
  float duration_stretch = 1.0f;
  bool operator==(const ProsodySettings&) const = default;
};

class EnglishFrontEnd {
 public:
  explicit EnglishFrontEnd(const ProsodySettings& prosody = {});
  ~EnglishFrontEnd();
  EnglishFrontEnd(const EnglishFrontEnd&) = delete;
  EnglishFrontEnd& operator=(const EnglishFrontEnd&) = delete;

  /// Analyses one sentence of plain ASCII text (see clean_text). Text with
  /// no word in it gives no phones at all. Whatever the text holds, it is
  /// first bounded as bound_for_front_end says.
  SpokenSentence analyse(std::string_view sentence);

  /// The phone names the front end can produce (silence first).
  static const std::vector<std::string>& phone_names();

 private:
  struct Language;
  std::unique_ptr<Language> language_;
};

/// Whether a phone name is a vowel in the front end's phone set.
bool is_vowel_phone(std::string_view name);

/// Gives consonants that open a syllable together ("s t" in "stay", "s t r"
/// in "stray") the cluster names of a voice recorded with such clusters:
/// "x_" for the first, "_x_" between, "_x" for the last ("s_ _t", "s_ _t_
/// _r"), where the voice has every diphone the renamed run then needs;
/// elsewhere the plain names stay. has_diphone tells whether the voice has the pair (left, right).
void use_cluster_names(SpokenSentence& sentence,
                       const std::function<bool(std::string_view, std::string_view)>& has_diphone);

}  // namespace sontra
