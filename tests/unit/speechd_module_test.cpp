// The speech-dispatcher module's protocol, driven line by line in-process.
#include "speechd/module.h"
#include "speechd/plugin_audio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

// ALSA keeps a few allocations of a device it has closed: not this
// program's, so the leak checker of the sanitizer build passes over them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libasound.so\n"; }

namespace sontra::speechd {
namespace {

// The events and replies of the module's output, decoded: audio as
// "AUDIO <samples>" (after checking its escaping), the rest as written.
struct Transcript {
  std::vector<std::string> lines;
  std::vector<int16_t> samples;
  int sample_rate = 0;
};

// One cursor, at, runs through the output. An audio event is taken whole, from its header to its
// closing line, because its raw data may hold bytes that look like protocol text; anything else is
// cut at the next newline.
Transcript decode(const std::string& out) {
  Transcript t;
  size_t at = 0;
  while (at < out.size()) {
    if (out.compare(at, 12, "705-bits=16\n") == 0) {
      // The name 705-AUDIO and a NUL byte stand between the header and the samples. These are the
      // ten bytes that data + 10 skips further down.
      const size_t data = out.find(std::string("705-AUDIO") + '\0', at);
      EXPECT_NE(data, std::string::npos);
      const std::string head = out.substr(at, data - at);
      const size_t rate_at = head.find("705-sample_rate=");
      t.sample_rate = std::stoi(head.substr(rate_at + 16));
      const size_t count_at = head.find("705-num_samples=");
      const int count = std::stoi(head.substr(count_at + 16));
      EXPECT_NE(head.find("705-num_channels=1\n"), std::string::npos);
      EXPECT_NE(head.find("705-big_endian=0\n"), std::string::npos);
      size_t i = data + 10;
      std::string bytes;
      // A raw newline ends the data, as one among the samples is sent escaped: 0x0a goes out as
      // '}' and 0x2a, and 0x7d as '}' and 0x5d. XOR with 0x20 turns the second byte back.
      while (i < out.size() && out[i] != '\n') {
        if (out[i] == '}') {
          bytes += static_cast<char>(out[i + 1] ^ 0x20);
          i += 2;
        } else {
          bytes += out[i++];
        }
      }
      EXPECT_EQ(bytes.size(), static_cast<size_t>(count) * 2);
      for (size_t k = 0; k + 1 < bytes.size(); k += 2) {
        // Low byte first. The casts to uint8_t keep a negative char from spreading its sign into
        // the other byte: 0x7d 0x0a must give 0x0a7d, and 0xff 0xff must give -1.
        t.samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[k]) |
                                                 (static_cast<uint8_t>(bytes[k + 1]) << 8)));
      }
      EXPECT_EQ(out.compare(i, 11, "\n705 AUDIO\n"), 0);
      at = i + 11;
      t.lines.push_back("AUDIO " + std::to_string(count));
      continue;
    }
    const size_t end = out.find('\n', at);
    t.lines.push_back(out.substr(at, end - at));
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return t;
}

// Audio for each text piece (the bytes '\n' and '}' among the samples, to
// check their escaping), marks where they stand; with hold set, it waits
// in the middle of the first piece until stopped.
class FakeSpeaker : public Speaker {
 public:
  std::vector<SpeakJob> jobs;
  bool hold = false;
  // Tells the test's thread that speak(), on another thread, has sent its first block and is about
  // to wait; atomic since it is polled without the mutex.
  std::atomic<bool> holding{false};

  std::vector<InstalledVoice> voices() override {
    return {{"kal", "American English", "en-US", "male", 16000, "/v/kal.db"},
            {"ked", "American English", "en-US", "male", 16000, "/v/ked.db"},
            {"lp", "Italian", "it", "female", 16000, "/v/lp.db"}};
  }
  bool speak(const SpeakJob& job, SpeakEvents& events) override {
    jobs.push_back(job);
    for (const SsmlPiece& p : job.document.pieces) {
      if (stopped_) return false;
      if (p.kind == SsmlPiece::Kind::kMark) events.mark(p.text);
      if (p.kind != SsmlPiece::Kind::kText) continue;
      // Stored low byte first, 0x0a7d is 7d 0a and 0x7d0a is 0a 7d, so both bytes that need
      // escaping occur in either order. The block has five samples whatever the text, which the
      // counts in the tests rest on.
      const std::vector<int16_t> block = {0x0a7d, 0x7d0a, 1, -1, static_cast<int16_t>(p.text.size())};
      events.audio(block, 16000);
      if (hold) {
        // The mutex is held from here until wait() releases it, so stop() cannot slip its
        // notification in between the check of stopped_ and the sleep. If stop() came earlier, the
        // predicate is already true and the wait ends at once.
        std::unique_lock<std::mutex> lock(mutex_);
        holding = true;
        changed_.wait(lock, [this] { return stopped_.load(); });
        return false;
      }
    }
    return !stopped_;
  }
  void stop() noexcept override {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }
  // stopped_ stays set after stop(), and while it is set speak() returns false, so it has to be
  // cleared before the next message.
  void clear_stop() noexcept override { stopped_ = false; }

