// LPC synthesis and the constant-period frames of one diphone.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "tools/voicekit/lpc.h"

namespace sontra::voicekit {
namespace {

size_t at(int i) { return static_cast<size_t>(i); }

/// Filters x[begin, end) in place through 1/A(z) with coefficients a: each
/// output feeds back, so the memory is simply the samples before begin.
void lpc_filter(std::vector<double>& y, int begin, int end, const float* a, int order) {
  for (int k = begin; k < end; ++k) {
    double acc = y[at(k)];
    const int taps = std::min(order, k);
    for (int i = 1; i <= taps; ++i) acc += static_cast<double>(a[i - 1]) * y[at(k - i)];
    y[at(k)] = acc;
  }
}

/// Rising and falling halves of a Hann grain centred on a mark: rises over
/// `left` samples before it, falls over `right` samples from it.
double hann_grain(int k, int left, int right) {
  const double pi = std::numbers::pi;
  if (k < 0) return 0.5 - 0.5 * std::cos(pi * (k + left) / left);
  return 0.5 + 0.5 * std::cos(pi * k / right);
}

}  // namespace

std::vector<int> mark_samples(const LpcDiphone& d, int sample_rate) {
  std::vector<int> s(d.times.size());
  for (size_t j = 0; j < s.size(); ++j)
    s[j] = static_cast<int>(std::lround(static_cast<double>(d.times[j]) * sample_rate));
  return s;
}

namespace {

/// Where each frame's coefficients stop being used: the midpoint between its
/// mark and the next (the last frame runs to the end of the residual).
std::vector<int> frame_ends(const LpcDiphone& d, int sample_rate, int length) {
  const int n = d.frame_count();
  std::vector<int> ends(at(n), length);
  int start = 0;
  for (int i = 0; i + 1 < n; ++i) {
    const double both = static_cast<double>(d.times[at(i)]) + d.times[at(i + 1)];
    ends[at(i)] = std::clamp(static_cast<int>(both * sample_rate) / 2, start, length);
    start = ends[at(i)];
  }
  return ends;
}

}  // namespace

std::vector<float> resynthesize(const LpcDiphone& d, int order, int sample_rate) {
  const int length = static_cast<int>(d.residual.size());
  std::vector<double> y(d.residual.begin(), d.residual.end());
  const std::vector<int> ends = frame_ends(d, sample_rate, length);
  int start = 0;
  for (int i = 0; i < d.frame_count() && start < length; ++i) {
    lpc_filter(y, start, ends[at(i)], &d.coefs[at(i * order)], order);
    start = ends[at(i)];
  }
  return {y.begin(), y.end()};
}

std::vector<float> lpc_coefficients(std::span<const float> x, int order) {
  const int n = static_cast<int>(x.size());
  std::vector<float> a(at(order), 0.0f);
  if (n <= order) return a;
  std::vector<double> w(at(n));
  for (int k = 0; k < n; ++k)
    w[at(k)] = x[at(k)] * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (k + 0.5) / n));
  std::vector<double> r(at(order + 1), 0.0);
  for (int lag = 0; lag <= order; ++lag)
    for (int k = lag; k < n; ++k) r[at(lag)] += w[at(k)] * w[at(k - lag)];
  if (!(r[0] > 1e-6)) return a;
  // A touch of white noise keeps the recursion well conditioned on pure
  // tones and band-limited signals.
  r[0] *= 1.0 + 1e-9;
  std::vector<double> c(at(order + 1), 0.0), previous(at(order + 1), 0.0);
  double error = r[0];
  for (int i = 1; i <= order; ++i) {
    double acc = r[at(i)];
    for (int j = 1; j < i; ++j) acc -= c[at(j)] * r[at(i - j)];
    const double k = acc / error;
    previous = c;
    c[at(i)] = k;
    for (int j = 1; j < i; ++j) c[at(j)] = previous[at(j)] - k * previous[at(i - j)];
    error *= 1.0 - k * k;
    if (!(error > 0.0)) break;
  }
  for (int i = 1; i <= order; ++i) a[at(i - 1)] = static_cast<float>(c[at(i)]);
  return a;
}

