#include "phone/pho_line.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/errors.h"

namespace sontra {

namespace {

constexpr char lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr bool is_xdigit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr float kPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                  1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// Plain decimals ("120", "-53.5", "0.25") without strtof: when the digits,
// read as an integer m, stay within 2^24 and there are at most ten of them
// after the point, m and 10^k are both exact floats, so the one correctly
// rounded division m / 10^k is the correctly rounded value strtof gives.
// Anything else (exponents, hexadecimal, long mantissas) is left to strtof.
bool convert_plain_decimal(const char* begin, const char* end, float& value) {
  const char* p = begin;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  uint32_t mantissa = 0;
  int digits = 0, decimals = 0;
  bool dot = false;
  for (; p != end; ++p) {
    if (is_digit(*p)) {
      if (++digits > 9) return false;
      mantissa = mantissa * 10u + static_cast<uint32_t>(*p - '0');
      if (dot) ++decimals;
    } else if (*p == '.' && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  if (digits == 0 || mantissa > (1u << 24) || decimals > 10) return false;
  const float magnitude = static_cast<float>(mantissa) / kPowersOfTen[decimals];
  value = negative ? -magnitude : magnitude;
  return true;
}

// Converts the characters [begin, end) the scanner took, as the library does:
// strtof on exactly those characters; the conversion fails only when strtof
// reads none of them.
bool convert_float(const char* begin, const char* end, float& value) {
  if (convert_plain_decimal(begin, end, value)) return true;
  const std::size_t length = static_cast<std::size_t>(end - begin);
  std::array<char, 64> small;
  std::string large;
  char* text = small.data();
  if (length >= small.size()) {
    large.assign(begin, length);
    text = large.data();
  } else {
    std::memcpy(text, begin, length);
    text[length] = '\0';
  }
  char* stop = nullptr;
  const float number = std::strtof(text, &stop);
  if (stop == text) return false;
  value = number;
  return true;
}

}  // namespace

void set_comment_string(PhoSettings& settings, const char* text) {
  settings.comment_pattern = text ? text : ";";
}

void set_flush_string(PhoSettings& settings, const char* text) {
  settings.flush_pattern = text ? text : "#";
}

const char* skip_scan_space(const char* p) {
  while (is_scan_space(static_cast<unsigned char>(*p))) ++p;
  return p;
}

std::size_t match_pattern(const char* text, std::string_view pattern) {
  const char* p = text;
  for (const char c : pattern) {
    if (is_scan_space(static_cast<unsigned char>(c))) {
      p = skip_scan_space(p);
    } else if (c != '\0' && *p == c) {
      ++p;
    } else {
      return 0;
    }
  }
  return static_cast<std::size_t>(p - text);
}

// The library's "%f" reader takes characters while they can still continue a
// number and converts afterwards, so it may take more than the number: "1e",
// "1e+" and "0x." are taken whole and give 1, 1 and 0. Only "nan" and "inf"
// must be spelled out in full once begun ("infin" fails), and "0x" with no
// digit after it fails. Every q[i] below is read only after q[i-1] proved to
// be a character other than the terminating zero.
const char* scan_float(const char* p, float& value) {
  const char* const start = skip_scan_space(p);
  const char* q = start;
  if (*q == '\0') return nullptr;
  bool got_sign = false;
  if (*q == '-' || *q == '+') {
    got_sign = true;
    ++q;
    if (*q == '\0') return nullptr;
  }
  if (lower_ascii(*q) == 'n') {
    if (lower_ascii(q[1]) != 'a' || lower_ascii(q[2]) != 'n') return nullptr;
    q += 3;
    return convert_float(start, q, value) ? q : nullptr;
  }
  if (lower_ascii(*q) == 'i') {
    if (lower_ascii(q[1]) != 'n' || lower_ascii(q[2]) != 'f') return nullptr;
    q += 3;
    if (lower_ascii(*q) == 'i') {
      if (lower_ascii(q[1]) != 'n' || lower_ascii(q[2]) != 'i' || lower_ascii(q[3]) != 't' ||
          lower_ascii(q[4]) != 'y') {
        return nullptr;
      }
      q += 5;
    }
    return convert_float(start, q, value) ? q : nullptr;
  }

  bool hex = false, got_digit = false, got_dot = false, got_e = false;
  char exp_char = 'e';
  if (*q == '0') {
    ++q;
    if (lower_ascii(*q) == 'x') {
      hex = true;
      exp_char = 'p';
      ++q;
    } else {
      got_digit = true;
    }
  }
  for (;; ++q) {
    const char c = *q;
    if (is_digit(c) || (!got_e && hex && is_xdigit(c))) {
      got_digit = true;
    } else if (got_e && lower_ascii(q[-1]) == exp_char && (c == '-' || c == '+')) {
      // the exponent's sign, right after the exponent letter
    } else if (got_digit && !got_e && lower_ascii(c) == exp_char) {
      got_e = got_dot = true;
    } else if (!got_dot && c == '.') {
      got_dot = true;
    } else {
      break;
    }
  }
  const std::size_t taken = static_cast<std::size_t>(q - start);
  const std::size_t sign = got_sign ? 1 : 0;
  if (taken == sign || (hex && taken == 2 + sign)) return nullptr;
  return convert_float(start, q, value) ? q : nullptr;
}

const char* scan_token(const char* p, std::string_view& token) {
  const char* const start = skip_scan_space(p);
  if (*start == '\0') return nullptr;
  const char* q = start;
  while (*q != '\0' && !is_scan_space(static_cast<unsigned char>(*q))) ++q;
  token = std::string_view(start, static_cast<std::size_t>(q - start));
  return q;
}

const char* scan_literal(const char* p, std::string_view literal) {
  for (const char c : literal) {
    if (is_scan_space(static_cast<unsigned char>(c))) {
      p = skip_scan_space(p);
    } else if (c != '\0' && *p == c) {
      ++p;
    } else {
      return nullptr;
    }
  }
  return p;
}

const char* scan_bracketed_pair(const char* p, float& first, float& second) {
  const char* q = scan_literal(p, " (");
  if (!q || !(q = scan_float(q, first))) return nullptr;
  if (!(q = scan_literal(q, " ,")) || !(q = scan_float(q, second))) return nullptr;
  return scan_literal(q, " ) ");
}

const char* scan_plain_pair(const char* p, float& first, float& second) {
  const char* q = scan_float(p, first);
  return q ? scan_float(q, second) : nullptr;
}

void parse_phone_line(const char* line, PhoneLine& phone) {
  std::string_view name;
  const char* p = scan_token(line, name);
  if (p == nullptr || name.size() > kMaxPhoneName ||
      (p = scan_float(p, phone.duration)) == nullptr) {
    fatal_error(ERR_PHONE_LINE, "Fatal error in line:%s\n", line);
  }
  phone.name.assign(name.data(), name.size());
  phone.pairs.clear();
  for (;;) {
    PitchPair pair;
    const char* next = scan_bracketed_pair(p, pair.percent, pair.frequency);
    if (next == nullptr) next = scan_plain_pair(p, pair.percent, pair.frequency);
    if (next == nullptr) break;
    phone.pairs.push_back(pair);
    p = next;
  }
  if (*skip_scan_space(p) != '\0') {
    fatal_error(ERR_PITCH_PAIR, "Fatal error in line:%s\nAt the pitch pair:%s????\n", line, p);
  }
}

PhoLineKind classify_pho_line(const char* line, const PhoSettings& settings, const char** command) {
  const char* const start = skip_scan_space(line);
  if (match_pattern(start, settings.flush_pattern) != 0) return PHO_LINE_FLUSH;
  const std::size_t k = match_pattern(start, settings.comment_pattern);
  if (k != 0) {
    if (match_pattern(start + k, settings.comment_pattern) == 0) return PHO_LINE_COMMENT;
    // The command text starts 2k characters in even when the second match was
    // shorter than the first; that may lie past the line's end, and then the
    // command is empty rather than whatever the buffer held beyond it.
    if (command) *command = start + std::min(2 * k, std::strlen(start));
    return PHO_LINE_COMMAND;
  }
  if (*start == '\0') return PHO_LINE_BLANK;
  return PHO_LINE_PHONE;
}

bool read_ratio_command(const char* text, std::string_view letter, float& value) {
  const char* p = scan_literal(text, " ");
  if (p) p = scan_literal(p, letter);
  if (p) p = scan_literal(p, " = ");
  return p != nullptr && scan_float(p, value) != nullptr;
}

bool read_flush_command(const char* text, std::string_view& token) {
  const char* p = scan_literal(text, " FLUSH ");
  std::string_view read;
  if (p == nullptr || scan_token(p, read) == nullptr || read.size() > kMaxFlushToken) return false;
  token = read;
  return true;
}

void run_pho_command(const char* text, PhoSettings& settings) {
  float value = 0.0f;
  std::string_view token;
  if (read_ratio_command(text, "T", value)) {
    settings.time_ratio = value;
  } else if (read_ratio_command(text, "F", value)) {
    settings.frequency_ratio = value;
  } else if (read_flush_command(text, token)) {
    settings.flush_pattern.assign(token.data(), token.size());
  }
}

}  // namespace sontra
