// Autocorrelation-guided peak picking (see pitch_marks.h).
#include "tools/voicekit/pitch_marks.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tools/voicekit/lpc.h"

namespace sontra::voicekit {
namespace {

size_t at(int i) { return static_cast<size_t>(i); }

/// Second-order low-pass (bilinear Butterworth) at `cutoff` Hz.
std::vector<double> low_pass(std::span<const float> x, int sample_rate, double cutoff) {
  const double k = std::tan(std::numbers::pi * cutoff / sample_rate);
  const double q = std::numbers::sqrt2 / 2.0;
  const double norm = 1.0 / (1.0 + k / q + k * k);
  const double b0 = k * k * norm, b1 = 2.0 * b0, b2 = b0;
  const double a1 = 2.0 * (k * k - 1.0) * norm, a2 = (1.0 - k / q + k * k) * norm;
  std::vector<double> y(x.size());
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (size_t n = 0; n < x.size(); ++n) {
    const double v = b0 * x[n] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x[n];
    y2 = y1;
    y1 = v;
    y[n] = v;
  }
  return y;
}

struct Frame {
  double period = 0.0;  // samples
  bool voiced = false;
};

std::vector<Frame> period_track(const std::vector<double>& x, std::span<const float> signal,
                                int sample_rate, const PitchMarkOptions& options, int hop) {
  const int length = static_cast<int>(x.size());
  const int window = std::max(8, static_cast<int>(0.040 * sample_rate));
  const int min_lag = std::max(2, static_cast<int>(sample_rate / options.max_f0));
  const int max_lag = std::max(min_lag + 1, static_cast<int>(sample_rate / options.min_f0));
  const int frames = length / hop + 1;
  std::vector<Frame> track(at(frames));
  std::vector<double> energy(at(frames), 0.0), full(at(frames), 0.0);
  for (int f = 0; f < frames; ++f) {
    const int begin = f * hop - window / 2;
    double e = 0.0, all = 0.0;
    for (int k = std::max(0, begin); k < std::min(length, begin + window); ++k) {
      e += x[at(k)] * x[at(k)];
      all += static_cast<double>(signal[at(k)]) * signal[at(k)];
    }
    energy[at(f)] = e / window;
    full[at(f)] = all / window;
  }
  // Near silence: below a fiftieth of the level of the loud frames.
  std::vector<double> sorted = energy;
  std::sort(sorted.begin(), sorted.end());
  const double loud = sorted.empty() ? 0.0 : sorted[sorted.size() * 95 / 100];
  const double floor = std::max(loud * 4e-4, 1.0);

  // Lags one beyond each end of the range are computed too, so that a peak
  // is always a true local maximum: a smooth signal's correlation falls
  // from lag 0 on and has its largest value at the shortest lag looked at.
  std::vector<double> r(at(max_lag + 2));
  for (int f = 0; f < frames; ++f) {
    // Voiced speech has most of its energy below the low-pass cut-off; a
    // fricative's lies above it, whatever its low part may repeat.
    if (energy[at(f)] < floor || energy[at(f)] < 0.2 * full[at(f)]) continue;
    // Near the end of the recording the window moves back so that it still
    // has its lags' worth of signal after it; the longest lags may then have
    // a shorter window, but never less than two of their periods.
    const int begin = std::clamp(f * hop - window / 2, 0, std::max(0, length - window - max_lag));
    double best = 0.0;
    for (int lag = min_lag - 1; lag <= max_lag + 1; ++lag) {
      const int n = std::min(window, length - begin - lag);
      r[at(lag)] = 0.0;
      if (n < 2 * lag) continue;
      double sxy = 0.0, sxx = 0.0, syy = 0.0;
      for (int k = 0; k < n; ++k) {
        const double a = x[at(begin + k)], b = x[at(begin + k + lag)];
        sxy += a * b;
        sxx += a * a;
        syy += b * b;
      }
      r[at(lag)] = sxx > 0.0 && syy > 0.0 ? sxy / std::sqrt(sxx * syy) : 0.0;
    }
    auto peak_at = [&](int lag) { return r[at(lag)] > r[at(lag - 1)] && r[at(lag)] >= r[at(lag + 1)]; };
    for (int lag = min_lag; lag <= max_lag; ++lag)
      if (peak_at(lag)) best = std::max(best, r[at(lag)]);
    if (best < options.voicing) continue;
    // The shortest lag at a local peak close to the best one.
    for (int lag = min_lag; lag <= max_lag; ++lag) {
      if (peak_at(lag) && r[at(lag)] >= 0.9 * best) {
        double refined = lag;
        {  // parabolic interpolation of the peak
          const double y0 = r[at(lag - 1)], y1 = r[at(lag)], y2 = r[at(lag + 1)];
          const double d = y0 - 2.0 * y1 + y2;
          if (d < 0.0) refined += 0.5 * (y0 - y2) / d;
        }
        track[at(f)] = {refined, true};
        break;
      }
    }
  }
  // Median of five over the voiced neighbours, then short runs dropped.
  std::vector<Frame> smooth = track;
  for (int f = 0; f < frames; ++f) {
    if (!track[at(f)].voiced) continue;
    std::vector<double> near;
    for (int g = std::max(0, f - 2); g <= std::min(frames - 1, f + 2); ++g)
      if (track[at(g)].voiced) near.push_back(track[at(g)].period);
    std::nth_element(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(near.size() / 2), near.end());
    smooth[at(f)].period = near[near.size() / 2];
  }
  const int min_run = std::max(1, static_cast<int>(0.015 * sample_rate / hop));
  for (int f = 0; f < frames;) {
    if (!smooth[at(f)].voiced) {
      ++f;
      continue;
    }
    int g = f;
    while (g < frames && smooth[at(g)].voiced) ++g;
    if (g - f < min_run)
      for (int k = f; k < g; ++k) smooth[at(k)].voiced = false;
    f = g;
  }
  return smooth;
}

/// The LPC residual, frame by frame with overlapping windows and carried
/// memory, smoothed over half a millisecond.
std::vector<double> excitation(std::span<const float> signal, int sample_rate) {
  const int length = static_cast<int>(signal.size());
  const int order = std::clamp(sample_rate / 1000 + 2, 4, 40);
  const int hop = std::max(1, sample_rate / 100);
  const int window = std::max(order + 2, sample_rate / 40);
  std::vector<double> e(at(length), 0.0);
  for (int start = 0; start < length; start += hop) {
    const int from = std::max(0, start + hop / 2 - window / 2);
    const int to = std::min(length, from + window);
    const auto a = lpc_coefficients(signal.subspan(at(from), at(to - from)), order);
    for (int k = start; k < std::min(length, start + hop); ++k) {
      double acc = signal[at(k)];
      for (int i = 1; i <= order && i <= k; ++i) acc -= static_cast<double>(a[at(i - 1)]) * signal[at(k - i)];
      e[at(k)] = acc;
    }
  }
  const int half = std::max(1, sample_rate / 4000);
  std::vector<double> smooth(at(length), 0.0);
  for (int k = 0; k < length; ++k) {
    double acc = 0.0, weight = 0.0;
    for (int i = -half; i <= half; ++i) {
      if (k + i < 0 || k + i >= length) continue;
      const double w = 1.0 + std::cos(std::numbers::pi * i / (half + 1));
      acc += w * e[at(k + i)];
      weight += w;
    }
    smooth[at(k)] = acc / weight;
  }
  return smooth;
}

}  // namespace

PitchMarks estimate_pitch_marks(std::span<const float> signal, int sample_rate,
                                const PitchMarkOptions& options) {
  PitchMarks out;
  const int length = static_cast<int>(signal.size());
  if (length == 0 || sample_rate <= 0) return out;
  const int hop = std::max(1, sample_rate / 200);
  const std::vector<double> x = low_pass(signal, sample_rate, 1000.0);
  const std::vector<Frame> track = period_track(x, signal, sample_rate, options, hop);
  const int frames = static_cast<int>(track.size());
  auto period_at = [&](int sample) {
    const int f = std::clamp((sample + hop / 2) / hop, 0, frames - 1);
    return track[at(f)].period;
  };
  auto voiced_at = [&](int sample) {
    const int f = std::clamp((sample + hop / 2) / hop, 0, frames - 1);
    return track[at(f)].voiced;
  };

  const std::vector<double> e = excitation(signal, sample_rate);
  // Polarity: the sign whose pulses are larger in the voiced frames.
  double positive = 0.0, negative = 0.0;
  for (int f = 0; f < frames; ++f) {
    if (!track[at(f)].voiced) continue;
    const int begin = f * hop, end = std::min(length, begin + hop);
    double hi = 0.0, lo = 0.0;
    for (int k = begin; k < end; ++k) {
      hi = std::max(hi, e[at(k)]);
      lo = std::min(lo, e[at(k)]);
    }
    positive += hi;
    negative -= lo;
  }
  const double sign = negative > positive ? -1.0 : 1.0;
  auto pulse = [&](int k) { return sign * e[at(k)]; };
  auto strongest = [&](int from, int to) {  // [from, to], clamped; -1 if empty
    from = std::max(from, 0);
    to = std::min(to, length - 1);
    int best = -1;
    for (int k = from; k <= to; ++k)
      if (best < 0 || pulse(k) > pulse(best)) best = k;
    return best;
  };

  // A mark on a pulse has a period on one side of it that repeats: the one
  // before it in the one after it, or the one after it in the next.
  auto repeats = [&](int m) {
    const int t = std::max(2, static_cast<int>(std::lround(period_at(m))));
    auto correlation = [&](int a, int b) {
      if (a < 0 || b + t > length) return 0.0;
      double sab = 0.0, saa = 0.0, sbb = 0.0;
      for (int k = 0; k < t; ++k) {
        sab += x[at(a + k)] * x[at(b + k)];
        saa += x[at(a + k)] * x[at(a + k)];
        sbb += x[at(b + k)] * x[at(b + k)];
      }
      return saa > 0.0 && sbb > 0.0 ? sab / std::sqrt(saa * sbb) : 0.0;
    };
    return std::max(correlation(m - t, m), correlation(m, m + t)) > options.voicing;
  };

  // Voiced runs in samples.
  std::vector<std::pair<int, int>> runs;
  for (int f = 0; f < frames;) {
    if (!track[at(f)].voiced) {
      ++f;
      continue;
    }
    int g = f;
    while (g < frames && track[at(g)].voiced) ++g;
    runs.emplace_back(std::max(0, f * hop - hop / 2), std::min(length, g * hop - hop / 2));
    f = g;
  }
  std::vector<int> measured;
  // Each run is marked from its strongest repeating pulse outward; what the
  // steps did not reach (a run may hold two voiced sounds with something
  // else between them) is marked the same way in turn.
  // A stretch left over must hold three periods: a run reaches half a
  // window into the sound before and after it.
  struct Stretch {
    int begin, end;
    bool left_over;
  };
  std::vector<Stretch> work;
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) work.push_back({it->first, it->second, false});
  const int shortest = std::max(2, static_cast<int>(sample_rate / options.max_f0));
  while (!work.empty()) {
    const auto [begin, end, left_over] = work.back();
    work.pop_back();
    if (end - begin < 2 * shortest) continue;
    if (left_over && end - begin < 3 * period_at((begin + end) / 2)) continue;
    // The anchor: the strongest pulse that repeats, among the strongest of
    // each fifth of the stretch.
    std::vector<int> candidates;
    for (int part = 0; part < 5; ++part) {
      const int from = begin + (end - begin) * part / 5, to = begin + (end - begin) * (part + 1) / 5 - 1;
      if (to >= from) candidates.push_back(strongest(from, to));
    }
    std::sort(candidates.begin(), candidates.end(), [&](int a, int b) { return pulse(a) > pulse(b); });
    int anchor = -1;
    for (int c : candidates)
      if (anchor < 0 && c >= 0 && repeats(c)) anchor = c;
    if (anchor < 0) continue;
    std::vector<int> marks = {anchor};
    for (int m = anchor;;) {  // forward
      const double t = period_at(m);
      const int next = strongest(m + static_cast<int>(0.7 * t), m + static_cast<int>(std::ceil(1.3 * t)));
      if (next <= m || next >= end || !voiced_at(next) || !repeats(next)) break;
      marks.push_back(next);
      m = next;
    }
    for (int m = anchor;;) {  // backward
      const double t = period_at(m);
      const int next = strongest(m - static_cast<int>(std::ceil(1.3 * t)), m - static_cast<int>(0.7 * t));
      if (next < begin || next >= m || !voiced_at(next) || !repeats(next)) break;
      marks.push_back(next);
      m = next;
    }
    std::sort(marks.begin(), marks.end());
    measured.insert(measured.end(), marks.begin(), marks.end());
    const int gap_before = marks.front() - static_cast<int>(0.7 * period_at(marks.front()));
    const int gap_after = marks.back() + static_cast<int>(std::ceil(0.7 * period_at(marks.back())));
    work.push_back({gap_after + 1, end, true});
    work.push_back({begin, gap_before, true});
  }
  std::sort(measured.begin(), measured.end());
  measured.erase(std::unique(measured.begin(), measured.end()), measured.end());

