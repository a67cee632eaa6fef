// The pho scanners must take exactly what the C library's formatted input
// takes, so every case is checked against sscanf itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "phone/pho_line.h"
#include "support/errors.h"

namespace sontra {
namespace {

// Compares floats by representation, because == would call -0 and 0 equal and a nan unequal to
// itself, and both kinds of value occur among the cases.
uint32_t bits_of(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The library's answer for "%f%n": characters taken, or -1 when it fails.
int library_float(const char* text, float& value) {
  int taken = -1;
  // %n adds nothing to sscanf's return value, so 1 means the float was converted. The count in
  // taken includes white space skipped before the number: "  -3.5" gives 6.
  if (std::sscanf(text, "%f%n", &value, &taken) != 1) return -1;
  return taken;
}

int our_float(const char* text, float& value) {
  const char* end = scan_float(text, value);
  return end ? static_cast<int>(end - text) : -1;
}

// A failed ASSERT_EQ leaves only this helper, so a caller that loops goes on unless it checks for
// failure itself. The values are compared only when the library took a number.
void expect_float_like_library(const char* text) {
  SCOPED_TRACE(testing::Message() << '"' << text << '"');
  float ours = -7.0f, theirs = -7.0f;
  const int taken = library_float(text, theirs);
  ASSERT_EQ(our_float(text, ours), taken);
  if (taken >= 0) EXPECT_EQ(bits_of(ours), bits_of(theirs));
}

TEST(PhoScan, FloatSpellingsTakeWhatTheLibraryTakes) {
  // clang-format off
  const char* const spellings[] = {
      "12", "  -3.5", "+.5", ".", "-", "+", "", " \t\n", "1.", "1.5.3", "1e5", "1E+5", "1e-5x",
      "1e", "1e+", "1E-", "1e+x", "1ee", ".e5", "e5", "1e5e", "-0", "0", "00012", "0x", "-0x",
      "0X1P+3", "0x1p", "0x.", "0x.8p1", "0xe+1", "0x1e", "0x1g", "0xp3", "0x1p-", "0x.p1",
      "inf", "INF", "-Inf", "infx", "infi", "infin", "infinity", "INFINITYX", "infinit", "in",
      "nan", "-NaN", "nan(12)", "na", "nanx", "3.4028235e38", "3.4028236e38", "1e39", "-1e39",
      "1e-46", "1.4e-45", "7.006e-46", "0.1", "16777217", "1.00000006", "1,5", "5-3", "- 5",
      "\3771", "1\377", "0.000000000000000000000000000000000000000000001",
  };
  // clang-format on
  for (const char* text : spellings) expect_float_like_library(text);
}

// Short strings over the characters that matter to a number reader.
std::string random_text(std::mt19937& rng, const char* alphabet, int max_length) {
  // The alphabet must not be empty, or letters - 1 wraps round. A letter listed twice is drawn
  // twice as often, and a length of 0 is possible, so empty texts are tried too.
  const std::size_t letters = std::strlen(alphabet);
  std::uniform_int_distribution<int> length(0, max_length);
  std::uniform_int_distribution<std::size_t> pick(0, letters - 1);
  std::string text(static_cast<std::size_t>(length(rng)), ' ');
  for (char& c : text) c = alphabet[pick(rng)];
  return text;
}

TEST(PhoScan, RandomFloatTextsMatchTheLibrary) {
  std::mt19937 rng(20240601);
  for (int i = 0; i < 200000; ++i) {
    const std::string text = random_text(rng, "0123456789.eEpPxX+- \tinfatyINAa(),9", 10);
    expect_float_like_library(text.c_str());
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
  // Plain decimals near the limits of exact float arithmetic: mantissas up to
  // and past 2^24, up to eleven decimals.
  std::uniform_int_distribution<uint32_t> mantissa(0, (1u << 25));
  std::uniform_int_distribution<int> decimals(0, 11);
  for (int i = 0; i < 200000; ++i) {
    std::string text = std::to_string(mantissa(rng));
    const std::size_t k = static_cast<std::size_t>(decimals(rng));
    // Counts the point's place from the right: 12345 with k = 2 becomes 123.45. With k beyond the
    // digits the min keeps the index at 0, so 123 with k = 5 becomes .123.
    if (k > 0) text.insert(text.size() - std::min(text.size(), k), ".");
    if (i % 3 == 0) text.insert(0, i % 2 ? "-" : "+");
    expect_float_like_library(text.c_str());
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

// The phone line grammar written straight on sscanf, as the reference.
std::string library_phone_line(const char* line) {
  std::vector<char> name(std::strlen(line) + 1);
  float duration = 0.0f;
  int n = -1;
  if (std::sscanf(line, "%s %f%n", name.data(), &duration, &n) != 2 ||
      std::strlen(name.data()) > kMaxPhoneName) {
    return format_message("-3 Fatal error in line:%s\n", line);
  }
  std::string result = format_message("%s %08x", name.data(), bits_of(duration));
  const char* p = line + n;
  for (;;) {
    float a = 0.0f, b = 0.0f;
    n = -1;
    // The closing bracket comes after the last conversion, so a return of 2 does not prove it was
    // there, but n still at -1 shows it was not. For "(1,2" sscanf returns 2 with n = -1, the
    // plain pattern then fails on the opening bracket, and the loop ends.
    if (std::sscanf(p, " ( %f , %f ) %n", &a, &b, &n) == 2 && n >= 0) {
    } else if (n = -1, std::sscanf(p, " %f %f%n", &a, &b, &n) == 2) {
    } else {
      break;
    }
    result += format_message(" %08x/%08x", bits_of(a), bits_of(b));
    p += n;
  }
  // Only white space may follow the last pair. In "a 10 1 2," the pair 1 2 is taken, the comma
  // stops both patterns, and the line is refused with p at the comma.
  if (p[std::strspn(p, " \t\n\v\f\r")] != '\0') {
    return format_message("-2 Fatal error in line:%s\nAt the pitch pair:%s????\n", line, p);
  }
  return result;
}

// Gives a parsed line or a thrown error the same spelling as library_phone_line, so that one
// string comparison covers name, float bits, pairs, error code and message.
std::string our_phone_line(const char* line) {
  PhoneLine phone;
  try {
    parse_phone_line(line, phone);
  } catch (const FatalError& e) {
    return std::to_string(e.code) + " " + e.text;
  }
  std::string result = format_message("%s %08x", phone.name.c_str(), bits_of(phone.duration));
  for (const PitchPair& pair : phone.pairs) {
    result += format_message(" %08x/%08x", bits_of(pair.percent), bits_of(pair.frequency));
  }
  return result;
}

TEST(PhoScan, PhoneLinesReadLikeTheLibraryPatterns) {
  const char* const lines[] = {
      "a 80 0 120 50 130 (100, 125)\n",
      "a 50-120\n",
      "a 50 10-120\n",
      "a 100 ; note\n",
      "a 100 (10, 120\n",
      "a 100 10 120 30\n",
      "a\n",
      "a b\n",
      "a 1e 5 1e+ 7\n",
      "a 10 (1,2)(3,4) 5 6 ( 7 , 8 )\r\n",
      "a 10 (1 2)\n",
      "a 10 ( 1 , 2 ) )\n",
      "a 10 nan(3) 4\n",
      "a 10 0x 1\n",
      "a 10 inf -infinity nan NAN\n",
      "_\t50 ( 24 , 125 ) (79,172)a\n",
      "x\xff 5 1 2\n",
      "a 10 1 2,\n",
      "a 10 (1,2\n",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(our_phone_line(line), library_phone_line(line));
  }
}

TEST(PhoScan, RandomPhoneLinesMatchTheLibrary) {
  std::mt19937 rng(7);
  for (int i = 0; i < 50000; ++i) {
    const std::string text = "p " + random_text(rng, "0123456789.e+-  (,)  x\tinfa;\n", 24);
    SCOPED_TRACE(text);
    ASSERT_EQ(our_phone_line(text.c_str()), library_phone_line(text.c_str()));
  }
}

TEST(PhoScan, PhoneNamesUpTo255CharactersAreRead) {
  const std::string longest(kMaxPhoneName, 'n');
  PhoneLine phone;
  parse_phone_line((longest + " 10\n").c_str(), phone);
  EXPECT_EQ(phone.name, longest);

  // One letter over the limit must be refused, not cut to fit. The error text quotes the line with
  // its own newline and then adds another.
  const std::string line = longest + "n 10\n";
  try {
    parse_phone_line(line.c_str(), phone);
    ADD_FAILURE() << "no fatal error";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.code, -3);
    EXPECT_EQ(e.text, "Fatal error in line:" + line + "\n");
  }
}

TEST(PhoScan, PatternsMatchWhiteSpaceRuns) {
  struct Case {
    const char* text;
    const char* pattern;
    std::size_t length;
  };
  // A space in the pattern takes a run of white space of any length, none included: "; ;" takes 4
  // characters of ";  ;T" and 2 of ";;T". A % stands for itself. A pattern matched only in part
  // gives 0, as ";;" does on ";".
  const Case cases[] = {
      {";; T", ";", 1},    {"#x", "#", 1},    {"x#", "#", 0},      {";", "", 0},
      {";  ;T", "; ;", 4}, {";;T", "; ;", 2}, {"; ", " ", 0},      {"%x", "%", 1},
      {"//", "//", 2},     {"/ /", "//", 0},  {"; \t\n", "; ", 4}, {";", ";;", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" / \"" << c.pattern << '"');
    EXPECT_EQ(match_pattern(c.text, c.pattern), c.length);
  }
}

}  // namespace
}  // namespace sontra
