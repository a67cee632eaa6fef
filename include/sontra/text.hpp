// Sontra's text to speech: English text to phones, and text straight to
// samples with the timings of its phones and words, in one call or as a
// streaming session.
//
//   auto voice = sontra::Voice::open("kal.db");
//   sontra::Speech speech = sontra::speak(voice, "It costs $5.");
//   for (const sontra::WordTiming& w : speech.words) { ... }  // "five" "dollars", both at "$5"
//
//   sontra::SpeechSession session(voice);
//   session.set_sample_callback(play);           // samples as they are made
//   session.add_text(line); session.end_paragraph();  // spoken before add returns
//   session.stop();                              // from any thread
//
// The text goes through the English front end: characters it cannot say are
// left out (with a warning), the text is cut into sentences, each sentence is
// analysed (normalisation of numbers and symbols, the pronouncing lexicon,
// phrasing, durations, pitch) into phone records in the voice's names, and the
// records are synthesized as pho text with a flush line after every sentence.
// The samples are those `sontra-say` writes for the same text and settings.
//
// Errors are thrown as sontra::Error, warnings go to the warning handler; the
// library never prints, exits or aborts. A voice must have every phone of the
// front end next to its silence phone: otherwise Error kVoiceMismatch names
// the phones it lacks.
//
// Threads: a Voice may be shared by any number of threads. A TextAnalyser or a
// SpeechSession is used by one thread at a time (give each thread its own);
// only SpeechSession::stop() may be called from any thread, even from a signal
// handler, while another thread speaks. The front end's libraries keep
// process-wide tables, which the first analyser or session made sets up once,
// under a lock; after that, analysers and sessions on different threads
// analyse text at the same time without waiting on each other.
#pragma once

#include <sontra/sontra.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sontra {

namespace api {
class SentenceStore;
}

/// The code of the Error thrown for a voice that lacks phones of the front end.
inline constexpr int kVoiceMismatch = -90;

/// The prosody models of the front end, all in one place. A field left
/// empty takes the voice's own value, from its profile (<sontra/profile.hpp>;
/// a voice without one, or no voice, takes the models' own: duration stretch
/// 1, F0 mean 105 Hz, spread 14 Hz).
struct Prosody {
  std::optional<float> duration_stretch;  // multiplies the duration model's lengths
  std::optional<float> f0_mean;           // Hz: the middle of the pitch model
  std::optional<float> f0_stddev;         // Hz: its spread
  bool operator==(const Prosody&) const = default;
};

/// The rates and pitch ratios a voice can still speak: slower or lower, the
/// engine cannot join the stretched periods; faster or higher, phones are too
/// short to hear. The volume goes up to kMaxVolume.
inline constexpr float kMinRate = 0.2f, kMaxRate = 5.0f;
inline constexpr float kMinPitch = 0.25f, kMaxPitch = 4.0f;
inline constexpr float kMaxVolume = 100.0f;

/// Text to speech settings: sontra-say's options and the front end's models.
/// rate must be from kMinRate to kMaxRate, pitch from kMinPitch to kMaxPitch,
/// volume above 0 and at most kMaxVolume (Error -4 otherwise).
struct SpeechSettings {
  float rate = 1.0f;    // speaking rate: 2 is twice as fast (pho time ratio 1 / rate)
  float pitch = 1.0f;   // multiplies every pitch (pho frequency ratio)
  float volume = 1.0f;  // multiplies every sample
  Prosody prosody;
};

/// One spoken word of a sentence and where it came from.
struct Word {
  std::string text;          // as spoken: "three" (one of the words of "3/4")
  std::string source;        // the text it was read from, as the front end saw it: "3/4"
  size_t source_start = 0;   // bytes [source_start, source_end) of the text given;
  size_t source_end = 0;     //   every word read from "3/4" has the offsets of "3/4"
  size_t first_phone = 0;    // its phones: [first_phone, first_phone + phone_count)
  size_t phone_count = 0;    //   of the sentence's records
};

/// One analysed sentence: the phone records to synthesize (from the opening
/// pause to the closing one, in the voice's names, whole milliseconds, pitch
/// points at whole percents and Hz) and the words they say.
struct Sentence {
  std::vector<PhoneRecord> phones;
  std::vector<Word> words;
};

