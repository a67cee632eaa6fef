/*
 * Speaks the line protocol of a speech-dispatcher output module: line() feeds a small state
 * machine that reads commands, key=value blocks or a message, the last two ending at a lone dot. A
 * finished message goes through prepare_message() into a SpeakJob, which start_speaking() runs on
 * a worker thread while the calling thread goes on reading lines. Marks and audio come back
 * through ProtocolEvents, and events leave by write() as the replies do. The two threads share
 * speaking_ and pause_requested_ under state_mutex_; a new message first stops the old one and
 * waits for its end, so one speech runs at a time.
 */
#include "speechd/module.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <exception>

namespace sontra::speechd {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The signs each punctuation level speaks (all: every sign).
bool spoken_at(char c, const std::string& level) {
  if (level == "all") return !sign_name(c).empty();
  if (level == "most") return std::string_view("#&*+/<=>@\\^_|~\"()[]{}-:;`").find(c) != std::string_view::npos;
  if (level == "some") return std::string_view("#&*+/<=>@\\^_|~").find(c) != std::string_view::npos;
  return false;
}

std::string with_signs_spoken(std::string_view text, const std::string& level) {
  if (level == "none") return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (spoken_at(c, level)) {
      out += ' ';
      out += sign_name(c);
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Every character by its name; capitals said as such when asked.
std::string spelled(std::string_view text, const std::string& capitals) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    size_t n = 1;
    // A byte of 0x80 or more belongs to a UTF-8 sequence; its continuation bytes (10xxxxxx) are
    // counted in, so a letter stored as C3 A9 gives n = 2 and is named once.
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    }
    std::string word = spell_out(text.substr(i, n));
    i += n - 1;
    if (word.empty()) continue;
    word.pop_back();  // its full stop
    if (capitals == "spell" && n == 1 && std::isupper(static_cast<unsigned char>(text[i])))
      word = "capital " + word;
    out += (out.empty() ? "" : ", ") + word;
  }
  if (!out.empty()) out += ".";
  return out;
}

// Malformed markup: its text with the tags taken out and the usual
// entities read, so that something sensible is still said.
std::string without_markup(std::string_view text) {
  std::string out;
  bool in_tag = false;
  for (char c : text) {
    if (c == '<') in_tag = true;
    else if (c == '>' && in_tag) { in_tag = false; out += ' '; }
    else if (!in_tag) out += c;
  }
  // The order counts: the ampersand is read last, so "&amp;lt;" ends as the text "&lt;" and is not
  // read a second time into a bare "<".
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [entity, sign] : kEntities) {
    for (size_t at = out.find(entity); at != std::string::npos; at = out.find(entity, at + 1))
      out.replace(at, std::string_view(entity).size(), sign);
  }
  return out;
}

// Reads a leading number: "250" gives 100 and "12x" gives 12, while text that starts with none,
// such as "NULL", keeps the old value.
int clamp_scale(std::string_view value, int old) {
  const std::string text(value);
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str()) return old;
  return static_cast<int>(std::clamp(n, -100L, 100L));
}

// For texts put into replies and events: a line end inside one would make the server read the rest
// as a protocol line of its own.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// Events written as the protocol has them.
class ProtocolEvents : public SpeakEvents {
 public:
  ProtocolEvents(const std::function<void(std::string_view)>& write, LocalAudio* local)
      : write_(write), local_(local) {}
  void audio(std::span<const int16_t> samples, int sample_rate) override {
    if (samples.empty()) return;
    if (local_) {
      local_->play(samples, sample_rate);
      return;
    }
    std::string event = "705-bits=16\n705-num_channels=1\n705-sample_rate=" + std::to_string(sample_rate) +
                        "\n705-num_samples=" + std::to_string(samples.size()) +
                        "\n705-big_endian=0\n705-AUDIO";
    event += '\0';
    event.reserve(event.size() + samples.size() * 2 + 16);
    for (const int16_t s : samples) {
      const auto u = static_cast<uint16_t>(s);
      // Low byte first, as big_endian=0 says. Sample 10 is the bytes 0A 00 and goes out as '}',
      // '*', 00; a byte 7D goes out as '}', ']'. Unescaped, a 0A among the samples could be taken
      // for the line end before 705 AUDIO.
      for (const auto byte : {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)}) {
        if (byte == '\n' || byte == '}') {
          event += '}';
          event += static_cast<char>(byte ^ 0x20);
        } else {
          event += byte;
        }
      }
    }
    event += "\n705 AUDIO\n";
    write_(event);
  }
  void mark(const std::string& name) override { write_("700-" + one_line(name) + "\n700 INDEX MARK\n"); }

 private:
  const std::function<void(std::string_view)>& write_;
  LocalAudio* local_;
};

}  // namespace

