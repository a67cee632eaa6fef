// The whole voice: row order, silence cleaning, gain, fallbacks and notices.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "tools/lpcvoice/lpcvoice.h"

namespace sontra::lpcvoice {
namespace {

using Pair = std::pair<std::string, std::string>;

size_t at(int i) { return static_cast<size_t>(i); }

// Six significant digits with the default format, so a gain of 0.65f prints as 0.65 and 16000 /
// 160 as 100. Text longer than 63 characters would be cut by snprintf.
std::string number(double value, const char* format = "%g") {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

/// Finds where the silence diphone's recording stops being quiet: the first
/// sample after the phone boundary louder than the noise floor of its first
/// half would allow. Returns -1 when it stays quiet to the end.
int find_noisy_tail(const GroupedDiphone& d, std::span<const float> y, int sample_rate) {
  // The mark after middle_frame ends the left phone. The clamp keeps it at 1 or more, because the
  // energy is divided by it below, and no further than the signal.
  const auto s = mark_samples(d, sample_rate);
  const int boundary = std::clamp(s[at(d.middle_frame + 1)], 1, static_cast<int>(y.size()));
  double energy = 0.0;
  for (int k = 0; k < boundary; ++k) energy += static_cast<double>(y[at(k)]) * y[at(k)];
  const double floor_rms = std::sqrt(energy / boundary);
  // The threshold is six times the RMS of the left half, but at least 100, so that a nearly silent
  // recording does not count its own faint hiss as a tail. An RMS of 10 gives 100, not 60; an RMS
  // of 50 gives 300. The values are those of the resynthesis, before the voice's gain.
  const double limit = std::max(100.0, 6.0 * floor_rms);
  for (size_t k = at(boundary); k < y.size(); ++k)
    if (std::abs(y[k]) > limit) return static_cast<int>(k);
  return -1;
}

/// Silences the residual from `from` on, with a short fade so the cut itself
/// does not click; the LPC filter then rings down to silence.
void cut_residual(GroupedDiphone& d, int from) {
  // The weight falls linearly over the 64 samples before the cut: 1 at from - 64, 0.5 at from -
  // 32, 1/64 at from - 1, and 0 from there to the end. When from is below 64 the fade starts at
  // sample 0 with a weight of from / 64.
  constexpr int kFade = 64;
  const int start = std::max(0, from - kFade);
  for (int k = start; k < static_cast<int>(d.residual.size()); ++k) {
    const double keep = k < from ? static_cast<double>(from - k) / kFade : 0.0;
    d.residual[at(k)] = static_cast<int16_t>(std::lround(d.residual[at(k)] * keep));
  }
}

// Scales one sample and rounds it to 16 bits, keeping the statistics as it goes. The peak is taken
// before clipping, so it shows by how much a gain was too high. The limits are symmetric: -32768
// is not produced, and a value such as 32767.4 counts as clipped although it would round into
// range.
int16_t to_sample(float value, float gain, ConversionSummary& summary) {
  const float v = value * gain;
  summary.peak = std::max(summary.peak, std::abs(v));
  if (v > 32767.0f) {
    ++summary.clipped_samples;
    return 32767;
  }
  if (v < -32767.0f) {
    ++summary.clipped_samples;
    return -32767;
  }
  return static_cast<int16_t>(std::lround(v));
}

}  // namespace

std::vector<Fallback> choose_fallbacks(const std::vector<Pair>& pairs,
                                       const VoiceProfile& profile) {
  // Cluster names stay in this set, so their recordings can serve as sources, but only plain names
  // enter the phones set, so no fallback is made for a cluster name here.
  const std::set<Pair> have(pairs.begin(), pairs.end());
  std::set<std::string> phones;
  for (const auto& [l, r] : pairs) {
    if (plain_phone(l) == l) phones.insert(l);
    if (plain_phone(r) == r) phones.insert(r);
  }
  const auto& right_like = profile.right_like;
  const auto& left_like = profile.left_like;
  // The phone's stand-ins; with `further`, theirs as well.
  auto candidates = [](const auto& table, const std::string& phone, bool further) {
    std::vector<std::string> list;
    if (auto it = table.find(phone); it != table.end()) list = it->second;
    // The bound is fixed before anything is appended, so the search goes one level deeper and no
    // further. For the Italian "tS" the list is S, ts; with further, both lead to s, which is
    // added once, giving S, ts, s. The phone itself is skipped, since two phones may name each
    // other.
    for (size_t i = 0, first = list.size(); further && i < first; ++i)
      if (auto it = table.find(list[i]); it != table.end())
        for (const auto& more : it->second)
          if (more != phone && std::find(list.begin(), list.end(), more) == list.end())
            list.push_back(more);
    return list;
  };

  std::vector<Fallback> out;
  for (const auto& a : phones) {
    for (const auto& b : phones) {
      if (have.count({a, b})) continue;
      // The first hit wins: every later test is guarded by !source, so the order of the loops is
      // the order of preference. Sources come from the recorded pairs alone, so one fallback is
      // not built on another.
      std::optional<Pair> source;
      // A cluster diphone is a recording of this very transition.
      for (const Pair& c : {Pair{a + "_", "_" + b}, Pair{a + "_", b}, Pair{a, "_" + b}})
        if (!source && have.count(c)) source = c;
      for (bool further : {false, true}) {
        const auto rights = candidates(right_like, b, further);
        const auto lefts = candidates(left_like, a, further);
        for (const auto& rb : rights)
          if (!source && have.count({a, rb})) source = Pair{a, rb};
        for (const auto& la : lefts)
          if (!source && have.count({la, b})) source = Pair{la, b};
        for (const auto& la : lefts)
          for (const auto& rb : rights)
            if (!source && have.count({la, rb})) source = Pair{la, rb};
      }
      // A pair without any source is left out of the result; build_voice lists it as missing if
      // nothing else supplies it.
      if (source) out.push_back({a, b, source->first, source->second});
    }
  }
  return out;
}

dbwriter::DatabaseSpec build_voice(const GroupedVoice& voice, const ConversionOptions& options,
                                   ConversionSummary& summary, const Progress& progress) {
  const VoiceProfile& profile = options.profile;
  // Zero or a negative value selects the profile's period, for example 144 for ked. The range
  // check below also keeps p within the 8 bits of spec.period_length.
  const int p = options.period_length > 0 ? options.period_length : profile.period_length;
  const std::string& silence = profile.silence_phone;
  const std::string& source_silence = profile.source_silence;
  const float gain = options.gain > 0.0f ? options.gain : profile.gain;
  if (p < 16 || p > 200) throw VoiceFormatError("the period length must be 16 to 200 samples");
  if (voice.sample_rate <= 0 || voice.sample_rate > 32767)
    throw VoiceFormatError("the sample rate does not fit a database");

  // The reader takes the silence phone from the last main row: put
  // silence-silence there, everything else in source order.
  std::vector<int> order;
  int silence_row = -1;
  for (int i = 0; i < static_cast<int>(voice.diphones.size()); ++i) {
    const auto& d = voice.diphones[at(i)];
    // Only the first silence-silence diphone is set aside; a second one would stay among the
    // ordinary rows.
    if (d.left == source_silence && d.right == source_silence && silence_row < 0)
      silence_row = i;
    else
      order.push_back(i);
  }
  if (silence_row < 0)
    throw VoiceFormatError("the voice has no " + source_silence + "-" + source_silence);
  order.push_back(silence_row);

  dbwriter::DatabaseSpec spec;
  spec.freq = static_cast<int16_t>(voice.sample_rate);
  spec.period_length = static_cast<uint8_t>(p);
  spec.kind = 1;
  // Clears whatever the caller's summary held, so the counts and notes describe this run alone.
  summary = ConversionSummary{};
  // Frames are gathered as unscaled floats; gain, rounding and clipping happen in one pass after
  // the loop.
  std::vector<float> all_frames;
  std::vector<Pair> pairs;
  int done = 0;
  for (int index : order) {
    // A working copy, because the renaming and the residual cut below change the diphone while the
    // voice is const. With the silence phone renamed here, the rows, pairs and messages that
    // follow use the database's name for it.
    GroupedDiphone d = voice.diphones[at(index)];
    if (d.left == source_silence) d.left = silence;
    if (d.right == source_silence) d.right = silence;
    std::vector<float> y = resynthesize(d, voice.order, voice.sample_rate);
    if (index == silence_row && options.clean_silence) {
      const int cut = find_noisy_tail(d, y, voice.sample_rate);
      if (cut >= 0) {
        cut_residual(d, cut);
        // The first y came from the uncut residual. It has to be made again, since decide_voicing
        // reads the level and periodicity of y.
        y = resynthesize(d, voice.order, voice.sample_rate);
        summary.silence_cut_sample = cut;
      }
    }
    std::vector<bool> voiced = decide_voicing(d, y, voice.sample_rate, profile);
    // A diphone longer than the loader's slot loses periods from the middle
    // of its longer half (in practice the silence before or after a word).
    ConvertedDiphone c;
    // Returns the number of periods dropped, 0 when the diphone fits as it is, and a negative
    // value when it cannot be made to fit.
    const int dropped = voicekit::convert_to_fit(d, voiced, voice.order, voice.sample_rate, p, c);
    if (dropped < 0)
      throw VoiceFormatError("diphone " + d.left + "-" + d.right + " is too long for a database");
    if (dropped > 0)
      summary.shortened.push_back(d.left + "-" + d.right + " (" + std::to_string(dropped) + ")");
    const int frames = c.stored_frames(p);
    if (c.boundary > 32767)
      throw VoiceFormatError("diphone " + d.left + "-" + d.right + " is too long for a database");

    dbwriter::MainRow row;
    row.left = c.left;
    row.right = c.right;
    row.boundary = static_cast<int16_t>(c.boundary);
    // The narrowing to 8 bits has no check of its own: this count and the stored frames must be at
    // most 255 once convert_to_fit has succeeded.
    row.nb_period = static_cast<uint8_t>(d.frame_count());
    row.stored_frames = static_cast<uint8_t>(frames);
    // A row holds counts but no offsets, so the period types and frames must be appended in the
    // same order as the rows, once per diphone.
    spec.main_rows.push_back(row);
    std::vector<uint8_t> types = c.types;
    limit_join_span(types, options.join_span);
    spec.period_types.insert(spec.period_types.end(), types.begin(), types.end());
    all_frames.insert(all_frames.end(), c.frames.begin(), c.frames.end());
    pairs.emplace_back(c.left, c.right);
    summary.periods += d.frame_count();
    summary.voiced_periods +=
        static_cast<int>(std::count(voiced.begin(), voiced.end(), true));
    summary.stored_frames += frames;
    if (progress) progress(++done, static_cast<int>(order.size()));
  }
  spec.samples.resize(all_frames.size());
  for (size_t i = 0; i < all_frames.size(); ++i)
    spec.samples[i] = to_sample(all_frames[i], gain, summary);
  summary.main_rows = static_cast<int>(spec.main_rows.size());

  // Every pair that has a row so far. The alias steps insert here first and add a copy row only if
  // the pair was new, which keeps their rows free of duplicates.
  std::set<Pair> names(pairs.begin(), pairs.end());
  std::vector<std::string> fallback_notes, alias_notes, marked;
  if (options.fallbacks) {
    const std::vector<Fallback> fallbacks = choose_fallbacks(pairs, profile);
    for (const auto& f : fallbacks) {
      spec.copy_rows.push_back({f.source_left, f.source_right, f.left, f.right});
      names.insert({f.left, f.right});
      fallback_notes.push_back(f.left + "-" + f.right + "=" + f.source_left + "-" +
                               f.source_right);
    }
    if (profile.cluster_names) {
      marked = cluster_names(pairs);
      for (const auto& f : cluster_pairs(pairs, fallbacks)) {
        spec.copy_rows.push_back({f.source_left, f.source_right, f.left, f.right});
        names.insert({f.left, f.right});
      }
    }
    // Aliases copy every pair of their phone, fallbacks included, under the
    // new name; a pair of two aliases copies the pair of the two phones.
    std::set<std::string> recorded;
    // Inserts two single names, not a pair. An alias whose name is already a recorded phone is
    // then dropped, so the voice's own phone keeps its recordings.
    for (const auto& [l, r] : pairs) recorded.insert({l, r});
    std::vector<Alias> aliases;
    for (const Alias& alias : profile.aliases)
      if (!recorded.count(alias.name)) aliases.push_back(alias);
    // A snapshot, so that the pairs added for one alias are not picked up again for the next. A
    // source taken from it may itself be an earlier copy row, such as a fallback.
    const std::vector<Pair> existing(names.begin(), names.end());
    for (const Alias& alias : aliases) {
      int added = 0;
      for (const auto& [l, r] : existing) {
        // Both can hold at once: with "_" standing for pau, the pair pau-pau yields _-pau, pau-_
        // and _-_.
        const bool lm = l == alias.phone, rm = r == alias.phone;
        std::vector<Pair> news;
        if (lm) news.push_back({alias.name, r});
        if (rm) news.push_back({l, alias.name});
        if (lm && rm) news.push_back({alias.name, alias.name});
        for (const auto& n : news) {
          if (!names.insert(n).second) continue;
          spec.copy_rows.push_back({l, r, n.first, n.second});
          ++added;
        }
      }
      if (added > 0) alias_notes.push_back(alias.name + "=" + alias.phone);
    }
    // Pairs of two different aliases (for example "_" then "dx").
    for (const Alias& a : aliases)
      for (const Alias& b : aliases) {
        // An alias paired with itself was made above. Two aliases of one phone do belong here:
        // en-nx copies n-n.
        if (a.name == b.name) continue;
        const Pair source{a.phone, b.phone}, made{a.name, b.name};
        // The source is tested first so that the insertion runs only when there is something to
        // copy; names then holds no pair without a row.
        if (names.count(source) && names.insert(made).second)
          spec.copy_rows.push_back({source.first, source.second, made.first, made.second});
      }
  }
  {
    // Runs with fallbacks turned off too, and then reports every gap among the recorded phones.
    // The silence phone is let in by name, whatever plain_phone makes of it. Alias names are not
    // checked.
    std::set<std::string> plain;
    for (const auto& [l, r] : pairs)
      for (const auto& n : {l, r})
        if (plain_phone(n) == n || n == silence) plain.insert(n);
    for (const auto& a : plain)
      for (const auto& b : plain)
        if (!names.count({a, b})) summary.missing.push_back(a + "-" + b);
  }
  summary.copy_rows = static_cast<int>(spec.copy_rows.size());
  if (spec.main_rows.size() + spec.copy_rows.size() > 32767)  // the table's count is 16-bit
    throw VoiceFormatError("the voice has more diphones than a database can index");

  // These lines serve twice: as the last info string of the database and, through copying_text, in
  // the licence file. They must be complete before the changes string is put together below.
  auto& m = summary.modifications;
  m.push_back("Converted from the residual-LPC diphones of " + profile.source_name +
              " by LPC resynthesis at a constant period of " + std::to_string(p) +
              " samples (" + number(static_cast<double>(voice.sample_rate) / p) + " Hz) at " +
              std::to_string(voice.sample_rate) +
              " Hz: each voiced period is the steady-state response of its own LPC filter, "
              "unvoiced stretches are re-synthesized as continuous signal.");
  m.push_back("Voicing of every period estimated from its pitch marks, its periodicity and its "
              "level; period types stored as voiced or unvoiced.");
  m.push_back("Amplitude scaled by " + number(static_cast<double>(gain)) +
              ", rounded to 16 bits" +
              (summary.clipped_samples > 0
                   ? ", " + std::to_string(summary.clipped_samples) + " samples clipped."
                   : " (nothing clipped)."));
  if (source_silence != silence)
    m.push_back("Silence phone " + source_silence + " renamed " + silence +
                " (a pho line that starts with " + source_silence + " is not a phone).");
  // The time is that of the first loud sample: a cut at sample 8000 of a 16000 Hz voice reads 500
  // ms. The fade begins 64 samples before it.
  m.push_back("Diphone " + silence + "-" + silence + " moved last in the table" +
              (summary.silence_cut_sample >= 0
                   ? "; its noisy tail from " +
                         number(1000.0 * summary.silence_cut_sample / voice.sample_rate,
                                "%.0f") +
                         " ms on replaced by silence."
                   : "."));
  if (options.join_span > 0)
    m.push_back("Smoothing at diphone joins limited to " + std::to_string(options.join_span) +
                " periods on each side: the period where it stops is stored with type 3.");
  if (!summary.shortened.empty()) {
    std::string text = "Diphones too long for the database shortened by dropping periods from "
                       "the middle of their longer half (number dropped):";
    for (const auto& n : summary.shortened) text += " " + n;
    m.push_back(text + ".");
  }
  if (!fallback_notes.empty()) {
    std::string text = "Added copies of existing diphones for missing pairs (new=source):";
    for (const auto& n : fallback_notes) text += " " + n;
    m.push_back(text + ".");
  }
  if (!marked.empty()) {
    std::string text =
        "Added phone names for consonants before (x_), after (_x) and inside (_x_) a cluster "
        "or syllable ($x), with copies of the cluster recordings and of the plain diphones for "
        "every pair they form:";
    for (const auto& n : marked) text += " " + n;
    m.push_back(text + ".");
  }
  if (!alias_notes.empty()) {
    std::string text = "Added phone names that copy the diphones of another phone:";
    for (const auto& n : alias_notes) text += " " + n;
    m.push_back(text + ".");
  }

  std::string phones_text;
  {
    std::set<std::string> phones;
    for (const auto& [l, r] : pairs)
      for (const auto& n : {l, r})
        if (plain_phone(n) == n || n == silence) phones.insert(n);
    for (const auto& ph : phones) phones_text += (phones_text.empty() ? "" : " ") + ph;
  }
  std::string names_text = "Phones: " + phones_text + ".";
  if (!marked.empty()) {
    names_text += " Cluster phones:";
    for (const auto& n : marked) names_text += " " + n;
    names_text += ".";
  }
  // The strings go in a fixed order: description, licence if there is one, then the changes.
  spec.info_strings.push_back(profile.name + ": " + profile.description +
                              ", diphone voice, " + std::to_string(voice.sample_rate) +
                              " Hz, period " + std::to_string(p) + " samples. Silence phone " +
                              silence + ". " + names_text);
  if (!options.licence.empty()) spec.info_strings.push_back(options.licence);
  std::string changes = "MODIFIED from the original voice:";
  for (const auto& line : m) changes += "\n - " + line;
  spec.info_strings.push_back(changes);
  return spec;
}

// Needs the summary that build_voice filled in. A missing final newline is added to the licence,
// so exactly one is supplied before the blank line that separates the two parts; without a licence
// the text starts with that blank line.
std::string copying_text(const ConversionOptions& options, const ConversionSummary& summary) {
  std::string text = options.licence;
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += "\nChanges made by this build of the voice:\n";
  for (const auto& line : summary.modifications) text += " - " + line + "\n";
  return text;
}

}  // namespace sontra::lpcvoice
