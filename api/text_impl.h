// What the text interface keeps behind its classes: the reading of running
// text into sentences that remember where each of their bytes came from, the
// analysis of a sentence into the public records, and the matching of what
// the engine produced against what was meant (phone and word timings).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sontra/sontra.hpp>

#include "frontend/english.h"
#include "frontend/text.h"

namespace sontra::api {

using SourcedSentence = SourceSentence;

/// Running text in pieces, cleaned and cut into sentences as sontra-say does;
/// offsets count the bytes of every piece given.
class SourceReader {
 public:
  /// Adds a piece; the characters left out are added to skipped.
  std::vector<SourcedSentence> add(std::string_view piece, std::vector<std::string>& skipped);
  /// What is pending is a sentence (a blank line).
  std::vector<SourcedSentence> end_paragraph();
  /// Drops what is pending; offsets go on counting.
  void drop();
  size_t consumed() const { return consumed_; }

 private:
  std::vector<SourcedSentence> place(const std::vector<std::string>& sentences);
  size_t origin_at(size_t i) const { return i < origin_.size() ? origin_[i] : consumed_; }
  SentenceSplitter splitter_;
  std::string stream_;          // cleaned text not yet placed in a sentence
  std::vector<size_t> origin_;  // per byte of stream_: its source offset
  size_t consumed_ = 0;
};

/// Appends the phone as a pho line: its name, duration and pitch points, each
/// number as printf's "%.9g" writes it (nine significant digits bring a float
/// back to itself).
void append_pho_line(std::string& out, const PhoneRecord& phone);

/// The ";; T = " and ";; F = " command lines for the ratios that are not 1.
std::string ratio_commands(float time_ratio, float frequency_ratio);

/// The warning text for characters left out ("" for none).
std::string skipped_warning(const std::vector<std::string>& skipped);

/// How a voice names the front end's phones.
struct VoiceNames {
  std::shared_ptr<const Voice> voice;  // null: the front end's own names
  std::string silence = "pau";
  const VoiceProfile* profile = nullptr;  // the voice's, if it has one (owned by the voice)
};

/// Throws Error kVoiceMismatch when the voice lacks phones of the front end.
void check_fits(const Voice& voice);

/// The names of a voice for the front end: checks that it fits (Error
/// kVoiceMismatch), that its profile, if any, is good (Error
/// kVoiceProfileError) and is for this front end (kVoiceMismatch).
VoiceNames names_of(std::shared_ptr<const Voice> voice);

/// One sentence through the front end: phones in the voice's names, words
/// with their source offsets.
Sentence analyse_sentence(EnglishFrontEnd& front_end, const VoiceNames& names,
                          const SourcedSentence& sentence);
/// The same with the words' offsets counting bytes of the text.
Sentence analyse_text(EnglishFrontEnd& front_end, const VoiceNames& names, const std::string& text);

/// The front end's prosody settings: the values given, the others the
/// profile's (or, without one, the models' own).
ProsodySettings prosody_of(const Prosody& prosody, const VoiceProfile* profile);

/// Throws Error -4 for a rate, pitch or volume that cannot be spoken.
void check_speech_settings(const SpeechSettings& settings);

/// Matches the phones the engine produced (by name, in order) against the
/// sentences meant, which gives them their words: the silences the engine
/// adds around every utterance, and anything that does not match, stay
/// without a word. Word indices count from the first word added.
class TimingMatcher {
 public:
  /// The next sentence's phones (as fed to the engine) and words.
  void add_sentence(const Sentence& sentence);
  /// A phone produced whose end is final.
  void add_produced(PhoneTiming phone);
  /// Everything is in: every timing is final.
  void finish();
  /// The final timings, taken out.
  SpeechTimings take();

 private:
  void settle();
  void close_sentence();
  struct Expected {
    std::vector<std::string> phones;
    std::vector<int> words;  // per phone: global word index or -1
    size_t word_end = 0;     // global index after its last word
  };
  std::vector<PhoneTiming> pending_;  // produced, not yet matched
  std::vector<Expected> expected_;
  std::vector<PhoneTiming> final_phones_;
  std::vector<WordTiming> words_;     // words_[0] has index word_base_
  size_t word_base_ = 0;
  size_t words_final_ = 0;            // global index below which words are final
};

}  // namespace sontra::api
