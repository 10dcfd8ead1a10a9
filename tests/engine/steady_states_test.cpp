// The library's steady states, folds, fold curve and cusp: cases the earlier
// solvers got wrong, the exact folds, the edges of binary64, and the C
// interface's statuses. The mpmath comparison (tests/tools/check_steady_states.py)
// covers the bulk of the plane.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "bistable_switch.h"
#include "support/fp_mode.h"

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr int S = BSWITCH_STABLE;
constexpr int U = BSWITCH_UNSTABLE;
constexpr int F = BSWITCH_FOLD;

struct States {
  int count = -2;
  double x[3] = {};
  int kind[3] = {};
};

States steady_states(double r, double s) {
  States states;
  EXPECT_EQ(bswitch_steady_states(r, s, states.x, states.kind, &states.count), BSWITCH_OK);
  return states;
}

struct Case {
  const char* name;
  double r, s;
  std::vector<double> x;  // expected bits, each the root rounded to nearest (checked with mpmath)
  std::vector<int> kind;
};

class SteadyStates : public testing::TestWithParam<Case> {};

TEST_P(SteadyStates, AreTheRootsRoundedWithTheirKinds) {
  const Case& c = GetParam();
  const States states = steady_states(c.r, c.s);
  ASSERT_EQ(states.count, static_cast<int>(c.x.size()));
  for (int i = 0; i < states.count; ++i) {
    EXPECT_EQ(to_bits(states.x[i]), to_bits(c.x[static_cast<std::size_t>(i)]))
        << i << ": " << std::hexfloat << states.x[i] << " expected " << c.x[static_cast<std::size_t>(i)];
    EXPECT_EQ(states.kind[i], c.kind[static_cast<std::size_t>(i)]) << i;
  }
  for (int i = states.count; i < 3; ++i) {
    EXPECT_EQ(to_bits(states.x[i]), BSWITCH_NAN_BITS);
    EXPECT_EQ(states.kind[i], 0);
  }
}

