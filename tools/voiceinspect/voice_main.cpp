// sontra-voice: what a diphone database holds.
//
//   sontra-voice info DB               information strings and header values
//   sontra-voice phones DB             the phone names, one a line
//   sontra-voice coverage DB PHONES    the pairs of PHONES (a file, or the
//                                      names themselves) the voice lacks
//   sontra-voice check DB              every diphone read and checked
//   sontra-voice dump DB L-R OUT.wav   one diphone at the voice's own pitch
//   sontra-voice dump DB "P1 P2 ..." OUT.wav
//                                      a phone list spoken by the synthesizer
//   sontra-voice pairs DB              TSV: left, right, length (samples at the
//                                      voice's pitch), periods, voiced share
//
// Exit status: 0 when all is well, 1 for problems found (missing pairs,
// damage) or a database that cannot be opened, 2 for a wrong command line.
// Uses the library's public interface only.
#include <sontra/inspect.hpp>
#include <sontra/sontra.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/voicekit/phone_names.h"
#include "tools/voicekit/wav.h"

namespace {

namespace si = sontra::inspect;

int usage(std::FILE* to = stderr) {
  std::fputs(
      "usage: sontra-voice info DB\n"
      "       sontra-voice phones DB\n"
      "       sontra-voice coverage DB PHONES     (a file of phone names, or the names)\n"
      "       sontra-voice check DB\n"
      "       sontra-voice dump DB LEFT-RIGHT OUT.wav\n"
      "       sontra-voice dump DB \"PHONE PHONE ...\" OUT.wav\n"
      "       sontra-voice pairs DB\n",
      to);
  return 2;
}

// Strips newlines from the end so that the message can stand inside a line that supplies its own.
std::string text_of(const std::string& message) {
  std::string m = message;
  while (!m.empty() && m.back() == '\n') m.pop_back();
  return m;
}

double percent(int part, int whole) { return whole > 0 ? 100.0 * part / whole : 0.0; }

int info(const sontra::Voice& voice, const std::string& path) {
  const si::Facts f = si::facts(voice);
  int periods = 0, voiced = 0;
  // Copies share their data with another row, so a row counts only the first time its pair of
  // sample position and first period turns up. Two rows both at (1000, 20) add their periods once.
  std::set<std::pair<int64_t, int64_t>> seen;
  for (const auto& row : si::diphones(voice)) {
    if (!seen.insert({row.sample_position, row.first_period}).second) continue;
    periods += row.periods;
    voiced += row.voiced_periods;
  }
  const char* kind = f.kind == 3 ? "coded" : "raw samples";
  std::printf("file: %s (%lld bytes)\n", path.c_str(), static_cast<long long>(f.file_size));
  std::printf("version: %s\nkind: %d (%s)\n", f.version.c_str(), f.kind, kind);
  std::printf("sample rate: %d Hz\n", f.sample_rate);
  std::printf("period length: %d samples (%.1f Hz)\n", f.period_length,
              f.period_length > 0 ? static_cast<double>(f.sample_rate) / f.period_length : 0.0);
  std::printf("diphones: %d (%d with data of their own, %d copies)\n", f.rows, f.distinct_rows,
              f.rows - f.distinct_rows);
  std::printf("phones: %d\nsilence phone: %s\n", f.phones, f.silence_phone.c_str());
  std::printf("periods: %d (%.1f%% voiced)\n", periods, percent(voiced, periods));
  for (size_t i = 0; i < f.info.size(); ++i) std::printf("info %zu: %s\n", i + 1, f.info[i].c_str());
  return 0;
}

int coverage(const sontra::Voice& voice, const std::vector<std::string>& args) {
  std::vector<std::string> phones;
  for (const auto& arg : args) {
    std::ifstream in(arg);
    // Only a lone argument can be a file; with several, each is taken as names even if a file of
    // that name exists. The regular-file test keeps out directories, which some systems let a
    // stream open.
    if (args.size() == 1 && std::filesystem::is_regular_file(arg) && in) {
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      phones = sontra::voicekit::name_list(text);
    } else {
      const auto list = sontra::voicekit::name_list(arg);
      phones.insert(phones.end(), list.begin(), list.end());
    }
  }
  if (phones.empty()) return usage();
  int missing = 0, all = 0;
  // Ordered pairs, with each phone also against itself: 40 phones give 1600. A name listed twice
  // is counted twice.
  for (const auto& a : phones)
    for (const auto& b : phones) {
      ++all;
      if (voice.has_diphone(a, b)) continue;
      ++missing;
      std::printf("%s-%s\n", a.c_str(), b.c_str());
    }
  // On standard error, so that standard output holds nothing but the missing pairs.
  std::fprintf(stderr, "sontra-voice: %d of %d pairs missing\n", missing, all);
  return missing > 0 ? 1 : 0;
}

// Collects problems rather than stopping at the first, and returns 1 if there was at least one.
int check(const sontra::Voice& voice) {
  const si::Facts f = si::facts(voice);
  int problems = 0, checked = 0;
  auto problem = [&](const std::string& name, const std::string& what) {
    ++problems;
    std::printf("%s: %s\n", name.c_str(), what.c_str());
  };
  if (f.period_length <= 0) problem("header", "period length 0");
  std::set<std::pair<int64_t, int64_t>> seen;
  for (const auto& row : si::diphones(voice)) {
    // Rows sharing data are checked once, under the name of the first.
    if (!seen.insert({row.sample_position, row.first_period}).second) continue;
    const std::string name = row.left + "-" + row.right;
    ++checked;
    si::Diphone d;
    // Caught per diphone, so that one unreadable entry does not end the check of the rest.
    try {
      d = si::diphone(voice, row.left, row.right);
    } catch (const sontra::Error& e) {
      problem(name, "cannot be read: " + text_of(e.what()));
      continue;
    }
    if (d.periods() == 0) {
      problem(name, "has no periods");
      continue;
    }
    // Both halves must hold at least one sample: in a diphone of 480 samples the boundary may lie
    // from 1 to 479.
    if (d.boundary <= 0 || d.boundary >= d.length())
      problem(name, "phone boundary at " + std::to_string(d.boundary) + " outside the diphone (1 to " +
                        std::to_string(d.length() - 1) + ")");
    // Position and size count 16-bit samples and data_size counts bytes, hence the factor 2: 480
    // samples from position 1000 need 2960 bytes. Kind 3 is coded, so this sum does not apply to
    // it.
    if (f.kind != 3 && 2 * (row.sample_position + static_cast<int64_t>(d.samples.size())) > f.data_size)
      problem(name, "samples run past the end of the sample data area");
    int silent = 0, clipped = 0;
    for (int j = 0; j < d.periods(); ++j) {
      const int frame = d.frame_of_period[static_cast<size_t>(j)];
      // Silence and clipping are judged for voiced periods only. The range test on frame also
      // guards the index into samples below.
      if (!d.voiced(j) || frame < 0 || frame >= d.frames()) continue;
      bool all_zero = true;
      for (int k = 0; k < d.period_length; ++k) {
        const int16_t s = d.samples[static_cast<size_t>(frame * d.period_length + k)];
        all_zero = all_zero && s == 0;
        // Both ends of the scale use 32767, so -32768 and -32767 count alike. clipped counts
        // samples, while silent counts whole periods, and a frame used by two voiced periods is
        // counted twice.
        clipped += s >= 32767 || s <= -32767;
      }
      silent += all_zero;
    }
    if (silent > 0) problem(name, std::to_string(silent) + " voiced periods are silent");
    if (clipped > 0) problem(name, std::to_string(clipped) + " samples at full scale in voiced periods");
  }
  std::printf("checked %d diphones (%d rows): %d problems\n", checked, f.rows, problems);
  return problems > 0 ? 1 : 0;
}

int dump(const std::shared_ptr<const sontra::Voice>& voice, const std::string& what, const std::string& out) {
  const auto phones = sontra::voicekit::name_list(what);
  std::vector<int16_t> samples;
  int rate = voice->sample_rate();
  const size_t dash = what.find('-');
  // A single name with a dash inside is a diphone, split at the first dash: "s_-_t" is s_ and _t.
  // If the first dash is the first or last character there is no split, and the argument is spoken
  // as a phone list.
  if (phones.size() == 1 && dash != std::string::npos && dash > 0 && dash + 1 < what.size()) {
    const si::Diphone d = si::diphone(*voice, what.substr(0, dash), what.substr(dash + 1));
    samples = d.render();
  } else {
    if (phones.empty()) return usage();
    // Every phone as long as its two diphone halves at the voice's own
    // pitch, on a flat pitch line at that pitch.
    const si::Facts f = si::facts(*voice);
    // Silence stands before the first phone and after the last, so the outer phones have two
    // diphones to look up as well.
    const std::string silence = voice->silence_phone();
    std::map<std::pair<std::string, std::string>, si::Row> rows;
    for (const auto& r : si::diphones(*voice)) rows[{r.left, r.right}] = r;
    const double hz = f.period_length > 0 ? static_cast<double>(rate) / f.period_length : 100.0;
    std::string pho;
    for (size_t i = 0; i < phones.size(); ++i) {
      const std::string& prev = i == 0 ? silence : phones[i - 1];
      const std::string& next = i + 1 == phones.size() ? silence : phones[i + 1];
      // The phone's share is what follows the boundary in the diphone before plus what precedes it
      // in the diphone after. At 16000 Hz with periods of 160, 10 periods with the boundary at 700
      // leave 900 samples; another 700 from the next make 1600, or 100 ms. A missing pair adds
      // nothing, and the 10 ms minimum covers a phone with neither.
      double samples_in = 0.0;
      if (auto it = rows.find({prev, phones[i]}); it != rows.end())
        samples_in += it->second.periods * f.period_length - it->second.boundary;
      if (auto it = rows.find({phones[i], next}); it != rows.end()) samples_in += it->second.boundary;
      const double ms = std::max(10.0, 1000.0 * samples_in / rate);
      char line[512];
      std::snprintf(line, sizeof line, "%s %.0f 50 %.1f\n", phones[i].c_str(), ms, hz);
      pho += line;
    }
    sontra::Synthesizer synth(voice);
    samples = synth.synthesize_pho(pho);
    // The file must carry the rate of the synthesizer's samples; the durations above were worked
    // out at the voice's rate.
    rate = synth.sample_rate();
  }
  if (!sontra::voicekit::write_wav(out, samples, rate)) {
    std::fprintf(stderr, "sontra-voice: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}

// Lists copies as rows of their own, unlike info and check, which count shared data once. The
// voiced share runs from 0 to 1: 7 voiced periods of 10 print 0.700.
int pairs(const sontra::Voice& voice) {
  const si::Facts f = si::facts(voice);
  std::printf("left\tright\tlength\tperiods\tvoiced\n");
  for (const auto& r : si::diphones(voice))
    std::printf("%s\t%s\t%d\t%d\t%.3f\n", r.left.c_str(), r.right.c_str(), r.periods * f.period_length,
                r.periods, r.periods > 0 ? static_cast<double>(r.voiced_periods) / r.periods : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
    usage(stdout);
    return 0;
  }
  if (argc < 3) return usage();
  const std::string command = argv[1];
  const std::string path = argv[2];
  const std::vector<std::string> rest(argv + 3, argv + argc);
  const std::set<std::string> commands = {"info", "phones", "coverage", "check", "dump", "pairs"};
  if (!commands.count(command)) return usage();
  // The argument counts are settled before the database is opened, so a wrong command line gives
  // status 2 whatever the state of the file.
  if ((command == "coverage" && rest.empty()) || (command == "dump" && rest.size() != 2) ||
      (command != "coverage" && command != "dump" && !rest.empty()))
    return usage();
  std::shared_ptr<const sontra::Voice> voice;
  try {
    voice = sontra::Voice::open(path);
  } catch (const sontra::Error& e) {
    std::fprintf(stderr, "sontra-voice: %s: %s\n", path.c_str(), text_of(e.what()).c_str());
    // check puts the verdict on standard output as well, where its other findings go.
    if (command == "check") std::printf("damaged: %s\n", text_of(e.what()).c_str());
    return 1;
  }
  try {
    if (command == "info") return info(*voice, path);
    if (command == "phones") {
      for (const auto& p : voice->phone_names()) std::printf("%s\n", p.c_str());
      return 0;
    }
    if (command == "coverage") return coverage(*voice, rest);
    if (command == "check") return check(*voice);
    if (command == "dump") return dump(voice, rest[0], rest[1]);
    return pairs(*voice);
  } catch (const sontra::Error& e) {
    std::fprintf(stderr, "sontra-voice: %s: %s\n", path.c_str(), text_of(e.what()).c_str());
    return 1;
  }
}