LpcDiphone analyse_diphone(std::span<const float> signal, std::span<const int> marks, int first,
                           int middle, int last, int order, int sample_rate) {
  const int length = static_cast<int>(signal.size());
  const int count = static_cast<int>(marks.size());
  auto mark = [&](int i) {
    // Beyond the marks given, one more period of the same length.
    if (i < 0) return marks[0] - (count > 1 ? marks[1] - marks[0] : 0);
    if (i >= count) return marks[at(count - 1)] + (count > 1 ? marks[at(count - 1)] - marks[at(count - 2)] : 0);
    return marks[at(i)];
  };
  const int begin = std::clamp(mark(first - 1), 0, length);
  const int end = std::clamp(mark(last + 1), begin, length);
  LpcDiphone d;
  d.middle_frame = middle - first - 1;
  for (int i = first; i <= last; ++i) {
    d.times.push_back(static_cast<float>(static_cast<double>(mark(i) - begin) / sample_rate));
    const int from = std::clamp(mark(i - 1), 0, length);
    const int to = std::clamp(mark(i + 1), from, length);
    const auto a = lpc_coefficients(signal.subspan(at(from), at(to - from)), order);
    d.coefs.insert(d.coefs.end(), a.begin(), a.end());
  }
  // The inverse of resynthesize: the same frames over the same samples, the
  // signal before the segment taken as silence as the synthesis takes it.
  const int n = end - begin;
  d.residual.resize(at(n));
  const std::vector<int> ends = frame_ends(d, sample_rate, n);
  int start = 0;
  for (int i = 0; i < d.frame_count(); ++i) {
    const float* a = &d.coefs[at(i * order)];
    for (int k = start; k < ends[at(i)]; ++k) {
      double acc = signal[at(begin + k)];
      const int taps = std::min(order, k);
      for (int j = 1; j <= taps; ++j) acc -= static_cast<double>(a[j - 1]) * signal[at(begin + k - j)];
      d.residual[at(k)] = static_cast<float>(acc);
    }
    start = ends[at(i)];
  }
  return d;
}

PeriodCues period_cues(const LpcDiphone& d, std::span<const float> y, int sample_rate) {
  const int n = d.frame_count();
  const auto s = mark_samples(d, sample_rate);
  const int length = static_cast<int>(y.size());
  PeriodCues cues;
  cues.correlation.assign(at(n), 0.0);
  cues.rms.assign(at(n), 0.0);
  for (int j = 0; j < n; ++j) {
    const int a = std::clamp(j > 0 ? s[at(j - 1)] : 0, 0, length);
    const int b = std::clamp(s[at(j)], a, length);
    const int t = b - a;
    if (t <= 0) continue;
    double energy = 0.0;
    double mean_a = 0.0, mean_b = 0.0;
    for (int k = 0; k < t; ++k) {
      mean_a += y[at(a + k)];
      mean_b += b + k < length ? y[at(b + k)] : 0.0;
    }
    mean_a /= t;
    mean_b /= t;
    double saa = 0.0, sbb = 0.0, sab = 0.0;
    for (int k = 0; k < t; ++k) {
      const double u = y[at(a + k)] - mean_a;
      const double v = (b + k < length ? y[at(b + k)] : 0.0) - mean_b;
      saa += u * u;
      sbb += v * v;
      sab += u * v;
      energy += static_cast<double>(y[at(a + k)]) * y[at(a + k)];
    }
    cues.correlation[at(j)] = saa > 0.0 && sbb > 0.0 ? sab / std::sqrt(saa * sbb) : 0.0;
    cues.rms[at(j)] = std::sqrt(energy / t);
  }
  return cues;
}