/// A sentence cut from running text, ready for the front end: its text as
/// cleaned (only characters the front end can say) and, per byte, the offset
/// of the source byte it came from (source.size() == text.size() + 1; the
/// last entry is where the sentence's source ends).
struct SourceSentence {
  std::string text;
  std::vector<size_t> source;
};

/// Running text to sentences, in pieces, as the session and sontra-say cut
/// it: characters the front end cannot say are left out (typographic quotes,
/// dashes and accented letters become their plain forms), and a sentence ends
/// at ".", "!" or "?" before a capital, a digit or a quote (not after a usual
/// abbreviation), at end_paragraph(), or when it grows too long. Offsets
/// count the bytes of all pieces given. Use it on one thread at a time.
class SONTRA_API TextReader {
 public:
  TextReader();
  ~TextReader();
  TextReader(TextReader&&) noexcept;
  TextReader& operator=(TextReader&&) noexcept;
  /// Adds a piece (a piece's end parts words, as a line end does); returns
  /// the sentences it completed. Each kind of character left out is added
  /// once to skipped, if given, as written (or \xNN for a byte that is no
  /// character).
  std::vector<SourceSentence> add(std::string_view text, std::vector<std::string>* skipped = nullptr);
  /// What is pending is a sentence (a blank line, a line of input, the end).
  std::vector<SourceSentence> end_paragraph();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// A word as produced: samples [start, end) of the output (its phones).
struct WordTiming {
  std::string text;
  std::string source;
  size_t source_start = 0;
  size_t source_end = 0;
  int64_t start = 0;
  int64_t end = 0;
};

/// Phones and words as produced. A phone's word is an index into words (for
/// a session: counted from the session's first word), -1 for a pause or a
/// phone of pho text or records.
struct SpeechTimings {
  std::vector<PhoneTiming> phones;  // tiling the output, in order
  std::vector<WordTiming> words;    // in the order they were spoken
};

/// What speak() returns.
struct Speech {
  std::vector<int16_t> samples;
  std::vector<PhoneTiming> phones;
  std::vector<WordTiming> words;
};

/// The phone names the English front end produces; "pau" (silence) first.
SONTRA_API const std::vector<std::string>& english_phone_names();

/// The front end's phones the voice lacks next to its silence phone; empty
/// when the voice fits.
SONTRA_API std::vector<std::string> english_phones_missing(const Voice& voice);

/// The pho text of a sentence: one line per phone record, then the flush line
/// "#". A sentence without phones gives "".
SONTRA_API std::string pho_text(const Sentence& sentence);

/// The comment line that opens sontra-say's pho text, then the ";; T = " and
/// ";; F = " command lines of a time ratio and a frequency ratio that are not
/// 1, written so that they read back to the same floats.
SONTRA_API std::string pho_opening(float time_ratio, float frequency_ratio);

/// Sentences a TextAnalyser analysed, kept by their text (and the voice and
/// prosody they were analysed for), so that a sentence met again is not
/// analysed again: the records are the same, its words' offsets those of
/// where it stands this time. Once max_sentences are kept, or their records
/// take about max_bytes, the least recently used make room. Analysers on
/// any number of threads may share one (it has a lock of its own); it tells
/// up to 16 voice and prosody pairs apart and empties when more come.
class SONTRA_API SentenceCache {
 public:
  static constexpr size_t kDefaultSentences = 1024;
  static constexpr size_t kDefaultBytes = size_t{2} << 20;
  explicit SentenceCache(size_t max_sentences = kDefaultSentences, size_t max_bytes = kDefaultBytes);
  ~SentenceCache();
  SentenceCache(const SentenceCache&) = delete;
  SentenceCache& operator=(const SentenceCache&) = delete;

  size_t size() const;    // sentences kept
  size_t bytes() const;   // about what they take
  uint64_t hits() const;  // analyses it spared
  void clear();

 private:
  friend class TextAnalyser;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// English text to phones.
class SONTRA_API TextAnalyser {
 public:
  /// With a voice, phones take its names (its silence phone for "pau", its
  /// cluster names where it has them) and the voice must fit (Error
  /// kVoiceMismatch); without one (null), the front end's own names.
  explicit TextAnalyser(std::shared_ptr<const Voice> voice = nullptr, const Prosody& prosody = {});
  ~TextAnalyser();
  TextAnalyser(TextAnalyser&&) noexcept;
  TextAnalyser& operator=(TextAnalyser&&) noexcept;

