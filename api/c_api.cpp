// The C interface: handles around the C++ interface, its exceptions turned
// into codes and the calling thread's last message.
#include <sontra/sontra.h>

#include <new>
#include <string>
#include <vector>

#include <sontra/ssml_speech.hpp>

#include "api/voice_impl.h"

// Plain C functions over the speech engine. Each opaque handle owns a C++ object together with the
// strings and arrays whose pointers go out to C, so such pointers die with the handle or when its
// data is replaced. Work that may throw runs inside guarded, and an output pointer is nulled
// before anything can fail. Samples leave through a callback whose nonzero return unwinds the
// engine as Stopped. A session takes text, SSML or phones, and its timings must be taken as a
// batch before they can be read by index.
struct sontra_voice {
  std::shared_ptr<const sontra::Voice> voice;
  // Filled once at open, so that sontra_voice_info can return pointers that last as long as the
  // handle.
  std::vector<std::string> info;
  std::vector<std::string> phone_names;
  std::string silence;
};

struct sontra_synth {
  explicit sontra_synth(sontra::Synthesizer s) : synth(std::move(s)) {}
  sontra::Synthesizer synth;
  sontra_warning_fn warning = nullptr;
  void* warning_user = nullptr;
};

// Wraps a shared_ptr because sessions and analysers are handed the same cache; the C handle need
// not be its last owner.
struct sontra_sentence_cache {
  std::shared_ptr<sontra::SentenceCache> cache;
};

// The C view of an analysis. The records in phones hold raw pointers to names in sentences and to
// targets in pitch, so neither of those may change once phones is built.
struct sontra_analysis {
  std::vector<sontra::Sentence> sentences;
  std::vector<std::vector<sontra_phone>> phones;
  // Indexed by sentence, then phone, then target.
  std::vector<std::vector<std::vector<sontra_pitch_target>>> pitch;
  std::string pho;
};

// The session goes through a speaker, which speaks SSML and passes plain
// input and timings on.
struct sontra_session {
  // Members are initialised in the order they are declared, so speaker is already filled when
  // session is taken from it. Declaring session first would dereference a pointer that does not
  // exist yet.
  explicit sontra_session(std::unique_ptr<sontra::SsmlSpeaker> s)
      : speaker(std::move(s)), session(&speaker->session()) {}
  std::unique_ptr<sontra::SsmlSpeaker> speaker;
  // Not owned: it points into speaker and is valid as long as speaker is.
  sontra::SpeechSession* session;
  // Kept here besides being set on the session, because sontra_session_ssml passes on the parser's
  // warnings itself.
  sontra::WarningHandler warnings;
  // Empty without a handler; handed to the speaker with each finish and SSML call.
  sontra::MarkCallback marks;
  // The batch of the last sontra_session_take_timings. Names read from it by index point in here,
  // so the next take ends them.
  sontra::SpeechTimings taken;
  size_t first_word = 0;  // the index of taken.words[0]
  // Running total over all batches taken; it becomes first_word of the next batch.
  size_t words_taken = 0;
};

