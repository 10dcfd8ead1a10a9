// The switch as a birth-death process: n molecules in a system of size omega
// (x = n / omega), made at the rate omega (s + x^2/(1 + x^2)) and degraded at
// the rate r n. Its large-omega limit is dx/dt = s - r x + x^2/(1 + x^2).
#pragma once

#include <cstdint>

#include "numeric/flush_to_zero.h"

namespace noise {

// x^2/(1 + x^2). From x = 2^27 on, 1 + x^2 rounds to x^2 and the quotient is
// 1: written so, it stays 1 where x^2 would overflow.
inline double hill(double x) {
  if (x >= 0x1p27) return 1.0;
  const double square = x * x;
  return square / (1.0 + square);
}

// The rates of the switch; every simulation and exact answer goes through these two.
struct SwitchRates {
  double r;
  double s;
  double omega;

  // The one product that can be tiny (omega and s both small): numeric::product
  // rounds it as x86-64 with flush-to-zero does, on every processor.
  double production(std::int64_t n) const {
    return numeric::product(omega, s + hill(static_cast<double>(n) / omega));
  }
  double degradation(std::int64_t n) const { return r * static_cast<double>(n); }
};

// Parameters the noise functions accept: molecule numbers, omega and the
// largest typical number omega (1 + s) / r stay at most this, so that counts
// are exact in binary64 with a wide margin and x = n / omega is never tiny.
inline constexpr double MAX_SCALE = 0x1p40;
inline constexpr std::int64_t MAX_MOLECULES = std::int64_t{1} << 40;

// Whether r, s, omega are positive and finite (NaN fails every comparison).
inline bool valid_rates(double r, double s, double omega) {
  constexpr double LARGEST = 0x1.fffffffffffffp1023;
  return r > 0 && r <= LARGEST && s > 0 && s <= LARGEST && omega > 0 && omega <= LARGEST;
}

// Whether the process stays within the counts above.
inline bool rates_in_scale(double r, double s, double omega) {
  return omega <= MAX_SCALE && s <= MAX_SCALE && omega * (1.0 + s) / r <= MAX_SCALE;
}

}  // namespace noise
