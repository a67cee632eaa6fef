/*
 * Reads the module's settings, lists the voices that can speak English, and turns each job into a
 * stream of audio blocks and marks in playing order. A job picks its voice by path or takes the
 * front of the list, and entry_for supplies a speaker that is kept for later jobs. Samples arrive
 * through a session callback and marks through a second one; both work on one buffer inside speak.
 * A stop reaches the running speaker through active_, guarded by active_mutex_, and stopped_ stays
 * set until clear_stop is called.
 */
#include "speechd/session_speaker.h"

#include <algorithm>
#include <fstream>
#include <span>

namespace sontra::speechd {

ModuleConfig read_module_config(const std::string& path, std::vector<std::string>& warnings) {
  ModuleConfig config;
  std::ifstream file(path);
  std::string line;
  int number = 0;
  while (file && std::getline(file, line)) {
    ++number;
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const size_t key_end = line.find_first_of(" \t", start);
    const std::string key = line.substr(start, key_end - start);
    std::string value;
    if (key_end != std::string::npos) {
      const size_t v = line.find_first_not_of(" \t", key_end);
      // Trailing blanks and a carriage return are cut but inner spaces stay, so a name or path may
      // contain them.
      if (v != std::string::npos) value = line.substr(v, line.find_last_not_of(" \t\r") - v + 1);
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (key == "SontraVoice") config.default_voice = value;
    else if (key == "SontraVoiceFolder") config.folders.push_back(value);
    else warnings.push_back(path + ", line " + std::to_string(number) + ": unknown setting " + key);
  }
  return config;
}

SessionSpeaker::SessionSpeaker(ModuleConfig config) : config_(std::move(config)) {}

std::vector<InstalledVoice> SessionSpeaker::voices() {
  std::vector<std::string> folders = config_.folders;
  for (const std::string& f : voice_folders()) folders.push_back(f);
  voices_.clear();
  for (InstalledVoice& v : installed_voices(folders)) {
    // Each voice is opened once to check its phones; one that throws Error is left out and the
    // listing goes on.
    try {
      if (english_phones_missing(*Voice::open(v.path)).empty()) voices_.push_back(std::move(v));
    } catch (const Error&) {
    }
  }
  // The configured default voice first.
  std::stable_partition(voices_.begin(), voices_.end(),
                        [this](const InstalledVoice& v) { return v.name == config_.default_voice; });
  return voices_;
}

// Opens the voice only on the first request for its path. The returned reference stays good as
// more voices are added, since a std::map does not move its elements.
SessionSpeaker::Entry& SessionSpeaker::entry_for(const std::string& path) {
  auto found = entries_.find(path);
  if (found != entries_.end()) return found->second;
  Entry entry;
  auto voice = Voice::open(path);
  entry.sample_rate = voice->sample_rate();
  entry.speaker = std::make_unique<SsmlSpeaker>(voice);
  return entries_.emplace(path, std::move(entry)).first->second;
}

bool SessionSpeaker::speak(const SpeakJob& job, SpeakEvents& events) {
  if (voices_.empty()) voices();
  // A path in the job wins; otherwise the front voice is used, which is the configured default
  // when it is installed.
  const std::string path = !job.voice_path.empty() ? job.voice_path : voices_.empty() ? "" : voices_.front().path;
  if (path.empty()) throw Error(-40, "no voice to speak with\n");
  Entry& entry = entry_for(path);
  SsmlSpeaker& speaker = *entry.speaker;
  SpeechSettings settings;
  settings.rate = job.rate;
  settings.pitch = job.pitch;
  settings.volume = job.volume > 0.0f ? job.volume : 1e-6f;  // its samples all round to 0
  speaker.set_settings(settings);

  // Samples wait while a mark before them is not yet placed; then they go
  // out up to each mark's sample, the mark after them.
  std::vector<int16_t> held;
  // The speaker outlives the job, so its sample count may not start at 0. held_start is the
  // position of held[0] on that same count, the one mark.sample is compared with.
  int64_t held_start = speaker.session().samples_produced();
  constexpr size_t kBlock = 4096;
  auto send = [&](size_t count) {
    count = std::min(count, held.size());
    for (size_t at = 0; at < count; at += kBlock) {
      events.audio(std::span<const int16_t>(held.data() + at, std::min(kBlock, count - at)), entry.sample_rate);
    }
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(count));
    held_start += static_cast<int64_t>(count);
  };
  speaker.session().set_sample_callback([&](std::span<const int16_t> block) {
    if (stopped_) return;
    held.insert(held.end(), block.begin(), block.end());
    if (!speaker.marks_waiting()) send(held.size());
  });
  const MarkCallback on_mark = [&](const MarkTiming& mark) {
    if (stopped_) return;
    // With held_start at 1000 and a mark at 6000, 5000 samples go out first, as blocks of 4096 and
    // 904, and held_start becomes 6000.
    if (mark.sample > held_start) send(static_cast<size_t>(mark.sample - held_start));
    events.mark(mark.name);
  };
  {
    std::lock_guard<std::mutex> lock(active_mutex_);
    active_ = &speaker;
    // A stop that came before active_ was set found no speaker to stop, so it is passed on here; a
    // later one finds active_ itself. The shared lock leaves no gap between the two.
    if (stopped_) speaker.stop();
  }
  bool done = !stopped_ && speaker.speak(job.document, on_mark) && speaker.finish(on_mark);
  {
    std::lock_guard<std::mutex> lock(active_mutex_);
    active_ = nullptr;
  }
  // The callback refers to locals of this call, and the session lives on, so it must be removed
  // before returning.
  speaker.session().set_sample_callback({});
  speaker.clear_stop();
  if (stopped_) done = false;
  // Samples still held after the last mark go out now; a stopped job drops them.
  if (done) send(held.size());
  return done;
}

void SessionSpeaker::stop() noexcept {
  std::lock_guard<std::mutex> lock(active_mutex_);
  stopped_ = true;
  if (active_) active_->stop();
}

void SessionSpeaker::clear_stop() noexcept { stopped_ = false; }

}  // namespace sontra::speechd
