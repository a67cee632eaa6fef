// Turns a grouped residual-LPC voice back into recordings: one WAV file per
// diphone (the residual through its LPC filters at the original timing), a
// festvox-style diphone index, and the source's own pitch marks kept apart
// (pm-source/) for comparing marks estimated from the waveform with them.
//
//   lpc_recordings [--voice NAME] [--gain G] GROUP_FILE OUT_DIR
//
// OUT_DIR gets wav/dNNNN.wav, dic/diphones.est and pm-source/dNNNN.pm. The
// index's middle is the mark nearest the phone boundary (frame m + 1); its
// start and end lie a little outside the first and the last mark (that mark
// stays the nearest), so that the end comes after the middle even where the
// boundary's mark is the last one.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/lpcvoice/lpcvoice.h"
#include "tools/voicekit/wav.h"

int main(int argc, char** argv) {
  namespace lv = sontra::lpcvoice;
  namespace fs = std::filesystem;
  std::string voice_name = "kal";
  float gain = 0.0f;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--voice" && i + 1 < argc) voice_name = argv[++i];
    else if (arg == "--gain" && i + 1 < argc) gain = std::strtof(argv[++i], nullptr);
    else files.push_back(arg);
  }
  const lv::VoiceProfile* profile = lv::find_profile(voice_name);
  if (files.size() != 2 || profile == nullptr) {
    std::fputs("usage: lpc_recordings [--voice NAME] [--gain G] GROUP_FILE OUT_DIR\n", stderr);
    return 2;
  }
  if (gain <= 0.0f) gain = profile->gain;
  std::ifstream in(files[0], std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    const lv::GroupedVoice voice = lv::read_grouped_voice(bytes);
    const fs::path out = files[1];
    fs::create_directories(out / "wav");
    fs::create_directories(out / "dic");
    fs::create_directories(out / "pm-source");
    std::ofstream index(out / "dic" / "diphones.est");
    index << "EST_File index\nDataType ascii\nNumEntries " << voice.diphones.size()
          << "\nIndexName " << profile->name << "_recordings\nDataFormat wav\nVersion 2\nEST_Header_End\n";
    int number = 0;
    for (const auto& d : voice.diphones) {
      char name[32];
      std::snprintf(name, sizeof name, "d%04d", number++);
      const auto y = lv::resynthesize(d, voice.order, voice.sample_rate);
      std::vector<int16_t> samples(y.size());
      for (size_t k = 0; k < y.size(); ++k)
        samples[k] = static_cast<int16_t>(std::lround(std::clamp(y[k] * gain, -32767.0f, 32767.0f)));
      sontra::voicekit::write_wav((out / "wav" / (std::string(name) + ".wav")).string(), samples,
                                  voice.sample_rate);
      const auto marks = lv::mark_samples(d, voice.sample_rate);
      const double rate = voice.sample_rate;
      char line[256];
      std::snprintf(line, sizeof line, "%s-%s %s %.6f %.6f %.6f\n", d.left.c_str(), d.right.c_str(), name,
                    0.7 * marks.front() / rate, marks[static_cast<size_t>(d.middle_frame + 1)] / rate,
                    (marks.back() + 0.3 * (static_cast<double>(y.size()) - marks.back())) / rate);
      index << line;
      std::ofstream pm(out / "pm-source" / (std::string(name) + ".pm"));
      pm << "EST_File Track\nDataType ascii\nNumFrames " << marks.size()
         << "\nNumChannels 0\nEqualSpace 0\nBreaksPresent true\nEST_Header_End\n";
      for (float t : d.times) {  // as the source has them, between samples where filled in
        std::snprintf(line, sizeof line, "%.7f 1\n", static_cast<double>(t));
        pm << line;
      }
    }
    std::fprintf(stderr, "lpc_recordings: %d diphones written to %s\n", number, files[1].c_str());
  } catch (const lv::VoiceFormatError& e) {
    std::fprintf(stderr, "lpc_recordings: %s\n", e.what());
    return 1;
  }
  return 0;
}
