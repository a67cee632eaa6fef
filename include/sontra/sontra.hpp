// Sontra's C++ interface: diphone speech synthesis inside a program.
//
// A Voice is an opened diphone database. It is read-only once open and may be
// shared by any number of threads at once (hold it in a shared_ptr). A
// Synthesizer turns phones into 16-bit samples with one voice and its own
// settings; use one per thread. Input is pho text (the format the sontra
// program reads) or phone records; output goes to a callback or into a
// vector. The same input gives the same samples, bit for bit, as the sontra
// program writes for it.
//
//   auto voice = sontra::Voice::open("kal.db");
//   sontra::Synthesizer synth(voice);
//   std::vector<int16_t> samples = synth.synthesize_pho("_ 100\na 80 50 120\n_ 100\n");
//   for (const sontra::PhoneTiming& t : synth.timings()) { ... }
//
// Errors are thrown as sontra::Error, with the code the sontra program would
// end with and its exact message. Warnings (an unknown diphone replaced by
// silence, clipped samples) go to the warning handler, or nowhere. The library
// never prints, never exits and never aborts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#ifndef SONTRA_API
#define SONTRA_API __attribute__((visibility("default")))
#endif

namespace sontra {

/// A fatal report: code() is the negative code the sontra program would end
/// with, what() its exact message (line end included).
class SONTRA_API Error : public std::runtime_error {
 public:
  Error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

/// A point of a phone's pitch line: position in percent of the phone's
/// duration (0 to 100), frequency in Hz.
struct PitchTarget {
  float position = 0.0f;
  float hz = 0.0f;
};

/// One phone as a pho line gives it: the voice's phone name, its duration in
/// ms, and its pitch points in order. A phone without points gets its pitch
/// by interpolation between its neighbours', as in pho text.
struct PhoneRecord {
  std::string name;
  float duration_ms = 0.0f;
  std::vector<PitchTarget> pitch;
};

/// What the synthesizer produced for one phone: samples [start, end) of the
/// call's output. The timings of a call tile its output exactly, in order,
/// and include the silences that open and close every utterance. They are
/// what was produced (after the sharing of each phone between its two
/// diphones, the time ratio and the voice frequency), not what was asked for.
/// Phones that produced nothing (every utterance's opening silence and its
/// closing one are 0 ms long) have start == end.
struct PhoneTiming {
  std::string name;
  int64_t start = 0;
  int64_t end = 0;
  int word = -1;  // text to speech (text.hpp): the word it says; -1 otherwise
};

/// Receives a warning's exact text (as the sontra program prints it).
using WarningHandler = std::function<void(std::string_view)>;
/// Receives samples as they are made; the span is valid during the call only.
using SampleCallback = std::function<void(std::span<const int16_t>)>;
/// Samples with what keeps them where they lie (null: they last only for the
/// call). See SpeechSession::set_kept_sample_callback.
using KeptSampleCallback =
    std::function<void(std::span<const int16_t>, const std::shared_ptr<const void>& keeper)>;

struct VoiceProfile;  // <sontra/profile.hpp>

/// An opened diphone database.
class SONTRA_API Voice {
 public:
  /// Opens the database file. Throws Error as the sontra program reports
  /// it (-40 for a file it cannot open or a path with a zero byte in it, -41
  /// for one that is not a database, and so on). Warnings met while opening
  /// go to the handler, if any.
  static std::shared_ptr<const Voice> open(const std::string& path,
                                           const WarningHandler& warnings = {});
  ~Voice();
  Voice(const Voice&) = delete;
  Voice& operator=(const Voice&) = delete;

  /// The database's sample rate in Hz.
  int sample_rate() const;
  /// The information strings, as `sontra -i` prints them (one per entry).
  std::vector<std::string> info() const;
  /// Every phone name the diphone table uses, sorted, each once.
  std::vector<std::string> phone_names() const;
  /// True when the database has the diphone left-right.
  bool has_diphone(std::string_view left, std::string_view right) const;
  /// The phone that opens and closes every utterance.
  std::string silence_phone() const;
  /// The voice's profile (<sontra/profile.hpp>): the file beside the
  /// database, read when the voice was opened; null when there is none. A
  /// profile there that is bad is reported here, as Error kVoiceProfileError
  /// (-80), not by open: pho text still speaks with the voice.
  const VoiceProfile* profile() const;

  struct Impl;
  explicit Voice(std::unique_ptr<Impl> impl);  // made by open

 private:
  friend class Synthesizer;
  friend class SpeechSession;
  friend struct InspectAccess;  // sontra/inspect.hpp
  friend struct TextAccess;     // sontra/text.hpp
  std::unique_ptr<Impl> impl_;
};

/// A synthesizer's settings, the sontra program's options.
struct Settings {
  float volume = 1.0f;           // -v: multiplies every sample (below 0: inverted)
  float time_ratio = 1.0f;       // -t: multiplies every duration
  float frequency_ratio = 1.0f;  // -f: multiplies every pitch frequency
  int voice_frequency = 0;       // -l: the output's rate in Hz, 1..65535; 0: the voice's rate
  bool smoothing = true;         // spectral smoothing at diphone joins
  bool unknown_as_silence = false;  // -e: an unknown diphone becomes silence with a warning
};

/// Synthesis with one voice. Not to be shared between threads: give each
/// thread its own (they may share the voice).
class SONTRA_API Synthesizer {
 public:
  /// Throws Error (-4) for the values the sontra program refuses: a ratio of
  /// 0 or not finite, a time or frequency ratio below 0, a voice frequency
  /// outside 0..65535.
  explicit Synthesizer(std::shared_ptr<const Voice> voice, const Settings& settings = {});
  ~Synthesizer();
  Synthesizer(Synthesizer&&) noexcept;
  Synthesizer& operator=(Synthesizer&&) noexcept;

  const Settings& settings() const;
  /// The rate the samples are meant to be played at: the voice frequency,
  /// or the voice's own rate.
  int sample_rate() const;
  /// Warnings of later calls go to the handler; an empty one drops them.
  void set_warning_handler(WarningHandler handler);

  /// Synthesizes pho text exactly as the sontra program reads a pho file.
  /// Samples reach the callback in blocks as they are made, and at every
  /// flush line and at the end of the text at the latest, so a caller can
  /// stream them on. Each call starts afresh, as a new run of the program.
  void synthesize_pho(std::string_view pho_text, const SampleCallback& callback);
  std::vector<int16_t> synthesize_pho(std::string_view pho_text);

  /// Synthesizes phone records as one utterance: the same samples as the pho
  /// text with one line per record. A name must be non-empty, at most 255
  /// bytes, without white space, and must not begin like a comment (;) or a
  /// flush line (#); its duration and pitch values must be finite numbers
  /// (not NaN, not infinite); otherwise Error -3.
  void synthesize(std::span<const PhoneRecord> phones, const SampleCallback& callback);
  std::vector<int16_t> synthesize(std::span<const PhoneRecord> phones);

  /// The phones produced by the last call, tiling its output. A call that
  /// throws Error has first handed on the samples made up to the error, as
  /// the program's output keeps them, and its timings cover those.
  const std::vector<PhoneTiming>& timings() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The library's edition, "3.01d".
SONTRA_API const char* version();

}  // namespace sontra

// Text to speech: English text to phones and samples, streaming sessions.
#include <sontra/text.hpp>
