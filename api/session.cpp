// The speech session: one engine and one phone source for the whole input,
// fed pho lines as the pieces arrive, so that what it makes is what one run
// of the engine over all the input makes; and speak(), a session over one text.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>

#include "api/parallel_synthesis.h"
#include "api/text_impl.h"
#include "api/voice_impl.h"
#include "audio/audio.h"
#include "engine/engine.h"
#include "phone/line_reader.h"
#include "phone/pho_reader.h"

namespace sontra {

namespace {

// Samples are handed on in blocks of about this many, and at the end of every
// utterance.
constexpr size_t kDeliveryBlock = 4096;

void check_synthesis_threads(int threads) {
  if (threads < 1 || threads > 256) {
    throw Error(ERR_ARGUMENTS, "Synthesis threads must number 1 to 256, not " + std::to_string(threads) + "\n");
  }
}

// Thrown through the engine when the session is stopped.
struct Stopped {};

// The pho lines waiting for the phone source, handed out one at a time.
class Feed final : public LineReader {
 public:
  char* read_line(char* buffer, int size) override {
    if (lines.empty() || size <= 1) return nullptr;
    std::string& line = lines.front();
    // A line longer than the buffer leaves in pieces, as from a file.
    const size_t n = std::min(line.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, line.data(), n);
    buffer[n] = '\0';
    if (n == line.size()) {
      lines.pop_front();
    } else {
      line.erase(0, n);
    }
    return buffer;
  }
  void close() override {}
  LineReader* reset() override { return this; }
  std::deque<std::string> lines;
};

}  // namespace

struct SpeechSession::Impl {
  // Samples to the callback, phone starts to the list.
  class Sink final : public api::LendingSink {
   public:
    explicit Sink(Impl& session) : session_(session) { pending_.reserve(kDeliveryBlock + 4096); }
    int write_samples(int16_t* samples, int count) override {
      if (count <= 0) return 0;
      session_.check_stop();
      fold_lent();
      pending_.insert(pending_.end(), samples, samples + count);
      taken(count);
      if (pending_.size() >= kDeliveryBlock) deliver();
      return count;
    }
    // The same blocks, handed on from where they lie (a whole utterance's,
    // one after the other, delivered by its end at the latest).
    void write_lent(const int16_t* samples, int count, const std::shared_ptr<const void>& keeper) override {
      if (count <= 0) return;
      session_.check_stop();
      if (lent_count_ > 0 && (lent_ + lent_count_ != samples || lent_keeper_ != keeper)) fold_lent();
      if (!pending_.empty()) {
        pending_.insert(pending_.end(), samples, samples + count);  // not contiguous: copied
      } else {
        if (lent_count_ == 0) {
          lent_ = samples;
          lent_keeper_ = keeper;
        }
        lent_count_ += static_cast<size_t>(count);
      }
      taken(count);
      if (pending_.size() + lent_count_ >= kDeliveryBlock) deliver();
    }
    void phone_started(std::string_view name, int64_t start) override {
      if (!phones.empty()) phones.back().end = base + start;
      if (!session_.keep_timings) {
        session_.pass_on_phones(true);  // those found before are final
        return;
      }
      phones.push_back(PhoneTiming{std::string(name), base + start, produced, -1});
    }
    void deliver() {
      if (pending_.empty() && lent_count_ == 0) return;
      session_.check_stop();
      if (lent_count_ > 0) {  // then nothing is pending: see fold_lent
        session_.hand_on(std::span<const int16_t>(lent_, lent_count_), lent_keeper_);
        lent_count_ = 0;
        lent_keeper_.reset();
        return;
      }
      session_.hand_on(std::span<const int16_t>(pending_.data(), pending_.size()), nullptr);
      pending_.clear();
    }
    // Forgets the samples not handed on (after a stop): the timings end where
    // the samples handed on end.
    void drop() {
      produced -= static_cast<int64_t>(pending_.size() + lent_count_);
      pending_.clear();
      lent_count_ = 0;
      lent_keeper_.reset();
      for (PhoneTiming& p : phones) {
        p.start = std::min(p.start, produced);
        p.end = std::min(p.end, produced);
      }
    }
    int64_t produced = 0;  // since the session began
    int64_t base = 0;      // produced when the engine was made
    std::vector<PhoneTiming> phones;  // the last one's end is not final