 private:
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
};

// Local audio that keeps what it is given.
struct FakeAudio : LocalAudio {
  std::vector<int16_t>* played;
  explicit FakeAudio(std::vector<int16_t>* p) : played(p) {}
  void play(std::span<const int16_t> samples, int) override { played->insert(played->end(), samples.begin(), samples.end()); }
  void stop() noexcept override {}
  void begin() noexcept override {}
};

// Puts a Module between a fake speaker and fake local audio and gathers what it writes. module is
// declared last so that it is destroyed first, while the mutex, strings and vectors its callbacks
// use still exist.
struct Driven {
  // Owned by the module through the unique_ptr made in the constructor; this plain pointer must
  // not be deleted.
  FakeSpeaker* speaker;
  std::mutex mutex;
  std::string out;
  std::vector<int16_t> played;  // by the local audio
  std::map<std::string, std::string> audio_settings;
  Module module;
  Driven()
      : speaker(new FakeSpeaker),
        module(
            std::unique_ptr<Speaker>(speaker),
            [this](std::string_view b) {
              std::lock_guard<std::mutex> lock(mutex);
              out.append(b);
            },
            {},
            [this](const std::map<std::string, std::string>& settings, std::string& error) -> std::unique_ptr<LocalAudio> {
              audio_settings = settings;
              if (settings.at("audio_output_method") != "alsa") {
                error = "no such output";
                return nullptr;
              }
              return std::make_unique<FakeAudio>(&played);
            }) {}
  // Sends the lines; gives the output they brought (after the speech they
  // started has ended).
  Transcript send(const std::vector<std::string>& lines, bool wait = true) {
    // out is cleared afterwards, so a call reports what came since the last one. With wait false
    // the speech may still be running, and the rest of its output falls to the next call.
    for (const std::string& l : lines) module.line(l);
    if (wait) module.wait_idle();
    std::lock_guard<std::mutex> lock(mutex);
    Transcript t = decode(out);
    out.clear();
    return t;
  }
};

using Lines = std::vector<std::string>;

TEST(SpeechdModule, InitAudioSettingsAndVoices) {
  Driven d;
  EXPECT_EQ(d.send({"INIT"}).lines, (Lines{"299-Sontra: 3 voice(s)", "299 OK LOADED SUCCESSFULLY"}));
  EXPECT_EQ(d.send({"AUDIO", "audio_output_method=server", "."}).lines,
            (Lines{"207 OK RECEIVING AUDIO SETTINGS", "203 OK AUDIO INITIALIZED"}));
  EXPECT_EQ(d.send({"LOGLEVEL", "log_level=3", "."}).lines, (Lines{"207 OK RECEIVING LOGLEVEL", "203 OK LOGLEVEL SET"}));
  EXPECT_EQ(d.send({"LIST VOICES"}).lines,
            (Lines{"200-kal\ten-us\tnone", "200-ked\ten-us\tnone", "200-lp\tit\tnone", "200 OK VOICE LIST SENT"}));
  // Every value is taken, out of range ones clamped; unknown keys and
  // values are let be.
  EXPECT_EQ(d.send({"SET", "rate=-100", "pitch=250", "volume=x", "punctuation_mode=most", "spelling_mode=on",
                    "cap_let_recogn=spell", "voice=female1", "language=NULL", "synthesis_voice=NULL",
                    "pitch_range=3", "."})
                .lines,
            (Lines{"203 OK RECEIVING SETTINGS", "203 OK SETTINGS RECEIVED"}));
  const ModuleSettings& s = d.module.settings();
  EXPECT_EQ(s.rate, -100);
  // 250 is held to 100, while x is no number and leaves the volume at 0.
  EXPECT_EQ(s.pitch, 100);
  EXPECT_EQ(s.volume, 0);
  EXPECT_EQ(s.punctuation, "most");
  EXPECT_TRUE(s.spelling);
  EXPECT_EQ(s.capitals, "spell");
  EXPECT_EQ(d.send({"FROB"}).lines, (Lines{"300 ERR UNKNOWN COMMAND"}));
}

