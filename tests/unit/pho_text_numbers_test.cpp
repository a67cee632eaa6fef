// The public pho text of a sentence writes each number as printf's "%.9g"
// would, whole or not.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "sontra/text.hpp"

namespace sontra {
namespace {

TEST(PhoText, WritesNumbersAsNineSignificantDigits) {
  const float values[] = {0.0f,   -0.0f,   1.0f,         7.0f,          200.0f,   -3.0f,
                          12.5f,  0.1f,    1.0f / 3.0f,  123456789.0f,  1e9f,     3e9f,
                          2.5e-7f, 99.99f, 16777216.0f,  -1234567.0f,
                          std::numeric_limits<float>::infinity()};
  for (const float v : values) {
    Sentence sentence;
    sentence.phones.push_back(PhoneRecord{"aa", v, {PitchTarget{v, v}}});
    char expected[128];
    const double d = static_cast<double>(v);
    std::snprintf(expected, sizeof expected, "aa %.9g %.9g %.9g\n#\n", d, d, d);
    EXPECT_EQ(pho_text(sentence), expected) << d;
  }
}

}  // namespace
}  // namespace sontra
