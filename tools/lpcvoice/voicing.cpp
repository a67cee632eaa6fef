// Phone classes and the voicing of every period of a converted diphone.
#include <cmath>

#include "tools/lpcvoice/lpcvoice.h"

namespace sontra::lpcvoice {
namespace {

size_t at(int i) { return static_cast<size_t>(i); }

}  // namespace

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
  const PhoneClass left = classify_phone(d.left, profile);
  const PhoneClass right = classify_phone(d.right, profile);
  const voicekit::PeriodCues cues = voicekit::period_cues(d, y, sample_rate);
  std::vector<bool> voiced(at(n));
  for (int j = 0; j < n; ++j) {
    // Measured marks lie on whole samples; marks filled in over unvoiced
    // stretches are spread evenly and fall between samples.
    const double previous = j > 0 ? static_cast<double>(d.times[at(j - 1)]) : 0.0;
    const double spacing = (static_cast<double>(d.times[at(j)]) - previous) * sample_rate;
    const bool measured =
        profile.measured_marks && std::abs(spacing - std::round(spacing)) < 0.01;
    const bool periodic = cues.correlation[at(j)] > kMinCorrelation;
    const bool loud = cues.rms[at(j)] > kMinRms;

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

}  // namespace sontra::lpcvoice
