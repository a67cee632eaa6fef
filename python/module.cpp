// sontra._sontra: the native half of the Python module, on the public C++
// interface. The Python half (sontra/__init__.py) gives the friendly names,
// the warnings and the exception; this half converts, runs without the GIL
// and hands back plain values:
//
//   open_voice(path)                      -> (Voice or None, warnings, error)
//   Voice.synthesize_pho(text, ...)       -> (samples, labels, warnings, error)
//   Voice.synthesize_records(phones, ...) -> (samples, labels, warnings, error)
//
// where error is None or (code, message), labels a list of (name, start, end)
// and warnings a list of texts. Names and texts cross as UTF-8; bytes that are
// not UTF-8 (a database's names may be Latin-1) become lone surrogates and go
// back to the same bytes, as os.fsdecode does with file names.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <sontra/clusters.hpp>
#include <sontra/inspect.hpp>
#include <sontra/profile.hpp>
#include <sontra/sontra.hpp>
#include <sontra/ssml_speech.hpp>


namespace py = pybind11;

namespace {

py::str decode(std::string_view bytes) {
  PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()),
                                        "surrogateescape");
  if (!text) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

// A str (encoded back as decode made it) or bytes, as the bytes the library takes.
std::string encode(py::handle value, const char* what) {
  if (py::isinstance<py::bytes>(value)) return value.cast<std::string>();
  if (!py::isinstance<py::str>(value)) {
    throw py::type_error(std::string(what) + " must be str or bytes, not " +
                         std::string(py::str(value.get_type().attr("__name__"))));
  }
  PyObject* bytes = PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogateescape");
  if (!bytes) throw py::error_already_set();
  return py::reinterpret_steal<py::bytes>(bytes).cast<std::string>();
}

py::list decode_all(const std::vector<std::string>& texts) {
  py::list result;
  for (const std::string& text : texts) result.append(decode(text));
  return result;
}

// Lets Python's signal handlers run (Ctrl-C) while a long call works without
// the GIL: at most every 50 ms, between blocks of samples and between
// sentences. A handler that raises ends the call with its exception, which
// is set when Interrupted is thrown.
struct Interrupted {};

class InterruptCheck {
 public:
  void operator()() {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return;
    next_ = now + std::chrono::milliseconds(50);
    const py::gil_scoped_acquire hold;
    if (PyErr_CheckSignals() != 0) throw Interrupted{};
  }

 private:
  std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now();
};

// What one call produced, made while the GIL is released.
struct Outcome {
  std::vector<int16_t> samples;
  std::vector<sontra::PhoneTiming> timings;
  std::vector<sontra::WordTiming> words;     // say
  std::vector<sontra::MarkTiming> marks;     // say with SSML
  std::vector<std::string> warnings;
  std::optional<std::pair<int, std::string>> error;
};

py::object error_of(const Outcome& outcome) {
  if (!outcome.error) return py::none();
  return py::make_tuple(outcome.error->first, decode(outcome.error->second));
}

py::tuple to_python(const Outcome& outcome) {
  py::array_t<int16_t> samples(static_cast<py::ssize_t>(outcome.samples.size()));
  if (!outcome.samples.empty()) {
    std::memcpy(samples.mutable_data(), outcome.samples.data(),
                outcome.samples.size() * sizeof(int16_t));
  }
  py::list labels;
  for (const sontra::PhoneTiming& t : outcome.timings) {
    labels.append(py::make_tuple(decode(t.name), t.start, t.end));
  }
  return py::make_tuple(std::move(samples), std::move(labels), decode_all(outcome.warnings),
                        error_of(outcome));
}

