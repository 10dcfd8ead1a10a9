// The table of powers against powers of five and ten built independently by
// repeated multiplication in a schoolbook integer.
#include <gtest/gtest.h>

#include <cstdint>

#include "exact_integer.h"
#include "numeric/powers.h"

namespace {

ExactInteger entry_value(const PowerOfFive& p) {
  return exact_from(static_cast<uint128>(p.hi) << 64 | p.lo);
}

TEST(PowersOfFive, EveryEntryIsTheTruncationOfItsPowerToThe128LeadingBits) {
  for (int q = POWER_MIN; q <= POWER_MAX; ++q) {
    SCOPED_TRACE(q);
    const PowerOfFive& p = power_of_five(q);
    ASSERT_NE(p.hi >> 63, 0u) << "not normalised to 2^127 <= T < 2^128";
    const ExactInteger t = entry_value(p);
    const ExactInteger t_plus_one = exact_add(t, exact_from(1));
    if (q >= 0) {
      // T * 2^exp2 <= 5^q < (T + 1) * 2^exp2, with equality exactly up to EXACT_MAX.
      const ExactInteger five = exact_power(5, q);
      if (p.exp2 <= 0) {
        const ExactInteger scaled = exact_shift_left(five, -p.exp2);
        EXPECT_EQ(exact_compare(t, scaled), 0);
        EXPECT_LE(q, EXACT_MAX);
      } else {
        EXPECT_LT(exact_compare(exact_shift_left(t, p.exp2), five), 0);
        EXPECT_GT(exact_compare(exact_shift_left(t_plus_one, p.exp2), five), 0);
        EXPECT_GT(q, EXACT_MAX);
      }
    } else {
      // 5^q = 1 / 5^n: T * 5^n < 2^-exp2 < (T + 1) * 5^n.
      ASSERT_LT(p.exp2, 0);
      const ExactInteger five = exact_power(5, -q);
      const ExactInteger two = exact_shift_left(exact_from(1), -p.exp2);
      EXPECT_LT(exact_compare(exact_multiply(t, five), two), 0);
      EXPECT_GT(exact_compare(exact_multiply(t_plus_one, five), two), 0);
    }
  }
}

TEST(PowersOfFive, ExactSmallPowersAndPowersOfTen) {
  std::uint64_t five = 1;
  for (int q = 0; q <= 27; ++q) {
    EXPECT_EQ(exact_power_of_five(q), five) << q;
    five *= 5;
  }
  std::uint64_t ten = 1;
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(power_of_ten(k), ten) << k;
    ten *= 10;
  }
}

}  // namespace