   private:
    // Lent samples become pending ones before any other samples join them,
    // so that the samples leave in the order they came: while samples are
    // lent, nothing is pending.
    void fold_lent() {
      if (lent_count_ == 0) return;
      pending_.insert(pending_.end(), lent_, lent_ + lent_count_);
      lent_count_ = 0;
      lent_keeper_.reset();
    }
    void taken(int count) {
      produced += count;
      if (!phones.empty()) phones.back().end = produced;
    }
    Impl& session_;
    std::vector<int16_t> pending_;
    const int16_t* lent_ = nullptr;  // lent samples not yet delivered
    size_t lent_count_ = 0;
    std::shared_ptr<const void> lent_keeper_;  // keeps them where they lie
  };

  Impl(SpeechSession& owner, std::shared_ptr<const Voice> v, const SpeechSettings& s)
      : stops(owner.stops_), voice(std::move(v)), settings(s), sink(*this) {}

  std::atomic<uint64_t>& stops;
  uint64_t stops_seen = 0;  // the count when the running call began
  std::shared_ptr<const Voice> voice;
  SpeechSettings settings;
  SampleCallback callback;
  KeptSampleCallback kept_callback;  // when set, in place of callback
  WarningHandler warnings;

  api::VoiceNames names;
  // The text's analyser, made when text first comes (and again when the
  // prosody changes), looking in the session's cache first.
  std::shared_ptr<SentenceCache> cache = std::make_shared<SentenceCache>();
  std::unique_ptr<TextAnalyser> analyser;
  api::SourceReader reader;
  api::TimingMatcher timings;
  bool keep_timings = true;

  Sink sink;
  Feed feed;
  EnginePtr engine;
  std::unique_ptr<PhoneSource> source;
  int synthesis_threads = 1;                  // asked for; above 1, a pool and a parallel run
  std::unique_ptr<api::SynthesisPool> pool;   // kept from run to run
  std::unique_ptr<api::ParallelRun> parallel;  // this run's, with threads
  std::string partial_line;  // pho text after the last line end
  int flush_lines = 0;       // flush lines in the feed not yet synthesized
  bool used = false;         // the run has had input (its last pass is due)

  void hand_on(std::span<const int16_t> block, const std::shared_ptr<const void>& keeper) {
    if (kept_callback) {
      kept_callback(block, keeper);
    } else if (callback) {
      callback(block);
    }
  }

  void check_stop() const {
    if (stops.load(std::memory_order_relaxed) != stops_seen) throw Stopped{};
  }

  TextAnalyser& text_analyser() {
    if (!analyser) {
      analyser = std::make_unique<TextAnalyser>(voice, settings.prosody);
      analyser->set_sentence_cache(cache);
    }
    return *analyser;
  }

  void start_run() {
    Database& db = *voice->impl_->database;
    sink.base = sink.produced;
    engine = init_Engine(db, nullptr);
    set_output(*engine, &sink);
    set_volume(*engine, settings.volume);
    const float default_pitch = static_cast<float>(db.freq) / static_cast<float>(db.period_length);
    source = new_pho_source(feed, db.silence_phone, default_pitch, nullptr, 1.0f, 1.0f);
    set_phone_source(*engine, source.get());
    feed.lines.clear();
    const std::string commands = api::ratio_commands(1.0f / settings.rate, settings.pitch);
    if (!commands.empty()) add_lines(commands);
    flush_lines = 0;
    partial_line.clear();
    used = false;
    start_parallel();
  }

  // Before the run has had input: the utterances from now on are made on
  // synthesis_threads threads (none when the system gives none).
  void start_parallel() {
    parallel.reset();
    if (synthesis_threads <= 1) return;
    Database& db = *voice->impl_->database;
    if (!pool || pool->threads() != synthesis_threads) {
      pool.reset();
      pool = std::make_unique<api::SynthesisPool>(db, synthesis_threads);
    }
    if (pool->threads() == 0) return;
    parallel = std::make_unique<api::ParallelRun>(db, *engine, sink, *source, *pool, settings.volume, [this] {
      sink.deliver();
      pass_on_phones(false);
    });
  }

  void end_run() {
    parallel.reset();
    if (!engine) return;
    set_phone_source(*engine, nullptr);
    source->close();
    source.reset();
    close_Engine(engine);
    engine.reset();
  }

  // The phones produced whose ends are final (all but the last) to the matcher.
  void pass_on_phones(bool all) {
    if (sink.phones.empty()) return;
    const size_t keep = all ? 0 : 1;
    for (size_t i = 0; i + keep < sink.phones.size(); ++i) timings.add_produced(std::move(sink.phones[i]));
    sink.phones.erase(sink.phones.begin(), sink.phones.end() - static_cast<std::ptrdiff_t>(keep));
  }

  // One utterance, to the next flush line (or the end of the feed).
  void pass() {
    if (parallel) {
      parallel->pass();
      return;
    }
    one_engine_pass();
  }

  void one_engine_pass() {
    reset_Engine(*engine);
    step_Engine(*engine);
    sink.deliver();
    pass_on_phones(false);
  }

