// The switch's steady states, their kinds, its folds and its cusp.
//
// Every decision is a sign of a polynomial in r, s and a trial point t, taken
// exactly (numeric/exact_sign.h). A root is found by walking and halving over
// the doubles, ordered as integers, from a floating-point guess: the guess only
// saves steps, the exact signs decide the answer, and the last step compares
// the root with the midpoint of its two neighbouring doubles, so that the
// answer is the root rounded to nearest.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/bistable_switch.h"
#include "engine/ieee_modes.h"
#include "numeric/double_double.h"
#include "numeric/exact_sign.h"

namespace {

// Polynomials in x = r, y = s, z = t.
// p(t) = r t^3 - (1+s) t^2 + r t - s, whose real roots are the steady states.
constexpr Monomial CUBIC[] = {{1, 1, 0, 3}, {-1, 0, 0, 2}, {-1, 0, 1, 2}, {1, 1, 0, 1}, {-1, 0, 1, 0}};
// p'(t) = 3 r t^2 - 2 (1+s) t + r.
constexpr Monomial SLOPE[] = {{3, 1, 0, 2}, {-2, 0, 0, 1}, {-2, 0, 1, 1}, {1, 1, 0, 0}};
// 3 r t - (1+s): for r > 0, the side of the inflection point v = (1+s)/(3r) on which t lies.
constexpr Monomial INFLECTION[] = {{3, 1, 0, 1}, {-1, 0, 0, 0}, {-1, 0, 1, 0}};
// The discriminant of p: -4 r^4 + r^2 (1 + 20 s - 8 s^2) - 4 s (1+s)^3.
constexpr Monomial DISCRIMINANT[] = {{-4, 4, 0, 0}, {1, 2, 0, 0},  {20, 2, 1, 0},  {-8, 2, 2, 0},
                                     {-4, 0, 1, 0}, {-12, 0, 2, 0}, {-12, 0, 3, 0}, {-4, 0, 4, 0}};
// 27 r^2 p(v) = 9 r^2 - 18 r^2 s - 2 (1+s)^3: the cubic at its inflection point, the mean of its
// values at the two turning points.
constexpr Monomial CUBIC_AT_INFLECTION[] = {{9, 2, 0, 0},  {-18, 2, 1, 0}, {-2, 0, 0, 0},
                                            {-6, 0, 1, 0}, {-6, 0, 2, 0},  {-2, 0, 3, 0}};
constexpr Monomial ONE_PLUS_S[] = {{1, 0, 0, 0}, {1, 0, 1, 0}};
// 2t - r (1+t^2)^2, of the sign of 2t/(1+t^2)^2 - r: whether the fold at the state t has a larger r.
constexpr Monomial FOLD_EQUATION[] = {{2, 0, 0, 1}, {-1, 1, 0, 0}, {-2, 1, 0, 2}, {-1, 1, 0, 4}};
// 27 - 64 r^2, positive below the cusp's r = 3 sqrt(3)/8.
constexpr Monomial BELOW_CUSP_R[] = {{27, 0, 0, 0}, {-64, 2, 0, 0}};
// 3 t^2 - 1, positive beyond the cusp's x = 1/sqrt(3).
constexpr Monomial BEYOND_CUSP_X[] = {{3, 0, 0, 2}, {-1, 0, 0, 0}};

constexpr Dyadic ZERO{0, 0};
constexpr double LARGEST = std::numeric_limits<double>::max();
constexpr double INFINITE = std::numeric_limits<double>::infinity();
const double NOT_A_NUMBER = std::bit_cast<double>(BSWITCH_NAN_BITS);

// ---------------------------------------------------------------------------
// Rounding a root to nearest from exact comparisons.

// The doubles in order as integers: +0 and -0 are 0, infinities at the ends.
constexpr std::int64_t KEY_INFINITY = 0x7FF0000000000000;

std::int64_t key_of(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto magnitude = static_cast<std::int64_t>(bits & 0x7FFFFFFFFFFFFFFF);
  return (bits >> 63) != 0 ? -magnitude : magnitude;
}

double double_of(std::int64_t key) {
  const double magnitude = std::bit_cast<double>(static_cast<std::uint64_t>(key < 0 ? -key : key));
  return key < 0 ? -magnitude : magnitude;
}

// (2^54 - 1) * 2^970, halfway between the largest double and 2^1024: a root at
// or beyond it rounds to infinity (the largest double's last bit is odd).
constexpr Dyadic OVERFLOW_THRESHOLD{(std::int64_t{1} << 54) - 1, 970};

// The root rounded to nearest, ties to even. place(t) is -1 when the dyadic t
// lies left of the root, 1 when right of it, 0 on it; it must be -1 for every t
// below the root and 1 for every t above. guess only saves work.
template <typename Place>
double rounded_root(const Place& place, double guess) {
  if (std::isnan(guess)) guess = 0.0;
  const std::int64_t start = std::max(std::min(key_of(guess), KEY_INFINITY - 1), -KEY_INFINITY + 1);
  auto side_at = [&](std::int64_t key) { return place(dyadic_of(double_of(key))); };
  const int first = side_at(start);
  if (first == 0) return double_of(start);
  // Step 1: from the guess, steps of 1, 2, 4, ... doubles until the root is
  // passed; the distances run in unsigned arithmetic, as they exceed 2^63.
  std::int64_t left = start;
  std::int64_t right = start;
  const std::uint64_t room = first < 0 ? static_cast<std::uint64_t>(KEY_INFINITY) - static_cast<std::uint64_t>(start)
                                       : static_cast<std::uint64_t>(start) + static_cast<std::uint64_t>(KEY_INFINITY);
  for (std::uint64_t step = 1;; step = step > room / 2 ? room : 2 * step) {
    std::int64_t next = first < 0 ? KEY_INFINITY : -KEY_INFINITY;
    if (step < room) {
      next = static_cast<std::int64_t>(first < 0 ? static_cast<std::uint64_t>(start) + step
                                                 : static_cast<std::uint64_t>(start) - step);
    }
    const int side = next == KEY_INFINITY ? 1 : next == -KEY_INFINITY ? -1 : side_at(next);
    if (side == 0) return double_of(next);
    (side < 0 ? left : right) = next;
    if (side != first) break;
  }
  // Step 2: halve until the root lies between neighbouring doubles.
  for (;;) {
    const std::uint64_t distance = static_cast<std::uint64_t>(right) - static_cast<std::uint64_t>(left);
    if (distance <= 1) break;
    const auto middle = static_cast<std::int64_t>(static_cast<std::uint64_t>(left) + distance / 2);
    const int side = side_at(middle);
    if (side == 0) return double_of(middle);
    (side < 0 ? left : right) = middle;
  }
  // Step 3: the nearer of the two, by the side of their midpoint.
  if (right == KEY_INFINITY) return place(OVERFLOW_THRESHOLD) > 0 ? LARGEST : INFINITE;
  if (left == -KEY_INFINITY) {
    return place(Dyadic{-OVERFLOW_THRESHOLD.mantissa, OVERFLOW_THRESHOLD.exponent}) < 0 ? -LARGEST : -INFINITE;
  }
  const int side = place(dyadic_midpoint(dyadic_of(double_of(left)), dyadic_of(double_of(right))));
  if (side < 0) return double_of(right);
  if (side > 0) return double_of(left);
  return (std::bit_cast<std::uint64_t>(double_of(left)) & 1) == 0 ? double_of(left) : double_of(right);
}

// ---------------------------------------------------------------------------
// The steady states for r > 0.

struct States {
  int count;  // -1 when the parameters are not numbers
  double x[3];
  int kind[3];
};

struct Cubic {
  Dyadic r, s;
  double r_value, s_value;
  int at(Dyadic t) const { return exact_sign(CUBIC, r, s, t); }
  int slope(Dyadic t) const { return exact_sign(SLOPE, r, s, t); }
  int inflection_side(Dyadic t) const { return exact_sign(INFLECTION, r, s, t); }
};

// A guess at a root by Newton's method from x; the last finite iterate.
double newton_guess(double r, double s, double x) {
  for (int i = 0; i < 80; ++i) {
    const double value = ((r * x - (1.0 + s)) * x + r) * x - s;
    const double slope = (3.0 * r * x - 2.0 * (1.0 + s)) * x + r;
    const double next = x - value / slope;
    if (!std::isfinite(next) || next == x) break;
    x = next;
  }
  return x;
}

void add_state(States& states, double x, int kind) {
  states.x[states.count] = x == 0.0 ? 0.0 : x;
  states.kind[states.count] = kind;
  ++states.count;
}

// p rises through the lowest root and, with three, through the highest: for
// r > 0 those are stable and the middle one unstable; a double root is a fold.
void positive_r_states(double r_value, double s_value, States& states) {
  const Cubic p{dyadic_of(r_value), dyadic_of(s_value), r_value, s_value};
  // Where Newton's method starts: beyond every root on either side, and at the
  // inflection point, from which it reaches the middle root.
  double bound = 1.0 + std::max({std::fabs(1.0 + s_value), r_value, std::fabs(s_value)}) / r_value;
  if (!(bound <= LARGEST)) bound = LARGEST;
  double inflection = (1.0 + s_value) / (3.0 * r_value);
  if (!std::isfinite(inflection)) inflection = std::copysign(LARGEST, 1.0 + s_value);
  const auto lowest = [&](Dyadic t) {
    if (!(p.inflection_side(t) < 0 && p.slope(t) > 0)) return 1;  // t at or beyond the first turning point
    return p.at(t);
  };
  const auto middle = [&](Dyadic t) {
    const int side = p.inflection_side(t);
    if (side != 0 && p.slope(t) >= 0) return side;  // t outside the turning points
    return -p.at(t);
  };
  const auto highest = [&](Dyadic t) {
    if (!(p.inflection_side(t) > 0 && p.slope(t) > 0)) return -1;  // t at or before the second turning point
    return p.at(t);
  };
  const int discriminant = exact_sign(DISCRIMINANT, p.r, p.s, ZERO);
  if (discriminant < 0) {
    // One real root, simple: p changes sign once.
    const bool below_inflection = exact_sign(CUBIC_AT_INFLECTION, p.r, p.s, ZERO) > 0;
    const double guess = newton_guess(r_value, s_value, below_inflection ? -bound : bound);
    add_state(states, rounded_root([&](Dyadic t) { return p.at(t); }, guess), BSWITCH_STABLE);
    return;
  }
  if (discriminant > 0) {
    add_state(states, rounded_root(lowest, newton_guess(r_value, s_value, -bound)), BSWITCH_STABLE);
    add_state(states, rounded_root(middle, newton_guess(r_value, s_value, inflection)), BSWITCH_UNSTABLE);
    add_state(states, rounded_root(highest, newton_guess(r_value, s_value, bound)), BSWITCH_STABLE);
    return;
  }
  // A double root at one of the turning points: the one where p is zero, told
  // by the sign of p at the inflection point, the mean of p at the two.
  const double root = std::sqrt(std::max((1.0 + s_value) * (1.0 + s_value) - 3.0 * r_value * r_value, 0.0));
  const int at_inflection = exact_sign(CUBIC_AT_INFLECTION, p.r, p.s, ZERO);
  if (at_inflection > 0) {
    add_state(states, rounded_root(lowest, newton_guess(r_value, s_value, -bound)), BSWITCH_STABLE);
    const auto second_turn = [&](Dyadic t) { return p.inflection_side(t) <= 0 ? -1 : p.slope(t); };
    add_state(states, rounded_root(second_turn, (1.0 + s_value + root) / (3.0 * r_value)), BSWITCH_FOLD);
  } else if (at_inflection < 0) {
    const auto first_turn = [&](Dyadic t) { return p.inflection_side(t) >= 0 ? 1 : -p.slope(t); };
    add_state(states, rounded_root(first_turn, (1.0 + s_value - root) / (3.0 * r_value)), BSWITCH_FOLD);
    add_state(states, rounded_root(highest, newton_guess(r_value, s_value, bound)), BSWITCH_STABLE);
  } else {
    // A triple root, at the inflection point (the cusp, whose r no double holds).
    add_state(states, rounded_root([&](Dyadic t) { return p.inflection_side(t); }, inflection),
              BSWITCH_STABLE);
  }
}

// r = 0: p(t) = -(1+s) t^2 - s, with roots +-sqrt(-s/(1+s)) for -1 < s < 0, the
// lower stable; a double root at 0 for s = 0.
void zero_r_states(double s_value, States& states) {
  if (s_value == 0.0) {
    add_state(states, 0.0, BSWITCH_FOLD);
    return;
  }
  const Dyadic s = dyadic_of(s_value);
  if (s_value > 0.0 || exact_sign(ONE_PLUS_S, ZERO, s, ZERO) <= 0) return;
  // Right of 0, -p rises through the root.
  const auto positive_root = [&](Dyadic t) { return t.mantissa <= 0 ? -1 : -exact_sign(CUBIC, ZERO, s, t); };
  const double root = rounded_root(positive_root, std::sqrt(-s_value / (1.0 + s_value)));
  add_state(states, -root, BSWITCH_STABLE);
  add_state(states, root, BSWITCH_UNSTABLE);
}

States steady_states(double r, double s) {
  States states{0, {NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER}, {0, 0, 0}};
  if (std::isnan(r) || std::isnan(s) || (std::isinf(r) && std::isinf(s))) {
    states.count = -1;
    return states;
  }
  if (std::isinf(r)) {
    add_state(states, 0.0, r > 0 ? BSWITCH_STABLE : BSWITCH_UNSTABLE);
    return states;
  }
  if (std::isinf(s)) {
    if (r != 0.0) add_state(states, (s > 0) == (r > 0) ? INFINITE : -INFINITE, r > 0 ? BSWITCH_STABLE : BSWITCH_UNSTABLE);
    return states;
  }
  if (r == 0.0) {
    zero_r_states(s, states);
    return states;
  }
  if (r > 0.0) {
    positive_r_states(r, s, states);
    return states;
  }
  // p(-t) at -r is p(t) at r with the slope's sign turned: the states mirror,
  // stable and unstable swap.
  States mirrored{0, {NOT_A_NUMBER, NOT_A_NUMBER, NOT_A_NUMBER}, {0, 0, 0}};
  positive_r_states(-r, s, mirrored);
  for (int i = mirrored.count - 1; i >= 0; --i) {
    const int kind = mirrored.kind[i];
    add_state(states, -mirrored.x[i],
              kind == BSWITCH_STABLE ? BSWITCH_UNSTABLE : kind == BSWITCH_UNSTABLE ? BSWITCH_STABLE : kind);
  }
  return states;
}

// ---------------------------------------------------------------------------
// The folds' s and the fold curve in double-double arithmetic (numeric/double_double.h),
// in round to nearest without flushing (IeeeModes): its fast sum and quotient, since
// each result is promised within 1 ulp only.

using Wide = numeric::DoubleDouble;
using numeric::add_fast;
using numeric::divide_fast;
using numeric::fast_two_sum;
using numeric::multiply;
using numeric::negated;
using numeric::two_product;
using numeric::two_sum;
using numeric::widened;

// hi * 2^exponent rounded once (a dropped lo matters only at a tie of a
// subnormal result, within 1 ulp).
double scaled(Wide value, int exponent) { return std::ldexp(value.hi + value.lo, exponent); }

// s = r x - x^2/(1+x^2) at the fold state x > 0 of the given r. Below 1, x and
// r are scaled by 2^k (exactly) so that no product leaves the normal range;
// s then scales by 4^k.
double fold_s(double r, double x) {
  int exponent = 0;
  if (x < 1.0) std::frexp(x, &exponent);
  const int k = -exponent;
  const double x_scaled = std::ldexp(x, k);
  const double r_scaled = std::ldexp(r, k);
  const Wide square = two_product(x, x);
  const Wide denominator = add_fast(widened(1.0), square);
  const Wide square_scaled = two_product(x_scaled, x_scaled);
  const Wide value = add_fast(two_product(r_scaled, x_scaled), negated(divide_fast(square_scaled, denominator)));
  return scaled(value, -2 * k);
}

// (r, s) of the fold at the state x, for x > 0.
void fold_point(double x, double& r, double& s) {
  int exponent = 0;
  const double mantissa = std::frexp(x, &exponent);  // x = mantissa * 2^exponent, mantissa in [1/2, 1)
  if (x < 0x1p100) {
    // r = 2x/(1+x^2)^2, s = x^2 (1-x)(1+x)/(1+x^2)^2; the factors 2^exponent of
    // x apart, so that nothing underflows for small x.
    const Wide one_plus = add_fast(widened(1.0), two_product(x, x));
    const Wide denominator = multiply(one_plus, one_plus);
    r = scaled(divide_fast(widened(2.0 * mantissa), denominator), exponent);
    const Wide difference = multiply(two_sum(1.0, -x), two_sum(1.0, x));
    const Wide mantissa_square = two_product(mantissa, mantissa);
    s = scaled(divide_fast(multiply(mantissa_square, difference), denominator), 2 * exponent);
    return;
  }
  // With y = 1/x = (1/mantissa) * 2^-exponent: r = 2y^3/(1+y^2)^2, s = (y^2 - 1)/(1+y^2)^2.
  const double inverse = 1.0 / mantissa;
  const Wide back = two_product(inverse, mantissa);
  const Wide inverse_wide = fast_two_sum(inverse, ((1.0 - back.hi) - back.lo) / mantissa);
  const Wide inverse_square = multiply(inverse_wide, inverse_wide);
  const Wide y_square{std::ldexp(inverse_square.hi, -2 * exponent), std::ldexp(inverse_square.lo, -2 * exponent)};
  const Wide one_plus = add_fast(widened(1.0), y_square);
  const Wide denominator = multiply(one_plus, one_plus);
  const Wide inverse_cube = multiply(inverse_square, inverse_wide);
  r = scaled(divide_fast(multiply(widened(2.0), inverse_cube), denominator), -3 * exponent);
  s = scaled(divide_fast(add_fast(y_square, widened(-1.0)), denominator), 0);
}

// The fold states at r, 0 < r < the cusp's r: below 1/sqrt(3), where
// 2t/(1+t^2)^2 rises through r, and beyond it, where it falls through r.
void positive_r_folds(double r_value, double x[2], double s[2]) {
  const Dyadic r = dyadic_of(r_value);
  const auto beyond_cusp = [](Dyadic t) { return exact_sign(BEYOND_CUSP_X, ZERO, ZERO, t); };
  const auto low = [&](Dyadic t) {
    if (t.mantissa <= 0) return -1;
    if (beyond_cusp(t) >= 0) return 1;
    return exact_sign(FOLD_EQUATION, r, ZERO, t);
  };
  const auto high = [&](Dyadic t) {
    if (t.mantissa <= 0 || beyond_cusp(t) <= 0) return -1;
    return -exact_sign(FOLD_EQUATION, r, ZERO, t);
  };
  // Guesses from t = r (1+t^2)^2 / 2 below the cusp's x and t^2 = sqrt(2t/r) - 1 beyond it.
  double low_guess = r_value / 2.0;
  double high_guess = std::cbrt(2.0 / r_value);
  if (!std::isfinite(high_guess)) high_guess = std::cbrt(2.0) / std::cbrt(r_value);
  for (int i = 0; i < 40; ++i) {
    low_guess = r_value * (1.0 + low_guess * low_guess) * (1.0 + low_guess * low_guess) / 2.0;
    const double next = std::sqrt(std::sqrt(2.0 * high_guess) / std::sqrt(r_value) - 1.0);
    if (std::isfinite(next)) high_guess = next;
  }
  x[0] = rounded_root(high, high_guess);
  x[1] = rounded_root(low, low_guess);
  s[0] = fold_s(r_value, x[0]);
  s[1] = fold_s(r_value, x[1]);
}

int folds(double r, double x[2], double s[2]) {
  x[0] = x[1] = s[0] = s[1] = NOT_A_NUMBER;
  if (std::isnan(r)) return -1;
  if (r == 0.0) {
    x[0] = s[0] = 0.0;
    return 1;
  }
  if (std::isinf(r) || exact_sign(BELOW_CUSP_R, dyadic_of(r), ZERO, ZERO) <= 0) return 0;
  positive_r_folds(std::fabs(r), x, s);
  if (r < 0.0) {
    x[0] = -x[0];
    x[1] = -x[1];
  }
  return 2;
}

}  // namespace

