// sontra-kalvoice: converts a grouped residual-LPC diphone voice into a database.
//
//   sontra-kalvoice [--period N] [--gain G] [--licence FILE] [--keep-silence]
//                   [--no-fallbacks] GROUP_FILE OUTPUT_DB
//
// Writes OUTPUT_DB and, with --licence, a COPYING file beside it holding the
// licence text followed by the list of changes. Progress and timing go to
// standard error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/kalvoice/kalvoice.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses a steady clock, so a change to the system time during a long conversion cannot distort the
// figures.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Replaces the contents of bytes with the whole file; binary mode keeps every byte as stored. An
// empty file is a success with zero bytes.
bool read_file(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Hands back exit status 2, so main can return the call directly; failures after argument parsing
// return 1.
int usage() {
  std::fputs(
      "usage: sontra-kalvoice [--period N] [--gain G] [--licence FILE] [--keep-silence]\n"
      "                       [--no-fallbacks] GROUP_FILE OUTPUT_DB\n",
      stderr);
  return 2;
}

}  // namespace

// Runs in one pass: arguments, whole input file into memory, read_grouped_voice, build_voice,
// database, then COPYING. Each step needs the result of the one before, and the first failure ends
// the run with a message and a non-zero status.
int main(int argc, char** argv) {
  namespace kv = sontra::kalvoice;
  kv::ConversionOptions options;
  std::string licence_path;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option given last without its value fails its own branch, falls through to the '-' test
    // and ends in the usage text.
    const bool has_value = i + 1 < argc;
    if (arg == "--period" && has_value) {
      options.period_length = std::atoi(argv[++i]);
    } else if (arg == "--gain" && has_value) {
      // Text that is no number gives 0, which the gain check after the loop rejects.
      options.gain = std::strtof(argv[++i], nullptr);
    } else if (arg == "--licence" && has_value) {
      licence_path = argv[++i];
    } else if (arg == "--keep-silence") {
      options.clean_silence = false;
    } else if (arg == "--no-fallbacks") {
      options.fallbacks = false;
    } else if (!arg.empty() && arg[0] == '-') {
      // An input whose name starts with '-' therefore has to be written as a path, such as
      // ./-voice.
      return usage();
    } else {
      files.push_back(arg);
    }
  }
  // The negated comparison also rejects a NaN gain, which "gain <= 0" would let through.
  if (files.size() != 2 || !(options.gain > 0.0f)) return usage();

  const auto start = Clock::now();
  std::vector<uint8_t> bytes;
  if (!read_file(files[0], bytes)) {
    std::fprintf(stderr, "sontra-kalvoice: cannot read %s\n", files[0].c_str());
    return 1;
  }
  // The licence is loaded before the conversion, so a wrong path fails before the long work
  // starts.
  if (!licence_path.empty()) {
    std::vector<uint8_t> text;
    if (!read_file(licence_path, text)) {
      std::fprintf(stderr, "sontra-kalvoice: cannot read %s\n", licence_path.c_str());
      return 1;
    }
    // Trailing newlines are stripped next. A file holding nothing but newlines ends up empty, and
    // then no COPYING is written.
    options.licence.assign(text.begin(), text.end());
    while (!options.licence.empty() && options.licence.back() == '\n') options.licence.pop_back();
  }
  try {
    const kv::GroupedVoice voice = kv::read_grouped_voice(bytes);
    std::fprintf(stderr, "sontra-kalvoice: read %zu diphones (%.1f MB, %d Hz, LPC order %d) in %.2f s\n",
                 voice.diphones.size(), static_cast<double>(bytes.size()) / 1e6,
                 voice.sample_rate, voice.order, seconds_since(start));
    const auto convert_start = Clock::now();
    int reported = 0;
    // Prints when the percentage enters a new ten, not on each call. With 1600 diphones the first
    // line comes at 160, where 160 * 100 / 1600 reaches 10. The total is a divisor, so it must not
    // be zero.
    auto progress = [&](int done, int all) {
      const int percent = done * 100 / all;
      if (percent / 10 > reported / 10 || done == all) {
        reported = percent;
        std::fprintf(stderr, "sontra-kalvoice: converted %4d of %d diphones (%3d%%) %.2f s\n", done,
                     all, percent, seconds_since(convert_start));
      }
    };
    // Filled during build_voice and read twice afterwards, by the report line and by copying_text.
    kv::ConversionSummary summary;
    const auto spec = kv::build_voice(voice, options, summary, progress);
    std::fprintf(stderr,
                 "sontra-kalvoice: %d main rows, %d copy rows, %d periods (%d voiced), %d frames, "
                 "peak %.0f, %d samples clipped\n",
                 summary.main_rows, summary.copy_rows, summary.periods, summary.voiced_periods,
                 summary.stored_frames, static_cast<double>(summary.peak),
                 summary.clipped_samples);
    // The database goes first: if it cannot be written, an existing COPYING is left as it was.
    if (!sontra::dbwriter::write_database_file(files[1], spec)) {
      std::fprintf(stderr, "sontra-kalvoice: cannot write %s\n", files[1].c_str());
      return 1;
    }
    if (!options.licence.empty()) {
      // A bare file name has an empty parent path, so COPYING lands in the current directory;
      // voices/a.db gives voices/COPYING. An existing file of that name is replaced.
      const auto copying = std::filesystem::path(files[1]).parent_path() / "COPYING";
      std::ofstream out(copying, std::ios::binary);
      out << kv::copying_text(options, summary);
      // A failed open leaves the stream in a failed state, so this one test covers it as well as a
      // failed insertion.
      if (!out) {
        std::fprintf(stderr, "sontra-kalvoice: cannot write %s\n", copying.c_str());
        return 1;
      }
    }
    std::fprintf(stderr, "sontra-kalvoice: wrote %s (%.2f MB) in %.2f s in all\n", files[1].c_str(),
                 static_cast<double>(std::filesystem::file_size(files[1])) / 1e6,
                 seconds_since(start));
  } catch (const kv::VoiceFormatError& e) {
    std::fprintf(stderr, "sontra-kalvoice: %s: %s\n", files[0].c_str(), e.what());
    return 1;
  }
  return 0;
}
