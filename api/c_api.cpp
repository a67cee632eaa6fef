// The C interface: handles around the C++ interface, its exceptions turned
// into codes and the calling thread's last message.
#include <sontra/sontra.h>

#include <new>
#include <string>
#include <vector>

#include "api/voice_impl.h"

struct sontra_voice {
  std::shared_ptr<const sontra::Voice> voice;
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

namespace {

thread_local std::string t_last_error;

// Raised through the engine when a sample callback asks to stop.
struct Stopped {};

int fail(int code, std::string message) {
  t_last_error = std::move(message);
  return code;
}

// Runs f, which returns 0 or a code; what it throws becomes a code and the
// thread's last message.
template <class F>
int guarded(F&& f) {
  try {
    return f();
  } catch (const sontra::Error& e) {
    return fail(e.code(), e.what());
  } catch (const std::bad_alloc&) {
    return fail(sontra::ERR_OUT_OF_MEMORY, "FATAL: out of memory\n");
  } catch (const Stopped&) {
    return SONTRA_STOPPED;
  } catch (const std::exception& e) {
    return fail(sontra::ERR_OUT_OF_MEMORY, e.what());
  }
}

int missing(const char* function) {
  return fail(sontra::ERR_ARGUMENTS, std::string("Missing argument to ") + function + "\n");
}

sontra::SampleCallback sample_callback(sontra_sample_fn callback, void* user) {
  if (!callback) return {};
  return [callback, user](std::span<const int16_t> block) {
    if (callback(user, block.data(), block.size()) != 0) throw Stopped{};
  };
}

}  // namespace

extern "C" {

const char* sontra_version(void) { return sontra::version(); }

const char* sontra_last_error(void) { return t_last_error.c_str(); }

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
  if (voice) *voice = nullptr;
  if (!path || !voice) return missing("sontra_voice_open");
  return guarded([&] {
    auto handle = std::make_unique<sontra_voice>();
    handle->voice = sontra::Voice::open(path);
    handle->info = handle->voice->info();
    handle->phone_names = handle->voice->phone_names();
    handle->silence = handle->voice->silence_phone();
    *voice = handle.release();
    return 0;
  });
}

void sontra_voice_close(sontra_voice* voice) { delete voice; }

int sontra_voice_sample_rate(const sontra_voice* voice) {
  return voice ? voice->voice->sample_rate() : 0;
}

size_t sontra_voice_info_count(const sontra_voice* voice) { return voice ? voice->info.size() : 0; }

const char* sontra_voice_info(const sontra_voice* voice, size_t i) {
  return voice && i < voice->info.size() ? voice->info[i].c_str() : nullptr;
}

size_t sontra_voice_phone_count(const sontra_voice* voice) {
  return voice ? voice->phone_names.size() : 0;
}

const char* sontra_voice_phone_name(const sontra_voice* voice, size_t i) {
  return voice && i < voice->phone_names.size() ? voice->phone_names[i].c_str() : nullptr;
}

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
    std::vector<sontra::PhoneRecord> records(count);
    for (size_t i = 0; i < count; ++i) {
      const sontra_phone& phone = phones[i];
      if (!phone.name || (!phone.pitch && phone.pitch_count > 0)) {
        return missing("sontra_synth_phones");
      }
      records[i].name = phone.name;
      records[i].duration_ms = phone.duration_ms;
      for (size_t k = 0; k < phone.pitch_count; ++k) {
        records[i].pitch.push_back({phone.pitch[k].position, phone.pitch[k].hz});
      }
    }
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
  if (i >= synth->synth.timings().size()) {
    return fail(sontra::ERR_ARGUMENTS, "No such timing in sontra_synth_timing\n");
  }
  const sontra::PhoneTiming& t = synth->synth.timings()[i];
  if (name) *name = t.name.c_str();
  if (start) *start = t.start;
  if (end) *end = t.end;
  return 0;
}

}  // extern "C"
