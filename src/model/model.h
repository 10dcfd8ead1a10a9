// The bistable switch dx/dt = s - r*x + x^2/(1 + x^2) and its fixed-step
// fourth-order Runge-Kutta trajectory: the one place the rate, the step, the
// step count and the end time are written. The program, the engine library and
// the sweep tool all sit above this folder.
//
// The rate and the step are written once, for a Value that is either a double
// or a vector of doubles whose lanes are separate trajectories (the library's
// kernels): each lane then goes through the same IEEE operations in the same
// order as the program's scalar code, so every lane's bits equal the program's.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <type_traits>

// The program's run: TRAJECTORY_STEPS steps of TIME_STEP, from t = 0 to END_TIME.
inline constexpr int TRAJECTORY_STEPS = 1000;
inline constexpr double TIME_STEP = 0.1;  // binary64 nearest to 0.1: 0x3FB999999999999A
// Time i is the one product i * TIME_STEP, never a sum of steps.
inline constexpr double step_time(std::size_t i) { return static_cast<double>(i) * TIME_STEP; }
inline constexpr double END_TIME = step_time(TRAJECTORY_STEPS);
static_assert(END_TIME == 100.0);

// Element i is the state at time i * TIME_STEP; element 0 is x0.
using Trajectory = std::array<double, TRAJECTORY_STEPS + 1>;

// x86-64 decides that a result is tiny, and flushes it to zero, after rounding it
// to 53 bits; AArch64 decides before rounding. An exact result in the window
// [2^-1022 * (1 - 2^-54), 2^-1022) rounds up to 2^-1022, the smallest normal
// number: x86-64 keeps it, AArch64 flushes it to zero. The window holds no binary64
// number, so only an inexact operation can land in it. In the integrator:
// - a sum or difference that small is exact (its operands and it are multiples of
//   2^-1074), and so is 0.5 * k;
// - y * y misses it: below 2^-1022, y = M * 2^-564 with M < 2^53, and M^2 is at
//   most 2^106 - 2^54 + 1, below 2^106 * (1 - 2^-54);
// - k * h misses it: no 53-bit significand times h's (0x1999999999999A) lies in
//   [2^t * (1 - 2^-54), 2^t) for t = 105 or 106;
// - q / (1 + q) that small has q that small and 1 + q = 1, so it is exact;
// - sum / 6 misses it: a double within 2^-54 of 6 * 2^-1022 (relatively) would lie
//   within 1.5 * 2^-1074 of it, where doubles are 2^-1072 apart.
// Only r * y, of two arbitrary factors, can land there.
//
// WebAssembly has no flush-to-zero at all: it underflows gradually, rounding a
// tiny result to a multiple of 2^-1074. There the integrator flushes in code
// (flushed() below): the operands that come from outside (r, s and x) read as
// zero when subnormal, and every result that can be subnormal becomes a zero of
// its sign. Of the rate, 1 + q is at least 1, and q / (1 + q) is never tiny: q
// is 0 or normal, and a normal q below 2^-53 has 1 + q = 1. Every other result can
// be tiny for some parameters. WebAssembly's own window is
// [2^-1022 * (1 - 2^-53), 2^-1022 * (1 - 2^-54)): gradual underflow rounds an exact
// result there up to 2^-1022 (its lower end, a tie, to the even 2^-1022), x86-64
// rounds it to 53 bits first, to a tiny number, and flushes it. Flushing the
// subnormal results cannot repair that, so each operation must miss the window:
// - sums and differences do: their exact results are multiples of 2^-1074;
// - y * y does: M^2 <= 2^106 - 2^54 + 1 is below 2^106 - 2^53 as well;
// - k * h does: no 53-bit significand times 0x1999999999999A lies in
//   [2^t - 2^(t-53), 2^t - 2^(t-54)) for t = 105 (t = 106 needs one above 2^53);
// - sum / 6 does: the doubles nearest 6 * 2^-1022 from below are 4 * 2^-1074
//   apart, the window's preimage only 1.5 * 2^-1074 wide and 3 * 2^-1074 below it;
// - 0.5 * k does not: k = ±(2^-1021 - 2^-1074) gives exactly ±(2^-1022 - 2^-1075),
//   the window's lower end. x86-64 makes 0.5 * k zero exactly when |k| < 2^-1021,
//   and so does half() below;
// - r * y does not: product_rounded_before_flush's scaled product tells x86-64's
//   result again, ±2^-1022 for a scaled product of ±2^-822 and zero below it.

