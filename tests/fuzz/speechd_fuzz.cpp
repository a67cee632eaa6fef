/*
 * Feeds the input line by line to a speechd::Module whose speaker turns text into samples made
 * from the text's own bytes, then checks the collected output. Because raw bytes become audio, an
 * input can put line ends and escape characters into the sample data. The module's sink appends to
 * one string under a mutex; once the lines run out or the module stops, check_audio walks that
 * string and aborts if an event's unescaped length differs from its announced sample count.
 */
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "speechd/module.h"
#include "tests/fuzz/fuzz_targets.h"

namespace sontra::fuzz {

namespace {

// Audio for every text piece (its bytes run through every value, so that
// the escaping is exercised), marks as they come.
class EchoSpeaker : public speechd::Speaker {
 public:
  std::vector<InstalledVoice> voices() override {
    return {{"a", "English", "en", "male", 16000, "/a.db"}, {"b", "", "", "female", 8000, "/b.db"}};
  }
  bool speak(const speechd::SpeakJob& job, speechd::SpeakEvents& events) override {
    for (const SsmlPiece& p : job.document.pieces) {
      if (p.kind == SsmlPiece::Kind::kMark) events.mark(p.text);
      if (p.kind != SsmlPiece::Kind::kText) continue;
      std::vector<int16_t> samples;
      // Two bytes make one little-endian sample, so "AB" (0x41, 0x42) becomes 0x4241; an odd last
      // byte is dropped.
      for (size_t i = 0; i + 1 < p.text.size() && samples.size() < 4096; i += 2)
        samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(p.text[i]) | (static_cast<uint8_t>(p.text[i + 1]) << 8)));
      events.audio(samples, 16000);
    }
    return true;
  }
  void stop() noexcept override {}
  void clear_stop() noexcept override {}
};

// Every audio event must carry exactly its samples once unescaped. Events
// begin at a line start; other lines never hold a line end of their own.
void check_audio(std::string_view out) {
  constexpr std::string_view kHead = "705-bits=16\n705-num_channels=1\n705-sample_rate=16000\n705-num_samples=";
  size_t at = 0;
  while ((at = out.find(kHead, at)) != std::string_view::npos) {
    if (at > 0 && out[at - 1] != '\n') {
      ++at;
      continue;
    }
    const long count = std::strtol(std::string(out.substr(at + kHead.size(), 12)).c_str(), nullptr, 10);
    const size_t data = out.find(std::string_view("705-AUDIO\0", 10), at);
    if (data == std::string_view::npos) std::abort();
    size_t i = data + 10, bytes = 0;
    while (i < out.size() && out[i] != '\n') {
      // A '}' and the byte after it count as one data byte, so two samples must come to 4 bytes
      // however many were escaped.
      i += out[i] == '}' ? 2 : 1;
      ++bytes;
    }
    if (bytes != static_cast<size_t>(count) * 2 || out.substr(i, 11) != "\n705 AUDIO\n") std::abort();
    at = i;
  }
}

}  // namespace

int fuzz_speechd_protocol(Input input) {
  if (input.size() > kMaxInput) input = input.first(kMaxInput);
  std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  std::mutex mutex;
  std::string out;
  // Declared after mutex and out, so it is destroyed before them and its sink cannot outlive what
  // it captures.
  speechd::Module module(std::make_unique<EchoSpeaker>(), [&](std::string_view bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    out.append(bytes);
  });
  bool running = true;
  while (running && !text.empty()) {
    const size_t end = text.find('\n');
    running = module.line(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  if (running) module.line("QUIT");
  std::lock_guard<std::mutex> lock(mutex);
  check_audio(out);
  return 0;
}

}  // namespace sontra::fuzz