namespace {

// One pair, in the modes already set.
void write_steady_states(double r, double s, double x[3], int kind[3], int* count) {
  // A compiler may move arithmetic across the calls that set the modes;
  // volatile reads and writes keep it between them.
  volatile double given_r = r;
  volatile double given_s = s;
  const States states = steady_states(given_r, given_s);
  for (int i = 0; i < 3; ++i) {
    volatile double out = states.x[i];
    x[i] = out;
    kind[i] = states.kind[i];
  }
  *count = states.count;
}

}  // namespace

int bswitch_steady_states(double r, double s, double x[3], int kind[3], int* count) {
  if (x == nullptr || kind == nullptr || count == nullptr) return BSWITCH_INVALID_ARGUMENT;
  const IeeeModes modes;
  write_steady_states(r, s, x, kind, count);
  return BSWITCH_OK;
}

int bswitch_steady_states_many(size_t n, const double* r, const double* s, double* x, int* kind, int* count) {
  if (n == 0) return BSWITCH_OK;
  if (r == nullptr || s == nullptr || x == nullptr || kind == nullptr || count == nullptr) {
    return BSWITCH_INVALID_ARGUMENT;
  }
  if (n > std::numeric_limits<size_t>::max() / (3 * sizeof(double))) return BSWITCH_TOO_LARGE;
  const IeeeModes modes;
  for (size_t i = 0; i < n; ++i) write_steady_states(r[i], s[i], x + 3 * i, kind + 3 * i, count + i);
  return BSWITCH_OK;
}