const Case CASES[] = {
    // The earlier solvers: "none" where a stable state exists for tiny r; one stable state and a
    // fold where there are three states; [nan, stable] where the state is about 1.
    {"tiny_r_has_a_stable_state", 4.13e-160, 2.2e-44, {2.4213075060532687e+159}, {S}},
    {"just_inside_the_window_three_states", 0.45, -0.05251151199588755,
     {-0.09628127419152431, 1.1009056024204453, 1.100905645113551}, {S, U, S}},
    {"huge_r_and_s", 1e308, 1e308, {1.0}, {S}},
    // The only exact folds binary64 parameters reach.
    {"fold_at_one", 0.5, 0.0, {0.0, 1.0}, {S, F}},
    {"fold_at_minus_one", -0.5, 0.0, {-1.0, 0.0}, {F, U}},
    {"fold_at_zero", 0.0, 0.0, {0.0}, {F}},
    {"fold_at_zero_negative_zeros", -0.0, -0.0, {0.0}, {F}},
    // r = 0: +-sqrt(-s/(1+s)) for -1 < s < 0, none otherwise.
    {"zero_r_two_states", 0.0, -0.5, {-1.0, 1.0}, {S, U}},
    {"zero_r_s_minus_one", 0.0, -1.0, {}, {}},
    {"zero_r_positive_s", 0.0, 0.5, {}, {}},
    {"zero_r_below_minus_one", 0.0, -2.0, {}, {}},
    // Roots beyond the largest double round to infinity.
    {"subnormal_r_high_state_overflows", 0x1p-1074, 0x1p-1074, {INF}, {S}},
    {"high_state_beyond_range", 1e-300, 1e10, {INF}, {S}},
    {"low_state_at_zero", 0.45, 0.0, {0.0, 0.6267890062732585, 1.5954332159489637}, {S, U, S}},
    // Limits of infinite parameters.
    {"infinite_r", INF, 1.0, {0.0}, {S}},
    {"minus_infinite_r", -INF, 1.0, {0.0}, {U}},
    {"infinite_s", 1.0, INF, {INF}, {S}},
    {"minus_infinite_s", 1.0, -INF, {-INF}, {S}},
    {"infinite_s_negative_r", -1.0, INF, {-INF}, {U}},
    {"infinite_s_zero_r", 0.0, INF, {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SteadyStates, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

struct Folds {
  int count = -2;
  double x[2] = {};
  double s[2] = {};
};

Folds folds(double r) {
  Folds f;
  EXPECT_EQ(bswitch_folds(r, f.x, f.s, &f.count), BSWITCH_OK);
  return f;
}

TEST(SteadyStatesEdges, NotANumberGivesNanStatesSaidAsSuch) {
  for (const auto& [r, s] : {std::pair{NaN, 0.1}, {0.45, NaN}, {INF, INF}, {-INF, INF}}) {
    const States states = steady_states(r, s);
    EXPECT_EQ(states.count, -1) << r << " " << s;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(to_bits(states.x[i]), BSWITCH_NAN_BITS);
      EXPECT_EQ(states.kind[i], 0);
    }
  }
}

TEST(SteadyStatesEdges, NegativeRMirrorsWithKindsSwapped) {
  std::mt19937_64 random(26);
  std::uniform_real_distribution<double> r_values(0.0, 0.7);
  std::uniform_real_distribution<double> s_values(-0.3, 0.3);
  for (int i = 0; i < 2000; ++i) {
    const double r = r_values(random);
    const double s = s_values(random);
    const States positive = steady_states(r, s);
    const States negative = steady_states(-r, s);
    ASSERT_EQ(positive.count, negative.count);
    for (int k = 0; k < positive.count; ++k) {
      const int m = positive.count - 1 - k;
      EXPECT_EQ(negative.x[k], -positive.x[m]);
      EXPECT_EQ(negative.kind[k], positive.kind[m] == S ? U : S);
    }
  }
}

TEST(SteadyStatesEdges, TheCallersFloatingPointModesChangeNothing) {
  // The test programs run with flush-to-zero on; the answers equal those with it off, subnormal
  // parameters included, and the caller's modes come back.
  std::mt19937_64 random(27);
  std::uniform_real_distribution<double> r_values(0.0, 0.7);
  std::uniform_real_distribution<double> s_values(-0.1, 0.2);
  ASSERT_TRUE(flush_to_zero_is_on());
  for (int i = 0; i < 500; ++i) {
    const double r = i % 7 == 0 ? std::ldexp(r_values(random), -1060) : r_values(random);
    const double s = i % 5 == 0 ? std::ldexp(s_values(random), -1040) : s_values(random);
    States plain;
    Folds plain_folds;
    {
      const FpModeOff subnormals_kept;
      plain = steady_states(r, s);
      plain_folds = folds(r);
    }
    const States flushed = steady_states(r, s);
    const Folds flushed_folds = folds(r);
    ASSERT_TRUE(flush_to_zero_is_on());
    ASSERT_EQ(plain.count, flushed.count);
    for (int k = 0; k < plain.count; ++k) EXPECT_EQ(to_bits(plain.x[k]), to_bits(flushed.x[k]));
    ASSERT_EQ(plain_folds.count, flushed_folds.count);
    for (int k = 0; k < plain_folds.count; ++k) {
      EXPECT_EQ(to_bits(plain_folds.x[k]), to_bits(flushed_folds.x[k]));
      EXPECT_EQ(to_bits(plain_folds.s[k]), to_bits(flushed_folds.s[k]));
    }
  }
  // A subnormal r is not zero to the solver: its high state lies near 1/r.
  EXPECT_EQ(steady_states(0x1p-1070, 0.0).count, 3);
}

TEST(SteadyStatesEdges, ManyIsOneByOne) {
  const std::vector<double> r = {0.45, 0.45, NaN, 0.0, 1e-300, -0.3};
  const std::vector<double> s = {0.02, 0.2, 0.1, -0.5, 1e-300, 0.01};
  std::vector<double> x(3 * r.size());
  std::vector<int> kind(3 * r.size()), count(r.size());
  ASSERT_EQ(bswitch_steady_states_many(r.size(), r.data(), s.data(), x.data(), kind.data(), count.data()),
            BSWITCH_OK);
  for (std::size_t i = 0; i < r.size(); ++i) {
    const States one = steady_states(r[i], s[i]);
    EXPECT_EQ(count[i], one.count);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(to_bits(x[3 * i + static_cast<std::size_t>(k)]), to_bits(one.x[k]));
      EXPECT_EQ(kind[3 * i + static_cast<std::size_t>(k)], one.kind[k]);
    }
  }
}

TEST(SteadyStatesEdges, StatusesOfMisuse) {
  double x[3];
  int kind[3];
  int count = 0;
  EXPECT_EQ(bswitch_steady_states(0.4, 0.1, nullptr, kind, &count), BSWITCH_INVALID_ARGUMENT);
  EXPECT_EQ(bswitch_steady_states(0.4, 0.1, x, nullptr, &count), BSWITCH_INVALID_ARGUMENT);
  EXPECT_EQ(bswitch_steady_states(0.4, 0.1, x, kind, nullptr), BSWITCH_INVALID_ARGUMENT);
  const double r = 0.4;
  EXPECT_EQ(bswitch_steady_states_many(1, &r, nullptr, x, kind, &count), BSWITCH_INVALID_ARGUMENT);
  EXPECT_EQ(bswitch_steady_states_many(0, nullptr, nullptr, nullptr, nullptr, nullptr), BSWITCH_OK);
  EXPECT_EQ(bswitch_steady_states_many(SIZE_MAX, &r, &r, x, kind, &count), BSWITCH_TOO_LARGE);
  EXPECT_EQ(bswitch_folds(0.4, nullptr, x, &count), BSWITCH_INVALID_ARGUMENT);
  EXPECT_EQ(bswitch_folds_many(SIZE_MAX, &r, x, x, &count), BSWITCH_TOO_LARGE);
  EXPECT_EQ(bswitch_folds_many(1, nullptr, x, x, &count), BSWITCH_INVALID_ARGUMENT);
  EXPECT_EQ(bswitch_fold_curve(1, nullptr, x, x), BSWITCH_INVALID_ARGUMENT);
  EXPECT_EQ(bswitch_fold_curve(1, &r, nullptr, nullptr), BSWITCH_OK);
  EXPECT_EQ(bswitch_cusp(nullptr, nullptr, nullptr), BSWITCH_OK);
}

TEST(Folds, TinyRKeepsTheHighFoldWhereItIs) {
  // The earlier solver put the high fold at x = 2^256 for r below about 1e-230.
  for (double r : {1e-230, 1e-250, 1e-300, 0x1p-1074}) {
    const Folds f = folds(r);
    ASSERT_EQ(f.count, 2) << r;
    // 2x/(1+x^2)^2 = r with x about (2/r)^(1/3).
    // Volatile reads and writes keep the arithmetic between the mode changes,
    // which a compiler may otherwise move across them.
    volatile double given = r;
    volatile double cube_root = 0;
    {
      const FpModeOff subnormals_kept;
      cube_root = std::cbrt(2.0) / std::cbrt(given);
    }
    const double estimate = cube_root;
    EXPECT_NEAR(f.x[0] / estimate, 1.0, 1e-12) << r;
    EXPECT_EQ(f.s[0], -1.0) << r;
    EXPECT_EQ(f.s[1], 0.0) << r;  // about r^2/4, below the smallest double
  }
  const Folds f = folds(1e-250);
  EXPECT_EQ(f.x[0], 2.7144176165949065e+83);
  EXPECT_EQ(f.x[1], 5e-251);
}

TEST(Folds, AtTheirSTheStatesMeet) {
  // s just past each fold: one state fewer on each side, two close states inside.
  for (double r : {0.1, 0.3, 0.45, 0.6, 0.649}) {
    const Folds f = folds(r);
    ASSERT_EQ(f.count, 2);
    EXPECT_LT(f.s[0], f.s[1]);
    EXPECT_GT(f.x[0], 0.5773502691896257);
    EXPECT_LT(f.x[1], 0.5773502691896258);
    const double middle = (f.s[0] + f.s[1]) / 2;
    EXPECT_EQ(steady_states(r, middle).count, 3) << r;
    EXPECT_EQ(steady_states(r, std::nextafter(f.s[0], -1.0) - 4e-16).count, 1) << r;
    EXPECT_EQ(steady_states(r, std::nextafter(f.s[1], 1.0) + 4e-16).count, 1) << r;
  }
}

TEST(Folds, OnlyBelowTheCusp) {
  double cusp_r = 0;
  bswitch_cusp(nullptr, &cusp_r, nullptr);
  EXPECT_EQ(cusp_r, 0x1.4c8dc2e42398p-1);
  EXPECT_EQ(folds(cusp_r).count, 0);  // the double lies above 3 sqrt(3)/8
  EXPECT_EQ(folds(std::nextafter(cusp_r, 0.0)).count, 2);
  EXPECT_EQ(folds(INF).count, 0);
  EXPECT_EQ(folds(-0.45).count, 2);
  EXPECT_EQ(folds(-0.45).x[0], -folds(0.45).x[0]);
  const Folds zero = folds(0.0);
  EXPECT_EQ(zero.count, 1);
  EXPECT_EQ(zero.x[0], 0.0);
  EXPECT_EQ(zero.s[0], 0.0);
  const Folds nan = folds(NaN);
  EXPECT_EQ(nan.count, -1);
  EXPECT_EQ(to_bits(nan.x[0]), BSWITCH_NAN_BITS);
}

TEST(FoldCurve, ExactPointsAndEnds) {
  const std::vector<double> x = {1.0, -1.0, 0.0, INF, -INF, NaN, 0x1p-1074, 0x1p600};
  std::vector<double> r(x.size()), s(x.size());
  ASSERT_EQ(bswitch_fold_curve(x.size(), x.data(), r.data(), s.data()), BSWITCH_OK);
  EXPECT_EQ(r[0], 0.5);
  EXPECT_EQ(s[0], 0.0);
  EXPECT_EQ(r[1], -0.5);
  EXPECT_EQ(s[1], 0.0);
  EXPECT_EQ(r[2], 0.0);
  EXPECT_EQ(r[3], 0.0);
  EXPECT_EQ(s[3], -1.0);
  EXPECT_TRUE(std::signbit(r[4]));
  EXPECT_EQ(to_bits(r[5]), BSWITCH_NAN_BITS);
  EXPECT_EQ(r[6], 0x1p-1073);  // 2x
  EXPECT_EQ(s[6], 0.0);        // x^2
  EXPECT_EQ(r[7], 0.0);        // 2 x^-3 = 2^-1799
  EXPECT_EQ(s[7], -1.0);
  // The fold states at a fold curve's r are the x it came from.
  for (double at : {0.1, 0.3, 0.9, 1.5, 40.0}) {
    double fold_r = 0, fold_s = 0;
    bswitch_fold_curve(1, &at, &fold_r, &fold_s);
    const Folds f = folds(fold_r);
    ASSERT_EQ(f.count, 2);
    const double nearest = std::fabs(f.x[0] - at) < std::fabs(f.x[1] - at) ? f.x[0] : f.x[1];
    EXPECT_NEAR(nearest, at, 1e-7 * at) << at;
  }
}

}  // namespace