// Runs one synthesis without the GIL: errors and warnings are kept for the
// Python half, which reports the warnings first, as the program prints them.
template <class Synthesize>
py::tuple run_released(std::shared_ptr<const sontra::Voice> voice,  // held for the call
                       const sontra::Settings& settings, Synthesize&& synthesize) {
  Outcome outcome;
  bool interrupted = false;
  {
    const py::gil_scoped_release release;
    const auto collect = [&outcome](std::string_view text) {
      outcome.warnings.emplace_back(text);
    };
    std::optional<sontra::Synthesizer> synth;
    InterruptCheck check_interrupt;
    try {
      synth.emplace(voice, settings);
      synth->set_warning_handler(collect);
      const sontra::SampleCallback to_samples = [&outcome, &check_interrupt](std::span<const int16_t> block) {
        outcome.samples.insert(outcome.samples.end(), block.begin(), block.end());
        check_interrupt();
      };
      synthesize(*synth, to_samples);
    } catch (const sontra::Error& e) {
      outcome.error.emplace(e.code(), e.what());
    } catch (const Interrupted&) {
      interrupted = true;
    }
    if (synth && !interrupted) outcome.timings = synth->timings();
  }
  if (interrupted) throw py::error_already_set();
  return to_python(outcome);
}

sontra::Settings settings_of(float volume, float time_ratio, float frequency_ratio,
                             int voice_frequency, bool smoothing, bool unknown_as_silence) {
  sontra::Settings s;
  s.volume = volume;
  s.time_ratio = time_ratio;
  s.frequency_ratio = frequency_ratio;
  s.voice_frequency = voice_frequency;
  s.smoothing = smoothing;
  s.unknown_as_silence = unknown_as_silence;
  return s;
}

// A Python number as the 32-bit float a pho file would give: beyond the
// float range it is the infinity of its sign (never an out-of-range cast).
float to_float(py::handle number) {
  const auto value = number.cast<double>();
  if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
    const float infinity = std::numeric_limits<float>::infinity();
    return value > 0 ? infinity : -infinity;
  }
  return static_cast<float>(value);
}

// Phone records from Python: sequences (name, duration_ms) or
// (name, duration_ms, pitch), pitch an iterable of (position_percent, hz).
std::vector<sontra::PhoneRecord> records_of(py::handle phones) {
  std::vector<sontra::PhoneRecord> records;
  size_t index = 0;
  for (py::handle item : py::iter(phones)) {
    ++index;
    const std::string where = "phone record " + std::to_string(index);
    if (py::isinstance<py::str>(item) || py::isinstance<py::bytes>(item) ||
        !py::isinstance<py::sequence>(item)) {
      throw py::type_error(where + ": expected (name, duration_ms[, pitch])");
    }
    const auto fields = py::reinterpret_borrow<py::sequence>(item);
    if (fields.size() != 2 && fields.size() != 3) {
      throw py::type_error(where + ": expected (name, duration_ms[, pitch]), got " +
                           std::to_string(fields.size()) + " items");
    }
    sontra::PhoneRecord record;
    record.name = encode(fields[0], (where + ": the name").c_str());
    try {
      record.duration_ms = to_float(fields[1]);
    } catch (const py::cast_error&) {
      throw py::type_error(where + ": the duration must be a number");
    }
    if (fields.size() == 3 && !fields[2].is_none()) {
      for (py::handle point : py::iter(fields[2])) {
        const bool pair = !py::isinstance<py::str>(point) && py::isinstance<py::sequence>(point) &&
                          py::len(point) == 2;
        if (!pair) throw py::type_error(where + ": a pitch point must be (position_percent, hz)");
        const auto pt = py::reinterpret_borrow<py::sequence>(point);
        try {
          record.pitch.push_back({to_float(pt[0]), to_float(pt[1])});
        } catch (const py::cast_error&) {
          throw py::type_error(where + ": a pitch point must be two numbers");
        }
      }
    }
    records.push_back(std::move(record));
  }
  return records;
}

// A voice as Python holds it: shared by every call and every thread.
struct PyVoice {
  std::shared_ptr<const sontra::Voice> voice;
};

// A sentence cache as Python holds it: shared by the calls and threads given it.
struct PyCache {
  std::shared_ptr<sontra::SentenceCache> cache;
};

// The calling thread's own sentence cache, kept for its later calls: the
// one a call uses when it is given none.
const std::shared_ptr<sontra::SentenceCache>& thread_cache() {
  thread_local const auto mine = std::make_shared<sontra::SentenceCache>();
  return mine;
}