int expected_frame_count(std::span<const uint8_t> types) {
  int frames = 0;
  bool previous_voiced = true;
  for (uint8_t type : types) {
    const bool v = (type & 2) != 0;
    if (v && !previous_voiced) ++frames;
    ++frames;
    previous_voiced = v;
  }
  return previous_voiced ? frames : frames + 1;
}

std::vector<float> periodic_response(std::span<const float> x, std::span<const float> a) {
  // Y(f) = X(f) / A(f) on the P-point DFT grid is exactly the spectrum of the
  // periodic steady state; x is real, so half the spectrum is enough.
  const int p = static_cast<int>(x.size());
  const int order = static_cast<int>(a.size());
  std::vector<double> cosine(at(p)), sine(at(p));
  for (int i = 0; i < p; ++i) {
    const double w = 2.0 * std::numbers::pi * i / p;
    cosine[at(i)] = std::cos(w);
    sine[at(i)] = std::sin(w);
  }
  const int half = p / 2;
  std::vector<double> re(at(half + 1)), im(at(half + 1));
  for (int f = 0; f <= half; ++f) {
    double xr = 0.0, xi = 0.0;
    for (int k = 0, idx = 0; k < p; ++k, idx = (idx + f) % p) {
      xr += x[at(k)] * cosine[at(idx)];
      xi -= x[at(k)] * sine[at(idx)];
    }
    double ar = 1.0, ai = 0.0;
    for (int k = 1, idx = f % p; k <= order; ++k, idx = (idx + f) % p) {
      ar -= a[at(k - 1)] * cosine[at(idx)];
      ai += a[at(k - 1)] * sine[at(idx)];
    }
    // A stable 1/A(z) never has a zero on the unit circle; the floor only
    // keeps a degenerate filter from producing infinities.
    const double power = std::max(ar * ar + ai * ai, 1e-12);
    re[at(f)] = (xr * ar + xi * ai) / power;
    im[at(f)] = (xi * ar - xr * ai) / power;
  }
  std::vector<float> out(at(p));
  for (int k = 0; k < p; ++k) {
    double sum = re[0];
    for (int f = 1, idx = k % p; f <= half; ++f, idx = (idx + k) % p) {
      const double weight = (2 * f == p) ? 1.0 : 2.0;  // the Nyquist bin has no mirror
      sum += weight * (re[at(f)] * cosine[at(idx)] - im[at(f)] * sine[at(idx)]);
    }
    out[at(k)] = static_cast<float>(sum / p);
  }
  return out;
}

std::vector<float> constant_period_signal(const LpcDiphone& d, const std::vector<bool>& voiced,
                                          int order, int sample_rate, int period_length) {
  const int n = d.frame_count();
  const int p = period_length;
  const auto s = mark_samples(d, sample_rate);
  const int length = static_cast<int>(d.residual.size());
  const int total = (n + 2) * p;
  std::vector<double> x(at(total), 0.0);
  for (int j = 0; j < n; ++j) {
    const int o = (j + 1) * p;
    int left = p, right = p;
    if (voiced[at(j)]) {
      left = std::max(1, s[at(j)] - (j > 0 ? s[at(j - 1)] : 0));
      right = std::max(1, (j + 1 < n ? s[at(j + 1)] : length) - s[at(j)]);
    }
    for (int k = -left; k < right; ++k) {
      const int src = s[at(j)] + k, dst = o + k;
      if (src < 0 || src >= length || dst < 0 || dst >= total) continue;
      x[at(dst)] += d.residual[at(src)] * hann_grain(k, left, right);
    }
  }
  for (int j = 0; j < n; ++j) {
    const int o = (j + 1) * p;
    const int begin = j == 0 ? 0 : o - p / 2;
    const int end = j == n - 1 ? total : o + p - p / 2;
    lpc_filter(x, begin, end, &d.coefs[at(j * order)], order);
  }
  return {x.begin(), x.end()};
}

