// sontra-lpcvoice: converts a grouped residual-LPC diphone voice into a database.
//
//   sontra-lpcvoice [--voice NAME] [--period N] [--gain G] [--join-span N]
//                   [--licence FILE] [--keep-silence] [--no-fallbacks]
//                   [--no-profile] GROUP_FILE OUTPUT_DB
//   sontra-lpcvoice --list
//
// NAME is one of the voices the converter knows (kal, ked, lp, pc; kal by
// default): it sets the phone names, the silence phone, the gain and the
// stand-ins for missing pairs. Writes OUTPUT_DB and, with --licence, a
// licence file beside it (OUTPUT_DB with ".COPYING" in place of its
// extension) holding the licence text followed by the list of changes.
// Progress and timing go to standard error. --list prints one line per
// known voice on standard output: its name, its package and the grouped file
// inside the package (what scripts need to fetch and convert it).
// The voice's profile (how text is spoken with it: name, language, sex,
// front end, pace and pitch) is written beside OUTPUT_DB, named after it with
// ".profile" in place of its extension, unless --no-profile is given.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/lpcvoice/lpcvoice.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool read_file(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int usage(std::FILE* out = stderr) {
  std::fputs(
      "usage: sontra-lpcvoice [--voice kal|ked|lp|pc] [--period N] [--gain G] [--join-span N]\n"
      "                       [--licence FILE] [--keep-silence] [--no-fallbacks]\n"
      "                       [--no-profile] GROUP_FILE OUTPUT_DB\n"
      "       sontra-lpcvoice --list\n",
      out);
  return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  namespace lv = sontra::lpcvoice;
  lv::ConversionOptions options;
  std::string licence_path;
  bool write_profile = true;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "-h" || arg == "--help") return usage(stdout);
    if (arg == "--list" && argc == 2) {
      for (const auto& p : lv::known_profiles())
        std::printf("%s %s %s\n", p.name.c_str(), p.package.c_str(), p.group_path.c_str());
      return 0;
    }
    if (arg == "--voice" && has_value) {
      const auto* profile = lv::find_profile(argv[++i]);
      if (profile == nullptr) return usage();
      options.profile = *profile;
    } else if (arg == "--join-span" && has_value) {
      options.join_span = std::atoi(argv[++i]);
    } else if (arg == "--period" && has_value) {
      options.period_length = std::atoi(argv[++i]);
    } else if (arg == "--gain" && has_value) {
      options.gain = std::strtof(argv[++i], nullptr);
    } else if (arg == "--licence" && has_value) {
      licence_path = argv[++i];
    } else if (arg == "--keep-silence") {
      options.clean_silence = false;
    } else if (arg == "--no-profile") {
      write_profile = false;
    } else if (arg == "--no-fallbacks") {
      options.fallbacks = false;
    } else if (!arg.empty() && arg[0] == '-') {
      return usage();
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 2 || !(options.gain >= 0.0f)) return usage();

  const auto start = Clock::now();
  std::vector<uint8_t> bytes;
  if (!read_file(files[0], bytes)) {
    std::fprintf(stderr, "sontra-lpcvoice: cannot read %s\n", files[0].c_str());
    return 1;
  }
  if (!licence_path.empty()) {
    std::vector<uint8_t> text;
    if (!read_file(licence_path, text)) {
      std::fprintf(stderr, "sontra-lpcvoice: cannot read %s\n", licence_path.c_str());
      return 1;
    }
    options.licence.assign(text.begin(), text.end());
    while (!options.licence.empty() && options.licence.back() == '\n') options.licence.pop_back();
  }
  try {
    const lv::GroupedVoice voice = lv::read_grouped_voice(bytes);
    std::fprintf(stderr, "sontra-lpcvoice: read %zu diphones (%.1f MB, %d Hz, LPC order %d) in %.2f s\n",
                 voice.diphones.size(), static_cast<double>(bytes.size()) / 1e6,
                 voice.sample_rate, voice.order, seconds_since(start));
    const auto convert_start = Clock::now();
    int reported = 0;
    auto progress = [&](int done, int all) {
      const int percent = done * 100 / all;
      if (percent / 10 > reported / 10 || done == all) {
        reported = percent;
        std::fprintf(stderr, "sontra-lpcvoice: converted %4d of %d diphones (%3d%%) %.2f s\n", done,
                     all, percent, seconds_since(convert_start));
      }
    };
    lv::ConversionSummary summary;
    const auto spec = lv::build_voice(voice, options, summary, progress);
    std::fprintf(stderr,
                 "sontra-lpcvoice: %d main rows, %d copy rows, %d periods (%d voiced), %d frames, "
                 "peak %.0f, %d samples clipped\n",
                 summary.main_rows, summary.copy_rows, summary.periods, summary.voiced_periods,
                 summary.stored_frames, static_cast<double>(summary.peak),
                 summary.clipped_samples);
    if (!summary.missing.empty()) {
      std::fprintf(stderr, "sontra-lpcvoice: %zu pairs of phones have no diphone:",
                   summary.missing.size());
      for (const auto& pair : summary.missing) std::fprintf(stderr, " %s", pair.c_str());
      std::fputc('\n', stderr);
    }
    if (!sontra::dbwriter::write_database_file(files[1], spec)) {
      std::fprintf(stderr, "sontra-lpcvoice: cannot write %s\n", files[1].c_str());
      return 1;
    }
    if (!options.licence.empty()) {
      const auto copying = std::filesystem::path(files[1]).replace_extension(".COPYING");
      std::ofstream out(copying, std::ios::binary);
      out << lv::copying_text(options, summary);
      if (!out) {
        std::fprintf(stderr, "sontra-lpcvoice: cannot write %s\n", copying.c_str());
        return 1;
      }
    }
    if (write_profile) {
      const std::string path = sontra::voice_profile_path(files[1]);
      try {
        sontra::write_voice_profile(path, lv::speaking_profile(options.profile));
      } catch (const sontra::Error& e) {
        std::fprintf(stderr, "sontra-lpcvoice: %s", e.what());
        return 1;
      }
    }
    std::fprintf(stderr, "sontra-lpcvoice: wrote %s (%.2f MB) in %.2f s in all\n", files[1].c_str(),
                 static_cast<double>(std::filesystem::file_size(files[1])) / 1e6,
                 seconds_since(start));
  } catch (const lv::VoiceFormatError& e) {
    std::fprintf(stderr, "sontra-lpcvoice: %s: %s\n", files[0].c_str(), e.what());
    return 1;
  }
  return 0;
}