  void add_lines(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) {
        partial_line.append(text.substr(start));
        return;
      }
      std::string line = std::move(partial_line);
      partial_line.clear();
      line.append(text.substr(start, end + 1 - start));
      if (line.front() == '#') ++flush_lines;
      feed.lines.push_back(std::move(line));
      start = end + 1;
    }
  }

  // Synthesizes every utterance the feed holds complete.
  void speak_complete() {
    used = true;
    // Each pass reads up to and including one flush line; the source never
    // reaches the end of the feed before finish().
    if (parallel) {
      const int count = flush_lines;
      flush_lines = 0;
      parallel->passes(count);
      return;
    }
    for (; flush_lines > 0; --flush_lines) pass();
  }

  void speak_sentence(const Sentence& sentence) {
    if (sentence.phones.empty()) return;
    if (keep_timings) timings.add_sentence(sentence);
    add_lines(pho_text(sentence));
    speak_complete();
  }

  void speak_sourced(const std::vector<api::SourcedSentence>& sentences) {
    for (const api::SourcedSentence& s : sentences) {
      check_stop();
      speak_sentence(text_analyser().analyse(s));
    }
  }

  void warn_skipped(const std::vector<std::string>& skipped) {
    if (!skipped.empty() && warnings) warnings(api::skipped_warning(skipped));
  }

  void finish_run() {
    if (!partial_line.empty()) {
      feed.lines.push_back(std::move(partial_line));
      partial_line.clear();
    }
    speak_complete();
    if (parallel) parallel->drain();
    one_engine_pass();  // the last pass, to the end of the feed
    pass_on_phones(true);
    timings.finish();
    end_run();
    start_run();
  }

  // After a stop or an error: what was made stays, the rest is dropped, and a
  // new run of the engine waits for input.
  void reset_after_stop() {
    sink.drop();
    pass_on_phones(true);
    timings.finish();
    reader.drop();
    end_run();
    start_run();
  }

  // Runs one input call: false when stopped.
  template <class F>
  bool run(F&& f) {
    stops_seen = stops.load();
    api::WarningScope scope(&warnings);
    try {
      api::translating_errors(f);
    } catch (const Stopped&) {
      reset_after_stop();
      return false;
    } catch (...) {
      try {
        reset_after_stop();
      } catch (...) {
      }
      throw;
    }
    return true;
  }
};

SpeechSession::SpeechSession(std::shared_ptr<const Voice> voice, const SpeechSettings& settings) {
  if (!voice) throw Error(ERR_ARGUMENTS, "No voice given to the speech session\n");
  api::check_speech_settings(settings);
  api::VoiceNames names = api::translating_errors([&] { return api::names_of(voice); });
  impl_ = std::make_unique<Impl>(*this, voice, settings);
  impl_->names = std::move(names);
  api::translating_errors([&] { impl_->start_run(); });
}

SpeechSession::~SpeechSession() {
  if (impl_) impl_->end_run();
}

int SpeechSession::sample_rate() const { return impl_->voice->sample_rate(); }
const SpeechSettings& SpeechSession::settings() const { return impl_->settings; }
void SpeechSession::set_sample_callback(SampleCallback callback) {
  impl_->callback = std::move(callback);
  impl_->kept_callback = nullptr;
}
void SpeechSession::set_kept_sample_callback(KeptSampleCallback callback) {
  impl_->kept_callback = std::move(callback);
  impl_->callback = nullptr;
}
void SpeechSession::set_warning_handler(WarningHandler handler) { impl_->warnings = std::move(handler); }

void SpeechSession::set_settings(const SpeechSettings& settings) {
  api::check_speech_settings(settings);
  Impl& s = *impl_;
  const SpeechSettings old = s.settings;
  s.settings = settings;
  if (settings.rate != old.rate || settings.pitch != old.pitch) {
    // Whole command lines, before a pho line not yet complete.
    char line[64];
    std::snprintf(line, sizeof line, ";; T = %.9g\n", static_cast<double>(1.0f / settings.rate));
    s.feed.lines.emplace_back(line);
    std::snprintf(line, sizeof line, ";; F = %.9g\n", static_cast<double>(settings.pitch));
    s.feed.lines.emplace_back(line);
  }
  if (settings.volume != old.volume) {
    if (s.parallel) {
      s.parallel->set_volume(settings.volume);
    } else {
      set_volume(*s.engine, settings.volume);
    }
  }
  if (settings.prosody != old.prosody) s.analyser.reset();
}

