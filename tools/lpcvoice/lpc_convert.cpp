// LPC resynthesis, voicing and the constant-period frames of one diphone.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "tools/lpcvoice/lpcvoice.h"

namespace sontra::lpcvoice {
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

std::vector<int> mark_samples(const GroupedDiphone& d, int sample_rate) {
  std::vector<int> s(d.times.size());
  for (size_t j = 0; j < s.size(); ++j)
    s[j] = static_cast<int>(std::lround(static_cast<double>(d.times[j]) * sample_rate));
  return s;
}

std::vector<float> resynthesize(const GroupedDiphone& d, int order, int sample_rate) {
  const int length = static_cast<int>(d.residual.size());
  std::vector<double> y(d.residual.begin(), d.residual.end());
  const int n = d.frame_count();
  int start = 0;
  for (int i = 0; i < n && start < length; ++i) {
    int end = length;
    if (i < n - 1) {
      const double both = static_cast<double>(d.times[at(i)]) + d.times[at(i + 1)];
      end = std::clamp(static_cast<int>(both * sample_rate) / 2, start, length);
    }
    lpc_filter(y, start, end, &d.coefs[at(i * order)], order);
    start = end;
  }
  return {y.begin(), y.end()};
}

std::string plain_phone(const std::string& name) {
  size_t begin = 0, end = name.size();
  if (end > 1 && (name[0] == '_' || name[0] == '$')) ++begin;
  if (end - begin > 1 && name[end - 1] == '_') --end;
  return name.substr(begin, end - begin);
}

PhoneClass classify_phone(const std::string& name, const VoiceProfile& profile) {
  const std::string plain = plain_phone(name);
  if (plain == profile.silence_phone || plain == profile.source_silence) return PhoneClass::kSilence;
  for (const auto& v : profile.voiceless)
    if (plain == v) return PhoneClass::kVoiceless;
  return PhoneClass::kVoiced;
}

std::vector<bool> decide_voicing(const GroupedDiphone& d, std::span<const float> y,
                                 int sample_rate, const VoiceProfile& profile) {
  constexpr double kMinRms = 30.0;          // raw resynthesis level below which nothing is voiced
  constexpr double kMinCorrelation = 0.5;   // a period that repeats in the next one
  const int n = d.frame_count();
  const auto s = mark_samples(d, sample_rate);
  const PhoneClass left = classify_phone(d.left, profile);
  const PhoneClass right = classify_phone(d.right, profile);
  const int length = static_cast<int>(y.size());
  std::vector<bool> voiced(at(n));
  for (int j = 0; j < n; ++j) {
    // Measured marks lie on whole samples; marks filled in over unvoiced
    // stretches are spread evenly and fall between samples.
    const double previous = j > 0 ? static_cast<double>(d.times[at(j - 1)]) : 0.0;
    const double spacing = (static_cast<double>(d.times[at(j)]) - previous) * sample_rate;
    const bool measured =
        profile.measured_marks && std::abs(spacing - std::round(spacing)) < 0.01;

    const int a = std::clamp(j > 0 ? s[at(j - 1)] : 0, 0, length);
    const int b = std::clamp(s[at(j)], a, length);
    const int t = b - a;
    double energy = 0.0, correlation = 0.0;
    if (t > 0) {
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
      correlation = saa > 0.0 && sbb > 0.0 ? sab / std::sqrt(saa * sbb) : 0.0;
    }
    const double rms = t > 0 ? std::sqrt(energy / t) : 0.0;
    const bool periodic = correlation > kMinCorrelation;
    const bool loud = rms > kMinRms;

    switch (j <= d.middle_frame ? left : right) {
      case PhoneClass::kSilence:
        voiced[at(j)] = false;
        break;
      case PhoneClass::kVoiceless:
        voiced[at(j)] = (measured || !profile.measured_marks) && periodic && loud;
        break;
      case PhoneClass::kVoiced:
        voiced[at(j)] = (measured || periodic) && loud;
        break;
    }
  }
  return voiced;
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

std::vector<float> constant_period_signal(const GroupedDiphone& d, const std::vector<bool>& voiced,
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

int drop_centre_mark(GroupedDiphone& d) {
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

ConvertedDiphone convert_diphone(const GroupedDiphone& d, const std::vector<bool>& voiced,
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

}  // namespace sontra::lpcvoice
