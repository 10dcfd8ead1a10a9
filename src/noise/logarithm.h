// The natural logarithm from IEEE operations alone (no library call, no fused
// multiply-add), so that it gives the same bits on every processor. Within one
// ulp of the exact value, as its tests against a high-precision reference show.
#pragma once

#include <bit>
#include <cstdint>

namespace noise {

// log(x) for a positive normal x (the simulation's uniforms lie in (0, 1)).
// x = 2^k (1 + f) with 1 + f in [sqrt(2)/2, sqrt(2)); with t = f / (2 + f),
// log(1 + f) = 2 atanh(t) = f - f^2/2 + t (f^2/2 + R(t^2)), where R is a
// minimax polynomial for the odd series 2 t^3/3 + 2 t^5/5 + ... / t on
// |t| <= 0.1716; k ln 2 is added in two parts, the first exact in k ln2_high.
inline double positive_log(double x) {
  constexpr double LN2_HIGH = 0x1.62e42fee00000p-1;
  constexpr double LN2_LOW = 0x1.a39ef35793c76p-33;
  constexpr double C1 = 0x1.5555555555593p-1;
  constexpr double C2 = 0x1.999999997fa04p-2;
  constexpr double C3 = 0x1.2492494229359p-2;
  constexpr double C4 = 0x1.c71c51d8e78afp-3;
  constexpr double C5 = 0x1.7466496cb03dep-3;
  constexpr double C6 = 0x1.39a09d078c69fp-3;
  constexpr double C7 = 0x1.2f112df3e5244p-3;

  // Step 1: split x into 2^k and a mantissa in [sqrt(2)/2, sqrt(2)).
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  int k = static_cast<int>(bits >> 52) - 1023;
  std::uint64_t mantissa_bits = bits & 0x000FFFFFFFFFFFFFu;
  // Mantissas at or above sqrt(2) (0x6A09E... in the fraction) take the next power of two.
  if (mantissa_bits >= 0x6A09E667F3BCDu) {
    mantissa_bits |= 0x3FE0000000000000u;  // exponent of [0.5, 1)
    ++k;
  } else {
    mantissa_bits |= 0x3FF0000000000000u;  // exponent of [1, 2)
  }
  const double f = std::bit_cast<double>(mantissa_bits) - 1.0;  // exact

  // Step 2: the polynomial in t^2, split in even and odd powers of t^4.
  const double t = f / (2.0 + f);
  const double z = t * t;
  const double w = z * z;
  const double even = w * (C2 + w * (C4 + w * C6));
  const double odd = z * (C1 + w * (C3 + w * (C5 + w * C7)));
  const double r = odd + even;
  const double half_f_squared = 0.5 * f * f;

  // Step 3: the sum, smallest terms first; k * LN2_HIGH is exact for |k| < 2^11.
  const double dk = static_cast<double>(k);
  return dk * LN2_HIGH - ((half_f_squared - (t * (half_f_squared + r) + dk * LN2_LOW)) - f);
}

}  // namespace noise
