// Signs of small polynomials with integer coefficients at dyadic points, decided
// exactly: a quick floating-point evaluation with a proven error bound answers
// when the bound allows, whole-integer arithmetic over the full exponent range
// of binary64 otherwise. The answer never depends on the floating-point modes.
#pragma once

#include <cstdint>
#include <span>

// mantissa * 2^exponent; |mantissa| < 2^62. Every finite double is one, and so
// is the midpoint of two neighbouring doubles.
struct Dyadic {
  std::int64_t mantissa;
  int exponent;
};

// The exact value of a finite double.
Dyadic dyadic_of(double value);

// (a + b) / 2 exactly, for a and b within a factor of four of each other or
// one of them zero (neighbouring doubles are).
Dyadic dyadic_midpoint(Dyadic a, Dyadic b);

// One term coefficient * x^x_power * y^y_power * z^z_power; total degree at
// most EXACT_SIGN_MAX_DEGREE, |coefficient| below 2^8.
struct Monomial {
  int coefficient;
  unsigned char x_power, y_power, z_power;
};

inline constexpr int EXACT_SIGN_MAX_DEGREE = 5;

// -1, 0 or 1: the sign of the sum of the terms at (x, y, z), exactly.
int exact_sign(std::span<const Monomial> terms, Dyadic x, Dyadic y, Dyadic z);

// The same answer from the integer arithmetic alone, for tests that check the
// quick evaluation against it.
int exact_sign_by_integers(std::span<const Monomial> terms, Dyadic x, Dyadic y, Dyadic z);
