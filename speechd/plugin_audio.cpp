/*
 * Plays audio through speech-dispatcher's output plugins, shared libraries loaded at run time.
 * open_plugin_audio() tries the methods of a comma-separated list in turn and wraps the first
 * whose device opens in a PluginAudio; when none does, it returns null with the reasons in error.
 * The wrapper plays one block at a time, while stop() may come from another thread and holds until
 * begin(). Built without the plugin header, the same function only reports that.
 */
#include "speechd/plugin_audio.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <vector>

#ifdef SONTRA_HAVE_SPD_AUDIO_PLUGIN
#include <spd_audio_plugin.h>
#endif

namespace sontra::speechd {

std::string audio_plugin_folder() {
#ifdef SONTRA_SPEECHD_AUDIO_PLUGIN_DIR
  return SONTRA_SPEECHD_AUDIO_PLUGIN_DIR;
#else
  return {};
#endif
}

#ifdef SONTRA_HAVE_SPD_AUDIO_PLUGIN

namespace {

struct LibraryCloser {
  void operator()(void* handle) const { dlclose(handle); }
};

class PluginAudio : public LocalAudio {
 public:
  PluginAudio(std::unique_ptr<void, LibraryCloser> library, const spd_audio_plugin_t* plugin, AudioID* id)
      : library_(std::move(library)), plugin_(plugin), id_(id) {}
  ~PluginAudio() override {
    // Runs before library_ is released, as the plugin's code and its table lie in that library.
    if (plugin_->close) plugin_->close(id_);
  }

  void play(std::span<const int16_t> samples, int sample_rate) override {
    if (stopped_) return;
    block_.assign(samples.begin(), samples.end());
    AudioTrack track{};
    track.bits = 16;
    track.num_channels = 1;
    track.sample_rate = sample_rate;
    track.num_samples = static_cast<int>(block_.size());
    track.samples = block_.data();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Asked again under the lock, for a stop() that came since the first test. As playing_ is
      // set under the same lock, a stop() is either seen here or finds playing_ true.
      if (stopped_) return;
      playing_ = true;
    }
    // Called without the lock; otherwise stop() would have to wait until the block had been
    // played.
    plugin_->play(id_, track);
    std::lock_guard<std::mutex> lock(mutex_);
    playing_ = false;
  }

  void stop() noexcept override {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    if (playing_ && plugin_->stop) plugin_->stop(id_);
  }

  void begin() noexcept override { stopped_ = false; }

 private:
  std::unique_ptr<void, LibraryCloser> library_;
  const spd_audio_plugin_t* plugin_;
  AudioID* id_;
  std::vector<short> block_;
  std::mutex mutex_;
  bool playing_ = false;
  std::atomic<bool> stopped_{false};
};

std::string setting(const std::map<std::string, std::string>& settings, const char* key, const char* otherwise) {
  const auto found = settings.find(key);
  return found == settings.end() || found->second.empty() || found->second == "NULL" ? otherwise : found->second;
}

}  // namespace

std::unique_ptr<LocalAudio> open_plugin_audio(const std::map<std::string, std::string>& settings,
                                              std::string& error, const std::string& folder) {
  if (folder.empty()) {
    error = "speech-dispatcher's audio plugins were not found when Sontra was built";
    return nullptr;
  }
  // The plugins read their devices from these places of the list.
  std::string values[] = {setting(settings, "audio_oss_device", "/dev/dsp"),
                          setting(settings, "audio_alsa_device", "default"),
                          setting(settings, "audio_nas_server", "tcp/localhost:5450"),
                          setting(settings, "audio_pulse_device", "default"),
                          setting(settings, "audio_pulse_min_length", "100"),
                          "sd_sontra"};
  // Six entries are filled and the last two stay null, which ends the list. The pointers lead into
  // values, so that array must stay in place while a plugin's open() reads them.
  void* pars[std::size(values) + 2] = {};
  for (size_t i = 0; i < std::size(values); ++i) pars[i] = values[i].data();

  std::string methods = setting(settings, "audio_output_method", "");
  std::string reasons;
  size_t at = 0;
  // With "alsa,pulse" the first turn takes "alsa" and sets at to 5, the second takes "pulse" and
  // sets it to 11, past the size of 10. An empty list gives one empty name, which is skipped.
  while (at <= methods.size()) {
    const size_t comma = std::min(methods.find(',', at), methods.size());
    const std::string name = methods.substr(at, comma - at);
    at = comma + 1;
    // The name becomes part of a file path; without the test for a slash it could lead out of the
    // folder.
    if (name.empty() || name.find('/') != std::string::npos) continue;
    std::unique_ptr<void, LibraryCloser> library(dlopen((folder + "/spd_" + name + ".so").c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!library) {
      reasons += (reasons.empty() ? "" : "; ") + name + ": no plugin";
      continue;
    }
    using Get = spd_audio_plugin_t const* (*)();
    // The entry function is looked for under three names, from the one special to this plugin to
    // the plain one.
    void* entry = dlsym(library.get(), (name + "_plugin_get").c_str());
    if (!entry) entry = dlsym(library.get(), ("spd_" + name + "_LTX_" SPD_AUDIO_PLUGIN_ENTRY_STR).c_str());
    if (!entry) entry = dlsym(library.get(), SPD_AUDIO_PLUGIN_ENTRY_STR);
    const spd_audio_plugin_t* plugin = entry ? reinterpret_cast<Get>(entry)() : nullptr;
    // open and play are required; close and stop may be null and are tested where they are used.
    if (!plugin || !plugin->open || !plugin->play) {
      reasons += (reasons.empty() ? "" : "; ") + name + ": not an audio plugin";
      continue;
    }
    AudioID* id = plugin->open(pars);
    if (!id) {
      reasons += (reasons.empty() ? "" : "; ") + name + ": cannot open its device";
      continue;
    }
    id->function = plugin;
    id->format = SPD_AUDIO_LE;
    return std::make_unique<PluginAudio>(std::move(library), plugin, id);
  }
  error = reasons.empty() ? "no audio output method given" : reasons;
  return nullptr;
}

#else

std::unique_ptr<LocalAudio> open_plugin_audio(const std::map<std::string, std::string>&, std::string& error,
                                              const std::string&) {
  error = "Sontra was built without speech-dispatcher's audio plugin header";
  return nullptr;
}

#endif

}  // namespace sontra::speechd
