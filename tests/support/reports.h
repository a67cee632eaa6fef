// Checking fatal reports in tests.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "support/errors.h"

namespace sontra::test {

/// Runs f and expects a FatalError with this code and exactly this text,
/// the code also left in last_error.
template <class F>
void expect_fatal(F&& f, int code, std::string_view text) {
  try {
    f();
    ADD_FAILURE() << "no fatal error; expected " << code << " " << text;
  } catch (const FatalError& e) {
    EXPECT_EQ(e.code, code);
    EXPECT_EQ(e.text, text);
    EXPECT_EQ(last_error, code);
  }
}

}  // namespace sontra::test