float rate_ratio(int rate) { return static_cast<float>(std::pow(3.0, std::clamp(rate, -100, 100) / 100.0)); }
float pitch_ratio(int pitch) { return static_cast<float>(std::pow(2.0, std::clamp(pitch, -100, 100) / 100.0)); }
// Two straight lines that meet at 1 for v = 0: -50 gives 0.5 and 50 gives 1.25.
float volume_ratio(int volume) {
  const int v = std::clamp(volume, -100, 100);
  return v <= 0 ? static_cast<float>(v + 100) / 100.0f : 1.0f + static_cast<float>(v) / 200.0f;
}

SsmlDocument prepare_message(std::string_view kind, std::string_view text, const ModuleSettings& settings,
                             std::vector<std::string>& warnings) {
  SsmlDocument doc;
  // A one-byte KEY is treated like a CHAR, so the key "-" is spelled and not turned into a blank
  // by the separator rule below.
  if (kind == "CHAR" || (kind == "KEY" && text.size() == 1)) {
    SsmlPiece piece;
    if (text == "space" || text == " ") {
      piece.text = "space.";
    } else {
      // For "icon" this is a first version with the word "capital"; a lone one-byte capital is
      // then spelled again without it and gets the higher pitch instead.
      piece.text = spelled(text, settings.capitals == "none" ? "none" : "spell");
      if (settings.capitals == "icon" && text.size() == 1 && std::isupper(static_cast<unsigned char>(text[0]))) {
        piece.text = spelled(text, "none");
        piece.prosody.pitch = 1.3f;  // no sound icon: a capital is said higher
      }
    }
    if (!piece.text.empty()) doc.pieces.push_back(std::move(piece));
    return doc;
  }
  if (kind == "KEY") {
    // "shift_a", "kp-enter", "double-quote": the parts as words.
    SsmlPiece piece;
    for (char c : text) piece.text += (c == '_' || c == '-') ? ' ' : c;
    piece.text += ".";
    doc.pieces.push_back(std::move(piece));
    return doc;
  }
  try {
    doc = parse_ssml(text);
  } catch (const SsmlError& e) {
    warnings.push_back(std::string(e.what()) + "; its text is read without the markup");
    doc = SsmlDocument();
    SsmlPiece piece;
    // The one text piece made here still goes through the loop below, so spelling and punctuation
    // settings hold for malformed messages too.
    piece.text = without_markup(text);
    doc.pieces.push_back(std::move(piece));
  }
  for (std::string& w : doc.warnings) warnings.push_back(std::move(w));
  doc.warnings.clear();
  for (SsmlPiece& piece : doc.pieces) {
    if (piece.kind != SsmlPiece::Kind::kText) continue;
    if (piece.spell || settings.spelling) {
      piece.text = spelled(piece.text, settings.capitals);
      // The text holds the names of its characters by now; with the flag left set, the piece would
      // still ask to be spelled.
      piece.spell = false;
    } else {
      piece.text = with_signs_spoken(piece.text, settings.punctuation);
    }
  }
  return doc;
}

Module::Module(std::unique_ptr<Speaker> speaker, Writer writer, Writer log, LocalAudioOpener open_local_audio)
    : speaker_(std::move(speaker)),
      writer_(std::move(writer)),
      log_(std::move(log)),
      open_local_audio_(std::move(open_local_audio)) {}

// The worker uses this object's members, so it must be joined before they go; destroying a
// joinable std::thread would also end the program.
Module::~Module() {
  stop_speaking(false);
  if (worker_.joinable()) worker_.join();
}

// Called from the reading thread and the worker. writer_ runs under the lock, so it must not lead
// back into write(). The worker holds state_mutex_ when it writes its closing event, so writer_
// must not lead to that lock either.
void Module::write(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  writer_(bytes);
}