bool SpeechSession::add_text(std::string_view text) {
  Impl& s = *impl_;
  return s.run([&] {
    std::vector<std::string> skipped;
    const std::vector<api::SourcedSentence> sentences = s.reader.add(text, skipped);
    s.warn_skipped(skipped);
    s.speak_sourced(sentences);
  });
}

bool SpeechSession::end_paragraph() {
  Impl& s = *impl_;
  return s.run([&] { s.speak_sourced(s.reader.end_paragraph()); });
}

bool SpeechSession::add_sentence(const Sentence& sentence) {
  Impl& s = *impl_;
  return s.run([&] {
    s.speak_sourced(s.reader.end_paragraph());
    s.speak_sentence(sentence);
  });
}

bool SpeechSession::add_pho(std::string_view pho_lines) {
  Impl& s = *impl_;
  return s.run([&] {
    s.add_lines(pho_lines);
    s.speak_complete();
  });
}

bool SpeechSession::add_phones(std::span<const PhoneRecord> phones) {
  Sentence sentence;
  sentence.phones.assign(phones.begin(), phones.end());
  Impl& s = *impl_;
  return s.run([&] {
    s.speak_sourced(s.reader.end_paragraph());
    if (sentence.phones.empty()) return;
    s.add_lines(pho_text(sentence));
    s.speak_complete();
  });
}

bool SpeechSession::add_break(float milliseconds) {
  if (!(milliseconds >= 0.0f) || !std::isfinite(milliseconds)) {
    throw Error(ERR_ARGUMENTS, "A break must last 0 ms or more\n");
  }
  const PhoneRecord pause{impl_->names.silence, milliseconds, {}};
  return add_phones(std::span<const PhoneRecord>(&pause, 1));
}

bool SpeechSession::finish() {
  Impl& s = *impl_;
  return s.run([&] {
    s.speak_sourced(s.reader.end_paragraph());
    s.finish_run();
  });
}

void SpeechSession::set_sentence_cache(std::shared_ptr<SentenceCache> cache) {
  Impl& s = *impl_;
  s.cache = std::move(cache);
  if (s.analyser) s.analyser->set_sentence_cache(s.cache);
}

bool SpeechSession::flush() {
  Impl& s = *impl_;
  return s.run([&] {
    if (s.parallel) s.parallel->drain();
  });
}

void SpeechSession::set_synthesis_threads(int threads) {
  check_synthesis_threads(threads);
  Impl& s = *impl_;
  s.synthesis_threads = threads;
  if (!s.used) api::translating_errors([&] { s.start_parallel(); });
}

int SpeechSession::synthesis_threads() const { return impl_->synthesis_threads; }

void SpeechSession::stop() noexcept { stops_.fetch_add(1); }

void SpeechSession::set_keep_timings(bool keep) { impl_->keep_timings = keep; }

int64_t SpeechSession::samples_produced() const { return impl_->sink.produced; }

SpeechTimings SpeechSession::take_timings() { return impl_->timings.take(); }

Speech speak(std::shared_ptr<const Voice> voice, std::string_view text, const SpeechSettings& settings,
             const WarningHandler& warnings) {
  return speak(std::move(voice), text, settings, warnings, SpeakOptions{});
}

Speech speak(std::shared_ptr<const Voice> voice, std::string_view text, const SpeechSettings& settings,
             const WarningHandler& warnings, const SpeakOptions& options) {
  if (!voice) throw Error(ERR_ARGUMENTS, "No voice given to speak\n");
  api::check_speech_settings(settings);
  check_synthesis_threads(options.synthesis_threads);
  TextAnalyser analyser(voice, settings.prosody);
  analyser.set_warning_handler(warnings);
  if (options.sentence_cache) analyser.set_sentence_cache(options.sentence_cache);
  const std::vector<Sentence> sentences = analyser.analyse(text);
  // The samples the phones' durations give, so that the vector never grows.
  double ms = 0.0;
  for (const Sentence& s : sentences) {
    for (const PhoneRecord& p : s.phones) ms += static_cast<double>(p.duration_ms);
  }
  Speech speech;
  const double expected = ms / 1000.0 * voice->sample_rate() / static_cast<double>(settings.rate);
  speech.samples.reserve(static_cast<size_t>(expected * 1.02) + 4096);
  SpeechSession session(voice, settings);
  session.set_synthesis_threads(options.synthesis_threads);
  session.set_warning_handler(warnings);
  session.set_sample_callback([&speech](std::span<const int16_t> block) {
    speech.samples.insert(speech.samples.end(), block.begin(), block.end());
  });
  for (const Sentence& s : sentences) session.add_sentence(s);
  session.finish();
  SpeechTimings timings = session.take_timings();
  speech.phones = std::move(timings.phones);
  speech.words = std::move(timings.words);
  return speech;
}

}  // namespace sontra
