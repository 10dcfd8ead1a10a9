// The table of powers of the program: 5^q for q = POWER_MIN..POWER_MAX as
// 128-bit normalised values, built at compile time with the exact big integer.
// The exact small powers of five and of ten are read from it.
//
// Each entry holds T = floor(F) where 5^q = F * 2^exp2 and 2^127 <= F < 2^128.
// For 0 <= q <= EXACT_MAX the power fits in 128 bits and T is exact; for every
// other q the truncation dropped a nonzero remainder, so T < F < T + 1.
#pragma once

#include <array>
#include <cstdint>

#include "numeric/big_unsigned.h"
#include "numeric/uint128.h"

inline constexpr int POWER_MIN = -342;
inline constexpr int POWER_MAX = 308;
inline constexpr int EXACT_MAX = 55;  // 5^55 < 2^128 < 5^56

struct PowerOfFive {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  std::int32_t exp2 = 0;
};

namespace powers_detail {

// The top 128 bits of x > 0 as an entry, for x * 2^exp2_base.
constexpr PowerOfFive top_bits(const BigUnsigned& x, int exp2_base) {
  const int drop = big_bit_length(x) - 128;
  if (drop >= 0) return {big_bits_at(x, drop + 64), big_bits_at(x, drop), drop + exp2_base};
  const uint128 v = (static_cast<uint128>(big_bits_at(x, 64)) << 64 | big_bits_at(x, 0))
                              << -drop;
  return {static_cast<std::uint64_t>(v >> 64), static_cast<std::uint64_t>(v), drop + exp2_base};
}

// 5^q for q >= 0: the integer itself, shifted up to 128 bits when shorter.
// 5^-n: floor(2^K / 5^n) keeps at least 128 exact leading bits of 2^K / 5^n, and
// repeated floor division by 5 equals one floor division by 5^n.
constexpr std::array<PowerOfFive, POWER_MAX - POWER_MIN + 1> make_table() {
  std::array<PowerOfFive, POWER_MAX - POWER_MIN + 1> table{};
  BigUnsigned power{};
  big_set(power, 1);
  for (int q = 0; q <= POWER_MAX; ++q) {
    table[static_cast<std::size_t>(q - POWER_MIN)] = top_bits(power, 0);
    big_multiply_small(power, 5);
  }
  constexpr int K = 1200;
  BigUnsigned reciprocal{};
  big_set(reciprocal, 1);
  big_shift_left(reciprocal, K);
  for (int n = 1; n <= -POWER_MIN; ++n) {
    big_divide_small(reciprocal, 5);
    table[static_cast<std::size_t>(-n - POWER_MIN)] = top_bits(reciprocal, -K);
  }
  return table;
}

}  // namespace powers_detail

inline constexpr std::array<PowerOfFive, POWER_MAX - POWER_MIN + 1> POWERS_OF_FIVE = powers_detail::make_table();

// The entry for 5^q, POWER_MIN <= q <= POWER_MAX.
constexpr const PowerOfFive& power_of_five(int q) { return POWERS_OF_FIVE[static_cast<std::size_t>(q - POWER_MIN)]; }

// 5^q exactly, 0 <= q <= 27 (the powers below 2^64).
constexpr std::uint64_t exact_power_of_five(int q) {
  const PowerOfFive& p = power_of_five(q);
  const uint128 v = static_cast<uint128>(p.hi) << 64 | p.lo;
  return static_cast<std::uint64_t>(v >> -p.exp2);
}

// 10^k for 0 <= k <= 19 (the powers below 2^64).
inline constexpr std::array<std::uint64_t, 20> POWERS_OF_TEN = [] {
  std::array<std::uint64_t, 20> table{};
  for (int k = 0; k < 20; ++k) table[static_cast<std::size_t>(k)] = exact_power_of_five(k) << k;
  return table;
}();

// 10^k, 0 <= k <= 19.
constexpr std::uint64_t power_of_ten(int k) { return POWERS_OF_TEN[static_cast<std::size_t>(k)]; }
