#include "frontend/pho_text.h"

#include <cstdio>

namespace sontra {

std::string pho_text(const SpokenSentence& sentence) {
  std::string out;
  if (sentence.phones.empty()) return out;
  char number[32];
  for (const SpokenPhone& phone : sentence.phones) {
    out += phone.name;
    std::snprintf(number, sizeof number, " %d", phone.duration_ms);
    out += number;
    for (const SpokenPitch& point : phone.pitch) {
      std::snprintf(number, sizeof number, " %d %d", point.percent, point.hz);
      out += number;
    }
    out += '\n';
  }
  out += "#\n";
  return out;
}

std::string pho_opening(float time_ratio, float frequency_ratio) {
  std::string out = "; English text to speech, pho text of sontra-say\n";
  char line[64];
  // Nine significant digits bring a float back to itself.
  if (time_ratio != 1.0f) {
    std::snprintf(line, sizeof line, ";; T = %.9g\n", static_cast<double>(time_ratio));
    out += line;
  }
  if (frequency_ratio != 1.0f) {
    std::snprintf(line, sizeof line, ";; F = %.9g\n", static_cast<double>(frequency_ratio));
    out += line;
  }
  return out;
}

}  // namespace sontra
