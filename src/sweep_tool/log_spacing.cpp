#include "sweep_tool/log_spacing.h"

#include <bit>
#include <cmath>

#include "numeric/double_double.h"

namespace {

// The logarithm and the exponential in double-double arithmetic
// (numeric/double_double.h), with its accurate sum and quotient.
using Double2 = numeric::DoubleDouble;
using numeric::add;
using numeric::divide;
using numeric::multiply;
using numeric::negated;
using numeric::two_sum;

// ln 2 to about 107 bits.
constexpr Double2 LN2 = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};

// 2^n for -1022 <= n <= 1023, from its bits.
double power_of_two(int n) {
  return std::bit_cast<double>(static_cast<std::uint64_t>(n + 1023) << 52);
}

// ln x for a finite x > 0, subnormal or not.
Double2 natural_log(double x) {
  // Step 1: x = m * 2^e with m in [sqrt(1/2), sqrt(2)].
  int e = 0;
  if (x < 0x1p-1022) {
    x *= 0x1p54;
    e = -54;
  }
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  e += static_cast<int>(bits >> 52) - 1023;
  double m = std::bit_cast<double>((bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1023} << 52));
  if (m > 1.4142135623730951) {
    m *= 0.5;
    ++e;
  }
  // Step 2: ln m = 2 atanh u = 2 (u + u^3/3 + u^5/5 + ...) with u = (m - 1) / (m + 1),
  // |u| <= 0.1716: 23 terms take the series below 2^-115.
  const Double2 u = divide({m - 1.0, 0.0}, two_sum(m, 1.0));
  const Double2 u2 = multiply(u, u);
  Double2 series = {0.0, 0.0};
  for (int k = 22; k >= 0; --k) {
    series = add(multiply(series, u2), divide({1.0, 0.0}, {2.0 * k + 1.0, 0.0}));
  }
  const Double2 log_m = multiply({2.0 * u.hi, 2.0 * u.lo}, series);
  // Step 3: ln x = e ln 2 + ln m.
  return add(multiply({static_cast<double>(e), 0.0}, LN2), log_m);
}

// The double nearest to (hi + lo) * 2^n, where 0.5 < hi + lo < 2.
double scaled(Double2 v, int n) {
  if (n > -1022) {
    // A normal result: two exact scalings (2^n alone may not be a double).
    const int half = n / 2;
    return v.hi * power_of_two(half) * power_of_two(n - half);
  }
  // A subnormal result (or the smallest normal): round (hi + lo) * 2^(n + 1074)
  // to a whole number of the smallest subnormal, 2^-1074.
  if (n < -1076) return 0.0;
  const double a = v.hi * power_of_two(n + 1074);  // exact, below 2^53
  const double b = v.lo * power_of_two(n + 1074);
  double k = a >= 0x1p52 ? a : (a + 0x1p52) - 0x1p52;  // a to the nearest whole number, ties to even
  const double d = (a - k) + b;
  if (d > 0.5) k += 1.0;
  if (d < -0.5) k -= 1.0;
  return k * 0x1p-1074;  // exact
}

// 1/j for j = 2..10, the Taylor coefficients' ratios.
struct Reciprocals {
  Double2 of[11];
};

Reciprocals reciprocals() {
  Reciprocals r{};
  for (int j = 2; j <= 10; ++j) r.of[j] = divide({1.0, 0.0}, {static_cast<double>(j), 0.0});
  return r;
}

// The double nearest to e^x, for x from ln of the smallest subnormal to ln of the largest double.
double rounded_exp(Double2 x, const Reciprocals& reciprocal) {
  // Step 1: x = n ln 2 + r with |r| <= about ln 2 / 2.
  const double n = std::floor(x.hi * 1.4426950408889634 + 0.5);
  const Double2 r = add(x, negated(multiply({n, 0.0}, LN2)));
  // Step 2: e^y - 1 for y = r / 2^10 by its Taylor series (|y| < 3.4e-4: ten terms
  // take it below 2^-120).
  const Double2 y = {r.hi * 0x1p-10, r.lo * 0x1p-10};
  Double2 p = {1.0, 0.0};
  for (int j = 10; j >= 2; --j) p = add({1.0, 0.0}, multiply(multiply(p, y), reciprocal.of[j]));
  Double2 a = multiply(y, p);
  // Step 3: e^r - 1 by squaring ten times, kept as the difference from 1 so that
  // each squaring keeps its relative accuracy: (1 + a)^2 - 1 = 2a + a^2.
  for (int j = 0; j < 10; ++j) a = add({2.0 * a.hi, 2.0 * a.lo}, multiply(a, a));
  // Step 4: e^x = (1 + a) 2^n.
  return scaled(add({1.0, 0.0}, a), static_cast<int>(n));
}

}  // namespace

std::vector<double> log_spaced(double first, double last, std::uint64_t count) {
  std::vector<double> values;
  values.reserve(count);
  values.push_back(first);
  if (count == 1) return values;
  const Double2 log_first = natural_log(first);
  const Double2 span = add(natural_log(last), negated(log_first));
  const Double2 steps = {static_cast<double>(count - 1), 0.0};
  const Reciprocals reciprocal = reciprocals();
  for (std::uint64_t i = 1; i + 1 < count; ++i) {
    const Double2 t = divide({static_cast<double>(i), 0.0}, steps);
    values.push_back(first == last ? first : rounded_exp(add(log_first, multiply(span, t)), reciprocal));
  }
  values.push_back(last);
  return values;
}
