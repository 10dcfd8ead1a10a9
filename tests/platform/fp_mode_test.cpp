// The floating-point mode of the run, on every processor: tiny results become
// zero and subnormal inputs read as zero.
#include <gtest/gtest.h>

#include "support/fp_mode.h"

namespace {

// Through volatile, so that the compiler computes nothing in advance.
double multiply(double a, double b) {
  volatile double x = a;
  volatile double y = b;
  return x * y;
}

TEST(FlushToZero, TinyResultsAndSubnormalInputsAreZero) {
  ASSERT_TRUE(flush_to_zero_is_on());
  const double largest_subnormal = from_bits(0x000FFFFFFFFFFFFF);
  EXPECT_EQ(to_bits(multiply(0x1p-1022, 0.5)), 0u);
  EXPECT_EQ(to_bits(multiply(-0x1p-1022, 0.75)), 0x8000000000000000u);
  EXPECT_EQ(to_bits(multiply(largest_subnormal, 0x1p60)), 0u);
  {
    FpModeOff off;
    EXPECT_FALSE(flush_to_zero_is_on());
    EXPECT_EQ(to_bits(multiply(0x1p-1022, 0.5)), 0x0008000000000000u);
    EXPECT_EQ(multiply(largest_subnormal, 0x1p60), 0x1p-962 * (1 - 0x1p-52));
  }
  EXPECT_TRUE(flush_to_zero_is_on());
}

}  // namespace
