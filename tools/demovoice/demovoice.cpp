// Builds the demo voice: a small diphone database made from a source-filter
// model instead of recordings, so the synthesizer can speak on a fresh
// checkout. Vowels and voiced consonants are a pulse train at exactly one
// pulse per period through three formant resonators; fricatives are noise
// through one resonator. Every diphone runs from the middle of its left
// phone to the middle of its right phone, the formants gliding across the
// boundary.
//
// Usage: sontra-demovoice OUTPUT.db
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "tools/dbwriter/dbwriter.h"

namespace {

constexpr int kRate = 16000;
constexpr int kPeriod = 160;         // 100 Hz: the voice's own pitch
constexpr int kPeriodsPerHalf = 4;   // 40 ms of each phone in a diphone
constexpr uint8_t kVoiced = 2;
constexpr uint8_t kUnvoiced = 0;

struct PhoneModel {
  const char* name;
  bool voiced;
  double formants[3];    // Hz
  double bandwidths[3];  // Hz
  double loudness;       // RMS of the steady phone, in sample units
};

// A few phones: silence, five vowels, three voiced consonants, two fricatives.
const PhoneModel kPhones[] = {
    {"_", false, {500, 1500, 2500}, {100, 100, 100}, 0.0},
    {"a", true, {730, 1090, 2440}, {90, 110, 160}, 3200.0},
    {"e", true, {530, 1840, 2480}, {70, 100, 160}, 3000.0},
    {"i", true, {300, 2250, 3000}, {60, 100, 160}, 2600.0},
    {"o", true, {500, 850, 2400}, {80, 100, 160}, 3000.0},
    {"u", true, {320, 870, 2250}, {60, 90, 160}, 2600.0},
    {"m", true, {280, 1100, 2300}, {60, 200, 300}, 1300.0},
    {"n", true, {280, 1600, 2600}, {60, 200, 300}, 1300.0},
    {"l", true, {360, 1000, 2600}, {70, 150, 250}, 1800.0},
    {"s", false, {5500, 6500, 7500}, {600, 1000, 1000}, 900.0},
    {"f", false, {3500, 6000, 7000}, {2500, 2000, 2000}, 500.0},
};

// Two-pole resonator with (about) unit gain at its centre frequency, so a
// gliding formant does not swing the loudness.
struct Resonator {
  double y1 = 0.0, y2 = 0.0;
  double step(double x, double frequency, double bandwidth) {
    const double r = std::exp(-std::numbers::pi * bandwidth / kRate);
    const double theta = 2.0 * std::numbers::pi * frequency / kRate;
    const double c = -r * r;
    const double b = 2.0 * r * std::cos(theta);
    const double a = (1.0 - r) * std::sqrt(1.0 - 2.0 * r * std::cos(2.0 * theta) + r * r);
    const double y = a * x + b * y1 + c * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// Deterministic noise, so the voice file is the same on every build.
struct Noise {
  uint32_t state = 12345u;
  double next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
  }
};

double mix(double a, double b, double w) { return a + (b - a) * w; }

// Gain of the formant cascade at angular frequency omega.
double cascade_gain(const double frequencies[3], const double bandwidths[3], double omega) {
  double gain = 1.0;
  for (int f = 0; f < 3; ++f) {
    const double r = std::exp(-std::numbers::pi * bandwidths[f] / kRate);
    const double theta = 2.0 * std::numbers::pi * frequencies[f] / kRate;
    const double a = (1.0 - r) * std::sqrt(1.0 - 2.0 * r * std::cos(2.0 * theta) + r * r);
    const double re = 1.0 - 2.0 * r * std::cos(theta) * std::cos(omega) + r * r * std::cos(2.0 * omega);
    const double im = 2.0 * r * std::cos(theta) * std::sin(omega) - r * r * std::sin(2.0 * omega);
    gain *= a / std::sqrt(re * re + im * im);
  }
  return gain;
}

// RMS of the unscaled excitation through the cascade: the pulse train's
// harmonics (after the spectral tilt), or white noise of variance 1/3.
// Dividing the target loudness by it keeps the level steady while the
// formants glide, whatever their bandwidths do.
double expected_rms(bool voiced, const double frequencies[3], const double bandwidths[3]) {
  double power = 0.0;
  if (voiced) {
    for (int h = 1; h < kPeriod; ++h) {
      const double omega = 2.0 * std::numbers::pi * h / kPeriod;
      const double tilt = 1.0 / std::sqrt(1.0 - 2.0 * 0.94 * std::cos(omega) + 0.94 * 0.94);
      const double g = tilt * cascade_gain(frequencies, bandwidths, omega) / kPeriod;
      power += g * g;
    }
  } else {
    constexpr int kSteps = 512;
    for (int i = 0; i < kSteps; ++i) {
      const double g = cascade_gain(frequencies, bandwidths, std::numbers::pi * (i + 0.5) / kSteps);
      power += g * g / 3.0 / kSteps;
    }
  }
  return std::sqrt(power);
}

// The diphone's signal: frame_count × P samples laid out as the database
// maps periods onto frames (an unvoiced period reads two frames, so a run of
// unvoiced periods is followed by one frame more).
std::vector<int16_t> render_diphone(const PhoneModel& left, const PhoneModel& right,
                                    const std::vector<uint8_t>& types) {
  const int periods = static_cast<int>(types.size());
  std::vector<int> frame_period;  // which period's phone each frame sounds like
  for (int k = 0; k < periods; ++k) {
    frame_period.push_back(k);
    const bool unvoiced = types[static_cast<size_t>(k)] == kUnvoiced;
    const bool next_voiced = k + 1 < periods && types[static_cast<size_t>(k + 1)] == kVoiced;
    if (unvoiced && (next_voiced || k + 1 == periods)) frame_period.push_back(k);
  }

  // Pulses and noise run through separate cascades, so switching between
  // them never sends one source's ringing out at the other's gain.
  Resonator voiced_chain[3], noise_chain[3];
  Noise noise;
  double tilt = 0.0;
  double gain = 0.0;
  std::vector<int16_t> samples;
  const int warmup = 6 * kPeriod;  // settle the filters on the left phone first
  const int total = static_cast<int>(frame_period.size()) * kPeriod;
  const double glide_start = (kPeriodsPerHalf - 1) * kPeriod;
  const double glide_end = (kPeriodsPerHalf + 1) * kPeriod;
  // Silence keeps the other phone's formants so onsets and decays stay clean.
  const PhoneModel& from = left.loudness > 0.0 ? left : right;
  const PhoneModel& to = right.loudness > 0.0 ? right : left;
  const bool glide = left.voiced == right.voiced || left.loudness == 0.0 || right.loudness == 0.0;
  for (int n = -warmup; n < total; ++n) {
    const int frame = n < 0 ? 0 : n / kPeriod;
    const int k = frame_period[static_cast<size_t>(frame)];
    const PhoneModel& phone = k < kPeriodsPerHalf ? left : right;
    const double position = n < 0 ? 0.0 : k * kPeriod + n % kPeriod;
    const double w = std::min(1.0, std::max(0.0, (position - glide_start) / (glide_end - glide_start)));
    // Between a voiced phone and a fricative the formants do not glide: a
    // pulse through the wide fricative bands would click. Each side keeps
    // its own sound and the source switches at the boundary.
    const double g = glide ? w : (k < kPeriodsPerHalf ? 0.0 : 1.0);
    double frequencies[3], bandwidths[3];
    for (int f = 0; f < 3; ++f) {
      frequencies[f] = mix(from.formants[f], to.formants[f], g);
      bandwidths[f] = mix(from.bandwidths[f], to.bandwidths[f], g);
    }
    // The output gain makes the source's expected RMS the gliding loudness.
    if (n < 0 || n % 16 == 0) {
      gain = mix(left.loudness, right.loudness, g) / expected_rms(phone.voiced, frequencies, bandwidths);
    }
    tilt = 0.94 * tilt + (((n % kPeriod) + kPeriod) % kPeriod == 2 ? 1.0 : 0.0);
    double v = tilt;
    double u = noise.next();
    for (int f = 0; f < 3; ++f) {
      v = voiced_chain[f].step(v, frequencies[f], bandwidths[f]);
      u = noise_chain[f].step(u, frequencies[f], bandwidths[f]);
    }
    if (n < 0) continue;
    const double value = std::round((phone.voiced ? v : u) * gain);
    samples.push_back(static_cast<int16_t>(std::max(-30000.0, std::min(30000.0, value))));
  }
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "Usage: sontra-demovoice OUTPUT.db\n"
      "Writes the demo voice: a synthetic diphone database of a few phones.\n";
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // An output name that looks like an option is a mistake, not a file name.
  if (argc != 2 || argv[1][0] == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  sontra::dbwriter::DatabaseSpec spec;
  spec.freq = kRate;
  spec.period_length = kPeriod;
  spec.kind = 1;
  spec.info_strings = {"Sontra demo voice", "synthetic source-filter phones, 16000 Hz, 100 Hz"};

  // The last main row's left name is the silence: put the "_" row last.
  std::vector<std::pair<const PhoneModel*, const PhoneModel*>> pairs;
  for (const PhoneModel& left : kPhones) {
    for (const PhoneModel& right : kPhones) {
      if (&left == &kPhones[0] && &right == &kPhones[0]) continue;
      pairs.emplace_back(&left, &right);
    }
  }
  pairs.emplace_back(&kPhones[0], &kPhones[0]);

  for (const auto& [left, right] : pairs) {
    std::vector<uint8_t> types;
    for (int k = 0; k < 2 * kPeriodsPerHalf; ++k) {
      const PhoneModel& phone = k < kPeriodsPerHalf ? *left : *right;
      types.push_back(phone.voiced ? kVoiced : kUnvoiced);
    }
    const std::vector<int16_t> samples = render_diphone(*left, *right, types);
    sontra::dbwriter::MainRow row;
    row.left = left->name;
    row.right = right->name;
    row.boundary = kPeriodsPerHalf * kPeriod;
    row.nb_period = static_cast<uint8_t>(types.size());
    row.stored_frames = static_cast<uint8_t>(samples.size() / kPeriod);
    spec.main_rows.push_back(row);
    spec.period_types.insert(spec.period_types.end(), types.begin(), types.end());
    spec.samples.insert(spec.samples.end(), samples.begin(), samples.end());
  }

  if (!sontra::dbwriter::write_database_file(argv[1], spec)) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