bool Module::line(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  switch (reading_) {
    case Reading::kCommand:
      if (text == "QUIT") {
        // Waiting for idle lets the closing event of a running speech go out before the 210.
        // Inside a message, QUIT is just text.
        stop_speaking(false);
        wait_idle();
        write("210 OK QUIT\n");
        return false;
      }
      command(text);
      return true;
    case Reading::kMessage:
      if (text == ".") {
        start_speaking();
      } else {
        if (text.starts_with("..")) text.remove_prefix(1);  // a line that began with a dot
        if (!message_.empty()) message_ += '\n';
        message_.append(text);
      }
      return true;
    default:
      if (text == ".") {
        finish_block();
      } else {
        const size_t equals = text.find('=');
        if (equals != std::string_view::npos)
          block_[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
      }
      return true;
  }
}

void Module::command(std::string_view text) {
  if (text == "INIT") {
    voices_ = speaker_->voices();
    if (voices_.empty()) {
      write("399-Sontra: no voice found; install one (see the module's configuration file)\n"
            "399 ERR CANT INIT MODULE\n");
    } else {
      write("299-Sontra: " + std::to_string(voices_.size()) + " voice(s)\n299 OK LOADED SUCCESSFULLY\n");
    }
  } else if (text == "AUDIO") {
    reading_ = Reading::kAudio;
    block_.clear();
    write("207 OK RECEIVING AUDIO SETTINGS\n");
  } else if (text == "LOGLEVEL") {
    reading_ = Reading::kLogLevel;
    block_.clear();
    write("207 OK RECEIVING LOGLEVEL\n");
  } else if (text == "SET") {
    reading_ = Reading::kSettings;
    block_.clear();
    write("203 OK RECEIVING SETTINGS\n");
  } else if (text == "LIST VOICES") {
    std::string reply;
    for (const InstalledVoice& v : voices_) {
      reply += "200-" + v.name + "\t" + (v.language_code.empty() ? "en" : lower(v.language_code)) + "\tnone\n";
    }
    write(reply + "200 OK VOICE LIST SENT\n");
  } else if (text == "SPEAK" || text == "CHAR" || text == "KEY" || text == "SOUND_ICON") {
    // Stopping and then waiting puts the old speech's closing event ahead of the 202 for this
    // message.
    stop_speaking(false);
    wait_idle();
    reading_ = Reading::kMessage;
    message_kind_ = std::string(text);
    message_.clear();
    write("202 OK RECEIVING MESSAGE\n");
  } else if (text == "STOP") {
    stop_speaking(false);
  } else if (text == "PAUSE") {
    stop_speaking(true);
  } else if (text.starts_with("DEBUG")) {
    write(text.starts_with("DEBUG ON") ? "200 OK DEBUGGING ON\n" : "200 OK DEBUGGING OFF\n");
  } else {
    write("300 ERR UNKNOWN COMMAND\n");
  }
}

void Module::finish_block() {
  const Reading was = reading_;
  reading_ = Reading::kCommand;
  if (was == Reading::kAudio) {
    const std::string method = block_.count("audio_output_method") ? block_["audio_output_method"] : "";
    std::string error = "no audio output of speech-dispatcher's can be opened here";
    if (method == "server") {
      server_audio_ = true;
      local_audio_.reset();
      write("203 OK AUDIO INITIALIZED\n");
    } else if (open_local_audio_ && (local_audio_ = open_local_audio_(block_, error))) {
      server_audio_ = false;
      write("203 OK AUDIO INITIALIZED\n");
    } else {
      write("300-Sontra cannot play through '" + one_line(method) + "': " + one_line(error) +
            "\n300 ERR UNKNOWN AUDIO OUTPUT\n");
    }
  } else if (was == Reading::kLogLevel) {
    log_level_ = std::atoi(block_["log_level"].c_str());
    write("203 OK LOGLEVEL SET\n");
  } else {
    // Other keys are ignored, and an unknown punctuation or capitals word leaves the old one.
    // "NULL" resets the voice type to male1 and empties the language and the named voice; for the
    // numbers clamp_scale() finds no digits and keeps the old value.
    for (const auto& [key, value] : block_) {
      const bool null = value == "NULL";
      if (key == "rate") settings_.rate = clamp_scale(value, settings_.rate);
      else if (key == "pitch") settings_.pitch = clamp_scale(value, settings_.pitch);
      else if (key == "volume") settings_.volume = clamp_scale(value, settings_.volume);
      else if (key == "punctuation_mode") {
        const std::string level = lower(value);
        if (level == "none" || level == "some" || level == "most" || level == "all") settings_.punctuation = level;
      } else if (key == "spelling_mode") settings_.spelling = lower(value) == "on";
      else if (key == "cap_let_recogn") {
        const std::string how = lower(value);
        if (how == "none" || how == "spell" || how == "icon") settings_.capitals = how;
      } else if (key == "voice") settings_.voice_type = null ? "male1" : lower(value);
      else if (key == "language") settings_.language = null ? "" : lower(value);
      else if (key == "synthesis_voice") settings_.synthesis_voice = null ? "" : value;
    }
    write("203 OK SETTINGS RECEIVED\n");
  }
  block_.clear();
}

std::string Module::voice_path_for_settings() {
  if (!settings_.synthesis_voice.empty()) {
    for (const InstalledVoice& v : voices_) {
      if (lower(v.name) == lower(settings_.synthesis_voice)) return v.path;
    }
  }
  std::vector<const InstalledVoice*> candidates;
  for (const InstalledVoice& v : voices_) {
    // Codes match both ways at a dash: the wanted "en" takes a voice of "en-us", and "en-gb" takes
    // one of "en", but "en-us" does not take "en-gb". No language, or "c", takes every voice.
    const std::string code = lower(v.language_code);
    const std::string& want = settings_.language;
    if (want.empty() || want == "c" || code == want || code.starts_with(want + "-") || want.starts_with(code + "-"))
      candidates.push_back(&v);
  }
  if (candidates.empty()) return {};
  // male1, female2, child_female: the sex, then which of them.
  const std::string& type = settings_.voice_type;
  // "female" is looked for first because it contains "male".
  const std::string sex = type.find("female") != std::string::npos ? "female"
                          : type.find("male") != std::string::npos ? "male" : "";
  // Counted from 0: "female2" gives 1, and a type without a digit, such as "child_male", gives 0.
  const int which = (!type.empty() && std::isdigit(static_cast<unsigned char>(type.back()))) ? type.back() - '1' : 0;
  // The first of the candidates (the configured voice, when it fits the
  // language) unless the type asks for another sex or a later voice.
  const InstalledVoice* first = candidates.front();
  // A first voice of unknown sex passes too, so "male1" moves on only when that voice is marked
  // with another sex.
  if (which <= 0 && (sex.empty() || first->sex.empty() || first->sex == sex)) return first->path;
  std::vector<const InstalledVoice*> of_sex;
  for (const InstalledVoice* v : candidates) {
    if (v->sex == sex) of_sex.push_back(v);
  }
  if (of_sex.empty()) return first->path;
  // A number too high takes the last voice: "female3" with two female voices clamps 2 to 1, the
  // second one.
  return of_sex[static_cast<size_t>(std::clamp(which, 0, static_cast<int>(of_sex.size()) - 1))]->path;
}

void Module::start_speaking() {
  reading_ = Reading::kCommand;
  std::vector<std::string> warnings;
  SpeakJob job;
  job.document = prepare_message(message_kind_, message_kind_ == "SOUND_ICON" ? "" : message_, settings_, warnings);
  if (message_kind_ == "SOUND_ICON") job.document.pieces.clear();  // no sound icons to play
  job.voice_path = voice_path_for_settings();
  job.rate = rate_ratio(settings_.rate);
  job.pitch = pitch_ratio(settings_.pitch);
  job.volume = volume_ratio(settings_.volume);
  if (log_ && log_level_ > 0) {
    for (const std::string& w : warnings) log_("sd_sontra: " + w + "\n");
  }
  // A finished worker still needs its join, since assigning to a joinable std::thread ends the
  // program. It comes before clear_stop(), so the old speech cannot have its stop taken back.
  if (worker_.joinable()) worker_.join();
  speaker_->clear_stop();
  if (local_audio_) local_audio_->begin();
  {
    // Set here and not in the worker, so that a STOP read right after this call finds speaking_
    // true even if the thread has not begun to speak.
    std::lock_guard<std::mutex> lock(state_mutex_);
    speaking_ = true;
    pause_requested_ = false;
  }
  // Written before the thread exists, so it comes ahead of 701 BEGIN.
  write("200 OK SPEAKING\n");
  worker_ = std::thread([this, job = std::move(job)] {
    // Needs a name of its own: events keeps a reference to it until the speech ends.
    const std::function<void(std::string_view)> writer = [this](std::string_view bytes) { write(bytes); };
    ProtocolEvents events(writer, server_audio_ ? nullptr : local_audio_.get());
    write("701 BEGIN\n");
    // Stays true when speak() throws, so a failed message still closes with 702 END.
    bool done = true;
    try {
      done = speaker_->speak(job, events);
    } catch (const std::exception& e) {
      if (log_) log_(std::string("sd_sontra: ") + e.what() + "\n");
    }
    // One lock covers the choice of the closing event, its writing and the fall of speaking_.
    // Whoever returns from wait_idle() after this speech knows the event has gone out, and no stop
    // can slip in between.
    std::unique_lock<std::mutex> lock(state_mutex_);
    const bool paused = pause_requested_;
    write(done ? "702 END\n" : paused ? "704 PAUSED\n" : "703 STOPPED\n");
    speaking_ = false;
    state_changed_.notify_all();
  });
}

void Module::stop_speaking(bool pause) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  // When idle nothing is stopped, so no stop is left over for the next message. While speaking,
  // the last request decides: PAUSE and then STOP, both before the speech is cut short, close with
  // 703. The local audio is stopped as well, since the worker may be waiting in its play().
  if (!speaking_) return;
  pause_requested_ = pause;
  speaker_->stop();
  if (local_audio_) local_audio_->stop();
}

void Module::wait_idle() {
  std::unique_lock<std::mutex> lock(state_mutex_);
  state_changed_.wait(lock, [this] { return !speaking_; });
}

}  // namespace sontra::speechd
