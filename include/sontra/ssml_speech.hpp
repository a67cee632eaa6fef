// SSML spoken through a streaming session, with its marks placed in the
// output.
//
//   sontra::SsmlSpeaker speaker(voice);
//   speaker.session().set_sample_callback(play);
//   speaker.speak(sontra::parse_ssml(text), [](const sontra::MarkTiming& m) { ... });
//   speaker.finish();
//
// Text pieces are given to the session as running text; a change of
// prosody ends the sentence pending before it (the session's rate and pitch
// change between utterances), breaks are pauses of the voice's silence, s
// and p end sentences. A mark is reported once its place in the output is
// known: the first sample of the first word after it, or, when no word
// follows it in its sentence, the end of the speech before it. Marks come
// in document order, each after the samples before it have been handed to
// the sample callback; with synthesis threads (the session's
// set_synthesis_threads) the samples and marks are the same.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <sontra/ssml.hpp>
#include <sontra/text.hpp>

namespace sontra {

struct MarkTiming {
  std::string name;
  int64_t sample = 0;  // counted from the session's first sample
};

using MarkCallback = std::function<void(const MarkTiming&)>;

class SONTRA_API SsmlSpeaker {
 public:
  /// The session's settings are the base that SSML prosody multiplies.
  explicit SsmlSpeaker(std::shared_ptr<const Voice> voice, const SpeechSettings& settings = {});
  ~SsmlSpeaker();
  SsmlSpeaker(const SsmlSpeaker&) = delete;
  SsmlSpeaker& operator=(const SsmlSpeaker&) = delete;

  /// The session the speech goes through: set its callbacks here. Give it
  /// text only through speak(), so that marks find their words.
  SpeechSession& session();
  /// The base settings for the documents that follow.
  void set_settings(const SpeechSettings& settings);

  /// Speaks the document; what it leaves pending at its end is spoken too
  /// (a document ends a sentence). False when the session was stopped.
  bool speak(const SsmlDocument& document, const MarkCallback& on_mark = {});
  /// Running text outside markup (the session's add_text), counted so that
  /// the marks of later documents still find their words.
  bool add_text(std::string_view text);
  /// The end of the speech (the session's finish()); marks still waiting
  /// are reported. False when stopped.
  bool finish(const MarkCallback& on_mark = {});
  /// Stops the speech from any thread (the session's stop()). A stop also
  /// holds for a speak() that has not yet begun, until clear_stop().
  void stop() noexcept;
  void clear_stop() noexcept;

  /// The phones and words timed so far (the session's timings pass through
  /// the speaker, which reads the words to place marks): take them here,
  /// not from the session.
  SpeechTimings take_timings();

  /// True while a mark given is not yet placed: the samples after it may
  /// then still come before it.
  bool marks_waiting() const;

 private:
  bool speak_pieces(const SsmlDocument& document, const MarkCallback& on_mark);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sontra
