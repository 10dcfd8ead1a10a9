// Runs that go on until they settle: near a stable state only, never at an
// unstable one or on the ghost of a vanished one, with the program's bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bistable_switch.h"
#include "support/fp_mode.h"

namespace {

struct Settled {
  double time = 0, x = 0, rate = 0;
};

Settled settle(double r, double s, double x0, std::size_t max_steps, double x_tolerance = 1e-6,
               double rate_tolerance = 1e-6) {
  Settled out;
  EXPECT_EQ(bswitch_settle(1, &r, &s, &x0, max_steps, x_tolerance, rate_tolerance, &out.x, &out.rate, &out.time, 1),
            BSWITCH_OK);
  return out;
}

std::vector<double> run(double r, double s, double x0, std::size_t steps) {
  std::vector<double> x(steps + 1);
  EXPECT_EQ(bswitch_trajectory(r, s, x0, steps, x.data()), BSWITCH_OK);
  return x;
}

TEST(Settle, RunsSettleOnTheirOwnBranchWithTheProgramsBits) {
  for (double x0 : {0.0, 3.0}) {
    const Settled settled = settle(0.45, 0.02, x0, 100000);
    ASSERT_FALSE(std::isnan(settled.time)) << x0;
    const auto steps = static_cast<std::size_t>(std::lround(settled.time / 0.1));
    const std::vector<double> x = run(0.45, 0.02, x0, steps);
    EXPECT_EQ(to_bits(settled.x), to_bits(x[steps]));
    EXPECT_EQ(settled.time, static_cast<double>(steps) * 0.1);
    EXPECT_LE(std::fabs(settled.rate), 1e-6);
    // One step earlier it had not settled.
    double times[1];
    double before = x[steps - 1];
    const double r = 0.45, s = 0.02;
    EXPECT_EQ(bswitch_settle(1, &r, &s, &before, 0, 1e-6, 1e-6, nullptr, nullptr, times, 1), BSWITCH_OK);
    EXPECT_TRUE(std::isnan(times[0]));
    double states[3];
    int kinds[3], count = 0;
    bswitch_steady_states(0.45, 0.02, states, kinds, &count);
    const double target = x0 == 0.0 ? states[0] : states[2];
    EXPECT_NEAR(settled.x, target, 1e-6 * std::fmax(1.0, target));
  }
}

TEST(Settle, NeverOnTheGhostOfAVanishedState) {
  // Just past the fold where the low state of r = 0.45 vanishes, a run from where it was lingers
  // there: |dx/dt| stays below 1e-6, which alone would call it settled.
  double fold_x[2], fold_s[2];
  int folds = 0;
  bswitch_folds(0.45, fold_x, fold_s, &folds);
  const double s = fold_s[1] + 1e-8;
  const Settled by_100 = settle(0.45, s, fold_x[1], 1000);
  EXPECT_TRUE(std::isnan(by_100.time));
  EXPECT_LT(std::fabs(by_100.rate), 1e-6);
  EXPECT_NEAR(by_100.x, fold_x[1], 0.01);
  EXPECT_EQ(to_bits(by_100.x), to_bits(run(0.45, s, fold_x[1], 1000)[1000]));
  // Given time, it reaches the high state.
  const Settled later = settle(0.45, s, fold_x[1], 1000000);
  ASSERT_FALSE(std::isnan(later.time));
  EXPECT_GT(later.time, 100.0);
  EXPECT_GT(later.x, 1.0);
}

TEST(Settle, NeverAtAnUnstableState) {
  double states[3];
  int kinds[3], count = 0;
  bswitch_steady_states(0.45, 0.02, states, kinds, &count);
  ASSERT_EQ(kinds[1], BSWITCH_UNSTABLE);
  // Started on the unstable state the rate is about zero; however loose the state tolerance, the
  // run counts as settled only once it is nearer a stable state.
  const Settled settled = settle(0.45, 0.02, states[1], 200000, 10.0, 1e-6);
  if (!std::isnan(settled.time)) {
    EXPECT_GT(std::fabs(settled.x - states[1]), std::fabs(settled.x - states[0]) < std::fabs(settled.x - states[2])
                                                    ? std::fabs(settled.x - states[0])
                                                    : std::fabs(settled.x - states[2]));
  }
  EXPECT_NE(settled.time, 0.0);
}

TEST(Settle, ManyRunsWhateverTheThreads) {
  std::vector<double> r, s, x0;
  for (int i = 0; i < 300; ++i) {
    r.push_back(0.05 + 0.002 * i);
    s.push_back(0.01 * (i % 11));
    x0.push_back(i % 2 == 0 ? 0.0 : 4.0);
  }
  std::vector<double> t1(r.size()), t8(r.size()), x1(r.size()), x8(r.size());
  ASSERT_EQ(bswitch_settle(r.size(), r.data(), s.data(), x0.data(), 20000, 1e-6, 1e-6, x1.data(), nullptr,
                           t1.data(), 1),
            BSWITCH_OK);
  ASSERT_EQ(bswitch_settle(r.size(), r.data(), s.data(), x0.data(), 20000, 1e-6, 1e-6, x8.data(), nullptr,
                           t8.data(), 8),
            BSWITCH_OK);
  for (std::size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(to_bits(t1[i]), to_bits(t8[i]));
    EXPECT_EQ(to_bits(x1[i]), to_bits(x8[i]));
    const Settled one = settle(r[i], s[i], x0[i], 20000);
    EXPECT_EQ(to_bits(one.time), to_bits(t1[i]));
  }
}

TEST(Settle, StatusesOfMisuse) {
  const double r = 0.45, s = 0.02, x0 = 0.0;
  double t = 0;
  EXPECT_EQ(bswitch_settle(1, &r, &s, &x0, 10, 1e-6, 1e-6, nullptr, nullptr, nullptr, 1), BSWITCH_INVALID_ARGUMENT);
  EXPECT_EQ(bswitch_settle(1, nullptr, &s, &x0, 10, 1e-6, 1e-6, nullptr, nullptr, &t, 1), BSWITCH_INVALID_ARGUMENT);
  EXPECT_EQ(bswitch_settle(1, &r, &s, &x0, 10, -1.0, 1e-6, nullptr, nullptr, &t, 1), BSWITCH_INVALID_ARGUMENT);
  EXPECT_EQ(bswitch_settle(1, &r, &s, &x0, 10, 1e-6, NAN, nullptr, nullptr, &t, 1), BSWITCH_INVALID_ARGUMENT);
  EXPECT_EQ(bswitch_settle(1, &r, &s, &x0, 10, 1e-6, 1e-6, nullptr, nullptr, &t, -1), BSWITCH_INVALID_ARGUMENT);
  EXPECT_EQ(bswitch_settle(SIZE_MAX, &r, &s, &x0, 10, 1e-6, 1e-6, nullptr, nullptr, &t, 1), BSWITCH_TOO_LARGE);
  EXPECT_EQ(bswitch_settle(0, nullptr, nullptr, nullptr, 10, 1e-6, 1e-6, nullptr, nullptr, nullptr, 1), BSWITCH_OK);
}

}  // namespace