int drop_centre_mark(LpcDiphone& d) {
  const int n = d.frame_count();
  const int m = d.middle_frame;
  // Frames 1..m-1 lie inside the left half, m+2..n-2 inside the right half.
  const int left_inner = m - 1, right_inner = n - 3 - m;
  if (left_inner <= 0 && right_inner <= 0) return -1;
  const int j = left_inner >= right_inner ? 1 + (left_inner - 1) / 2 : m + 2 + (right_inner - 1) / 2;
  const size_t order = d.coefs.size() / at(n);
  d.times.erase(d.times.begin() + j);
  d.coefs.erase(d.coefs.begin() + static_cast<std::ptrdiff_t>(at(j) * order),
                d.coefs.begin() + static_cast<std::ptrdiff_t>(at(j + 1) * order));
  if (j <= m) --d.middle_frame;
  return j;
}

void limit_join_span(std::vector<uint8_t>& types, int span) {
  const int n = static_cast<int>(types.size());
  if (span < 2 || n < 2 * span) return;
  auto voiced_run = [&](int from, int step) {
    for (int k = 0; k < span; ++k)
      if (types[at(from + k * step)] != 2) return false;
    return true;
  };
  if (voiced_run(0, 1)) types[at(span - 1)] = 3;
  if (voiced_run(n - 1, -1)) types[at(n - span)] = 3;
}

ConvertedDiphone convert_diphone(const LpcDiphone& d, const std::vector<bool>& voiced,
                                 int order, int sample_rate, int period_length) {
  const int n = d.frame_count();
  const int p = period_length;
  const auto s = mark_samples(d, sample_rate);
  const int length = static_cast<int>(d.residual.size());
  const std::vector<float> y = constant_period_signal(d, voiced, order, sample_rate, p);

  ConvertedDiphone out;
  out.left = d.left;
  out.right = d.right;
  out.boundary = (d.middle_frame + 1) * p;
  out.types.resize(at(n));
  std::vector<float> folded(at(p));
  auto append = [&](const float* from) { out.frames.insert(out.frames.end(), from, from + p); };
  for (int j = 0; j < n; ++j) {
    out.types[at(j)] = voiced[at(j)] ? 2 : 0;
    if (voiced[at(j)]) {
      // Fold the residual grain around this mark into one period, pulse at 0.
      const int left = std::max(1, s[at(j)] - (j > 0 ? s[at(j - 1)] : 0));
      const int right = std::max(1, (j + 1 < n ? s[at(j + 1)] : length) - s[at(j)]);
      std::fill(folded.begin(), folded.end(), 0.0f);
      for (int k = -left; k < right; ++k) {
        const int src = s[at(j)] + k;
        if (src < 0 || src >= length) continue;
        const int slot = ((k % p) + p) % p;
        folded[at(slot)] += static_cast<float>(d.residual[at(src)] * hann_grain(k, left, right));
      }
      const auto frame = periodic_response(
          folded, std::span<const float>(&d.coefs[at(j * order)], at(order)));
      append(frame.data());
    } else {
      // Unvoiced periods are read two frames at a time, from the period's own
      // frame on: store the signal around the mark continuously, and the frame
      // after the mark wherever the next period will not store it.
      const int o = (j + 1) * p;
      append(&y[at(o - p)]);
      if (j == n - 1 || voiced[at(j + 1)]) append(&y[at(o)]);
    }
  }
  return out;
}

int convert_to_fit(LpcDiphone& d, std::vector<bool>& voiced, int order, int sample_rate,
                   int period_length, ConvertedDiphone& out) {
  const int p = period_length;
  out = convert_diphone(d, voiced, order, sample_rate, p);
  auto fits = [&] {
    const int frames = out.stored_frames(p);
    return d.frame_count() <= 255 && frames <= 255 && frames * p <= kMaxDiphoneSamples;
  };
  int dropped = 0;
  while (!fits()) {
    const int j = drop_centre_mark(d);
    if (j < 0) return -1;
    voiced.erase(voiced.begin() + j);
    out = convert_diphone(d, voiced, order, sample_rate, p);
    ++dropped;
  }
  return dropped;
}

}  // namespace sontra::voicekit
