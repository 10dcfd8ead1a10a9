// Positive numbers far beyond the binary64 range, as a mantissa in [0.5, 1)
// and a binary exponent: products of thousands of rate ratios and sums of
// them, with every step an IEEE operation or an exact scaling by 2^k.
#pragma once

#include <bit>
#include <cstdint>

#include "numeric/flush_to_zero.h"

namespace noise {

struct Scaled {
  double mantissa;        // 0, or in [0.5, 1)
  std::int64_t exponent;  // the value is mantissa * 2^exponent
};

// 2^k for -1022 <= k <= 1023, from its bits.
inline double power_of_two(std::int64_t k) {
  return std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52);
}

// v * 2^exponent for a positive normal v (or 0) as a Scaled.
inline Scaled scaled(double v, std::int64_t exponent = 0) {
  if (v == 0) return {0.0, 0};
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  const std::int64_t k = static_cast<std::int64_t>(bits >> 52) - 1022;
  const double mantissa = std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFFu) | 0x3FE0000000000000u);
  return {mantissa, exponent + k};
}

// The mantissa's product or quotient is tiny for a tiny factor or a huge divisor.
inline Scaled operator*(Scaled a, double factor) { return scaled(numeric::product(a.mantissa, factor), a.exponent); }
inline Scaled operator/(Scaled a, double divisor) {
  return scaled(numeric::quotient(a.mantissa, divisor), a.exponent);
}

// a + b, rounded once; a term 2^60 times smaller than the other leaves it as it is.
inline Scaled operator+(Scaled a, Scaled b) {
  if (a.mantissa == 0) return b;
  if (b.mantissa == 0) return a;
  if (a.exponent < b.exponent) {
    const Scaled t = a;
    a = b;
    b = t;
  }
  const std::int64_t gap = a.exponent - b.exponent;
  if (gap > 60) return a;
  return scaled(a.mantissa + b.mantissa * power_of_two(-gap), a.exponent);
}

// a / b as a double: 0 below 2^-1000, +infinity above 2^1000.
inline double ratio(Scaled a, Scaled b) {
  if (a.mantissa == 0) return 0.0;
  const std::int64_t exponent = a.exponent - b.exponent;
  if (exponent < -1000) return 0.0;
  if (exponent > 1000) return __builtin_inf();
  return a.mantissa / b.mantissa * power_of_two(exponent);
}

// The value as a double (+infinity beyond the range, 0 below 2^-1000).
inline double to_double(Scaled a) { return ratio(a, Scaled{0.5, 1}); }

// a <= b.
inline bool at_most(Scaled a, Scaled b) {
  if (a.mantissa == 0) return true;
  if (b.mantissa == 0) return false;
  if (a.exponent != b.exponent) return a.exponent < b.exponent;
  return a.mantissa <= b.mantissa;
}

}  // namespace noise
