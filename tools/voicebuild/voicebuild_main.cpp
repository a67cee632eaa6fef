// sontra-voicebuild: builds a diphone database from recordings.
//
//   sontra-voicebuild [options] INDEX OUTPUT.db
//
// INDEX is a festvox voice folder (dic/*.est, wav/, pm/), its dic/*.est
// file, or a tab-separated index (see voicebuild.h). The reports (coverage,
// suspect diphones) and a one-line summary go to standard output; errors to
// standard error. Nothing is written unless the whole build succeeds: the
// database is written to a temporary file beside OUTPUT.db and renamed.
// The voice's profile (name, language, sex, front end, silence phone) goes
// beside it, OUTPUT with ".profile" in place of its extension.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <sontra/profile.hpp>
#include <sontra/text.hpp>

#include "tools/voicebuild/voicebuild.h"
#include "tools/voicekit/phone_names.h"

namespace {

namespace vb = sontra::voicebuild;
namespace fs = std::filesystem;

// Returns 2, the status for a wrong command line, so a caller can leave with return usage(). The
// --help branch passes stdout and returns 0 itself, ignoring this value.
int usage(std::FILE* to = stderr) {
  std::fputs(
      "usage: sontra-voicebuild [options] INDEX OUTPUT.db\n"
      "  INDEX                   festvox voice folder, its dic/*.est file, or a TSV index\n"
      "  --name NAME             the voice's short name (default: OUTPUT's base name)\n"
      "  --description TEXT      language, sex and so on (\"Basque, female\")\n"
      "  --licence FILE          the recordings' licence, stored in the database\n"
      "  --source TEXT           where the recordings come from\n"
      "  --silence PHONE         the silence phone (default _)\n"
      "  --silence-diphone L-R   the silence diphone (default PHONE-PHONE)\n"
      "  --period N              period length in samples (default: that of the --profile's\n"
      "                          f0-mean, else the median voiced period)\n"
      "  --order N               LPC order (default: rate/1000 + 2)\n"
      "  --gain G                amplitude factor (default 1)\n"
      "  --normalise-level       scale each diphone toward its phones' median levels\n"
      "  --estimate-marks        estimate pitch marks even where mark files exist\n"
      "  --min-f0 HZ --max-f0 HZ pitch range for estimated marks (default 50 to 400)\n"
      "  --voicing R             estimated marks: the autocorrelation above which a stretch\n"
      "                          is voiced, 0.1 to 0.95 (default 0.4)\n"
      "  --voiceless LIST        voiceless phones (blank- or comma-separated): their voiced\n"
      "                          stretches are reported\n"
      "  --phones FILE           phone list for the coverage report (blank-separated)\n"
      "  --stand-in P=Q[,R...]   for a missing pair with P, use Q's (then R's) diphone\n"
      "  --cluster-names         give the cluster-marked names of the recordings (s_, _t)\n"
      "                          a pair with every phone\n"
      "  --write-marks DIR       write the pitch marks used, one DIR/NAME.pm per recording\n"
      "  --language TAG          the profile's language (en-US, eu)\n"
      "  --sex male|female|unknown\n"
      "  --front-end english|none  the text front end whose phones the voice has (default:\n"
      "                          english when it has every English phone, else none)\n"
      "  --profile FILE          start the profile from this one (prosody and all)\n"
      "  --no-profile            write no profile beside the database\n"
      "  --quiet                 the summary line only\n",
      to);
  return 2;
}

// Replaces text with the file's bytes; binary mode keeps line ends as they are. An empty file
// counts as read, while one that cannot be opened leaves text alone.
bool read_file(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Accepts a whole decimal from 0 to 100000 and leaves value unchanged on failure. The test of *end
// catches a tail as in "80x", and a number too large for long is clamped by strtol and so fails
// the upper limit.
bool number(const char* text, int& value) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 100000) return false;
  value = static_cast<int>(v);
  return true;
}

