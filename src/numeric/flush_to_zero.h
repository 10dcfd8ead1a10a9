// Results as x86-64 computes them with flush-to-zero and denormals-are-zero,
// for the noise engine's arithmetic where the processor cannot flush:
// WebAssembly underflows gradually, always. Elsewhere each function is the
// plain operation and the processor's mode does the rest.
//
// Gradual underflow differs from flushing in two ways. A subnormal result must
// become a zero of its sign (flushed). And an exact result in
// [2^-1022 (1 - 2^-53), 2^-1022 (1 - 2^-54)) rounds up to 2^-1022 under gradual
// underflow, while x86-64 rounds it to 53 bits first, to a tiny number, and
// flushes that: product and quotient tell this case by the same operation with
// one operand scaled by 2^200 (exactly), whose result is the exact one rounded
// to 53 bits in the normal range: x86-64 keeps 2^-1022 exactly when that is at
// least 2^-822. Sums and differences of normal numbers need only flushed: their
// exact results are multiples of 2^-1074, outside that window.
#pragma once

#include <cmath>

namespace numeric {

// v, or a zero of v's sign where v is subnormal.
inline double flushed(double v) {
#if defined(__wasm__)
  return std::fabs(v) < 0x1p-1022 ? std::copysign(0.0, v) : v;
#else
  return v;
#endif
}

// a * b of normal (or zero) factors. A product at most 2^-1022 has a factor at
// most 2^-511, which scales exactly.
inline double product(double a, double b) {
  const double p = a * b;
#if defined(__wasm__)
  if (p != 0.0 && std::fabs(p) <= 0x1p-1022) {
    const double scaled = std::fabs(a) < std::fabs(b) ? (a * 0x1p200) * b : a * (b * 0x1p200);
    return std::fabs(scaled) >= 0x1p-822 ? p : std::copysign(0.0, p);
  }
#endif
  return p;
}

// a / b of normal (or zero) operands. A quotient at most 2^-1022 has
// |a| <= 2^3 |b| 2^-1024 < 2^3, which scales exactly.
inline double quotient(double a, double b) {
  const double q = a / b;
#if defined(__wasm__)
  if (q != 0.0 && std::fabs(q) <= 0x1p-1022) {
    return std::fabs((a * 0x1p200) / b) >= 0x1p-822 ? q : std::copysign(0.0, q);
  }
#endif
  return q;
}

}  // namespace numeric