  /// Warnings (characters left out) of later calls go to the handler.
  void set_warning_handler(WarningHandler handler);
  /// Later calls give this voice's names (null: the front end's own); the
  /// front end is kept, so switching is cheap. Error kVoiceMismatch for a
  /// voice that does not fit (the analyser then keeps its voice).
  void set_voice(std::shared_ptr<const Voice> voice);
  /// Where sentences analysed are kept and looked for first: each analyser
  /// starts with a SentenceCache of its own (default bounds); analysers of
  /// one voice on several threads may share one; null keeps none.
  void set_sentence_cache(std::shared_ptr<SentenceCache> cache);

  /// The whole text, cut into sentences and analysed. Sentences that say
  /// nothing (punctuation alone) are left out. Word offsets count bytes of
  /// this text.
  std::vector<Sentence> analyse(std::string_view text);
  /// One sentence a TextReader cut; it says nothing (no phones) when it is
  /// punctuation alone. Word offsets are the reader's.
  Sentence analyse(const SourceSentence& sentence);
  /// The same sentence's pho text, as pho_text(analyse(sentence)) gives it.
  /// A sentence the cache holds is not copied: its pho text is kept with it.
  std::string analyse_pho(const SourceSentence& sentence);

 private:
  api::SentenceStore* store();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// A streaming session: input a piece at a time, samples handed on as soon as
/// each utterance is complete. The samples of a session are those of one
/// run over all its input: pieces of text speak exactly as the whole text at
/// once (with end_paragraph() where a blank line is), and pho lines as the
/// sontra program reads one pho file of them all.
///
/// Every input call returns once the utterances it completed are spoken (all
/// their samples handed to the callback), or earlier when stop() cuts them
/// short: then it returns false. Latency: the first samples of an utterance
/// reach the callback when the front end has analysed its sentence and the
/// engine has made one block (4096 samples) or the whole utterance if shorter
/// (figures in bench/README.md).
class SONTRA_API SpeechSession {
 public:
  /// Error for a null voice, a voice that does not fit the front end, or
  /// settings out of range.
  explicit SpeechSession(std::shared_ptr<const Voice> voice, const SpeechSettings& settings = {});
  ~SpeechSession();
  SpeechSession(const SpeechSession&) = delete;
  SpeechSession& operator=(const SpeechSession&) = delete;

  /// The rate the samples are meant to be played at: the voice's.
  int sample_rate() const;
  const SpeechSettings& settings() const;
  /// Samples go to the callback, in blocks, as they are made; an empty one
  /// drops them (the timings are still kept).
  void set_sample_callback(SampleCallback callback);
  /// A callback that may keep the blocks it is given without copying them:
  /// the same blocks as set_sample_callback's, each with a keeper. When the
  /// keeper is not null, the block's samples stay where they are, unchanged,
  /// for as long as a copy of it lives (on any thread); when it is null the
  /// block lasts only for the call. With synthesis threads (see
  /// set_synthesis_threads) the blocks come with keepers. Replaces the sample
  /// callback, as set_sample_callback replaces this one.
  void set_kept_sample_callback(KeptSampleCallback callback);
  void set_warning_handler(WarningHandler handler);
  /// Settings for the input that follows: rate and pitch apply from the next
  /// utterance on, the volume and prosody to what is analysed and spoken from
  /// now on. Error -4 for values out of range.
  void set_settings(const SpeechSettings& settings);

  /// Running text, in any pieces (a piece's end parts words, as a line end
  /// does). Every sentence completed is spoken at once; the rest waits for
  /// more text, end_paragraph() or finish(). Word offsets count the bytes of
  /// all text given to the session.
  bool add_text(std::string_view text);
  /// The text so far is complete (a blank line, or a line of standard input):
  /// what is pending is spoken as a sentence.
  bool end_paragraph();
  /// Sentences analysed by a TextAnalyser, each one utterance (their words'
  /// timings are kept, with the offsets the analyser gave them).
  bool add_sentence(const Sentence& sentence);
  /// Pho lines; every utterance they complete (ended by a flush line "#") is
  /// spoken at once. The pho text of a session is read as one file: its
  /// commands last for the rest of the session.
  bool add_pho(std::string_view pho_lines);
  /// Phone records as one utterance.
  bool add_phones(std::span<const PhoneRecord> phones);
  /// A pause of that many milliseconds, as an utterance of its own (the
  /// voice's silence phone); what text is pending is spoken first.
  bool add_break(float milliseconds);
  /// The end of the input: what is pending is spoken, and the engine's last
  /// pass made. The session may be used again afterwards, as a new run.
  bool finish();

