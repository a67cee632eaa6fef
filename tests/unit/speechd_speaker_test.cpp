// The speech-dispatcher module with its real speaker, driven through the
// protocol in-process: what it says is what the text interface says, marks
// stand at their words, a stop cuts an utterance short, every rate is taken.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <sontra/text.hpp>

#include "speechd/module.h"
#include "speechd/session_speaker.h"
#include "tests/support/english_voice.h"

namespace sontra::speechd {
namespace {

// The module's output, decoded: events and the samples of its audio, with
// the number of samples sent before each mark.
struct Heard {
  std::vector<std::string> events;  // "AUDIO", "MARK name", "701 BEGIN", ...
  std::vector<int16_t> samples;
  std::vector<std::pair<std::string, size_t>> marks;
};

Heard decode(const std::string& out) {
  Heard h;
  size_t at = 0;
  while (at < out.size()) {
    if (out.compare(at, 4, "705-") == 0) {
      const size_t data = out.find(std::string("705-AUDIO") + '\0', at) + 10;
      std::string bytes;
      size_t i = data;
      for (; out[i] != '\n'; ++i) bytes += out[i] == '}' ? static_cast<char>(out[++i] ^ 0x20) : out[i];
      for (size_t k = 0; k + 1 < bytes.size(); k += 2)
        h.samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[k]) | (static_cast<uint8_t>(bytes[k + 1]) << 8)));
      at = i + 11;  // "\n705 AUDIO\n"
      if (h.events.empty() || h.events.back() != "AUDIO") h.events.push_back("AUDIO");
      continue;
    }
    const size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("700-")) {
      h.marks.emplace_back(line.substr(4), h.samples.size());
      h.events.push_back("MARK " + line.substr(4));
    } else if (line != "700 INDEX MARK") {
      h.events.push_back(line);
    }
  }
  return h;
}

struct Driven {
  std::mutex mutex;
  std::condition_variable changed;
  std::string out;
  size_t gate = 0;       // when not 0: a write that takes the output past it waits for open()
  bool waiting = false;  // a write waits at the gate
  std::unique_ptr<Module> module;
  explicit Driven() {
    ModuleConfig config;
    config.folders = {std::filesystem::path(test::english_voice_path()).parent_path().string()};
    config.default_voice = installed_voices(config.folders).at(0).name;
    module = std::make_unique<Module>(std::make_unique<SessionSpeaker>(config), [this](std::string_view b) {
      std::unique_lock<std::mutex> lock(mutex);
      out.append(b);
      if (gate != 0 && out.size() > gate) {
        waiting = true;
        changed.notify_all();
        changed.wait(lock, [this] { return gate == 0; });
        waiting = false;
      }
    });
    send({"INIT", "AUDIO", "audio_output_method=server", "."});
  }
  Heard send(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) module->line(l);
    module->wait_idle();
    std::lock_guard<std::mutex> lock(mutex);
    Heard h = decode(out);
    out.clear();
    return h;
  }
  // Waits until the speech is held at the gate; gives what it said so far.
  Heard held() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return waiting; });
    return decode(out);
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex);
    gate = 0;
    changed.notify_all();
  }
};

std::shared_ptr<const Voice> voice() { return Voice::open(test::english_voice_path()); }

TEST(SpeechdSpeaker, SaysWhatTheTextInterfaceSays) {
  Driven d;
  const Heard plain = d.send({"SPEAK", "<speak>Hello world. It costs $5.</speak>", "."});
  EXPECT_EQ(plain.events, (std::vector<std::string>{"202 OK RECEIVING MESSAGE", "200 OK SPEAKING", "701 BEGIN",
                                                    "AUDIO", "702 END"}));
  EXPECT_EQ(plain.samples, speak(voice(), "Hello world. It costs $5.").samples);
  // The same again: the module's session starts each message afresh.
  EXPECT_EQ(d.send({"SPEAK", "<speak>Hello world. It costs $5.</speak>", "."}).samples, plain.samples);
}

TEST(SpeechdSpeaker, MarksComeInOrderAtTheirWords) {
  Driven d;
  const Heard h = d.send({"SPEAK", "<speak>One <mark name=\"a\"/>two three <mark name=\"b\"/>four.<mark name=\"end\"/></speak>", "."});
  EXPECT_EQ(h.events, (std::vector<std::string>{"202 OK RECEIVING MESSAGE", "200 OK SPEAKING", "701 BEGIN", "AUDIO",
                                                "MARK a", "AUDIO", "MARK b", "AUDIO", "MARK end", "702 END"}));
  const Speech reference = speak(voice(), "One two three four.");
  EXPECT_EQ(h.samples, reference.samples);
  ASSERT_EQ(h.marks.size(), 3u);
  ASSERT_EQ(reference.words.size(), 4u);
  EXPECT_EQ(h.marks[0].second, static_cast<size_t>(reference.words[1].start));
  EXPECT_EQ(h.marks[1].second, static_cast<size_t>(reference.words[3].start));
  EXPECT_GE(h.marks[2].second, static_cast<size_t>(reference.words[3].end));
}

TEST(SpeechdSpeaker, StopCutsAnUtteranceShort) {
  Driven d;
  std::string text;
  for (int i = 0; i < 40; ++i) text += "This sentence goes on and on, with many words in it, so that it lasts. ";
  // The module's output is held once it passes 20000 bytes: the speech is
  // then in the middle of the text when STOP comes.
  d.gate = 20000;
  for (const std::string& line : {std::string("SPEAK"), "<speak>" + text + "</speak>", std::string(".")})
    d.module->line(line);
  const size_t before = d.held().samples.size();
  d.module->line("STOP");
  d.open();
  const Heard h = d.send({});
  EXPECT_EQ(h.events.back(), "703 STOPPED");
  // Within one block (4096 samples) of the stop.
  EXPECT_LE(h.samples.size(), before + 4096);
  EXPECT_LT(h.samples.size(), speak(voice(), text).samples.size() / 4);
  // The next message is whole.
  EXPECT_EQ(d.send({"SPEAK", "<speak>Hello world.</speak>", "."}).samples, speak(voice(), "Hello world.").samples);
}

TEST(SpeechdSpeaker, EveryRatePitchAndVolumeIsTaken) {
  Driven d;
  auto length = [&](const std::string& setting) {
    d.send({"SET", setting, "."});
    const Heard h = d.send({"SPEAK", "<speak>Hello world.</speak>", "."});
    EXPECT_EQ(h.events.back(), "702 END") << setting;
    return h.samples.size();
  };
  const size_t slowest = length("rate=-100"), normal = length("rate=0"), fastest = length("rate=100");
  EXPECT_GT(slowest, normal * 2);
  EXPECT_LT(fastest * 2, normal);
  EXPECT_GT(length("rate=-1000"), 0u);
  EXPECT_GT(length("pitch=-100"), 0u);
  EXPECT_GT(length("pitch=100"), 0u);
  d.send({"SET", "rate=0", "pitch=0", "volume=-100", "."});
  const Heard silent = d.send({"SPEAK", "<speak>Hello world.</speak>", "."});
  ASSERT_FALSE(silent.samples.empty());
  EXPECT_TRUE(std::all_of(silent.samples.begin(), silent.samples.end(), [](int16_t s) { return s == 0; }));
}

}  // namespace
}  // namespace sontra::speechd
