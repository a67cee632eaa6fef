/*
 * Builds one sentence's lines in a single string, with add_number putting a space before each
 * number to keep the fields apart.
 */
#include "frontend/pho_text.h"

#include <charconv>
#include <cstdio>

namespace sontra {

namespace {

void add_number(std::string& out, int value) {
  // Sixteen characters hold the space and the longest 32-bit int, -2147483648, at 11; to_chars
  // writes no terminator.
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

}  // namespace sontra
