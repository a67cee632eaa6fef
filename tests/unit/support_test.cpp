#include <gtest/gtest.h>

#include "support/errors.h"

namespace sontra {
namespace {

TEST(Errors, FatalErrorCarriesCodeAndExactText) {
  try {
    fatal_error(-61, "FATAL ERROR: Period %i too long\n", 201);
    FAIL() << "no fatal error";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.code, -61);
    EXPECT_EQ(e.text, "FATAL ERROR: Period 201 too long\n");
    EXPECT_EQ(last_error, -61);
  }
}

}  // namespace
}  // namespace sontra