  /// Synthesis on threads: up to `threads` utterances are made at once, on
  /// threads of the session's own (1, the default: each on the calling
  /// thread, as it completes). The samples, timings and warnings are the very
  /// same, handed on in the same blocks and order, but later: an input call
  /// returns once the utterances it completed are under way, and hands on
  /// those made by then that are next in order (it waits only while many are
  /// pending); finish() hands on the rest. An error in an utterance's phones
  /// (an unknown diphone, a pitch the marks cannot follow) is still thrown by
  /// the call that completed it, after every utterance before it; one met
  /// only while making the samples (a voice file damaged or changed) comes
  /// from the call that hands that utterance on. The number applies from the
  /// next run when the session has had input since it was made or since
  /// finish() (or a stop), and at once otherwise. Error -4 for a number
  /// below 1 or above 256.
  void set_synthesis_threads(int threads);
  int synthesis_threads() const;
  /// Hands on every utterance completed so far: with synthesis threads, waits
  /// until they are made and hands them on with their timings (with one
  /// thread they are already). The run goes on: the samples stay those of
  /// one run over all the input. False when stop() cut it short.
  bool flush();

  /// Where the sentences of the text given (add_text, end_paragraph) are
  /// looked for first and kept, as TextAnalyser::set_sentence_cache: each
  /// session starts with a SentenceCache of its own (default bounds), kept
  /// for its lifetime, so that a sentence said again is not analysed again;
  /// sessions on several threads may share one; null keeps none. The
  /// samples are the same whichever it is.
  void set_sentence_cache(std::shared_ptr<SentenceCache> cache);

  /// Stops the speech: a synthesis running on another thread hands on no
  /// further block and its input call returns false within one block; the
  /// input not yet spoken (pending text, pho lines not yet flushed) is
  /// dropped. The session is then ready for new input. It only sets an
  /// atomic counter, so it may be called from any thread and from a signal
  /// handler. A call made while nothing runs has no effect on later input.
  void stop() noexcept;

  /// Whether the session finds the timings of what it speaks, for
  /// take_timings (true, the default). A caller that never takes them may
  /// turn them off, which spares finding them and keeps none: what is spoken
  /// while they are off has no timings (take_timings gives those found
  /// before). The samples are the same either way.
  void set_keep_timings(bool keep);

  /// Samples handed on so far (since the session began).
  int64_t samples_produced() const;
  /// The phones and words whose timings are final, taken out of the
  /// session (which keeps no copy, so that memory stays flat on long input).
  /// Positions count samples since the session began. After finish() or a
  /// stop every timing so far is final.
  SpeechTimings take_timings();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<uint64_t> stops_{0};
};

/// How speak() goes about it; the samples are the same whatever the options.
struct SpeakOptions {
  /// As SpeechSession::set_synthesis_threads: 1 to 256 (Error -4 otherwise).
  int synthesis_threads = 1;
  /// Sentences looked for first and kept, so that calls that say the same
  /// sentences again share their analyses; null: a cache for the call alone.
  std::shared_ptr<SentenceCache> sentence_cache;
};

/// Text straight to samples with timings: what a session gives for
/// add_text(text) then finish(). Warnings go to the handler, if any. A
/// sentence said twice in the text is analysed once.
SONTRA_API Speech speak(std::shared_ptr<const Voice> voice, std::string_view text,
                        const SpeechSettings& settings = {}, const WarningHandler& warnings = {});
SONTRA_API Speech speak(std::shared_ptr<const Voice> voice, std::string_view text, const SpeechSettings& settings,
                        const WarningHandler& warnings, const SpeakOptions& options);

}  // namespace sontra
