#include <sontra/ssml_speech.hpp>

#include <algorithm>
#include <atomic>
#include <deque>

namespace sontra {

struct SsmlSpeaker::Impl {
  Impl(std::shared_ptr<const Voice> voice, const SpeechSettings& settings)
      : session(std::move(voice), settings), base(settings), current(settings) {}

  SpeechSession session;
  SpeechSettings base;
  SpeechSettings current;  // what the session has now
  size_t text_bytes = 0;   // all text given to the session
  std::atomic<bool> stopped{false};

  struct PendingMark {
    std::string name;
    size_t offset;  // text bytes given before it
  };
  std::deque<PendingMark> marks;
  std::deque<WordTiming> words;  // timed words that may still place a mark
  SpeechTimings taken;           // for take_timings()

  void take_from_session() {
    SpeechTimings timings = session.take_timings();
    for (WordTiming& w : timings.words) {
      if (!marks.empty()) words.push_back(w);
      taken.words.push_back(std::move(w));
    }
    for (PhoneTiming& p : timings.phones) taken.phones.push_back(std::move(p));
  }

  bool running() const { return !stopped.load(); }

  // Words timed so far; marks whose next word is known are reported. With
  // all_spoken, the text given so far is all spoken, so a mark with no
  // word after it stands at the end of the speech.
  void place_marks(bool all_spoken, const MarkCallback& on_mark) {
    take_from_session();
    while (!marks.empty()) {
      const PendingMark& mark = marks.front();
      while (!words.empty() && words.front().source_start < mark.offset) words.pop_front();
      int64_t sample;
      if (!words.empty()) {
        sample = words.front().start;
      } else if (all_spoken) {
        sample = session.samples_produced();
      } else {
        break;
      }
      if (on_mark) on_mark(MarkTiming{mark.name, sample});
      marks.pop_front();
    }
    if (marks.empty()) words.clear();
  }

  // With marks_end_speech false, a mark that no word has followed yet waits
  // for the next one (a prosody change ends a sentence, not the marks' place).
  bool end_sentence(const MarkCallback& on_mark, bool marks_end_speech = true) {
    if (!running()) return false;
    bool ok = session.end_paragraph();
    // With synthesis threads, the utterances before a mark may still be
    // under way: a mark at the end of the speech waits until they are out.
    if (ok && marks_end_speech && !marks.empty()) ok = session.flush();
    place_marks(marks_end_speech, on_mark);
    return ok;
  }

  bool use_prosody(const SsmlProsody& p, const MarkCallback& on_mark) {
    SpeechSettings wanted = base;
    wanted.rate = std::clamp(base.rate * p.rate, 0.01f, 100.0f);
    wanted.pitch = std::clamp(base.pitch * p.pitch, 0.01f, 100.0f);
    wanted.volume = std::min(base.volume * p.volume, 100.0f);
    if (wanted.rate == current.rate && wanted.pitch == current.pitch && wanted.volume == current.volume) return true;
    // The session takes rate and pitch from its next utterance on: end the
    // one pending first. The session refuses a volume of 0: a tiny one,
    // whose samples all round to 0, stands for silence.
    if (!end_sentence(on_mark, false)) return false;
    if (!(wanted.volume > 0.0f)) wanted.volume = 1e-6f;
    session.set_settings(wanted);
    current = wanted;
    return true;
  }
};

SsmlSpeaker::SsmlSpeaker(std::shared_ptr<const Voice> voice, const SpeechSettings& settings)
    : impl_(std::make_unique<Impl>(std::move(voice), settings)) {}
SsmlSpeaker::~SsmlSpeaker() = default;

SpeechSession& SsmlSpeaker::session() { return impl_->session; }

void SsmlSpeaker::set_settings(const SpeechSettings& settings) {
  impl_->session.set_settings(settings);
  impl_->base = settings;
  impl_->current = settings;
}

bool SsmlSpeaker::speak(const SsmlDocument& document, const MarkCallback& on_mark) {
  if (speak_pieces(document, on_mark)) return true;
  // Stopped: the session dropped what was pending, and the marks in it.
  impl_->marks.clear();
  impl_->words.clear();
  return false;
}

bool SsmlSpeaker::add_text(std::string_view text) {
  impl_->text_bytes += text.size();
  return impl_->session.add_text(text);
}

SpeechTimings SsmlSpeaker::take_timings() {
  impl_->take_from_session();
  SpeechTimings out = std::move(impl_->taken);
  impl_->taken = SpeechTimings();
  return out;
}

bool SsmlSpeaker::marks_waiting() const { return !impl_->marks.empty(); }

bool SsmlSpeaker::speak_pieces(const SsmlDocument& document, const MarkCallback& on_mark) {
  Impl& s = *impl_;
  for (const SsmlPiece& piece : document.pieces) {
    if (!s.running()) return false;
    switch (piece.kind) {
      case SsmlPiece::Kind::kText: {
        if (!s.use_prosody(piece.prosody, on_mark)) return false;
        std::string text;
        if (piece.spell) {
          text = ' ';
          text += spell_out(piece.text);
          text += ' ';
        } else {
          text = piece.text;
        }
        const bool ok = s.session.add_text(text);
        s.text_bytes += text.size();
        s.place_marks(false, on_mark);
        if (!ok) return false;
        break;
      }
      case SsmlPiece::Kind::kBreak:
        if (!s.end_sentence(on_mark)) return false;
        if (piece.break_ms > 0 && !s.session.add_break(static_cast<float>(piece.break_ms))) return false;
        break;
      case SsmlPiece::Kind::kMark:
        s.marks.push_back(Impl::PendingMark{piece.text, s.text_bytes});
        break;
      case SsmlPiece::Kind::kSentence:
      case SsmlPiece::Kind::kParagraph:
        if (!s.end_sentence(on_mark)) return false;
        break;
    }
  }
  if (!s.end_sentence(on_mark)) return false;
  // Back to the base settings for whatever comes next.
  return s.use_prosody(SsmlProsody{}, on_mark);
}

bool SsmlSpeaker::finish(const MarkCallback& on_mark) {
  Impl& s = *impl_;
  if (!s.running()) return false;
  const bool ok = s.session.finish();
  s.place_marks(true, on_mark);
  return ok;
}

void SsmlSpeaker::stop() noexcept {
  impl_->stopped = true;
  impl_->session.stop();
}

void SsmlSpeaker::clear_stop() noexcept { impl_->stopped = false; }

}  // namespace sontra