// Accepts numbers strictly between 0 and 1e6, so "0" fails, as do nan and inf, which strtod
// parses. Unlike number() it stores into value even when it returns false; the callers leave at
// once in that case.
bool real(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && value > 0.0 && value < 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  vb::BuildOptions options;
  std::vector<std::string> files;
  bool estimate = false, quiet = false, named = false;
  std::string marks_dir, language, sex, front_end, base_profile;
  bool write_profile = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Tells whether an argument follows that an option could take. An option that needs one but
    // stands last matches no branch of its own and ends among the unknown options, which print the
    // usage.
    const bool value = i + 1 < argc;
    double g = 0.0;
    if (arg == "--name" && value) {
      options.name = argv[++i];
      named = true;
    } else if (arg == "--description" && value) {
      options.description = argv[++i];
    } else if (arg == "--source" && value) {
      options.source = argv[++i];
    } else if (arg == "--licence" && value) {
      const std::string path = argv[++i];
      // An unreadable file is status 1, not 2: the command line itself was well formed. Newlines
      // at the end are cut below, so a text ending in two of them is stored without either.
      if (!read_file(path, options.licence)) {
        std::fprintf(stderr, "sontra-voicebuild: cannot read %s\n", path.c_str());
        return 1;
      }
      while (!options.licence.empty() && options.licence.back() == '\n') options.licence.pop_back();
    } else if (arg == "--silence" && value) {
      options.silence = argv[++i];
    } else if (arg == "--silence-diphone" && value) {
      options.silence_diphone = argv[++i];
    } else if (arg == "--period" && value) {
      // number() lets 0 through, but 0 in period_length means that the build chooses, so the range
      // test keeps it from being given by hand. At 16000 Hz, 160 samples would be a pitch of 100
      // Hz.
      if (!number(argv[++i], options.period_length) || options.period_length < 16 ||
          options.period_length > 200) {
        std::fputs("sontra-voicebuild: --period must be 16 to 200 samples\n", stderr);
        return 2;
      }
    } else if (arg == "--order" && value) {
      if (!number(argv[++i], options.order) || options.order < 2 || options.order > 64) {
        std::fputs("sontra-voicebuild: --order must be 2 to 64\n", stderr);
        return 2;
      }
    } else if (arg == "--gain" && value) {
      if (!real(argv[++i], g)) return usage();
      options.gain = static_cast<float>(g);
    } else if (arg == "--min-f0" && value) {
      // The two pitch limits are compared only after the loop, so their order on the command line
      // does not matter. --min-f0 450 alone fails there against the default upper limit of 400.
      if (!real(argv[++i], options.min_f0)) return usage();
    } else if (arg == "--voicing" && value) {
      if (!real(argv[++i], options.voicing) || options.voicing < 0.1 || options.voicing > 0.95) return usage();
    } else if (arg == "--max-f0" && value) {
      if (!real(argv[++i], options.max_f0)) return usage();
    } else if (arg == "--normalise-level" || arg == "--normalize-level") {
      options.normalise_level = true;
    } else if (arg == "--cluster-names") {
      options.cluster_names = true;
    } else if (arg == "--estimate-marks") {
      estimate = true;
    } else if (arg == "--write-marks" && value) {
      marks_dir = argv[++i];
    } else if (arg == "--language" && value) {
      language = argv[++i];
    } else if (arg == "--sex" && value) {
      sex = argv[++i];
    } else if (arg == "--front-end" && value) {
      front_end = argv[++i];
    } else if (arg == "--profile" && value) {
      base_profile = argv[++i];
    } else if (arg == "--no-profile") {
      write_profile = false;
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (arg == "--voiceless" && value) {
      const auto list = sontra::voicekit::name_list(argv[++i]);
      options.voiceless.insert(options.voiceless.end(), list.begin(), list.end());
    } else if (arg == "--phones" && value) {
      std::string text;
      const std::string path = argv[++i];
      if (!read_file(path, text)) {
        std::fprintf(stderr, "sontra-voicebuild: cannot read %s\n", path.c_str());
        return 1;
      }
      options.phone_list = sontra::voicekit::name_list(text);
    } else if (arg == "--stand-in" && value) {
      const std::string spec = argv[++i];
      // For "P=Q,R" eq is 1, the key is "P" and the list holds Q, then R, in order of preference.
      // Without '=' the list has to be made empty by hand, since npos + 1 wraps to 0 and substr
      // would return the whole argument.
      const size_t eq = spec.find('=');
      const auto list = eq == std::string::npos ? std::vector<std::string>{} : sontra::voicekit::name_list(spec.substr(eq + 1));
      if (eq == 0 || list.empty()) return usage();
      auto& into = options.stand_ins[spec.substr(0, eq)];
      into.insert(into.end(), list.begin(), list.end());
    } else if (arg == "-h" || arg == "--help") {
      usage(stdout);
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      return usage();
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 2 || options.min_f0 >= options.max_f0) return usage();
  const std::string output = files[1];
  if (!named) options.name = fs::path(output).stem().string();

  // The profile, checked before anything is built.
  sontra::VoiceProfile profile;
  try {
    // The base profile is read first so that the options can overwrite its fields. Its mean pitch
    // also sets the frame period when --period is absent: 100 Hz at a rate of 16000 Hz asks for
    // 160 samples.
    if (!base_profile.empty()) {
      profile = sontra::read_voice_profile(base_profile);
      options.speaking_f0 = profile.f0_mean;
    }
    profile.name = options.name;
    if (!options.description.empty()) profile.description = options.description;
    if (!language.empty()) profile.language = language;
    if (!sex.empty()) profile.sex = sex;
    if (!front_end.empty()) profile.front_end = front_end;
    // Silence phone and cluster setting come from the options even when the base profile says
    // otherwise, because the database is built with the options' values.
    profile.silence = options.silence;
    profile.cluster_names = options.cluster_names;
    // The parsed result is dropped; the round trip through text is made for the error it throws on
    // a value the profile reader refuses, before any recording is read.
    sontra::parse_voice_profile(sontra::format_voice_profile(profile), "of the options");
  } catch (const sontra::Error& e) {
    std::fprintf(stderr, "sontra-voicebuild: %s", e.what());
    return 2;
  }

  vb::BuildReport report;
  sontra::dbwriter::DatabaseSpec spec;
  try {
    const auto entries = vb::read_index(files[0], estimate);
    const auto recordings = vb::read_corpus(entries, options, report);
    spec = vb::build_database(entries, recordings, options, report);
    if (!marks_dir.empty()) {
      std::error_code ec;
      // ec is not tested here: if the directory cannot be made, opening the first file in it
      // fails, and the stream test below turns that into a BuildError.
      fs::create_directories(marks_dir, ec);
      for (const auto& [wav, recording] : recordings) {
        const std::string path = (fs::path(marks_dir) / fs::path(wav).stem()).string() + ".pm";
        std::ofstream out(path, std::ios::binary);
        out << vb::pitch_mark_text(recording);
        if (!out) throw vb::BuildError("cannot write " + path);
      }
    }
  } catch (const vb::BuildError& e) {
    std::fprintf(stderr, "sontra-voicebuild: %s\n", e.what());
    return 1;
  }

  if (!quiet) {
    if (!report.missing.empty()) {
      std::printf("missing pairs (%zu):", report.missing.size());
      for (const auto& m : report.missing) std::printf(" %s", m.c_str());
      std::printf("\n");
    }
    if (!report.stand_ins.empty()) {
      std::printf("stand-ins (%zu):", report.stand_ins.size());
      for (const auto& s : report.stand_ins) std::printf(" %s", s.c_str());
      std::printf("\n");
    }
    for (const auto& s : report.suspects) std::printf("suspect: %s\n", s.c_str());
    for (const auto& s : report.shortened) std::printf("shortened: %s\n", s.c_str());
  }

  // Written beside the output under a temporary name, then renamed over it:
  // a failed build leaves nothing (and an older database stays whole).
  const fs::path target = fs::absolute(output);
  // With an absolute target, parent_path() names a directory even for a bare voice.db. The
  // temporary name, such as .voice.db.1234.tmp, lies in that same directory so that the rename can
  // replace the target directly, and the process id keeps concurrent runs apart.
  const std::string temporary =
      (target.parent_path() / ("." + target.filename().string() + "." + std::to_string(getpid()) + ".tmp"))
          .string();
  std::error_code ec;
  if (!sontra::dbwriter::write_database_file(temporary, spec)) {
    fs::remove(temporary, ec);
    std::fprintf(stderr, "sontra-voicebuild: cannot write %s\n", output.c_str());
    return 1;
  }
  // The error_code form reports failure through ec instead of throwing, so the temporary file can
  // still be removed. ec must be tested before remove reuses it.
  fs::rename(temporary, target, ec);
  if (ec) {
    fs::remove(temporary, ec);
    std::fprintf(stderr, "sontra-voicebuild: cannot write %s\n", output.c_str());
    return 1;
  }
  if (write_profile) {
    // A base profile keeps its own pitch. A median of 0 means that nothing was voiced, and then
    // the profile's default mean and spread stay.
    if (base_profile.empty() && report.median_f0 > 0.0) {
      // Text is spoken around the speaker's own pitch, with the front end's
      // spread for its mean scaled to it.
      const sontra::VoiceProfile model;
      // 203.6 Hz becomes 204 and 430 becomes 400. The limits are long because clamp needs one type
      // and lround returns long. The spread follows from the mean after clamping, keeping a
      // default profile's ratio up to rounding.
      profile.f0_mean = static_cast<float>(std::clamp(std::lround(report.median_f0), 40L, 400L));
      profile.f0_spread = static_cast<float>(std::lround(profile.f0_mean * model.f0_spread / model.f0_mean));
    }
    if (front_end.empty() && base_profile.empty()) {
      // English when the voice has every phone of the English front end.
      std::set<std::string> phones;
      // Both sides of every main and copy row count, so a phone that exists only through copies is
      // found too. The set holds the voice's names, hence voice_phone() on each English name
      // below; one absent phone is enough for "none".
      for (const auto& row : spec.main_rows) phones.insert({row.left, row.right});
      for (const auto& row : spec.copy_rows) phones.insert({row.new_left, row.new_right});
      bool english = true;
      for (const auto& p : sontra::english_phone_names())
        english = english && phones.count(profile.voice_phone(p));
      profile.front_end = english ? "english" : "none";
    }
    // The database is already in place by now, so a failure here costs only the profile, though
    // the exit status is still 1.
    const std::string path = sontra::voice_profile_path(output);
    try {
      sontra::write_voice_profile(path, profile);
    } catch (const sontra::Error& e) {
      std::fprintf(stderr, "sontra-voicebuild: %s", e.what());
      return 1;
    }
  }
  std::printf("%s: %s\n", output.c_str(), report.summary().c_str());
  return 0;
}