// The cache a call uses: the one given, else the calling thread's own; none
// when use_cache is false.
std::shared_ptr<sontra::SentenceCache> call_cache(bool use_cache, const PyCache* cache) {
  if (!use_cache) return nullptr;
  return cache ? cache->cache : thread_cache();
}

// The text analyser of the calling thread: made at its first use, kept for
// the thread's later calls (one analyser serves one thread at a time); it
// holds a voice and a cache only during a call.
sontra::TextAnalyser& analyser() {
  thread_local std::unique_ptr<sontra::TextAnalyser> mine;
  if (!mine) mine = std::make_unique<sontra::TextAnalyser>();
  return *mine;
}

// The thread's analyser with a voice and a cache for one call: given back
// without them, whatever way the call ends.
class AnalyserFor {
 public:
  AnalyserFor(const std::shared_ptr<const sontra::Voice>& voice, std::shared_ptr<sontra::SentenceCache> cache)
      : analyser_(analyser()) {
    analyser_.set_voice(voice);  // first: a voice refused leaves the analyser as it was
    analyser_.set_sentence_cache(std::move(cache));
  }
  ~AnalyserFor() {
    analyser_.set_voice(nullptr);
    analyser_.set_sentence_cache(nullptr);
  }
  AnalyserFor(const AnalyserFor&) = delete;
  AnalyserFor& operator=(const AnalyserFor&) = delete;
  sontra::TextAnalyser& operator*() { return analyser_; }

 private:
  sontra::TextAnalyser& analyser_;
};

// sontra-say's refusal of a voice that lacks some of the front end's phones,
// or nothing when the voice fits.
std::optional<std::pair<int, std::string>> voice_misfit(const sontra::Voice& voice,
                                                        const std::string& voice_path) {
  const std::vector<std::string> missing = sontra::english_phones_missing(voice);
  if (missing.empty()) return std::nullopt;
  std::string list;
  for (const std::string& name : missing) list += " " + name;
  return std::make_pair(1, "sontra-say: the voice " + voice_path +
                               " does not fit the English front end: it lacks the phones" + list +
                               "\n");
}

// The sentences of a whole text as sontra-say cuts text given as arguments;
// the characters it cannot say are reported once, as it warns.
std::vector<sontra::SourceSentence> read_sentences(const std::string& text,
                                                   std::vector<std::string>& warnings) {
  sontra::TextReader reader;
  std::vector<std::string> skipped;
  std::vector<sontra::SourceSentence> sentences = reader.add(text, &skipped);
  for (sontra::SourceSentence& s : reader.end_paragraph()) sentences.push_back(std::move(s));
  if (!skipped.empty()) {
    std::string list;
    for (const std::string& s : skipped) list += (list.empty() ? "" : " ") + s;
    warnings.push_back("sontra-say: skipped characters it cannot say: " + list + "\n");
  }
  return sentences;
}

// Text to pho text as sontra-say makes it for text given as arguments: the
// characters it cannot say taken out (reported once, as it warns), sentences
// cut, analysed in the voice's names, and the opening ratio commands.
struct PhoOutcome {
  std::string pho;
  std::vector<std::string> warnings;
  std::optional<std::pair<int, std::string>> error;
};

PhoOutcome text_to_pho(const std::string& text, const std::shared_ptr<const sontra::Voice>& voice,
                       const std::string& voice_path, float time_ratio, float frequency_ratio,
                       std::shared_ptr<sontra::SentenceCache> cache) {
  PhoOutcome outcome;
  if (voice) {
    outcome.error = voice_misfit(*voice, voice_path);
    if (outcome.error) return outcome;
  }
  try {
    std::vector<sontra::SourceSentence> sentences = read_sentences(text, outcome.warnings);
    AnalyserFor mine(voice, std::move(cache));
    outcome.pho = sontra::pho_opening(time_ratio, frequency_ratio);
    InterruptCheck check_interrupt;
    for (const sontra::SourceSentence& s : sentences) {
      check_interrupt();
      outcome.pho += (*mine).analyse_pho(s);
    }
  } catch (const sontra::Error& e) {
    outcome.error.emplace(e.code(), e.what());
  }
  return outcome;
}

