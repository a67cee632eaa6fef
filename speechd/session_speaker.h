// The module's speaker: the installed voices that fit the English front
// end, each spoken through an SSML speaker of its own (opened on first use
// and kept), its audio handed on in blocks with the marks between them.
// A speaker's session keeps the sentences it analysed for the module's
// lifetime (its own sentence cache, bounded), so that what a screen reader
// says again is not analysed again.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sontra/ssml_speech.hpp>

#include "speechd/module.h"

namespace sontra::speechd {

/// The module's configuration file: "Key value" lines ('#' starts a
/// comment, quotes around the value are dropped).
///   SontraVoice NAME          the voice used when none is asked for
///   SontraVoiceFolder PATH    a folder of voices searched first (repeatable)
struct ModuleConfig {
  std::string default_voice;
  std::vector<std::string> folders;
};
/// Reads the file; a missing file gives the defaults. Unknown keys go to
/// warnings.
ModuleConfig read_module_config(const std::string& path, std::vector<std::string>& warnings);

class SessionSpeaker : public Speaker {
 public:
  explicit SessionSpeaker(ModuleConfig config);
  std::vector<InstalledVoice> voices() override;
  bool speak(const SpeakJob& job, SpeakEvents& events) override;
  void stop() noexcept override;
  void clear_stop() noexcept override;

 private:
  struct Entry {
    std::unique_ptr<SsmlSpeaker> speaker;
    int sample_rate = 0;
  };
  Entry& entry_for(const std::string& path);

  ModuleConfig config_;
  std::vector<InstalledVoice> voices_;
  std::map<std::string, Entry> entries_;
  std::mutex active_mutex_;
  SsmlSpeaker* active_ = nullptr;
  std::atomic<bool> stopped_{false};
};

}  // namespace sontra::speechd
