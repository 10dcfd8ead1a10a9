// 128-bit approximations of the powers of five 5^q, q = POWER_MIN..POWER_MAX,
// computed at compile time with exact integer arithmetic.
//
// Each entry holds T = floor(F) where 5^q = F * 2^exp2 and 2^127 <= F < 2^128.
// For 0 <= q <= 55 the power fits in 128 bits and T is exact; for every other q
// the truncation dropped a nonzero remainder, so T < F < T + 1.
#pragma once

#include <array>
#include <cstdint>

namespace power_table {

inline constexpr int POWER_MIN = -342;
inline constexpr int POWER_MAX = 308;
inline constexpr int EXACT_MAX = 55;  // 5^55 < 2^128 < 5^56

struct PowerOfFive {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  std::int32_t exp2 = 0;
};

namespace detail {

// A little-endian big integer just large enough for the table.
inline constexpr int LIMBS = 20;
struct Wide {
  std::array<std::uint64_t, LIMBS> limb{};
};

constexpr int bit_length(const Wide& x) {
  for (int i = LIMBS - 1; i >= 0; --i) {
    if (x.limb[i] != 0) {
      int bits = 64;
      std::uint64_t top = x.limb[i];
      while ((top >> 63) == 0) {
        top <<= 1;
        --bits;
      }
      return i * 64 + bits;
    }
  }
  return 0;
}

constexpr std::uint64_t bits_at(const Wide& x, int from) {  // 64 bits starting at bit from >= 0
  const int word = from / 64;
  const int shift = from % 64;
  std::uint64_t low = word < LIMBS ? x.limb[word] >> shift : 0;
  if (shift != 0 && word + 1 < LIMBS) low |= x.limb[word + 1] << (64 - shift);
  return low;
}

// The top 128 bits of x (which has at least 128 bits) and the shift dropped.
constexpr PowerOfFive top_bits(const Wide& x, int length, int exp2_base) {
  const int drop = length - 128;
  return PowerOfFive{bits_at(x, drop + 64), bits_at(x, drop), drop + exp2_base};
}

constexpr void multiply_by_5(Wide& x) {
  unsigned __int128 carry = 0;
  for (auto& limb : x.limb) {
    const unsigned __int128 product = static_cast<unsigned __int128>(limb) * 5 + carry;
    limb = static_cast<std::uint64_t>(product);
    carry = product >> 64;
  }
}

constexpr void divide_by_5(Wide& x) {  // floor division
  unsigned __int128 remainder = 0;
  for (int i = LIMBS - 1; i >= 0; --i) {
    const unsigned __int128 part = (remainder << 64) | x.limb[i];
    x.limb[i] = static_cast<std::uint64_t>(part / 5);
    remainder = part % 5;
  }
}

// 5^q for q >= 0: the integer itself, shifted up to 128 bits when shorter.
// 5^-n: floor(2^K / 5^n) keeps at least 128 exact leading bits of 2^K / 5^n, and
// repeated floor division by 5 equals one floor division by 5^n.
constexpr std::array<PowerOfFive, POWER_MAX - POWER_MIN + 1> make_table() {
  std::array<PowerOfFive, POWER_MAX - POWER_MIN + 1> table{};
  Wide power{};
  power.limb[0] = 1;
  for (int q = 0; q <= POWER_MAX; ++q) {
    const int length = bit_length(power);
    if (length <= 128) {
      const int up = 128 - length;
      Wide shifted{};
      for (int b = 0; b < 2; ++b) shifted.limb[b] = power.limb[b];
      // shift left by up (< 128) within two limbs
      unsigned __int128 v = (static_cast<unsigned __int128>(shifted.limb[1]) << 64) | shifted.limb[0];
      v <<= up;
      table[q - POWER_MIN] = PowerOfFive{static_cast<std::uint64_t>(v >> 64),
                                         static_cast<std::uint64_t>(v), -up};
    } else {
      table[q - POWER_MIN] = top_bits(power, length, 0);
    }
    multiply_by_5(power);
  }
  constexpr int K = 1200;
  Wide reciprocal{};
  reciprocal.limb[K / 64] = std::uint64_t{1} << (K % 64);
  for (int n = 1; n <= -POWER_MIN; ++n) {
    divide_by_5(reciprocal);
    table[-n - POWER_MIN] = top_bits(reciprocal, bit_length(reciprocal), -K);
  }
  return table;
}

}  // namespace detail

inline constexpr std::array<PowerOfFive, POWER_MAX - POWER_MIN + 1> POWERS_OF_FIVE =
    detail::make_table();

// The entry for 5^q, POWER_MIN <= q <= POWER_MAX.
inline const PowerOfFive& power_of_five(int q) { return POWERS_OF_FIVE[q - POWER_MIN]; }

}  // namespace power_table