namespace {

// One message per thread, so a failure on one thread does not replace the text another is about to
// read. Only fail writes it; a call that succeeds leaves the old message standing.
thread_local std::string t_last_error;

// Raised through the engine when a sample callback asks to stop.
struct Stopped {};

// Returns the code it was given, so that a caller can set the message and leave in one statement.
int fail(int code, std::string message) {
  t_last_error = std::move(message);
  return code;
}

// Runs f, which returns 0 or a code; what it throws becomes a code and the
// thread's last message.
template <class F>
int guarded(F&& f) {
  // std::bad_alloc must be caught before std::exception, its base, or it would get that handler's
  // text. Stopped has no base class, so its place among the handlers does not matter.
  try {
    return f();
  } catch (const sontra::Error& e) {
    return fail(e.code(), e.what());
  } catch (const std::bad_alloc&) {
    return fail(sontra::ERR_OUT_OF_MEMORY, "FATAL: out of memory\n");
  } catch (const Stopped&) {
    // A stop asked for by the caller is not an error: the message is left as it was.
    return SONTRA_STOPPED;
  } catch (const std::exception& e) {
    // Other standard exceptions share the out-of-memory code, so only the message tells them
    // apart.
    return fail(sontra::ERR_OUT_OF_MEMORY, e.what());
  }
}

// For "sontra_synth_new" the message becomes "Missing argument to sontra_synth_new" and a newline.
int missing(const char* function) {
  return fail(sontra::ERR_ARGUMENTS, std::string("Missing argument to ") + function + "\n");
}

// The wrapper keeps callback and user by value. The object behind user must therefore outlive the
// wrapper, which for a session means beyond the call that set it. A null callback gives an empty
// SampleCallback.
sontra::SampleCallback sample_callback(sontra_sample_fn callback, void* user) {
  if (!callback) return {};
  return [callback, user](std::span<const int16_t> block) {
    // The size is a count of 16-bit samples, not bytes. The throw is what gets out of the engine
    // in the middle of an utterance.
    if (callback(user, block.data(), block.size()) != 0) throw Stopped{};
  };
}

// Starts from the library's defaults, which a null settings leaves untouched. The three prosody
// values have markers for "not set" that are skipped here; rate, pitch and volume are taken as
// given.
sontra::SpeechSettings speech_settings_of(const sontra_speech_settings* settings) {
  sontra::SpeechSettings s;
  if (settings) {
    s.rate = settings->rate;
    s.pitch = settings->pitch;
    s.volume = settings->volume;
    if (settings->duration_stretch != 0.0f) s.prosody.duration_stretch = settings->duration_stretch;
    if (settings->f0_mean != 0.0f) s.prosody.f0_mean = settings->f0_mean;
    // Zero is a real value for the deviation, so a negative one marks it as not set: -1.0 leaves
    // the default, 0.0 is applied as 0.0.
    if (!(settings->f0_stddev < 0.0f)) s.prosody.f0_stddev = settings->f0_stddev;
  }
  return s;
}

sontra::WarningHandler warning_handler(sontra_warning_fn handler, void* user) {
  if (!handler) return {};
  return [handler, user](std::string_view text) {
    // A string_view need not end in a zero byte, which a C handler relies on. The copy is gone
    // when the handler returns, so the handler must copy any text it wants to keep.
    const std::string terminated(text);
    handler(user, terminated.c_str());
  };
}

// Phone records from C, checked as sontra_synth_phones checks them.
bool records_of(const sontra_phone* phones, size_t count, std::vector<sontra::PhoneRecord>& records) {
  // On a false return the records are only partly filled, and the caller must not use them.
  records.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const sontra_phone& phone = phones[i];
    // A null pitch pointer is accepted when its count is zero, which is how a phone without
    // targets can be given.
    if (!phone.name || (!phone.pitch && phone.pitch_count > 0)) return false;
    records[i].name = phone.name;
    records[i].duration_ms = phone.duration_ms;
    for (size_t k = 0; k < phone.pitch_count; ++k) {
      records[i].pitch.push_back({phone.pitch[k].position, phone.pitch[k].hz});
    }
  }
  return true;
}

// The speaker and the session answer true when all was spoken and false when a stop cut it short.
int session_status(bool spoken) { return spoken ? 0 : SONTRA_STOPPED; }

// Runs a call of the session's speaker. When the sample callback stops it
// (or something fails), the marks it left waiting are dropped as a stop
// drops them.
template <class F>
int with_speaker(sontra_session& s, F&& f) {
  try {
    return session_status(f());
  } catch (...) {
    // The order matters: the empty document is spoken while the stop is in force, so that the
    // waiting marks go without being reported, and the stop is cleared last so that it does not
    // cut off the next call.
    s.speaker->stop();
    s.speaker->speak(sontra::SsmlDocument{});
    s.speaker->clear_stop();
    // The exception goes on to guarded, which makes the code of it; with_speaker must therefore be
    // called from inside guarded.
    throw;
  }
}

}  // namespace

