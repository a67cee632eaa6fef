// sd_sontra: a speech-dispatcher output module. The server starts it with the
// module's configuration file as its argument and talks to it over standard
// input and output, a line at a time:
//
//   server                          module
//   INIT                            299-... / 299 OK LOADED SUCCESSFULLY
//   AUDIO, key=value lines, "."     207 OK RECEIVING AUDIO SETTINGS / 203 OK AUDIO INITIALIZED
//   LOGLEVEL, lines, "."            207 OK RECEIVING LOGLEVEL / 203 OK LOGLEVEL SET
//   SET, key=value lines, "."       203 OK RECEIVING SETTINGS / 203 OK SETTINGS RECEIVED
//   LIST VOICES                     200-name<TAB>language<TAB>variant ... / 200 OK VOICE LIST SENT
//   SPEAK|CHAR|KEY, text, "."       202 OK RECEIVING MESSAGE / 200 OK SPEAKING
//   STOP, PAUSE                     (no reply; the speech ends with 703 STOPPED or 704 PAUSED)
//   QUIT                            210 OK QUIT
//
// While it speaks the module sends events: 701 BEGIN, 700-NAME/700 INDEX
// MARK for every mark reached, the audio (705-bits=16 ... 705-AUDIO, a zero
// byte, the samples with '\n' and '}' escaped as '}' and the byte xor 0x20,
// a line end, 705 AUDIO), and 702 END (or 703 STOPPED, 704 PAUSED). The
// audio goes to the server, which plays it (audio_output_method=server);
// a server that offers another method (before 0.11) has it played by the
// module through speech-dispatcher's audio output plugins.
//
// Messages are SSML (the server wraps plain text in a speak element). The
// settings shape what is said: rate, pitch and volume on -100..100 (clamped
// there) become ratios, punctuation_mode says which signs are spoken,
// spelling_mode spells every character, cap_let_recogn marks capital
// letters, synthesis_voice, voice (male1, female1, ...) and language choose
// among the installed voices.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sontra/ssml.hpp>
#include <sontra/voices.hpp>

namespace sontra::speechd {

/// What the speaker hands on while it speaks, in order.
class SpeakEvents {
 public:
  virtual ~SpeakEvents() = default;
  virtual void audio(std::span<const int16_t> samples, int sample_rate) = 0;
  virtual void mark(const std::string& name) = 0;
};

/// One message to speak, prepared (punctuation, spelling) as SSML pieces.
struct SpeakJob {
  SsmlDocument document;
  std::string voice_path;  // the database; "" for the default voice
  float rate = 1.0f, pitch = 1.0f, volume = 1.0f;
};

/// The synthesis behind the module.
class Speaker {
 public:
  virtual ~Speaker() = default;
  /// The voices the module offers.
  virtual std::vector<InstalledVoice> voices() = 0;
  /// Speaks the job; audio and marks go to events in order. False when
  /// stop() cut it short. Throws on a failure (a voice that cannot be opened).
  virtual bool speak(const SpeakJob& job, SpeakEvents& events) = 0;
  /// Cuts the speech short within one block of audio; any thread. A stop
  /// that comes before speak() has begun is kept for it, until clear_stop().
  virtual void stop() noexcept = 0;
  /// Forgets a stop; called before every message.
  virtual void clear_stop() noexcept = 0;
};

/// Audio the module plays itself, when the server does not take it (an
/// older speech-dispatcher): speech-dispatcher's own audio output plugins.
class LocalAudio {
 public:
  virtual ~LocalAudio() = default;
  /// Plays the samples; returns once they are played, or cut short by stop().
  virtual void play(std::span<const int16_t> samples, int sample_rate) = 0;
  /// Cuts the playing short, from any thread; holds until begin().
  virtual void stop() noexcept = 0;
  /// A new message begins.
  virtual void begin() noexcept = 0;
};

/// Opens the local audio for the server's AUDIO settings (method and
/// devices), or gives nothing with the reason in error.
using LocalAudioOpener = std::function<std::unique_ptr<LocalAudio>(
    const std::map<std::string, std::string>& settings, std::string& error)>;

/// The module's settings, as the server sets them.
struct ModuleSettings {
  int rate = 0, pitch = 0, volume = 0;   // -100..100
  std::string punctuation = "none";      // none, some, most, all
  bool spelling = false;
  std::string capitals = "none";         // none, spell, icon
  std::string voice_type = "male1";      // male1..3, female1..3, child_male, child_female
  std::string language;                  // "en", "en-US"; "" for any
  std::string synthesis_voice;           // a voice's name; "" for none
};

/// The ratios of the settings' -100..100 scales: rate 3^(r/100) (a third to
/// three times), pitch 2^(p/100) (an octave down or up), volume (v+100)/100
/// below 0 and 1 + v/200 above (silent to one and a half).
float rate_ratio(int rate);
float pitch_ratio(int pitch);
float volume_ratio(int volume);

/// The message as the settings want it said: SSML parsed (or, when it is
/// malformed, its text with the markup taken out), signs spoken by the
/// punctuation level, every character spelled when spelling is on.
/// kind is "SPEAK", "CHAR" or "KEY". Warnings go to the list.
SsmlDocument prepare_message(std::string_view kind, std::string_view text, const ModuleSettings& settings,
                             std::vector<std::string>& warnings);

/// The protocol: lines in, replies and events out. Speech runs on a thread
/// of its own, so STOP and PAUSE are read while it speaks.
class Module {
 public:
  using Writer = std::function<void(std::string_view bytes)>;
  /// writer receives every reply and event, whole (never two at once);
  /// log receives debugging lines when the log level is above 0.
  Module(std::unique_ptr<Speaker> speaker, Writer writer, Writer log = {},
         LocalAudioOpener open_local_audio = {});
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  /// Handles one line (without its line end). False once QUIT is handled.
  bool line(std::string_view text);
  /// Waits until the speech running now (if any) has ended.
  void wait_idle();

  const ModuleSettings& settings() const { return settings_; }

 private:
  enum class Reading { kCommand, kAudio, kLogLevel, kSettings, kMessage };
  void command(std::string_view text);
  void finish_block();
  void start_speaking();
  void stop_speaking(bool pause);
  void write(std::string_view bytes);
  std::string voice_path_for_settings();

  std::unique_ptr<Speaker> speaker_;
  Writer writer_;
  Writer log_;
  std::mutex write_mutex_;
  Reading reading_ = Reading::kCommand;
  std::string message_kind_;
  std::string message_;
  std::map<std::string, std::string> block_;
  ModuleSettings settings_;
  bool server_audio_ = false;
  LocalAudioOpener open_local_audio_;
  std::unique_ptr<LocalAudio> local_audio_;
  int log_level_ = 0;
  std::vector<InstalledVoice> voices_;

  std::thread worker_;
  std::mutex state_mutex_;
  std::condition_variable state_changed_;
  bool speaking_ = false;
  bool pause_requested_ = false;
};

}  // namespace sontra::speechd