TEST(SpeechdModule, PlaysItselfWhenTheServerDoesNotTakeTheAudio) {
  Driven d;
  d.send({"INIT"});
  const Transcript refused = d.send({"AUDIO", "audio_output_method=pulse", "."});
  EXPECT_EQ(refused.lines, (Lines{"207 OK RECEIVING AUDIO SETTINGS",
                                  "300-Sontra cannot play through 'pulse': no such output",
                                  "300 ERR UNKNOWN AUDIO OUTPUT"}));
  EXPECT_EQ(d.send({"AUDIO", "audio_output_method=alsa", "audio_alsa_device=null", "."}).lines,
            (Lines{"207 OK RECEIVING AUDIO SETTINGS", "203 OK AUDIO INITIALIZED"}));
  EXPECT_EQ(d.audio_settings["audio_alsa_device"], "null");
  // The audio is played here; the server hears of the marks only.
  const Transcript t = d.send({"SPEAK", "<speak>One <mark name=\"m1\"/>two</speak>", "."});
  EXPECT_EQ(t.lines, (Lines{"202 OK RECEIVING MESSAGE", "200 OK SPEAKING", "701 BEGIN", "700-m1", "700 INDEX MARK",
                            "702 END"}));
  // Two text pieces, One and two, of five samples each.
  EXPECT_EQ(d.played.size(), 10u);
}

TEST(SpeechdModule, PlaysThroughSpeechDispatchersAlsaPluginToItsNullDevice) {
  const std::string folder = audio_plugin_folder();
  if (folder.empty() || !std::filesystem::exists(folder + "/spd_alsa.so"))
    GTEST_SKIP() << "speech-dispatcher's ALSA plugin is not installed";
  std::string error;
  // The method may be a comma-separated list: nosuch has no plugin, so alsa is taken. With nothing
  // left to open, the function gives null and puts the reason in error, as the last call here
  // shows.
  auto audio = open_plugin_audio({{"audio_output_method", "nosuch,alsa"}, {"audio_alsa_device", "null"}}, error);
  if (!audio) GTEST_SKIP() << "ALSA's null device cannot be opened here: " << error;
  audio->begin();
  const std::vector<int16_t> samples(1600, 100);
  audio->play(samples, 16000);
  audio->stop();
  audio->play(samples, 16000);  // stopped: returns at once
  EXPECT_FALSE(open_plugin_audio({{"audio_output_method", "nosuch"}}, error));
  EXPECT_EQ(error, "nosuch: no plugin");
}

TEST(SpeechdModule, SpeaksWithEventsInOrder) {
  Driven d;
  d.send({"INIT"});
  // A line with a lone dot ends the message, so a text line that starts with a dot is sent with
  // one more: ..three arrives as .three, joined to the line before by a newline.
  const Transcript t = d.send({"SPEAK", "<speak>One <mark name=\"m1\"/>two", "..three</speak>", "."});
  EXPECT_EQ(t.lines, (Lines{"202 OK RECEIVING MESSAGE", "200 OK SPEAKING", "701 BEGIN", "AUDIO 5", "700-m1",
                            "700 INDEX MARK", "AUDIO 5", "702 END"}));
  // Escaped bytes come back whole.
  EXPECT_EQ(t.samples[0], 0x0a7d);
  EXPECT_EQ(t.samples[1], 0x7d0a);
  ASSERT_EQ(d.speaker->jobs.size(), 1u);
  EXPECT_EQ(d.speaker->jobs[0].document.pieces.back().text, "two\n.three");
  // Malformed SSML is read as text without its markup.
  d.send({"SPEAK", "<speak>a &lt; b <oops", "."});
  EXPECT_EQ(d.speaker->jobs[1].document.pieces.at(0).text, " a < b ");
}

