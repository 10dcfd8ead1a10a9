/*
 * Checks integrate, with flush-to-zero mode on, against reference bits and against properties of
 * whole runs from (r, s, x0). Every test writes into the one shared trajectory and reads it only
 * after its own integrate call. The cases cover a settled fixed point, decay cut off by flushing,
 * a subnormal start, overflow, and the order in which the step sums its increments.
 */
#include <cmath>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

#include "support/fp_mode.h"
#include "model/model.h"

namespace {

Trajectory trajectory;

// Shortest decimal forms of the expected binary64 results, read back exactly.
double exact(const char* shortest) {
  // FpModeOff is held across strtod so the expected text is parsed outside the mode the runs use.
  FpModeOff off;
  return std::strtod(shortest, nullptr);
}

struct ReferenceValue {
  double r, s, x0;
  std::size_t index;
  const char* expected;
};

// Elements 999 and 1000 match because the run has settled. Element 721 of the r = 10 run is still
// normal, and 722 is already zero.
TEST(Integrate, MatchesReferenceValuesBitForBit) {
  ASSERT_TRUE(flush_to_zero_is_on());
  const ReferenceValue cases[] = {
      {1.0, 0.1, 0.5, 0, "0.5"},
      {1.0, 0.1, 0.5, 1, "0.4803574833126848"},
      {1.0, 0.1, 0.5, 10, "0.3340158964978114"},
      {1.0, 0.1, 0.5, 999, "0.11249752916184881"},  // settled at the fixed point
      {1.0, 0.1, 0.5, 1000, "0.11249752916184881"},
      {1.0, 0.0, 0.5, 1, "0.47053768281088004"},
      {1.0, 0.0, 0.5, 1000, "3.405137834981286e-44"},
      {10.0, 0.0, 0.5, 721, "3.9249342264510753e-308"},
      {10.0, 0.0, 0.5, 722, "0"},
  };
  for (const auto& c : cases) {
    integrate(c.r, c.s, c.x0, trajectory);
    EXPECT_EQ(to_bits(trajectory[c.index]), to_bits(exact(c.expected)))
        << "r=" << c.r << " s=" << c.s << " x0=" << c.x0 << " element " << c.index << " is "
        << trajectory[c.index];
  }
}

// Element 721 is about 3.9e-308, just above the smallest normal. The next result falls below it
// and is flushed. Comparing bits to 0 also rules out -0 in every later element.
TEST(Integrate, FlushToZeroEndsTheDecayAtElement722) {
  integrate(10.0, 0.0, 0.5, trajectory);
  EXPECT_NE(trajectory[721], 0.0);
  for (std::size_t i = 722; i < trajectory.size(); ++i) {
    ASSERT_EQ(to_bits(trajectory[i]), 0u) << "element " << i;
  }
}

TEST(Integrate, ZeroParametersStayZero) {
  integrate(0.0, 0.0, 0.0, trajectory);
  for (double x : trajectory) ASSERT_EQ(x, 0.0);
}

TEST(Integrate, NullAnswersDecayMonotonicallyTowardsZero) {
  integrate(1.0, 0.0, 0.5, trajectory);
  for (std::size_t i = 1; i < trajectory.size(); ++i) {
    ASSERT_LT(trajectory[i], trajectory[i - 1]) << "element " << i;
    ASSERT_GT(trajectory[i], 0.0);
  }
}

// Element 0 keeps the subnormal bits as given, but the first step already yields zero.
TEST(Integrate, SubnormalStartIsStoredButTreatedAsZero) {
  const double tiny = from_bits(0x000B8157268FDAF0ull);  // about 1e-310
  integrate(1.0, 0.0, tiny, trajectory);
  EXPECT_EQ(to_bits(trajectory[0]), to_bits(tiny));
  EXPECT_EQ(trajectory[1], 0.0);
}

// integrate neither stops nor clamps: a start at the largest double leads to some non-finite
// element, and the last element is NaN or infinity.
TEST(Integrate, OverflowPropagatesInsteadOfStopping) {
  integrate(1.0, 0.0, std::numeric_limits<double>::max(), trajectory);
  EXPECT_EQ(trajectory[0], std::numeric_limits<double>::max());
  bool saw_non_finite = false;
  for (double x : trajectory) saw_non_finite = saw_non_finite || !std::isfinite(x);
  EXPECT_TRUE(saw_non_finite);
  EXPECT_TRUE(std::isnan(trajectory.back()) || std::isinf(trajectory.back()));
}

// The grouping of the increments is part of the result: the textbook
// k1 + 2*k2 + 2*k3 + k4 ends elsewhere.
TEST(Integrate, TextbookGroupingGivesDifferentLastBits) {
  integrate(1.0, 0.0, 0.5, trajectory);
  double x = 0.5;
  int differing = 0;
  // This loop replays each step with the textbook sum divided by 6. After 1000 steps it ends at
  // ...283e-44 instead of integrate's ...286e-44, with more than 500 states differing in some bit.
  for (std::size_t i = 1; i < trajectory.size(); ++i) {
    const double h = TIME_STEP;
    const double k1 = switch_rate(1.0, 0.0, x) * h;
    const double k2 = switch_rate(1.0, 0.0, 0.5 * k1 + x) * h;
    const double k3 = switch_rate(1.0, 0.0, 0.5 * k2 + x) * h;
    const double k4 = switch_rate(1.0, 0.0, x + k3) * h;
    x = x + (k1 + 2.0 * k2 + 2.0 * k3 + k4) / 6.0;
    differing += to_bits(x) != to_bits(trajectory[i]);
  }
  EXPECT_EQ(to_bits(x), to_bits(exact("3.405137834981283e-44")));
  EXPECT_GT(differing, 500);
}

}  // namespace