// Samples handed to numpy without a copy: the array owns the vector.
py::array_t<int16_t> to_array(std::vector<int16_t> samples) {
  auto owned = std::make_unique<std::vector<int16_t>>(std::move(samples));
  std::vector<int16_t>& held = *owned;
  py::capsule owner(owned.get(), [](void* p) {
    std::unique_ptr<std::vector<int16_t>>(static_cast<std::vector<int16_t>*>(p));
  });
  owned.release();  // the capsule owns it now
  return py::array_t<int16_t>(static_cast<py::ssize_t>(held.size()), held.data(), owner);
}

// Text to samples as sontra-say speaks it: the sentences analysed as
// text_to_pho analyses them, spoken by a session into a vector made as large
// as their durations ask, so that a long text costs what its sentences do.
Outcome say_text(const std::string& text, const std::shared_ptr<const sontra::Voice>& voice,
                 const std::string& voice_path, const sontra::SpeechSettings& settings, int threads,
                 std::shared_ptr<sontra::SentenceCache> cache) {
  Outcome outcome;
  outcome.error = voice_misfit(*voice, voice_path);
  if (outcome.error) return outcome;
  try {
    std::vector<sontra::SourceSentence> pieces = read_sentences(text, outcome.warnings);
    std::vector<sontra::Sentence> sentences;
    double ms = 0.0;
    {
      AnalyserFor mine(voice, std::move(cache));
      for (const sontra::SourceSentence& piece : pieces) {
        sontra::Sentence s = (*mine).analyse(piece);
        for (const sontra::PhoneRecord& p : s.phones) ms += static_cast<double>(p.duration_ms);
        if (!s.phones.empty()) sentences.push_back(std::move(s));
      }
    }
    outcome.samples.reserve(
        static_cast<size_t>(ms / 1000.0 * voice->sample_rate() / static_cast<double>(settings.rate) * 1.02) +
        4096);
    sontra::SpeechSession session(voice, settings);
    session.set_synthesis_threads(threads);
    session.set_warning_handler([&outcome](std::string_view w) { outcome.warnings.emplace_back(w); });
    session.set_sample_callback([&outcome](std::span<const int16_t> block) {
      outcome.samples.insert(outcome.samples.end(), block.begin(), block.end());
    });
    for (const sontra::Sentence& s : sentences) session.add_sentence(s);
    session.finish();
    sontra::SpeechTimings timings = session.take_timings();
    outcome.timings = std::move(timings.phones);
    outcome.words = std::move(timings.words);
  } catch (const sontra::Error& e) {
    outcome.error.emplace(e.code(), e.what());
  }
  return outcome;
}

// An SSML document spoken as sontra-say --ssml speaks it, with its marks.
Outcome say_ssml(const std::string& text, const std::shared_ptr<const sontra::Voice>& voice,
                 const std::string& voice_path, const sontra::SpeechSettings& settings, int threads,
                 std::shared_ptr<sontra::SentenceCache> cache) {
  Outcome outcome;
  try {
    sontra::SsmlDocument document;
    try {
      document = sontra::parse_ssml(text);
    } catch (const sontra::SsmlError& e) {
      outcome.error.emplace(1, "sontra-say: " + std::string(e.what()) + "\n");
      return outcome;
    }
    for (const std::string& w : document.warnings) outcome.warnings.push_back("sontra-say: " + w + "\n");
    outcome.error = voice_misfit(*voice, voice_path);
    if (outcome.error) return outcome;
    sontra::SsmlSpeaker speaker(voice, settings);
    speaker.session().set_synthesis_threads(threads);
    speaker.session().set_sentence_cache(std::move(cache));
    speaker.session().set_warning_handler([&outcome](std::string_view w) { outcome.warnings.emplace_back(w); });
    speaker.session().set_sample_callback([&outcome](std::span<const int16_t> block) {
      outcome.samples.insert(outcome.samples.end(), block.begin(), block.end());
    });
    auto on_mark = [&outcome](const sontra::MarkTiming& m) { outcome.marks.push_back(m); };
    speaker.speak(document, on_mark);
    speaker.finish(on_mark);
    sontra::SpeechTimings timings = speaker.take_timings();
    outcome.timings = std::move(timings.phones);
    outcome.words = std::move(timings.words);
  } catch (const sontra::Error& e) {
    outcome.error.emplace(e.code(), e.what());
  }
  return outcome;
}

}  // namespace

