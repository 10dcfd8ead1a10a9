// Double-double arithmetic: a value carried as the unevaluated sum hi + lo of two
// doubles, |lo| <= ulp(hi) / 2, for about 106 bits. Every operation is made of
// IEEE additions, multiplications and divisions (the build contracts nothing into
// fused multiply-adds), so the bits are the same on every processor that rounds to
// nearest. Products are Dekker's, exact for factors below 2^995 in magnitude.
//
// Two forms of the sum and the quotient, for two costs:
// - add and divide are the accurate ones: add keeps about 2^-104 relative error
//   even when hi parts cancel; divide takes three quotient digits.
// - add_fast and divide_fast drop the carry between the lo parts and take two
//   quotient digits: as accurate where the operands do not cancel, at about half
//   the cost. The steady states' folds use them (each result within 1 ulp is
//   what they promise); the sweep tool's logarithmic spacing, which rounds
//   correctly, needs the accurate ones.
#pragma once

namespace numeric {

struct DoubleDouble {
  double hi, lo;
};

inline DoubleDouble widened(double a) { return {a, 0.0}; }

// a + b exactly, any magnitudes.
inline DoubleDouble two_sum(double a, double b) {
  const double sum = a + b;
  const double b_part = sum - a;
  return {sum, (a - (sum - b_part)) + (b - b_part)};
}

// a + b exactly, for |a| >= |b| (or a = 0).
inline DoubleDouble fast_two_sum(double a, double b) {
  const double sum = a + b;
  return {sum, b - (sum - a)};
}

// Dekker's split: a = hi + lo, each with at most 26 significant bits.
inline DoubleDouble split(double a) {
  constexpr double SPLITTER = 134217729.0;  // 2^27 + 1
  const double big = SPLITTER * a;
  const double hi = big - (big - a);
  return {hi, a - hi};
}

// a * b exactly, without fused multiply-add; factors below 2^995.
inline DoubleDouble two_product(double a, double b) {
  const double product = a * b;
  const DoubleDouble x = split(a);
  const DoubleDouble y = split(b);
  return {product, ((x.hi * y.hi - product) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

inline DoubleDouble negated(DoubleDouble a) { return {-a.hi, -a.lo}; }

inline DoubleDouble add(DoubleDouble a, DoubleDouble b) {
  DoubleDouble sum = two_sum(a.hi, b.hi);
  const DoubleDouble low = two_sum(a.lo, b.lo);
  sum = fast_two_sum(sum.hi, sum.lo + low.hi);
  return fast_two_sum(sum.hi, sum.lo + low.lo);
}

inline DoubleDouble add_fast(DoubleDouble a, DoubleDouble b) {
  const DoubleDouble sum = two_sum(a.hi, b.hi);
  return fast_two_sum(sum.hi, sum.lo + a.lo + b.lo);
}

inline DoubleDouble multiply(DoubleDouble a, DoubleDouble b) {
  const DoubleDouble product = two_product(a.hi, b.hi);
  return fast_two_sum(product.hi, product.lo + (a.hi * b.lo + a.lo * b.hi));
}

// Long division, three quotient digits.
inline DoubleDouble divide(DoubleDouble a, DoubleDouble b) {
  const double q1 = a.hi / b.hi;
  DoubleDouble rest = add(a, negated(multiply(widened(q1), b)));
  const double q2 = rest.hi / b.hi;
  rest = add(rest, negated(multiply(widened(q2), b)));
  const double q3 = rest.hi / b.hi;
  return add(fast_two_sum(q1, q2), widened(q3));
}

// Two quotient digits.
inline DoubleDouble divide_fast(DoubleDouble a, DoubleDouble b) {
  const double quotient = a.hi / b.hi;
  const DoubleDouble back = multiply(b, widened(quotient));
  const DoubleDouble rest = add_fast(a, negated(back));
  return fast_two_sum(quotient, rest.hi / b.hi);
}

}  // namespace numeric