extern "C" {

const char* sontra_version(void) { return sontra::version(); }

// The pointer is into the calling thread's own string and is good until the next failing call on
// that thread.
const char* sontra_last_error(void) { return t_last_error.c_str(); }

// The values are read from a default-constructed Settings, so C and C++ callers start from the
// same ones. Null is ignored.
void sontra_settings_init(sontra_settings* settings) {
  if (!settings) return;
  const sontra::Settings defaults;
  settings->volume = defaults.volume;
  settings->time_ratio = defaults.time_ratio;
  settings->frequency_ratio = defaults.frequency_ratio;
  settings->voice_frequency = defaults.voice_frequency;
  settings->smoothing = defaults.smoothing ? 1 : 0;
  settings->unknown_as_silence = defaults.unknown_as_silence ? 1 : 0;
}

int sontra_voice_open(const char* path, sontra_voice** voice) {
  // Cleared before the checks, so that after a failure the caller holds null, which
  // sontra_voice_close accepts.
  if (voice) *voice = nullptr;
  if (!path || !voice) return missing("sontra_voice_open");
  return guarded([&] {
    // Held by a unique_ptr until every field is filled: if opening or one of the copies throws,
    // the half-built handle is freed and the caller's pointer stays null.
    auto handle = std::make_unique<sontra_voice>();
    handle->voice = sontra::Voice::open(path);
    handle->info = handle->voice->info();
    handle->phone_names = handle->voice->phone_names();
    handle->silence = handle->voice->silence_phone();
    *voice = handle.release();
    return 0;
  });
}

// Deleting null does nothing. Names and info lines obtained from the handle are gone after this.
void sontra_voice_close(sontra_voice* voice) { delete voice; }

int sontra_voice_sample_rate(const sontra_voice* voice) {
  return voice ? voice->voice->sample_rate() : 0;
}

size_t sontra_voice_info_count(const sontra_voice* voice) { return voice ? voice->info.size() : 0; }

// An index past the end gives null rather than an error: with three lines, 0 to 2 give text and 3
// gives null.
const char* sontra_voice_info(const sontra_voice* voice, size_t i) {
  return voice && i < voice->info.size() ? voice->info[i].c_str() : nullptr;
}

size_t sontra_voice_phone_count(const sontra_voice* voice) {
  return voice ? voice->phone_names.size() : 0;
}

const char* sontra_voice_phone_name(const sontra_voice* voice, size_t i) {
  return voice && i < voice->phone_names.size() ? voice->phone_names[i].c_str() : nullptr;
}

// A null argument gets the same 0 as an absent diphone, and no message is set.
int sontra_voice_has_diphone(const sontra_voice* voice, const char* left, const char* right) {
  if (!voice || !left || !right) return 0;
  return voice->voice->has_diphone(left, right) ? 1 : 0;
}

const char* sontra_voice_silence_phone(const sontra_voice* voice) {
  return voice ? voice->silence.c_str() : nullptr;
}

int sontra_synth_new(const sontra_voice* voice, const sontra_settings* settings,
                     sontra_synth** synth) {
  if (synth) *synth = nullptr;
  if (!voice || !synth) return missing("sontra_synth_new");
  return guarded([&] {
    // Keeps its defaults when settings is null. Given settings replace all six values below, so a
    // C caller should fill the struct with sontra_settings_init before changing single fields.
    sontra::Settings s;
    if (settings) {
      s.volume = settings->volume;
      s.time_ratio = settings->time_ratio;
      s.frequency_ratio = settings->frequency_ratio;
      s.voice_frequency = settings->voice_frequency;
      s.smoothing = settings->smoothing != 0;
      s.unknown_as_silence = settings->unknown_as_silence != 0;
    }
    *synth = new sontra_synth(sontra::Synthesizer(voice->voice, s));
    return 0;
  });
}

void sontra_synth_free(sontra_synth* synth) { delete synth; }

int sontra_synth_sample_rate(const sontra_synth* synth) {
  return synth ? synth->synth.sample_rate() : 0;
}

void sontra_synth_set_warning_handler(sontra_synth* synth, sontra_warning_fn handler, void* user) {
  if (!synth) return;
  synth->warning = handler;
  synth->warning_user = user;
  if (!handler) {
    // An empty handler takes the place of the old wrapper, so the former user pointer is no longer
    // called with.
    synth->synth.set_warning_handler({});
    return;
  }
  synth->synth.set_warning_handler([handler, user](std::string_view text) {
    const std::string terminated(text);
    handler(user, terminated.c_str());
  });
}

int sontra_synth_pho(sontra_synth* synth, const char* text, size_t length,
                     sontra_sample_fn callback, void* user) {
  // Null text is accepted with length zero; an empty literal then stands in for it, so that no
  // string_view is made from null.
  if (!synth || (!text && length > 0)) return missing("sontra_synth_pho");
  return guarded([&] {
    synth->synth.synthesize_pho(std::string_view(text ? text : "", length),
                                sample_callback(callback, user));
    return 0;
  });
}

int sontra_synth_phones(sontra_synth* synth, const sontra_phone* phones, size_t count,
                        sontra_sample_fn callback, void* user) {
  if (!synth || (!phones && count > 0)) return missing("sontra_synth_phones");
  return guarded([&] {
    std::vector<sontra::PhoneRecord> records;
    // All phones are checked before synthesis begins, so a bad one late in the array yields an
    // error and no samples at all.
    if (!records_of(phones, count, records)) return missing("sontra_synth_phones");
    synth->synth.synthesize(records, sample_callback(callback, user));
    return 0;
  });
}

size_t sontra_synth_timing_count(const sontra_synth* synth) {
  return synth ? synth->synth.timings().size() : 0;
}

int sontra_synth_timing(const sontra_synth* synth, size_t i, const char** name, int64_t* start,
                        int64_t* end) {
  if (!synth) return missing("sontra_synth_timing");
  // Checked before indexing, since the vector's operator[] does not check.
  if (i >= synth->synth.timings().size()) {
    return fail(sontra::ERR_ARGUMENTS, "No such timing in sontra_synth_timing\n");
  }
  const sontra::PhoneTiming& t = synth->synth.timings()[i];
  // Each output is optional. The name points into the synthesizer's own timings, so copy it before
  // synthesizing again.
  if (name) *name = t.name.c_str();
  if (start) *start = t.start;
  if (end) *end = t.end;
  return 0;
}

void sontra_speech_settings_init(sontra_speech_settings* settings) {
  if (!settings) return;
  const sontra::SpeechSettings d;
  settings->rate = d.rate;
  settings->pitch = d.pitch;
  settings->volume = d.volume;
  settings->duration_stretch = 0.0f;  // the voice's own
  // Zero here and for the stretch, and a negative deviation, are the markers that
  // speech_settings_of skips. A struct fresh from this function thus overrides none of the three.
  settings->f0_mean = 0.0f;
  settings->f0_stddev = -1.0f;
}

int sontra_sentence_cache_new(size_t max_sentences, size_t max_bytes, sontra_sentence_cache** cache) {
  if (cache) *cache = nullptr;
  if (!cache) return missing("sontra_sentence_cache_new");
  return guarded([&] {
    *cache = new sontra_sentence_cache{std::make_shared<sontra::SentenceCache>(max_sentences, max_bytes)};
    return 0;
  });
}

// Gives up this handle's share only; a session that still holds the cache keeps it alive.
void sontra_sentence_cache_free(sontra_sentence_cache* cache) { delete cache; }

size_t sontra_sentence_cache_size(const sontra_sentence_cache* cache) { return cache ? cache->cache->size() : 0; }

size_t sontra_sentence_cache_bytes(const sontra_sentence_cache* cache) { return cache ? cache->cache->bytes() : 0; }

uint64_t sontra_sentence_cache_hits(const sontra_sentence_cache* cache) { return cache ? cache->cache->hits() : 0; }

void sontra_sentence_cache_clear(sontra_sentence_cache* cache) {
  if (cache) cache->cache->clear();
}

int sontra_text_analyse(const sontra_voice* voice, const char* text, size_t length,
                        sontra_warning_fn warnings, void* user, sontra_analysis** analysis) {
  // Same work with no cache.
  return sontra_text_analyse_cached(voice, text, length, warnings, user, nullptr, analysis);
}

int sontra_text_analyse_cached(const sontra_voice* voice, const char* text, size_t length,
                               sontra_warning_fn warnings, void* user, sontra_sentence_cache* cache,
                               sontra_analysis** analysis) {
  if (analysis) *analysis = nullptr;
  // The voice is not checked, because analysis accepts null for it. Both entry points report a
  // missing argument under this one name.
  if (!analysis || (!text && length > 0)) return missing("sontra_text_analyse");
  return guarded([&] {
    auto a = std::make_unique<sontra_analysis>();
    sontra::TextAnalyser analyser(voice ? voice->voice : nullptr);
    analyser.set_warning_handler(warning_handler(warnings, user));
    if (cache) analyser.set_sentence_cache(cache->cache);
    a->sentences = analyser.analyse(std::string_view(text ? text : "", length));
    // The first pass joins the .pho text of the sentences and copies their pitch targets into C
    // structs.
    for (const sontra::Sentence& sentence : a->sentences) {
      a->pho += sontra::pho_text(sentence);
      std::vector<std::vector<sontra_pitch_target>> points;
      for (const sontra::PhoneRecord& p : sentence.phones) {
        std::vector<sontra_pitch_target> targets;
        for (const sontra::PitchTarget& t : p.pitch) targets.push_back({t.position, t.hz});
        points.push_back(std::move(targets));
      }
      a->pitch.push_back(std::move(points));
    }
    // Pointers are taken only in this second pass, when sentences and pitch have stopped growing.
    for (size_t s = 0; s < a->sentences.size(); ++s) {
      std::vector<sontra_phone> phones;
      const auto& records = a->sentences[s].phones;
      for (size_t i = 0; i < records.size(); ++i) {
        // A phone without targets gets count 0 and a pointer that may be null and must not be
        // read.
        phones.push_back({records[i].name.c_str(), records[i].duration_ms, a->pitch[s][i].data(),
                          a->pitch[s][i].size()});
      }
      a->phones.push_back(std::move(phones));
    }
    *analysis = a.release();
    return 0;
  });
}

// Frees the phone arrays, targets, words and .pho text together; no pointer obtained from the
// analysis outlives it.
void sontra_analysis_free(sontra_analysis* analysis) { delete analysis; }

size_t sontra_analysis_sentence_count(const sontra_analysis* analysis) {
  return analysis ? analysis->sentences.size() : 0;
}

const sontra_phone* sontra_analysis_phones(const sontra_analysis* analysis, size_t sentence,
                                           size_t* count) {
  // Zeroed first, so that a null result comes with count 0. An existing sentence without phones
  // may also give null, so test the index against sontra_analysis_sentence_count to find the end.
  if (count) *count = 0;
  if (!analysis || sentence >= analysis->phones.size()) return nullptr;
  if (count) *count = analysis->phones[sentence].size();
  return analysis->phones[sentence].data();
}

size_t sontra_analysis_word_count(const sontra_analysis* analysis, size_t sentence) {
  if (!analysis || sentence >= analysis->sentences.size()) return 0;
  return analysis->sentences[sentence].words.size();
}

int sontra_analysis_word(const sontra_analysis* analysis, size_t sentence, size_t word,
                         const char** text, const char** source, size_t* source_start,
                         size_t* source_end, size_t* first_phone, size_t* phone_count) {
  if (!analysis) return missing("sontra_analysis_word");
  // The sentence is tested first; the short circuit keeps the word test from indexing a sentence
  // that does not exist.
  if (sentence >= analysis->sentences.size() || word >= analysis->sentences[sentence].words.size()) {
    return fail(sontra::ERR_ARGUMENTS, "No such word in sontra_analysis_word\n");
  }
  const sontra::Word& w = analysis->sentences[sentence].words[word];
  if (text) *text = w.text.c_str();
  if (source) *source = w.source.c_str();
  if (source_start) *source_start = w.source_start;
  if (source_end) *source_end = w.source_end;
  if (first_phone) *first_phone = w.first_phone;
  if (phone_count) *phone_count = w.phone_count;
  return 0;
}

// One text for all the sentences in order, owned by the analysis.
const char* sontra_analysis_pho(const sontra_analysis* analysis) {
  return analysis ? analysis->pho.c_str() : nullptr;
}

int sontra_session_new(const sontra_voice* voice, const sontra_speech_settings* settings,
                       sontra_session** session) {
  if (session) *session = nullptr;
  // Null settings are allowed here and mean the defaults, unlike in sontra_session_set_settings.
  if (!voice || !session) return missing("sontra_session_new");
  return guarded([&] {
    *session = new sontra_session(
        std::make_unique<sontra::SsmlSpeaker>(voice->voice, speech_settings_of(settings)));
    return 0;
  });
}

void sontra_session_free(sontra_session* session) { delete session; }

int sontra_session_sample_rate(const sontra_session* session) {
  return session ? session->session->sample_rate() : 0;
}

void sontra_session_set_output(sontra_session* session, sontra_sample_fn callback, void* user) {
  if (session) session->session->set_sample_callback(sample_callback(callback, user));
}

void sontra_session_set_warning_handler(sontra_session* session, sontra_warning_fn handler,
                                        void* user) {
  if (!session) return;
  session->warnings = warning_handler(handler, user);
  session->session->set_warning_handler(session->warnings);
}

int sontra_session_set_settings(sontra_session* session, const sontra_speech_settings* settings) {
  if (!session || !settings) return missing("sontra_session_set_settings");
  return guarded([&] {
    // The new settings are built from the defaults, not from those in force, so the call replaces
    // everything: a mean of 0.0 drops one set earlier.
    session->speaker->set_settings(speech_settings_of(settings));
    return 0;
  });
}

// Goes through the speaker, while .pho text, phones and breaks go straight to its session. An
// earlier stop is not cleared here, as it is in sontra_session_finish and sontra_session_ssml.
int sontra_session_text(sontra_session* session, const char* text, size_t length) {
  if (!session || (!text && length > 0)) return missing("sontra_session_text");
  return guarded([&] {
    return session_status(session->speaker->add_text(std::string_view(text ? text : "", length)));
  });
}

int sontra_session_end_paragraph(sontra_session* session) {
  if (!session) return missing("sontra_session_end_paragraph");
  return guarded([&] { return session_status(session->session->end_paragraph()); });
}

int sontra_session_pho(sontra_session* session, const char* text, size_t length) {
  if (!session || (!text && length > 0)) return missing("sontra_session_pho");
  return guarded([&] {
    return session_status(session->session->add_pho(std::string_view(text ? text : "", length)));
  });
}

int sontra_session_phones(sontra_session* session, const sontra_phone* phones, size_t count) {
  if (!session || (!phones && count > 0)) return missing("sontra_session_phones");
  return guarded([&] {
    std::vector<sontra::PhoneRecord> records;
    if (!records_of(phones, count, records)) return missing("sontra_session_phones");
    return session_status(session->session->add_phones(records));
  });
}

int sontra_session_break(sontra_session* session, float milliseconds) {
  if (!session) return missing("sontra_session_break");
  return guarded([&] { return session_status(session->session->add_break(milliseconds)); });
}

int sontra_session_finish(sontra_session* session) {
  if (!session) return missing("sontra_session_finish");
  // Cleared before the work starts, so that an old stop does not end this call at once while one
  // made during it still counts.
  session->speaker->clear_stop();
  return guarded([&] { return with_speaker(*session, [&] { return session->speaker->finish(session->marks); }); });
}

void sontra_session_set_mark_handler(sontra_session* session, sontra_mark_fn handler, void* user) {
  if (!session) return;
  // The old handler goes even when the new one is null, which is how marks are turned off. The
  // name passed to a handler is to be copied if it is needed after the handler returns.
  session->marks = {};
  if (handler) {
    session->marks = [handler, user](const sontra::MarkTiming& m) { handler(user, m.name.c_str(), m.sample); };
  }
}

int sontra_session_ssml(sontra_session* session, const char* text, size_t length) {
  if (!session || (!text && length > 0)) return missing("sontra_session_ssml");
  session->speaker->clear_stop();
  return guarded([&] {
    sontra::SsmlDocument document;
    // Caught here rather than in guarded, so that malformed markup gets a code of its own. Parsing
    // is complete before anything is spoken, so such a document produces no samples.
    try {
      const sontra::SpeechSettings& settings = session->session->settings();
      // The parser gets the session's mean when one is set, so 120.0 goes in as 120.0; without one
      // it gets 105.0.
      document = sontra::parse_ssml(std::string_view(text ? text : "", length),
                                    settings.prosody.f0_mean.value_or(105.0f));
    } catch (const sontra::SsmlError& e) {
      return fail(SONTRA_SSML_MALFORMED, std::string(e.what()) + "\n");
    }
    // The parser only collects its warnings in the document; they are delivered here, before the
    // first sample of the speech.
    if (session->warnings) {
      for (const std::string& w : document.warnings) session->warnings(w);
    }
    return with_speaker(*session, [&] { return session->speaker->speak(document, session->marks); });
  });
}

// Only asks for the stop; the next finish or SSML call clears the request again.
void sontra_session_stop(sontra_session* session) {
  if (session) session->speaker->stop();
}

int sontra_session_set_synthesis_threads(sontra_session* session, int threads) {
  if (!session) return missing("sontra_session_set_synthesis_threads");
  return guarded([&] {
    session->session->set_synthesis_threads(threads);
    return 0;
  });
}

int sontra_session_synthesis_threads(const sontra_session* session) {
  return session ? session->session->synthesis_threads() : 0;
}

int sontra_session_flush(sontra_session* session) {
  if (!session) return missing("sontra_session_flush");
  return guarded([&] { return session_status(session->session->flush()); });
}

int sontra_session_set_sentence_cache(sontra_session* session, sontra_sentence_cache* cache) {
  if (!session) return missing("sontra_session_set_sentence_cache");
  // A null cache detaches the one in use. The session gets a shared_ptr, so the caller may free
  // its handle afterwards.
  session->session->set_sentence_cache(cache ? cache->cache : nullptr);
  return 0;
}

int64_t sontra_session_samples(const sontra_session* session) {
  return session ? session->session->samples_produced() : 0;
}

size_t sontra_session_take_timings(sontra_session* session) {
  if (!session) return 0;
  // Must be read before the total grows. With batches of 3 and then 2 words, first_word is 0 and
  // then 3, while words_taken becomes 3 and then 5.
  session->first_word = session->words_taken;
  // Replaces the former batch, and with it the strings that sontra_session_phone and
  // sontra_session_word pointed to.
  session->taken = session->speaker->take_timings();
  session->words_taken += session->taken.words.size();
  // Only the phones are counted in the result; sontra_session_word_count gives the words of the
  // same batch.
  return session->taken.phones.size();
}

int sontra_session_phone(const sontra_session* session, size_t i, const char** name,
                         int64_t* start, int64_t* end, int* word) {
  if (!session) return missing("sontra_session_phone");
  // The index counts within the batch last taken, so before the first take every index is refused.
  if (i >= session->taken.phones.size()) {
    return fail(sontra::ERR_ARGUMENTS, "No such phone in sontra_session_phone\n");
  }
  const sontra::PhoneTiming& t = session->taken.phones[i];
  if (name) *name = t.name.c_str();
  if (start) *start = t.start;
  if (end) *end = t.end;
  if (word) *word = t.word;
  return 0;
}

size_t sontra_session_word_count(const sontra_session* session) {
  return session ? session->taken.words.size() : 0;
}

// Added to an index within the batch, this gives the word's number since the session began: word 1
// of a batch whose first_word is 3 is word 4, counted from 0.
size_t sontra_session_first_word(const sontra_session* session) {
  return session ? session->first_word : 0;
}

int sontra_session_word(const sontra_session* session, size_t i, const char** text,
                        const char** source, size_t* source_start, size_t* source_end,
                        int64_t* start, int64_t* end) {
  if (!session) return missing("sontra_session_word");
  if (i >= session->taken.words.size()) {
    return fail(sontra::ERR_ARGUMENTS, "No such word in sontra_session_word\n");
  }
  const sontra::WordTiming& w = session->taken.words[i];
  // Text and source point into the batch and last until the next take or until the session is
  // freed.
  if (text) *text = w.text.c_str();
  if (source) *source = w.source.c_str();
  if (source_start) *source_start = w.source_start;
  if (source_end) *source_end = w.source_end;
  if (start) *start = w.start;
  if (end) *end = w.end;
  return 0;
}

}  // extern "C"