  // Spacing for filled marks: the median voiced period (of four periods or
  // more), or 10 ms.
  double fill = 0.01 * sample_rate;
  {
    std::vector<double> periods;
    for (size_t i = 1; i < measured.size(); ++i) {
      const double d = measured[i] - measured[i - 1];
      if (d <= 1.5 * period_at(measured[i]) && d >= shortest) periods.push_back(d);
    }
    if (periods.size() >= 4) {
      std::nth_element(periods.begin(), periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2),
                       periods.end());
      fill = periods[periods.size() / 2];
    }
  }
  fill = std::max(fill, 2.0);
  auto fill_gap = [&](int from, int to) {  // marks strictly between from and to
    const int steps = std::max(1, static_cast<int>(std::lround((to - from) / fill)));
    for (int i = 1; i < steps; ++i) {
      out.marks.push_back(from + static_cast<int>(std::lround(static_cast<double>(to - from) * i / steps)));
      out.voiced.push_back(false);
    }
  };
  // Before the first measured mark: back from it to the file's start.
  const int first = measured.empty() ? length : measured.front();
  {
    std::vector<int> lead;
    for (double m = first - fill; m >= 0.0; m -= fill) lead.push_back(static_cast<int>(std::lround(m)));
    if (measured.empty() && lead.empty()) lead.push_back(0);
    for (auto it = lead.rbegin(); it != lead.rend(); ++it) {
      if (*it >= length) continue;
      out.marks.push_back(*it);
      out.voiced.push_back(false);
    }
  }
  for (size_t i = 0; i < measured.size(); ++i) {
    if (i > 0 && measured[i] - measured[i - 1] > 1.5 * period_at(measured[i]))
      fill_gap(measured[i - 1], measured[i]);
    out.marks.push_back(measured[i]);
    out.voiced.push_back(true);
  }
  if (!measured.empty())
    for (double m = measured.back() + fill; m < length; m += fill) {
      out.marks.push_back(static_cast<int>(std::lround(m)));
      out.voiced.push_back(false);
    }
  return out;
}

}  // namespace sontra::voicekit