// v, with a zero of v's sign in each lane where |of| < bound.
template <typename Value>
[[gnu::always_inline]] inline Value zero_where_below(Value v, Value of, double bound) {
  if constexpr (std::is_same_v<Value, double>) {
    return std::fabs(of) < bound ? std::copysign(0.0, v) : v;
  } else {
    typedef long long Bits __attribute__((vector_size(sizeof(Value))));
    constexpr long long MAGNITUDE = 0x7FFFFFFFFFFFFFFF;
    const Bits small = (Value)((Bits)of & MAGNITUDE) < bound;
    return (Value)((Bits)v & ~(small & MAGNITUDE));
  }
}

// A result or an operand as x86-64 has it with flush-to-zero and
// denormals-are-zero: a subnormal becomes a zero of its sign. Only WebAssembly
// needs this done in code; elsewhere the processor does it and v is returned.
template <typename Value>
[[gnu::always_inline]] inline Value flushed(Value v) {
#if defined(__wasm__)
  return zero_where_below(v, v, 0x1p-1022);
#else
  return v;
#endif
}

// 0.5 * k as x86-64 has it: zero exactly when |k| < 2^-1021 (see above).
template <typename Value>
[[gnu::always_inline]] inline Value half(Value k) {
#if defined(__wasm__)
  return zero_where_below(0.5 * k, k, 0x1p-1021);
#else
  return 0.5 * k;
#endif
}

// Given p = r * y rounded with gradual underflow, of operands that are normal or
// zero: the product as x86-64 has it (see above).
inline double product_of_operands(double r, double y, double p) {
  if (p == 0.0 || !(std::fabs(p) <= 0x1p-1022)) return p;
  return std::fabs((r * 0x1p200) * y) >= 0x1p-822 ? p : std::copysign(0.0, p);
}

// r * y as x86-64 has it, of operands that are normal or zero, with gradual
// underflow (WebAssembly's). Vectors take every lane at once, without a branch:
// a product at most 2^-1022 (a zero stays itself) whose scaled product is below
// 2^-822 becomes a zero of its sign.
template <typename Value>
[[gnu::always_inline]] inline Value gradual_operands_product(Value r, Value y) {
  const Value p = r * y;
  if constexpr (std::is_same_v<Value, double>) {
    return product_of_operands(r, y, p);
  } else {
    typedef long long Bits __attribute__((vector_size(sizeof(Value))));
    constexpr long long MAGNITUDE = 0x7FFFFFFFFFFFFFFF;
    const Value scaled = (r * 0x1p200) * y;
    const Bits flush = ((Value)((Bits)p & MAGNITUDE) <= 0x1p-1022) & ((Value)((Bits)scaled & MAGNITUDE) < 0x1p-822);
    return (Value)((Bits)p & ~(flush & MAGNITUDE));
  }
}

// Given the zero that such a product was flushed to, with both factors non-zero:
// ±2^-1022 when the exact product lies in the window, else the zero. A product
// below 2^-1022 of a normal y needs |r| < 1, so r * 2^200 is exact and normal, and
// (r * 2^200) * y is the exact product scaled by 2^200 and rounded in the normal
// range: ±2^-822 exactly when the product rounds to 2^-1022. A subnormal factor
// reads as zero on both processors and makes the scaled product zero as well
// (flushed() reads it so on WebAssembly, where nothing flushes by itself).
inline double product_rounded_before_flush(double r, double y, double flushed_product) {
  const double scaled = (flushed(r) * 0x1p200) * flushed(y);
  return std::fabs(scaled) == 0x1p-822 ? std::copysign(0x1p-1022, scaled) : flushed_product;
}

