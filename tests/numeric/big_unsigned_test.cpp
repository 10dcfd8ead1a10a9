// The big integer's operations against the schoolbook integer of the tests, and
// its capacity check, which must hold in every build.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "exact_integer.h"
#include "numeric/big_unsigned.h"
#include "support/child.h"

namespace {

ExactInteger exact_of(const BigUnsigned& a) {
  ExactInteger x;
  for (int i = 0; i < a.size; ++i) {
    x.digit.push_back(a.limb[i] & 0xFFFF);
    x.digit.push_back(a.limb[i] >> 16);
  }
  return exact_trimmed(x);
}

std::string decimal_of(const BigUnsigned& a) {
  char text[BIG_BITS / 3 + 1];
  const int n = big_to_decimal(a, text, static_cast<int>(sizeof text));
  return std::string(text, static_cast<std::size_t>(n));
}

// Random numbers of up to `limbs` limbs built with the operations under test,
// followed by the same steps in the schoolbook integer.
TEST(BigUnsigned, ArithmeticAgreesWithSchoolbookIntegers) {
  std::mt19937_64 rng(20261214);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    BigUnsigned a;
    big_set(a, rng());
    ExactInteger x = exact_of(a);
    for (int step = 0; step < 12; ++step) {
      switch (rng() % 4) {
        case 0: {
          const auto factor = static_cast<std::uint32_t>(rng());
          const auto addend = static_cast<std::uint32_t>(rng());
          big_multiply_add(a, factor, addend);
          x = exact_add(exact_multiply(x, exact_from(factor)), exact_from(addend));
          break;
        }
        case 1: {
          const int k = static_cast<int>(rng() % 60);
          big_multiply_pow5(a, k);
          x = exact_multiply(x, exact_power(5, k));
          break;
        }
        case 2: {
          const int bits = static_cast<int>(rng() % 100);
          big_shift_left(a, bits);
          x = exact_shift_left(x, bits);
          break;
        }
        default: {
          const auto divisor = static_cast<std::uint32_t>(rng() | 1);
          const std::uint32_t r = big_divide_small(a, divisor);
          // a * divisor + r must give back the old value.
          BigUnsigned back = a;
          big_multiply_add(back, divisor, r);
          ASSERT_EQ(exact_compare(exact_of(back), x), 0);
          x = exact_of(a);
          break;
        }
      }
      ASSERT_EQ(exact_compare(exact_of(a), x), 0) << "step " << step;
      ASSERT_TRUE(a.size == 0 || a.limb[a.size - 1] != 0);
    }
    EXPECT_EQ(decimal_of(a), exact_decimal(x));
    // 2^(L-1) <= x < 2^L for the bit length L.
    const int length = big_bit_length(a);
    const ExactInteger one = exact_from(1);
    EXPECT_LT(exact_compare(x, exact_shift_left(one, length)), 0);
    if (length > 0) {
      EXPECT_GE(exact_compare(x, exact_shift_left(one, length - 1)), 0);
    }
  }
}

TEST(BigUnsigned, ShiftRightAndDivisionByPowersOfTenClassifyTheDroppedFraction) {
  struct Case {
    std::uint64_t value;
    int bits;        // shift right by bits, or divide by 10^-bits when negative
    std::uint64_t quotient;
    Tail tail;
  };
  const Case cases[] = {
      {0b1000, 3, 1, Tail::zero},         {0b1100, 3, 1, Tail::half},
      {0b1101, 3, 1, Tail::above_half},   {0b1011, 3, 1, Tail::below_half},
      {12345, -2, 123, Tail::below_half}, {12350, -2, 123, Tail::half},
      {12351, -2, 123, Tail::above_half}, {12300, -2, 123, Tail::zero},
      {5000000000000000000ull, -19, 0, Tail::half},
      {4999999999999999999ull, -19, 0, Tail::below_half},
      {1, 64, 0, Tail::below_half},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    BigUnsigned a;
    big_set(a, c.value);
    const Tail tail = c.bits >= 0 ? big_shift_right(a, c.bits, Tail::zero) : big_divide_pow10(a, -c.bits);
    BigUnsigned expected;
    big_set(expected, c.quotient);
    EXPECT_EQ(big_compare(a, expected), 0);
    EXPECT_EQ(tail, c.tail);
  }
}

// Growing past the limbs ends the process with a reason, in this build too
// (whatever NDEBUG says), instead of writing past the number.
TEST(BigUnsigned, CapacityIsCheckedInEveryBuild) {
  const auto by_multiplication = run_child([] {
    BigUnsigned a;
    big_set(a, 1);
    for (int i = 0; i < BIG_LIMBS * 2; ++i) big_multiply_small(a, 0xFFFFFFFFu);
  });
  const auto by_shift = run_child([] {
    BigUnsigned a;
    big_set(a, 3);
    big_shift_left(a, BIG_BITS - 1);
  });
  const auto by_digits = run_child([] {
    BigUnsigned a;
    big_set(a, 1000000000000ull);
    char text[12];
    big_to_decimal(a, text, 12);
  });
  for (const auto* result : {&by_multiplication, &by_shift, &by_digits}) {
    EXPECT_EQ(result->signal, SIGABRT);
    EXPECT_EQ(result->error_output, "bistable-switch: internal error: big integer capacity exceeded\n");
  }
  // The largest shift that fits is no failure.
  BigUnsigned a;
  big_set(a, 1);
  big_shift_left(a, BIG_BITS - 1);
  EXPECT_EQ(a.size, BIG_LIMBS);
  EXPECT_EQ(big_bit_length(a), BIG_BITS);
}

}  // namespace