TEST(SpeechdModule, StopAndPauseEndTheSpeech) {
  Driven d;
  d.send({"INIT"});
  d.speaker->hold = true;
  for (const std::string& how : {"STOP", "PAUSE"}) {
    // Left true by the first round, it would let the second send PAUSE before its speech had
    // started.
    d.speaker->holding = false;
    // No waiting here: the speaker holds until it is stopped, so wait_idle() would not return.
    d.send({"SPEAK", "<speak>Hello there</speak>", "."}, false);
    while (!d.speaker->holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const Transcript t = d.send({how});
    // The last line alone is checked, since earlier ones may have gone to the unwaited send above.
    EXPECT_EQ(t.lines.back(), how == std::string("STOP") ? "703 STOPPED" : "704 PAUSED");
  }
  // QUIT ends the module.
  d.speaker->hold = false;
  EXPECT_FALSE(d.module.line("QUIT"));
}

TEST(SpeechdModule, SettingsShapeTheMessage) {
  struct Case {
    const char* kind;
    const char* text;
    ModuleSettings settings;
    const char* said;
  };
  ModuleSettings plain, some, all, spelling, caps;
  some.punctuation = "some";
  all.punctuation = "all";
  spelling.spelling = true;
  caps.capitals = "spell";
  // In a@b, c. the setting some names just the @ sign, while all names the comma and the dot too;
  // the space that followed the comma stays, which gives two spaces there. A lone capital is
  // announced as such, and the _ and - of a key name are read as spaces.
  const std::vector<Case> cases = {
      {"SPEAK", "<speak>a@b, c.</speak>", plain, "a@b, c."},
      {"SPEAK", "<speak>a@b, c.</speak>", some, "a at b, c."},
      {"SPEAK", "<speak>a@b, c.</speak>", all, "a at b comma  c dot "},
      {"SPEAK", "<speak>Hi 2</speak>", spelling, "aitch, eye, two."},
      {"CHAR", "A", caps, "capital ay."},
      {"CHAR", "a", caps, "ay."},
      {"CHAR", "space", plain, "space."},
      {"KEY", "shift_kp-enter", plain, "shift kp enter."},
      {"KEY", "?", plain, "question mark."},
  };
  for (const Case& c : cases) {
    std::vector<std::string> warnings;
    const SsmlDocument doc = prepare_message(c.kind, c.text, c.settings, warnings);
    ASSERT_EQ(doc.pieces.size(), 1u) << c.text;
    EXPECT_EQ(doc.pieces[0].text, c.said) << c.text;
  }
}

TEST(SpeechdModule, ScalesGiveSensibleRatiosEverywhere) {
  EXPECT_FLOAT_EQ(rate_ratio(0), 1.0f);
  EXPECT_NEAR(rate_ratio(-100), 1.0f / 3.0f, 1e-6);
  EXPECT_NEAR(rate_ratio(100), 3.0f, 1e-6);
  EXPECT_NEAR(pitch_ratio(-100), 0.5f, 1e-6);
  EXPECT_NEAR(pitch_ratio(100), 2.0f, 1e-6);
  EXPECT_FLOAT_EQ(volume_ratio(-100), 0.0f);
  EXPECT_FLOAT_EQ(volume_ratio(0), 1.0f);
  EXPECT_FLOAT_EQ(volume_ratio(100), 1.5f);
  // Runs well past the settings' range of -100 to 100, as the functions must give usable ratios
  // for unclamped values too: rate and pitch may not reach 0, volume may.
  for (int v = -300; v <= 300; ++v) {
    EXPECT_GT(rate_ratio(v), 0.0f);
    EXPECT_GT(pitch_ratio(v), 0.0f);
    EXPECT_GE(volume_ratio(v), 0.0f);
  }
}

TEST(SpeechdModule, VoiceChosenByNameSexAndLanguage) {
  Driven d;
  d.send({"INIT"});
  // The cases run on one module and build on each other, so their order matters. KED matches in
  // spite of its capitals. NULL then drops that name; no English voice is female, so the first
  // English one serves. female1 still holds when Italian is set. male2 is the second male voice
  // for en-us, male9 runs past the two and ends at the second, and French, which has no voice,
  // leaves the path empty.
  const std::vector<std::pair<Lines, std::string>> cases = {
      {{"synthesis_voice=KED"}, "/v/ked.db"},
      {{"synthesis_voice=NULL", "voice=female1", "language=en"}, "/v/kal.db"},
      {{"language=it"}, "/v/lp.db"},
      {{"voice=male2", "language=en-us"}, "/v/ked.db"},
      {{"voice=male9"}, "/v/ked.db"},
      {{"language=fr"}, ""},
  };
  for (const auto& [settings, path] : cases) {
    Lines lines = {"SET"};
    lines.insert(lines.end(), settings.begin(), settings.end());
    lines.push_back(".");
    d.send(lines);
    d.send({"SPEAK", "<speak>x</speak>", "."});
    EXPECT_EQ(d.speaker->jobs.back().voice_path, path) << settings[0];
  }
}

}  // namespace
}  // namespace sontra::speechd
