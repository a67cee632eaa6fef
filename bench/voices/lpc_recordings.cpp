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
//
// It also prints where the source's measured marks (those on whole samples)
// lie against their own diphone's excitation and speech wave: the median
// offset of the residual's largest pulse and of the wave's positive peak
// within 2 ms of each mark.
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
    std::vector<int> pulse_offsets, peak_offsets;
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
      const int reach = voice.sample_rate / 500;
      for (size_t j = 0; j < marks.size(); ++j) {
        const double spacing = (d.times[j] - (j > 0 ? d.times[j - 1] : 0.0f)) * rate;
        const int m = marks[j];
        if (std::abs(spacing - std::round(spacing)) >= 0.01 || m < reach ||
            m + reach >= static_cast<int>(y.size()))
          continue;
        int pulse = 0, peak = 0;
        for (int k = -reach; k <= reach; ++k) {
          if (std::abs(d.residual[static_cast<size_t>(m + k)]) > std::abs(d.residual[static_cast<size_t>(m + pulse)])) pulse = k;
          if (y[static_cast<size_t>(m + k)] > y[static_cast<size_t>(m + peak)]) peak = k;
        }
        pulse_offsets.push_back(pulse);
        peak_offsets.push_back(peak);
      }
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
    auto median = [](std::vector<int> v) {
      std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
      return v.empty() ? 0 : v[v.size() / 2];
    };
    std::fprintf(stderr,
                 "lpc_recordings: %zu measured source marks; median offset of the residual's largest pulse "
                 "%+d samples, of the wave's positive peak %+d samples\n",
                 pulse_offsets.size(), median(pulse_offsets), median(peak_offsets));
  } catch (const lv::VoiceFormatError& e) {
    std::fprintf(stderr, "lpc_recordings: %s\n", e.what());
    return 1;
  }
  return 0;
}