// r * y of a vector of trajectories, one lane at a time as below.
template <typename Value>
[[gnu::always_inline]] inline Value rate_product(Value r, Value y) {
  Value p = r * y;
#if defined(__aarch64__)
  for (std::size_t i = 0; i < sizeof(Value) / sizeof(double); ++i) {
    if (p[i] == 0.0 && r[i] != 0.0 && y[i] != 0.0) p[i] = product_rounded_before_flush(r[i], y[i], p[i]);
  }
#elif defined(__wasm__)
  p = gradual_operands_product(flushed(r), flushed(y));
#endif
  return p;
}

// r * y of one trajectory as x86-64 computes it with flush-to-zero on.
inline double rate_product(double r, double y) {
  const double p = r * y;
#if defined(__aarch64__)
  if (p == 0.0 && r != 0.0 && y != 0.0) return product_rounded_before_flush(r, y, p);
#elif defined(__wasm__)
  return gradual_operands_product(flushed(r), flushed(y));
#endif
  return p;
}

// rate_product of operands that are already normal or zero (the integrator's),
// without reading them again.
template <typename Value>
[[gnu::always_inline]] inline Value flushed_operands_product(Value r, Value y) {
#if defined(__wasm__)
  return gradual_operands_product(r, y);
#else
  return rate_product(r, y);
#endif
}

// The right-hand side at y, each operation rounded to binary64 in a fixed order,
// of operands already flushed (normal, zero, infinite or NaN).
template <typename Value>
[[gnu::always_inline]] inline Value flushed_operands_rate(Value r, Value s, Value y) {
  const Value p = flushed_operands_product(r, y);
  const Value a = flushed(s - p);
  const Value q = flushed(y * y);
  const Value d = 1.0 + q;
  const Value b = q / d;
  return flushed(a + b);
}

// The right-hand side at y, each operation rounded to binary64 in a fixed order.
template <typename Value>
[[gnu::always_inline]] inline Value switch_rate(Value r, Value s, Value y) {
  return flushed_operands_rate(flushed(r), flushed(s), flushed(y));
}

// One step of length TIME_STEP from each of x[0..GROUPS-1], independent groups
// of trajectories (a double, or a vector of them): each rate is computed for
// every group before the next rate, so that several groups' divisions are in
// flight at once. The doubled terms are separate additions in the order
// k1 + k2 + k2 + k3 + k3 + k4, each made as soon as its term is known, and the
// mean is a division by 6: all of that fixes the last bits of the result.
// The stimulus of the first rate is s_start, of the second and third s_middle,
// of the fourth s_end: the stimulus at the step's three stage times (below).
// With one s for all three this is the program's step, operation for operation.
template <typename Value, std::size_t GROUPS>
[[gnu::always_inline]] inline void runge_kutta_steps(const Value (&r)[GROUPS], const Value (&s_start)[GROUPS],
                                                     const Value (&s_middle)[GROUPS],
                                                     const Value (&s_end)[GROUPS], Value (&x)[GROUPS]) {
  const double h = TIME_STEP;
  // flushed() is the identity where the processor flushes (see above).
  Value rate_r[GROUPS], rate_s[GROUPS], sum[GROUPS], y[GROUPS];
#pragma GCC unroll 16
  for (std::size_t g = 0; g < GROUPS; ++g) {
    rate_r[g] = flushed(r[g]);
    rate_s[g] = flushed(s_start[g]);
    x[g] = flushed(x[g]);
    const Value k1 = flushed(flushed_operands_rate(rate_r[g], rate_s[g], x[g]) * h);
    sum[g] = k1;
    y[g] = flushed(half(k1) + x[g]);
  }
#pragma GCC unroll 16
  for (std::size_t g = 0; g < GROUPS; ++g) {
    rate_s[g] = flushed(s_middle[g]);
    const Value k2 = flushed(flushed_operands_rate(rate_r[g], rate_s[g], y[g]) * h);
    sum[g] = flushed(flushed(sum[g] + k2) + k2);
    y[g] = flushed(half(k2) + x[g]);
  }
#pragma GCC unroll 16
  for (std::size_t g = 0; g < GROUPS; ++g) {
    const Value k3 = flushed(flushed_operands_rate(rate_r[g], rate_s[g], y[g]) * h);
    sum[g] = flushed(flushed(sum[g] + k3) + k3);
    y[g] = flushed(x[g] + k3);
  }
#pragma GCC unroll 16
  for (std::size_t g = 0; g < GROUPS; ++g) {
    rate_s[g] = flushed(s_end[g]);
    const Value k4 = flushed(flushed_operands_rate(rate_r[g], rate_s[g], y[g]) * h);
    sum[g] = flushed(sum[g] + k4);
    x[g] = flushed(x[g] + flushed(sum[g] / 6.0));
  }
}