int bswitch_folds(double r, double x[2], double s[2], int* count) {
  if (x == nullptr || s == nullptr || count == nullptr) return BSWITCH_INVALID_ARGUMENT;
  volatile double given = r;
  const IeeeModes modes;
  *count = folds(given, x, s);
  return BSWITCH_OK;
}

int bswitch_folds_many(size_t n, const double* r, double* x, double* s, int* count) {
  if (n == 0) return BSWITCH_OK;
  if (r == nullptr || x == nullptr || s == nullptr || count == nullptr) return BSWITCH_INVALID_ARGUMENT;
  if (n > std::numeric_limits<size_t>::max() / (2 * sizeof(double))) return BSWITCH_TOO_LARGE;
  const IeeeModes modes;
  for (size_t i = 0; i < n; ++i) {
    volatile double given = r[i];
    count[i] = folds(given, x + 2 * i, s + 2 * i);
  }
  return BSWITCH_OK;
}

int bswitch_fold_curve(size_t n, const double* x, double* r, double* s) {
  if (n == 0) return BSWITCH_OK;
  if (x == nullptr) return BSWITCH_INVALID_ARGUMENT;
  const IeeeModes modes;
  for (size_t i = 0; i < n; ++i) {
    volatile double given = x[i];
    const double at = given;
    double fold_r = NOT_A_NUMBER;
    double fold_s = NOT_A_NUMBER;
    if (at == 0.0) {
      fold_r = fold_s = 0.0;
    } else if (std::isinf(at)) {
      fold_r = at > 0 ? 0.0 : -0.0;
      fold_s = -1.0;
    } else if (!std::isnan(at)) {
      fold_point(std::fabs(at), fold_r, fold_s);
      if (at < 0.0) fold_r = -fold_r;
    }
    volatile double out_r = fold_r;
    volatile double out_s = fold_s;
    if (r != nullptr) r[i] = out_r;
    if (s != nullptr) s[i] = out_s;
  }
  return BSWITCH_OK;
}

int bswitch_cusp(double* x, double* r, double* s) {
  if (x != nullptr) *x = 0x1.279a74590331cp-1;  // 1/sqrt(3)
  if (r != nullptr) *r = 0x1.4c8dc2e42398p-1;   // 3 sqrt(3)/8
  if (s != nullptr) *s = 0.125;
  return BSWITCH_OK;
}
