// Exact signs: the quick floating-point answer never contradicts the integers,
// least of all right at the roots, where the terms cancel.
#include "numeric/exact_sign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "support/fp_mode.h"

namespace {

// p(t) = r t^3 - (1+s) t^2 + r t - s.
constexpr Monomial CUBIC[] = {{1, 1, 0, 3}, {-1, 0, 0, 2}, {-1, 0, 1, 2}, {1, 1, 0, 1}, {-1, 0, 1, 0}};
// x^2 - 2 y^2 (zero nowhere on dyadic points but the origin).
constexpr Monomial SQUARE_TWO[] = {{1, 2, 0, 0}, {-2, 0, 2, 0}};

TEST(ExactSign, DyadicOfDoubleIsExact) {
  struct Case {
    double value;
    std::int64_t mantissa;
    int exponent;
  };
  const Case cases[] = {
      {1.0, std::int64_t{1} << 52, -52},
      {-0.75, -(std::int64_t{3} << 51), -53},
      {0x1p-1074, 1, -1074},
      {0x1.8p-1070, 3 << 3, -1074},
      {0x1.fffffffffffffp1023, (std::int64_t{1} << 53) - 1, 971},
  };
  for (const Case& c : cases) {
    const Dyadic d = dyadic_of(c.value);
    EXPECT_EQ(d.mantissa, c.mantissa) << c.value;
    EXPECT_EQ(d.exponent, c.exponent) << c.value;
  }
  EXPECT_EQ(dyadic_of(0.0).mantissa, 0);
  EXPECT_EQ(dyadic_of(-0.0).mantissa, 0);
}

TEST(ExactSign, MidpointsOfNeighbours) {
  // 1 and the double below it, across a change of exponent: 1 - 2^-54.
  const Dyadic middle = dyadic_midpoint(dyadic_of(1.0), dyadic_of(std::nextafter(1.0, 0.0)));
  const Monomial minus_one_plus_x[] = {{1, 1, 0, 0}, {-1, 0, 0, 0}};
  EXPECT_EQ(exact_sign(minus_one_plus_x, middle, Dyadic{0, 0}, Dyadic{0, 0}), -1);
  const Monomial x_minus_bound[] = {{1, 1, 0, 0}, {-1, 0, 1, 0}};
  // Exactly 1 - 2^-54 against y = 1 - 2^-54 written as (2^54 - 1) * 2^-54.
  EXPECT_EQ(exact_sign(x_minus_bound, middle, Dyadic{(std::int64_t{1} << 54) - 1, -54}, Dyadic{0, 0}), 0);
  // From zero to the smallest subnormal.
  const Dyadic tiny = dyadic_midpoint(dyadic_of(0.0), dyadic_of(0x1p-1074));
  EXPECT_EQ(tiny.mantissa, 1);
  EXPECT_EQ(tiny.exponent, -1075);
}

TEST(ExactSign, ZeroOnlyWhereExactlyZero) {
  // r t^3 - (1+s) t^2 + r t - s at (1/2, 0, 1) is 1/2 - 1 + 1/2 = 0.
  EXPECT_EQ(exact_sign(CUBIC, dyadic_of(0.5), dyadic_of(0.0), dyadic_of(1.0)), 0);
  EXPECT_EQ(exact_sign(CUBIC, dyadic_of(0.5), dyadic_of(0x1p-1074), dyadic_of(1.0)), -1);
  EXPECT_EQ(exact_sign(CUBIC, dyadic_of(0.5), dyadic_of(-0x1p-1074), dyadic_of(1.0)), 1);
  // Terms 2^2000 apart: the smallest still decides once the largest cancel.
  EXPECT_EQ(exact_sign(CUBIC, dyadic_of(0x1p-1000), dyadic_of(-0x1p-1074), dyadic_of(0.0)), 1);
}

TEST(ExactSign, QuickAnswerAgreesWithIntegersAtRootsAndTheirNeighbours) {
  std::mt19937_64 random(26);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-60, 60);
  for (int i = 0; i < 20000; ++i) {
    const double x = std::ldexp(unit(random), exponent(random));
    // y near x / sqrt(2), where x^2 - 2 y^2 cancels.
    const double y = x / std::sqrt(2.0);
    for (double near : {y, std::nextafter(y, 0.0), std::nextafter(y, 1e300), std::nextafter(y, -1e300)}) {
      const int quick = exact_sign(SQUARE_TWO, dyadic_of(x), dyadic_of(near), Dyadic{0, 0});
      const int exact = exact_sign_by_integers(SQUARE_TWO, dyadic_of(x), dyadic_of(near), Dyadic{0, 0});
      ASSERT_EQ(quick, exact) << std::hexfloat << x << " " << near;
    }
    // p at a point near one of its roots: t near s when r is small.
    const double r = std::ldexp(std::fabs(unit(random)), exponent(random) - 60);
    const double t = unit(random);
    for (double at : {t, std::nextafter(t, 2.0)}) {
      const double s = (r * at - 1.0) * at * at / (1.0 + at * at) + r * at / (1.0 + at * at);
      const Dyadic point[3] = {dyadic_of(r), dyadic_of(s), dyadic_of(at)};
      ASSERT_EQ(exact_sign(CUBIC, point[0], point[1], point[2]),
                exact_sign_by_integers(CUBIC, point[0], point[1], point[2]))
          << std::hexfloat << r << " " << s << " " << at;
    }
  }
}

TEST(ExactSign, TheSameUnderFlushing) {
  // The quick answer never meets a subnormal, so flushing cannot change it.
  std::mt19937_64 random(27);
  std::uniform_real_distribution<double> unit(-2.0, 2.0);
  const auto saved = platform::fp_control();
  for (int i = 0; i < 2000; ++i) {
    const Dyadic r = dyadic_of(unit(random));
    const Dyadic s = dyadic_of(unit(random) / 8);
    const Dyadic t = dyadic_of(unit(random));
    const int expected = exact_sign_by_integers(CUBIC, r, s, t);
    platform::enable_flush_to_zero();
    const int flushed = exact_sign(CUBIC, r, s, t);
    platform::set_fp_control(saved);
    ASSERT_EQ(flushed, expected);
  }
}

}  // namespace
