// Audio played through speech-dispatcher's own audio output plugins
// (spd_alsa.so, spd_pulse.so, spd_libao.so, ...), for a server that does not
// take a module's audio itself. The plugin is loaded when the server's AUDIO
// settings name it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "speechd/module.h"

namespace sontra::speechd {

/// The folder of speech-dispatcher's audio plugins on this system ("" when
/// the build found none).
std::string audio_plugin_folder();

/// Opens the first method of settings["audio_output_method"] (a list such
/// as "pulse,alsa") whose plugin loads and opens, with the devices the
/// settings give (audio_alsa_device, audio_pulse_device, ...). Nothing, with
/// the reason in error, when none does.
std::unique_ptr<LocalAudio> open_plugin_audio(const std::map<std::string, std::string>& settings,
                                              std::string& error, const std::string& folder = audio_plugin_folder());

}  // namespace sontra::speechd