// The step with one stimulus s throughout: the program's step.
template <typename Value, std::size_t GROUPS>
[[gnu::always_inline]] inline void runge_kutta_steps(const Value (&r)[GROUPS], const Value (&s)[GROUPS],
                                                     Value (&x)[GROUPS]) {
  runge_kutta_steps(r, s, s, s, x);
}

// The stage times of step i (from x(i * h) to x((i + 1) * h)) under a stimulus
// that changes in time: the first rate at i * h (one product, as every time of
// a run is formed), the second and third at i * h + h / 2 (h / 2 = 0.5 * h is
// exact), the fourth at (i + 1) * h, the product that is the next step's start.
inline constexpr double stage_start_time(std::size_t i) { return step_time(i); }
inline constexpr double stage_middle_time(std::size_t i) { return step_time(i) + 0.5 * TIME_STEP; }
inline constexpr double stage_end_time(std::size_t i) { return step_time(i + 1); }

// Step stability. The step is stable for dx/dt = f(x) near x only while
// z = h * f'(x) stays above STABILITY_BOUND, the real root of
// z^3 + 4 z^2 + 12 z + 24, where the method's growth factor
// 1 + z + z^2/2 + z^3/6 + z^4/24 reaches 1; below it every error grows from step
// to step, and a run diverges while the true solution settles.
inline constexpr double STABILITY_BOUND = -2.785293563405282;

// h * f'(x) = (2x / (1 + x^2)^2 - r) * h, in this order: q = x * x, d = 1 + q,
// d2 = d * d, g = (x + x) / d2, then (g - r) * h. The stimulus does not enter.
template <typename Value>
[[gnu::always_inline]] inline Value step_slope(Value r, Value x) {
  const Value q = x * x;
  const Value d = 1.0 + q;
  const Value d2 = d * d;
  const Value g = (x + x) / d2;
  return (g - r) * TIME_STEP;
}

// The feedback term's slope 2x / (1 + x^2)^2 lies within +-3 sqrt(3) / 8 (about
// 0.6495, at x = +-1/sqrt(3)), so h * f'(x) >= -r * h - 0.06496: a run whose
// r * h is at most UNCHECKED_RATE_STEP never reaches STABILITY_BOUND (the
// margin, 3.4e-4, dwarfs every rounding), and needs no check at any step.
// States near 0 cross the bound from r = 27.853 (g = 0 there), states near
// -1/sqrt(3) from r = 27.204.
inline constexpr double UNCHECKED_RATE_STEP = 2.72;
inline bool step_check_needed(double r) { return !(r * TIME_STEP <= UNCHECKED_RATE_STEP); }

// One step of length TIME_STEP from x.
template <typename Value>
[[gnu::always_inline]] inline Value runge_kutta_step(Value r, Value s, Value x) {
  const Value r1[1] = {r}, s1[1] = {s};
  Value x1[1] = {x};
  runge_kutta_steps(r1, s1, x1);
  return x1[0];
}

// Fills points[0..steps] with x0 and the states after 1 to steps steps.
void integrate(double r, double s, double x0, double* points, std::size_t steps);

// Fills points with x0 and the states after 1 to 1000 steps.
void integrate(double r, double s, double x0, Trajectory& points);
