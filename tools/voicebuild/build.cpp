// From recordings to the database description.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include "tools/voicebuild/voicebuild.h"
#include "tools/voicekit/lpc.h"
#include "tools/voicekit/phone_names.h"
#include "tools/voicekit/pitch_marks.h"
#include "tools/voicekit/wav.h"

namespace sontra::voicebuild {
namespace {

using Pair = std::pair<std::string, std::string>;

// Casts a frame or mark index for subscripting. A negative index would wrap to a huge one, so a
// caller that looks one back tests for j > 0 or i > 0 first.
size_t at(int i) { return static_cast<size_t>(i); }

// Used for text in reports and notes, because std::to_string gives no choice of digits: fixed(100,
// 1) is "100.0".
std::string fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// Takes its argument by value because nth_element reorders it. With an even count the upper of the
// two middle values is returned, so {80, 100} gives 100. An empty list gives 0, which
// build_database reads as "no period known".
double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

/// Index of the mark nearest `sample`.
int nearest_mark(const std::vector<int>& marks, double sample) {
  // The marks must be in ascending order for the binary search. A sample past the last mark gets
  // the last one; an empty list gives -1, which build_database turns into its "too short" error
  // because mark 0 does not exist either.
  const auto it = std::lower_bound(marks.begin(), marks.end(), sample);
  int i = static_cast<int>(it - marks.begin());
  if (i == static_cast<int>(marks.size())) return i - 1;
  // A tie goes to the earlier mark: with marks 100 and 200, sample 150 gives 100 and sample 151
  // gives 200.
  if (i > 0 && sample - marks[at(i - 1)] <= marks[at(i)] - sample) --i;
  return i;
}

/// A diphone analysed, before it becomes frames.
struct Analysed {
  // Points into the entries vector passed to build_database, so that vector must outlive the
  // analysis.
  const IndexEntry* entry = nullptr;
  voicekit::LpcDiphone lpc;
  voicekit::PeriodCues cues;
  // One flag per frame, copied from the recording's marks first to last. Element j here and in
  // spacing belongs to mark first + j, and both are indexed with the frame numbers of lpc.
  std::vector<bool> measured;
  std::vector<int> spacing;  // per frame: samples since the previous mark
};

}  // namespace

// Formats the counters that read_corpus and build_database fill, so it is complete after both have
// run. The share is 0 when there are no periods, which avoids a division by zero, and the two mark
// phrases appear just when their counts are above zero.
std::string BuildReport::summary() const {
  const double share = periods > 0 ? 100.0 * voiced_periods / periods : 0.0;
  std::string marks;
  if (estimated_files > 0) marks += ", marks estimated in " + std::to_string(estimated_files) + " files";
  if (marked_files > 0) marks += ", marks read for " + std::to_string(marked_files) + " files";
  return std::to_string(diphones) + " diphones (+" + std::to_string(copies) + " copies) from " +
         std::to_string(recordings) + " recordings at " + std::to_string(sample_rate) +
         " Hz, period " + std::to_string(period_length) + ", " + std::to_string(periods) +
         " periods (" + fixed(share, 1) + "% voiced)" + marks + ", " +
         std::to_string(missing.size()) + " pairs missing, " + std::to_string(stand_ins.size()) +
         " stand-ins, " + std::to_string(suspects.size()) + " suspect, peak " +
         fixed(static_cast<double>(peak), 0) + " (" + std::to_string(clipped) + " samples clipped)";
}

// Loads each wav once, at the first entry that names it, and takes or estimates its pitch marks
// then; later entries with the same path reuse that recording. Errors carry the entry's place in
// the index. The counters in the report are incremented, so the caller should pass a fresh one.
std::map<std::string, Recording> read_corpus(const std::vector<IndexEntry>& entries,
                                             const BuildOptions& options, BuildReport& report) {
  std::map<std::string, Recording> recordings;
  std::string first_wav;
  for (const IndexEntry& e : entries) {
    auto found = recordings.find(e.wav);
    if (found == recordings.end()) {
      voicekit::Wav wav;
      try {
        wav = voicekit::read_wav(e.wav);
      } catch (const voicekit::WavError& error) {
        throw BuildError(e.where + ": " + e.wav + " " + error.what());
      }
      if (wav.samples.empty()) throw BuildError(e.where + ": " + e.wav + " has no samples");
      // A rate of 0 stands for "nothing read yet". The first recording sets the rate for the
      // voice, and its name is kept so that a later mismatch can name both files.
      if (report.sample_rate == 0) {
        report.sample_rate = wav.sample_rate;
        first_wav = e.wav;
      } else if (wav.sample_rate != report.sample_rate) {
        throw BuildError(e.where + ": " + e.wav + " is at " + std::to_string(wav.sample_rate) +
                         " Hz but " + first_wav + " at " + std::to_string(report.sample_rate) +
                         " Hz: a voice has one sample rate");
      }
      Recording r;
      r.sample_rate = wav.sample_rate;
      r.samples.assign(wav.samples.begin(), wav.samples.end());
      const double length = static_cast<double>(r.samples.size());
      if (!e.marks.empty()) {
        std::ifstream in(e.marks, std::ios::binary);
        if (!in) throw BuildError(e.where + ": cannot open pitch marks " + e.marks);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (double t : parse_pitch_marks(text, e.marks)) {
          // Marks are given in seconds and stored as whole samples: 0.0101 s at 16000 Hz is 161.6
          // and becomes 162.
          const double s = std::round(t * r.sample_rate);
          // The times increase, so once one falls outside the recording the rest do too.
          if (s >= length) break;
          // Two distinct times can round to the same sample. The second is skipped to keep the
          // marks strictly increasing, which nearest_mark and the spacings rely on.
          if (!r.marks.empty() && s <= r.marks.back()) continue;
          r.marks.push_back(static_cast<int>(s));
        }
        if (r.marks.size() < 2)
          throw BuildError(e.where + ": " + e.marks + " has fewer than two marks inside the recording");
        // Marks from a file all count as measured, so build_database judges their voicing by its
        // looser correlation test. Estimated marks carry a flag of their own from the estimator.
        r.measured.assign(r.marks.size(), true);
        r.marks_given = true;
        ++report.marked_files;
      } else {
        voicekit::PitchMarkOptions pm;
        pm.min_f0 = options.min_f0;
        pm.max_f0 = options.max_f0;
        pm.voicing = options.voicing;
        auto marks = voicekit::estimate_pitch_marks(r.samples, r.sample_rate, pm);
        r.marks = std::move(marks.marks);
        r.measured = std::move(marks.voiced);
        ++report.estimated_files;
      }
      found = recordings.emplace(e.wav, std::move(r)).first;
    }
    const Recording& r = found->second;
    const double duration = static_cast<double>(r.samples.size()) / r.sample_rate;
    // Stands outside the loading branch so that it also runs for entries that reuse a recording.
    // The index parsers know the order of the times but not how long the file is.
    if (e.end > duration)
      throw BuildError(e.where + ": end " + fixed(e.end, 3) + " s is past the end of " + e.wav +
                       " (" + fixed(duration, 3) + " s)");
  }
  report.recordings = static_cast<int>(recordings.size());
  return recordings;
}

// Works in passes, because later ones need figures from the whole voice. It orders the entries,
// analyses them all, derives the period length, the level floor and the phone medians, and then
// converts each diphone with those values. Copy rows for missing pairs and the information strings
// come last. The recordings must come from read_corpus for the same entries, since they are looked
// up by wav path.
dbwriter::DatabaseSpec build_database(const std::vector<IndexEntry>& entries,
                                      const std::map<std::string, Recording>& recordings,
                                      const BuildOptions& options, BuildReport& report) {
  if (entries.empty()) throw BuildError("the index names no diphone");
  const std::string& silence = options.silence;
  Pair silence_pair{silence, silence};
  if (!options.silence_diphone.empty()) {
    // Without this option the silence diphone is the silence phone paired with itself. With it,
    // the name is split at the first dash, and the left part must still be the silence phone.
    const size_t dash = options.silence_diphone.find('-');
    if (dash == std::string::npos) throw BuildError("the silence diphone must be named LEFT-RIGHT");
    silence_pair = {options.silence_diphone.substr(0, dash), options.silence_diphone.substr(dash + 1)};
    if (silence_pair.first != silence)
      throw BuildError("the silence diphone must start with the silence phone " + silence);
  }

  // Each pair once; the silence diphone goes last (the reader takes the
  // silence phone from the last row).
  std::map<Pair, const IndexEntry*> seen;
  std::vector<const IndexEntry*> order;
  const IndexEntry* silence_entry = nullptr;
  for (const IndexEntry& e : entries) {
    // When the pair is already present, emplace leaves the map alone and returns the earlier
    // entry, whose position goes into the message.
    const auto [it, added] = seen.emplace(Pair{e.left, e.right}, &e);
    if (!added)
      throw BuildError(e.where + ": diphone " + e.left + "-" + e.right + " is given twice (first at " +
                       it->second->where + ")");
    if (Pair{e.left, e.right} == silence_pair)
      silence_entry = &e;
    else
      order.push_back(&e);
  }
  if (silence_entry == nullptr)
    throw BuildError("the index has no silence diphone " + silence_pair.first + "-" +
                     silence_pair.second + " (name the silence phone with --silence)");
  order.push_back(silence_entry);

  // Any recording will do, as read_corpus refuses a mix of rates.
  const int rate = recordings.begin()->second.sample_rate;
  // The rate is stored in an int16_t field of the spec.
  if (rate > 32767) throw BuildError("a sample rate of " + std::to_string(rate) + " Hz does not fit a database");
  // Two coefficients more than the rate in kHz unless an order is given: 16000 Hz gives 18. The
  // clamp keeps very low and very high rates between 4 and 40.
  const int lpc_order = options.order > 0 ? options.order : std::clamp(rate / 1000 + 2, 4, 40);

  // Analysis.
  std::vector<Analysed> all;
  for (const IndexEntry* e : order) {
    const Recording& r = recordings.at(e->wav);
    int first = nearest_mark(r.marks, e->start * rate);
    int middle = nearest_mark(r.marks, e->middle * rate);
    int last = nearest_mark(r.marks, e->end * rate);
    // Times closer together than a pitch period can land on the same mark. If all three give mark
    // 10, middle and last are moved to 11; the diphone is refused when the recording has no mark
    // 11.
    middle = std::max(middle, first + 1);
    last = std::max(last, middle);
    if (last >= static_cast<int>(r.marks.size()))
      throw BuildError(e->where + ": diphone " + e->left + "-" + e->right +
                       " is too short: each half needs a pitch period");
    Analysed a;
    a.entry = e;
    a.lpc = voicekit::analyse_diphone(r.samples, r.marks, first, middle, last, lpc_order, rate);
    a.lpc.left = e->left;
    a.lpc.right = e->right;
    // The cues are measured on the signal rebuilt from the LPC frames, not on the recording
    // itself, so the levels and correlations below describe the resynthesised sound.
    const auto y = voicekit::resynthesize(a.lpc, lpc_order, rate);
    a.cues = voicekit::period_cues(a.lpc, y, rate);
    for (int i = first; i <= last; ++i) {
      a.measured.push_back(r.measured[at(i)]);
      // The first mark of a recording has no predecessor and gets 0. For a diphone that starts
      // later, spacing[0] reaches back to a mark outside it.
      a.spacing.push_back(i > 0 ? r.marks[at(i)] - r.marks[at(i - 1)] : 0);
    }
    all.push_back(std::move(a));
  }

  // The period length: as given, else that of the pitch the voice will
  // speak at, else the voice's own median voiced period.
  std::vector<double> voiced_spacing, levels;
  for (const auto& a : all) {
    // A gap counts as a voiced period just when the marks at both its ends were measured. Starting
    // at 1 leaves out spacing[0], whose earlier mark lies outside the diphone.
    for (size_t j = 1; j < a.measured.size(); ++j)
      if (a.measured[j] && a.measured[j - 1]) voiced_spacing.push_back(a.spacing[j]);
    levels.insert(levels.end(), a.cues.rms.begin(), a.cues.rms.end());
  }
  if (!voiced_spacing.empty()) report.median_f0 = rate / median(voiced_spacing);
  int p = options.period_length;
  // A speaking pitch of 100 Hz at a rate of 16000 Hz gives a period of 160 samples.
  if (p == 0 && options.speaking_f0 > 0.0) p = static_cast<int>(std::lround(rate / options.speaking_f0));
  if (p == 0) p = static_cast<int>(std::lround(median(voiced_spacing)));
  if (p == 0) p = rate / 100;
  // The upper limit also keeps the value within the uint8_t period_length of the spec. At 16000 Hz
  // a voice at 70 Hz would need 229 samples and gets 200.
  p = std::clamp(p, 16, 200);
  report.period_length = p;
  report.sample_rate = rate;

  // Voicing per period: a mark on a pulse, a period that repeats in the next
  // one, and a level above the near-silence of the recordings.
  std::sort(levels.begin(), levels.end());
  // The level that 95% of the periods stay at or under, used instead of the maximum so that a few
  // loud periods do not set the scale. If it is 2000, the floor is 30; for very quiet material the
  // floor stays at 1.
  const double loud = levels.empty() ? 0.0 : levels[levels.size() * 95 / 100];
  const double floor = std::max(1.0, 0.015 * loud);
  const std::set<std::string> voiceless(options.voiceless.begin(), options.voiceless.end());

  // Level normalisation: each phone's median level over the halves where it
  // is spoken; a diphone is scaled toward the medians of its two phones.
  std::map<std::string, std::vector<double>> phone_levels;
  std::vector<std::pair<double, double>> half_levels;
  for (const auto& a : all) {
    double left = 0.0, right = 0.0;
    int nl = 0, nr = 0;
    for (int j = 0; j < a.lpc.frame_count(); ++j) {
      // Squares are averaged and the root taken afterwards, so a half's level is the RMS over its
      // periods, not the mean of their RMS values.
      const double e = a.cues.rms[at(j)] * a.cues.rms[at(j)];
      if (j <= a.lpc.middle_frame) left += e, ++nl;
      else right += e, ++nr;
    }
    left = nl > 0 ? std::sqrt(left / nl) : 0.0;
    right = nr > 0 ? std::sqrt(right / nr) : 0.0;
    half_levels.emplace_back(left, right);
    // Silence and halves at or below the floor are left out, as they would pull a phone's median
    // down and make every normal recording of it look too loud.
    if (a.lpc.left != silence && left > floor) phone_levels[a.lpc.left].push_back(left);
    if (a.lpc.right != silence && right > floor) phone_levels[a.lpc.right].push_back(right);
  }
  std::map<std::string, double> phone_median;
  for (auto& [phone, v] : phone_levels) phone_median[phone] = median(v);

  dbwriter::DatabaseSpec spec;
  spec.freq = static_cast<int16_t>(rate);
  spec.period_length = static_cast<uint8_t>(p);
  spec.kind = 1;
  std::vector<Pair> pairs;
  for (size_t i = 0; i < all.size(); ++i) {
    Analysed& a = all[i];
    const int n = a.lpc.frame_count();
    std::vector<bool> voiced(at(n));
    for (int j = 0; j < n; ++j) {
      const std::string& phone = j <= a.lpc.middle_frame ? a.lpc.left : a.lpc.right;
      // A mark on a pulse: the period ending at it repeats in the next, or
      // the one before it in this one (at a phone boundary only one of them
      // does). A mark filled in: its own period repeats clearly.
      const double own = a.cues.correlation[at(j)];
      // At the last period before a voiceless phone, own may be 0.1 while the previous correlation
      // is 0.8. The maximum, 0.8, passes the 0.3 test, so a measured mark there stays voiced; a
      // filled-in mark is judged by 0.1 and does not.
      const double r = std::max(own, j > 0 ? a.cues.correlation[at(j - 1)] : 0.0);
      const bool periodic = a.measured[at(j)] ? r > 0.3 : own > 0.6;
      voiced[at(j)] = phone != silence && periodic && a.cues.rms[at(j)] > floor;
    }
    // Suspects: a voiced stretch in a voiceless phone, irregular periods.
    const std::string name = a.lpc.left + "-" + a.lpc.right + " (" + a.entry->where + ")";
    // Each half is checked against its own phone: frames 0 to middle_frame belong to the left one,
    // the rest to the right one. Suspects are just reported; the voicing is not changed.
    for (int half = 0; half < 2; ++half) {
      const std::string& phone = half == 0 ? a.lpc.left : a.lpc.right;
      if (!voiceless.count(phone)) continue;
      int run = 0, longest = 0;
      for (int j = half == 0 ? 0 : a.lpc.middle_frame + 1;
           j < (half == 0 ? a.lpc.middle_frame + 1 : n); ++j) {
        // An unvoiced period resets the run, so scattered voiced periods do not add up. Three in a
        // row are needed for a report.
        run = voiced[at(j)] ? run + 1 : 0;
        longest = std::max(longest, run);
      }
      if (longest >= 3)
        report.suspects.push_back(name + ": " + std::to_string(longest) +
                                  " voiced periods in a row in voiceless " + phone);
    }
    for (int j = 2; j < n; ++j) {
      // Three voiced periods in a row are required so that both spacings compared lie inside
      // voiced sound. Starting at 2 also keeps spacing[0] out of the ratio.
      if (!(voiced[at(j)] && voiced[at(j - 1)] && voiced[at(j - 2)])) continue;
      const double ratio = static_cast<double>(a.spacing[at(j)]) / std::max(1, a.spacing[at(j - 1)]);
      // The bounds are symmetric: 100 then 150 samples (1.5) and 150 then 100 (0.67) are both
      // reported. The loop stops at the first jump, so a diphone yields one such line at most.
      if (ratio > 1.4 || ratio < 1.0 / 1.4) {
        report.suspects.push_back(name + ": irregular periods (" + std::to_string(a.spacing[at(j - 1)]) +
                                  " then " + std::to_string(a.spacing[at(j)]) + " samples at period " +
                                  std::to_string(j + 1) + ")");
        break;
      }
    }

    // The two sides are averaged as logarithms, which gives the geometric mean of their ratios.
    // With a left level of 200 against a median of 400 and a right level equal to its median, the
    // ratios 2 and 1 give a gain of about 1.41. A silent or near-silent side is left out, and the
    // correction is held between a quarter and four times before options.gain applies.
    double gain = options.gain;
    if (options.normalise_level) {
      const auto [left, right] = half_levels[i];
      double log_ratio = 0.0;
      int sides = 0;
      for (const auto& [phone, level] : {std::pair{a.lpc.left, left}, std::pair{a.lpc.right, right}}) {
        const auto it = phone_median.find(phone);
        if (phone == silence || it == phone_median.end() || level <= floor) continue;
        log_ratio += std::log(it->second / level);
        ++sides;
      }
      if (sides > 0) gain *= static_cast<float>(std::exp(std::clamp(log_ratio / sides, std::log(0.25), std::log(4.0))));
    }

    voicekit::ConvertedDiphone c;
    // The result has three cases: negative means the diphone cannot be made to fit, zero means it
    // went in whole, and a positive number is the count of periods dropped, which is reported.
    const int dropped = voicekit::convert_to_fit(a.lpc, voiced, lpc_order, rate, p, c);
    if (dropped < 0)
      throw BuildError(a.entry->where + ": diphone " + a.lpc.left + "-" + a.lpc.right + " is too long for a database");
    if (dropped > 0) report.shortened.push_back(a.lpc.left + "-" + a.lpc.right + " (" + std::to_string(dropped) + ")");
    // Checked before the cast below, since the row keeps the boundary in an int16_t.
    if (c.boundary > 32767)
      throw BuildError(a.entry->where + ": diphone " + a.lpc.left + "-" + a.lpc.right + " is too long for a database");
    dbwriter::MainRow row;
    row.left = c.left;
    row.right = c.right;
    row.boundary = static_cast<int16_t>(c.boundary);
    row.nb_period = static_cast<uint8_t>(a.lpc.frame_count());
    row.stored_frames = static_cast<uint8_t>(c.stored_frames(p));
    spec.main_rows.push_back(row);
    // Types and samples are appended in the order of the rows, and a row is given counts but no
    // offset. Adding, removing or reordering rows later would put the three lists out of step.
    spec.period_types.insert(spec.period_types.end(), c.types.begin(), c.types.end());
    for (float v : c.frames) {
      const float s = v * gain;
      // The peak is taken before clamping, so it can exceed 32767 and show how far the gain
      // overshoots. Stored samples stay within plus and minus 32767.
      report.peak = std::max(report.peak, std::abs(s));
      if (std::abs(s) > 32767.0f) ++report.clipped;
      spec.samples.push_back(static_cast<int16_t>(std::lround(std::clamp(s, -32767.0f, 32767.0f))));
    }
    report.periods += a.lpc.frame_count();
    report.voiced_periods += static_cast<int>(std::count(voiced.begin(), voiced.end(), true));
    report.frames += c.stored_frames(p);
    pairs.emplace_back(c.left, c.right);
  }
  report.diphones = static_cast<int>(spec.main_rows.size());

  // Coverage against the phone list, with stand-ins where asked.
  const std::set<Pair> have(pairs.begin(), pairs.end());
  // A set, so the phones come out sorted and without duplicates, both for the default phone list
  // and for the text in the information string.
  std::set<std::string> recorded;
  for (const auto& [l, r] : pairs) recorded.insert({l, r});
  std::vector<std::string> phones = options.phone_list;
  if (phones.empty())  // the recorded phones, without cluster marks
    for (const auto& n : recorded)
      if (voicekit::plain_phone(n) == n) phones.push_back(n);
  std::vector<voicekit::Fallback> fallbacks;
  auto choices = [&](const std::string& phone) {
    std::vector<std::string> list = {phone};
    if (auto it = options.stand_ins.find(phone); it != options.stand_ins.end())
      list.insert(list.end(), it->second.begin(), it->second.end());
    return list;
  };
  for (const auto& a : phones) {
    for (const auto& b : phones) {
      if (have.count({a, b})) continue;
      std::optional<Pair> source;
      // Each list starts with the phone itself, and steps is the sum of the two positions, so the
      // closest substitutes are tried first. With lefts {a, a1} and rights {b, b1}, step 1 tries
      // a1-b and then a-b1, and step 2 tries a1-b1. Step 0 would be a-b, which is known to be
      // missing.
      const auto lefts = choices(a), rights = choices(b);
      // The right phone's stand-ins first, then the left one's, then both.
      for (size_t steps = 1; !source && steps < lefts.size() + rights.size() - 1; ++steps)
        for (size_t i = 0; !source && i <= steps; ++i)
          if (steps - i < lefts.size() && i < rights.size() && have.count({lefts[steps - i], rights[i]}))
            source = Pair{lefts[steps - i], rights[i]};
      if (source) {
        // Mind the opposite orders: a copy row names the source pair first and the new pair
        // second, while a Fallback names the new pair first.
        spec.copy_rows.push_back({source->first, source->second, a, b});
        fallbacks.push_back({a, b, source->first, source->second});
        report.stand_ins.push_back(a + "-" + b + "=" + source->first + "-" + source->second);
      } else {
        report.missing.push_back(a + "-" + b);
      }
    }
  }
  std::vector<std::string> marked;
  if (options.cluster_names) {
    marked = voicekit::cluster_names(pairs);
    for (const auto& f : voicekit::cluster_pairs(pairs, fallbacks))
      spec.copy_rows.push_back({f.source_left, f.source_right, f.left, f.right});
  }
  report.copies = static_cast<int>(spec.copy_rows.size());
  // Copies count toward the limit as well as recorded diphones, so this has to wait until both
  // lists are complete.
  if (spec.main_rows.size() + spec.copy_rows.size() > 32767)
    throw BuildError("the voice has more diphones than a database can index");

  // Information strings.
  auto& notes = report.notes;
  // The notes are kept line by line in the report and joined into one information string at the
  // end, so a note added after that join would not reach the database.
  notes.push_back("Built from " + std::to_string(report.recordings) + " recordings at " +
                  std::to_string(rate) + " Hz: LPC analysis of order " + std::to_string(lpc_order) +
                  " at every pitch mark, re-synthesized at a constant period of " + std::to_string(p) +
                  " samples (" + fixed(static_cast<double>(rate) / p, 1) + " Hz).");
  if (report.estimated_files > 0)
    notes.push_back("Pitch marks estimated from the waveform (autocorrelation-guided peak picking) in " +
                    std::to_string(report.estimated_files) + " recordings.");
  if (report.marked_files > 0)
    notes.push_back("Pitch marks read from files for " + std::to_string(report.marked_files) + " recordings.");
  notes.push_back("Voicing decided per period from the marks, the periodicity and the level.");
  if (options.normalise_level)
    notes.push_back("Levels normalised: each diphone scaled toward its two phones' median levels.");
  if (options.gain != 1.0f)
    notes.push_back("Amplitude scaled by " + fixed(static_cast<double>(options.gain), 3) + ".");
  if (!report.stand_ins.empty()) {
    std::string text = "Stand-ins for missing pairs (new=source):";
    for (const auto& s : report.stand_ins) text += " " + s;
    notes.push_back(text + ".");
  }
  if (!marked.empty()) {
    std::string text =
        "Phone names for consonants before (x_), after (_x) and inside (_x_) a cluster, with copies "
        "of the cluster recordings and the plain diphones for every pair they form:";
    for (const auto& n : marked) text += " " + n;
    notes.push_back(text + ".");
  }
  if (!report.shortened.empty()) {
    std::string text = "Diphones shortened to fit (periods dropped):";
    for (const auto& s : report.shortened) text += " " + s;
    notes.push_back(text + ".");
  }
  std::string phone_text;
  for (const auto& ph : recorded) phone_text += (phone_text.empty() ? "" : " ") + ph;
  // The order is fixed: the description first, then the licence and the source if given, and the
  // building notes last.
  spec.info_strings.push_back(options.name + ": " +
                              (options.description.empty() ? "" : options.description + ", ") +
                              "diphone voice, " + std::to_string(rate) + " Hz, period " +
                              std::to_string(p) + " samples. Silence phone " + silence +
                              ". Phones: " + phone_text + ".");
  if (!options.licence.empty()) spec.info_strings.push_back(options.licence);
  if (!options.source.empty()) spec.info_strings.push_back("Source: " + options.source);
  std::string built = "Voice building:";
  for (const auto& line : notes) built += "\n - " + line;
  spec.info_strings.push_back(built);
  return spec;
}

}  // namespace sontra::voicebuild