PYBIND11_MODULE(_sontra, m) {
  m.doc() = "Native part of the sontra module; use the sontra package.";
  m.def("version", &sontra::version, "The library's edition.");

  py::class_<PyVoice>(m, "Voice")
      .def_property_readonly("sample_rate", [](const PyVoice& v) { return v.voice->sample_rate(); })
      .def("info", [](const PyVoice& v) { return decode_all(v.voice->info()); })
      .def("phone_names", [](const PyVoice& v) { return decode_all(v.voice->phone_names()); })
      .def("silence_phone", [](const PyVoice& v) { return decode(v.voice->silence_phone()); })
      .def("has_diphone",
           [](const PyVoice& v, py::handle left, py::handle right) {
             return v.voice->has_diphone(encode(left, "left"), encode(right, "right"));
           })
      .def(
          "synthesize_pho",
          [](const PyVoice& v, py::handle text, float volume, float time_ratio,
             float frequency_ratio, int voice_frequency, bool smoothing, bool unknown_as_silence) {
            const std::string pho = encode(text, "pho text");
            return run_released(
                v.voice,
                settings_of(volume, time_ratio, frequency_ratio, voice_frequency, smoothing,
                            unknown_as_silence),
                [&pho](sontra::Synthesizer& s, const sontra::SampleCallback& to) {
                  s.synthesize_pho(pho, to);
                });
          },
          py::arg("text"), py::arg("volume"), py::arg("time_ratio"), py::arg("frequency_ratio"),
          py::arg("voice_frequency"), py::arg("smoothing"), py::arg("unknown_as_silence"))
      .def(
          "synthesize_records",
          [](const PyVoice& v, py::handle phones, float volume, float time_ratio,
             float frequency_ratio, int voice_frequency, bool smoothing, bool unknown_as_silence) {
            const std::vector<sontra::PhoneRecord> records = records_of(phones);
            return run_released(
                v.voice,
                settings_of(volume, time_ratio, frequency_ratio, voice_frequency, smoothing,
                            unknown_as_silence),
                [&records](sontra::Synthesizer& s, const sontra::SampleCallback& to) {
                  s.synthesize(std::span<const sontra::PhoneRecord>(records), to);
                });
          },
          py::arg("phones"), py::arg("volume"), py::arg("time_ratio"), py::arg("frequency_ratio"),
          py::arg("voice_frequency"), py::arg("smoothing"), py::arg("unknown_as_silence"));

  // ---- Text to speech ----
  //   SentenceCache(max_sentences, max_bytes): .size, .bytes, .hits, .clear()
  //   text_to_pho(text, voice, voice_path, time_ratio, frequency_ratio, use_cache, cache)
  //     -> (pho, warnings, error)
  //   say(text, voice, voice_path, rate, pitch, volume, ssml, threads, use_cache, cache)
  //     -> (samples, labels, words, marks, warnings, error)
  // A call uses the cache given, else the calling thread's own; none when
  // use_cache is false.
  py::class_<PyCache>(m, "SentenceCache")
      .def(py::init([](size_t max_sentences, size_t max_bytes) {
             return PyCache{std::make_shared<sontra::SentenceCache>(max_sentences, max_bytes)};
           }),
           py::arg("max_sentences"), py::arg("max_bytes"))
      .def_property_readonly("size", [](const PyCache& c) { return c.cache->size(); })
      .def_property_readonly("bytes", [](const PyCache& c) { return c.cache->bytes(); })
      .def_property_readonly("hits", [](const PyCache& c) { return c.cache->hits(); })
      .def("clear", [](PyCache& c) { c.cache->clear(); });
  m.def("english_phone_names", [] { return decode_all(sontra::english_phone_names()); });
  m.def(
      "text_to_pho",
      [](py::handle text, const PyVoice* voice, py::handle voice_path, float time_ratio,
         float frequency_ratio, bool use_cache, const PyCache* cache) {
        const std::string words = encode(text, "text");
        const std::string path = voice_path.is_none() ? std::string() : encode(voice_path, "path");
        std::shared_ptr<const sontra::Voice> held = voice ? voice->voice : nullptr;
        std::shared_ptr<sontra::SentenceCache> kept = call_cache(use_cache, cache);
        PhoOutcome outcome;
        bool interrupted = false;
        {
          const py::gil_scoped_release release;
          try {
            outcome = text_to_pho(words, held, path, time_ratio, frequency_ratio, std::move(kept));
          } catch (const Interrupted&) {
            interrupted = true;
          }
        }
        if (interrupted) throw py::error_already_set();
        py::object error = py::none();
        if (outcome.error) error = py::make_tuple(outcome.error->first, decode(outcome.error->second));
        return py::make_tuple(decode(outcome.pho), decode_all(outcome.warnings), error);
      },
      py::arg("text"), py::arg("voice").none(true), py::arg("voice_path"), py::arg("time_ratio"),
      py::arg("frequency_ratio"), py::arg("use_cache"), py::arg("cache").none(true));
  m.def(
      "say",
      [](py::handle text, const PyVoice& voice, py::handle voice_path, float rate, float pitch,
         float volume, bool ssml, int threads, bool use_cache, const PyCache* cache) {
        const std::string words = encode(text, "text");
        const std::string path = encode(voice_path, "path");
        std::shared_ptr<sontra::SentenceCache> kept = call_cache(use_cache, cache);
        Outcome outcome;
        {
          const py::gil_scoped_release release;
          const sontra::SpeechSettings settings{rate, pitch, volume, {}};
          outcome = ssml ? say_ssml(words, voice.voice, path, settings, threads, std::move(kept))
                         : say_text(words, voice.voice, path, settings, threads, std::move(kept));
        }
        py::list labels, word_list, marks;
        for (const sontra::PhoneTiming& t : outcome.timings) {
          labels.append(py::make_tuple(decode(t.name), t.start, t.end));
        }
        for (const sontra::WordTiming& w : outcome.words) {
          word_list.append(py::make_tuple(decode(w.text), decode(w.source), w.source_start, w.source_end,
                                          w.start, w.end));
        }
        for (const sontra::MarkTiming& m : outcome.marks) marks.append(py::make_tuple(decode(m.name), m.sample));
        return py::make_tuple(to_array(std::move(outcome.samples)), std::move(labels), std::move(word_list),
                              std::move(marks), decode_all(outcome.warnings), error_of(outcome));
      },
      py::arg("text"), py::arg("voice"), py::arg("voice_path"), py::arg("rate"), py::arg("pitch"),
      py::arg("volume"), py::arg("ssml"), py::arg("threads"), py::arg("use_cache"), py::arg("cache").none(true));
  m.def(
      "open_voice",
      [](py::handle path) {
        const std::string name = encode(path, "path");
        std::shared_ptr<const sontra::Voice> voice;
        Outcome outcome;
        {
          const py::gil_scoped_release release;
          try {
            voice = sontra::Voice::open(
                name, [&outcome](std::string_view text) { outcome.warnings.emplace_back(text); });
          } catch (const sontra::Error& e) {
            outcome.error.emplace(e.code(), e.what());
          }
        }
        py::object handle = py::none();
        if (voice) handle = py::cast(PyVoice{std::move(voice)});
        return py::make_tuple(handle, decode_all(outcome.warnings), error_of(outcome));
      },
      py::arg("path"));

  // ---- Looking inside a voice (sontra/inspect.hpp) ----
  //   diphone(voice, left, right) -> (dict or None, error)
  // The dict holds the diphone's names, rates, boundary, and numpy arrays:
  // types (uint8 per period), frame_of_period (int32 per period), frames
  // (int16, stored frames × P), marks (int32 per period, in rendered samples)
  // and rendered (int16, the diphone at the voice's own pitch).
  m.def(
      "diphone",
      [](const PyVoice& v, py::handle left, py::handle right) {
        const std::string l = encode(left, "left"), r = encode(right, "right");
        Outcome outcome;
        sontra::inspect::Diphone d;
        try {
          d = sontra::inspect::diphone(*v.voice, l, r);
        } catch (const sontra::Error& e) {
          outcome.error.emplace(e.code(), e.what());
          return py::make_tuple(py::none(), error_of(outcome));
        }
        const auto frames = static_cast<py::ssize_t>(d.frames());
        const auto p = static_cast<py::ssize_t>(d.period_length);
        py::array_t<int16_t> stored({frames, p});
        std::copy(d.samples.begin(), d.samples.end(), stored.mutable_data());
        py::array_t<int32_t> marks(static_cast<py::ssize_t>(d.periods()));
        py::array_t<int32_t> frame_of_period(static_cast<py::ssize_t>(d.periods()));
        const auto mark_list = d.marks();
        std::copy(mark_list.begin(), mark_list.end(), marks.mutable_data());
        std::copy(d.frame_of_period.begin(), d.frame_of_period.end(), frame_of_period.mutable_data());
        py::array_t<uint8_t> types(static_cast<py::ssize_t>(d.types.size()));
        std::copy(d.types.begin(), d.types.end(), types.mutable_data());
        const auto sound = d.render();
        py::array_t<int16_t> rendered(static_cast<py::ssize_t>(sound.size()));
        std::copy(sound.begin(), sound.end(), rendered.mutable_data());
        py::dict out;
        out["left"] = decode(d.left);
        out["right"] = decode(d.right);
        out["sample_rate"] = d.sample_rate;
        out["period_length"] = d.period_length;
        out["boundary"] = d.boundary;
        out["types"] = types;
        out["frame_of_period"] = frame_of_period;
        out["frames"] = stored;
        out["marks"] = marks;
        out["rendered"] = rendered;
        return py::make_tuple(out, error_of(outcome));
      },
      py::arg("voice"), py::arg("left"), py::arg("right"));

  // ---- The voice's profile and cluster names (sontra/profile.hpp, clusters.hpp) ----
  //   profile(voice) -> (dict or None, error)
  m.def(
      "profile",
      [](const PyVoice& v) {
        Outcome outcome;
        const sontra::VoiceProfile* p = nullptr;
        try {
          p = v.voice->profile();
        } catch (const sontra::Error& e) {
          outcome.error.emplace(e.code(), e.what());
        }
        if (!p) return py::make_tuple(py::none(), error_of(outcome));
        py::list phones;
        for (const auto& [from, to] : p->phones) phones.append(py::make_tuple(decode(from), decode(to)));
        const auto optional_ms = [](const std::optional<int>& ms) -> py::object {
          return ms ? py::object(py::int_(*ms)) : py::object(py::none());
        };
        py::dict out;
        out["name"] = decode(p->name);
        out["description"] = decode(p->description);
        out["language"] = decode(p->language);
        out["sex"] = decode(p->sex);
        out["front_end"] = decode(p->front_end);
        out["silence"] = decode(p->silence);
        out["phones"] = phones;
        out["cluster_names"] = p->cluster_names;
        out["duration_stretch"] = p->duration_stretch;
        out["f0_mean"] = p->f0_mean;
        out["f0_spread"] = p->f0_spread;
        out["pause_phrase_ms"] = optional_ms(p->pause_phrase_ms);
        out["pause_edge_ms"] = optional_ms(p->pause_edge_ms);
        out["final_lengthening"] = p->final_lengthening;
        return py::make_tuple(out, error_of(outcome));
      },
      py::arg("voice"));
  //   use_cluster_names(pho, voice, text) -> str
  m.def(
      "use_cluster_names",
      [](py::handle pho, const PyVoice& v, py::handle text) {
        const std::string lines = encode(pho, "pho text");
        const std::string words = text.is_none() ? std::string() : encode(text, "text");
        std::string out;
        {
          const py::gil_scoped_release release;
          out = sontra::use_cluster_names_in_pho(lines, *v.voice, words);
        }
        return decode(out);
      },
      py::arg("pho"), py::arg("voice"), py::arg("text").none(true));
}
