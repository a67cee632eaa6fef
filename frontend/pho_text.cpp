#include "frontend/pho_text.h"

#include <charconv>
#include <cstdio>

namespace sontra {

namespace {

void add_number(std::string& out, int value) {
  char number[16];
  number[0] = ' ';
  const auto end = std::to_chars(number + 1, number + sizeof number, value).ptr;
  out.append(number, end);
}

}  // namespace

std::string pho_text(const SpokenSentence& sentence) {
  std::string out;
  if (sentence.phones.empty()) return out;
  out.reserve(sentence.phones.size() * 16);
  for (const SpokenPhone& phone : sentence.phones) {
    out += phone.name;
    add_number(out, phone.duration_ms);
    for (const SpokenPitch& point : phone.pitch) {
      add_number(out, point.percent);
      add_number(out, point.hz);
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
