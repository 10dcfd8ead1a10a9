// The closed forms, each a sum or product over the states, accumulated as
// Scaled numbers so that nothing overflows however sharp the distribution.
#include "noise/exact.h"

#include "noise/scaled.h"
#include "numeric/flush_to_zero.h"

namespace noise {
namespace {

// pi(n) / pi(n-1) for n >= 1.
double step_ratio(const SwitchRates& rates, std::int64_t n) {
  return numeric::quotient(rates.production(n - 1), rates.degradation(n));
}

// A bound on every step_ratio(k) for k > n: production never exceeds
// omega (s + 1) (the Hill term is at most 1, and rounding keeps that order),
// degradation grows with k.
double ratio_bound_beyond(const SwitchRates& rates, std::int64_t n) {
  return numeric::quotient(numeric::product(rates.omega, rates.s + 1.0), rates.degradation(n + 1));
}

// Whether the mass beyond n, at most weight * q / (1 - q) for the bound q
// below 1, is within tolerance times total.
bool tail_negligible(const SwitchRates& rates, std::int64_t n, Scaled weight, Scaled total, double tolerance) {
  const double q = ratio_bound_beyond(rates, n);
  if (!(q < 1)) return false;
  return at_most(weight * numeric::quotient(q, 1.0 - q), total * tolerance);
}

}  // namespace

ExactStatus stationary_distribution(const SwitchRates& rates, std::vector<double>* pi, std::int64_t& count) {
  // Pass 1: the weights pi(n) / pi(0) up to the cut, and their sum.
  Scaled weight = scaled(1.0);
  Scaled total = weight;
  std::int64_t last = 0;
  while (!tail_negligible(rates, last, weight, total, NEGLECTED_TAIL)) {
    if (++last >= MAX_STATES) return ExactStatus::too_large;
    weight = weight * step_ratio(rates, last);
    total = total + weight;
  }
  count = last + 1;
  if (pi == nullptr) return ExactStatus::ok;
  // Pass 2: the same weights again, over their sum.
  pi->resize(static_cast<std::size_t>(count));
  weight = scaled(1.0);
  (*pi)[0] = ratio(weight, total);
  for (std::int64_t n = 1; n <= last; ++n) {
    weight = weight * step_ratio(rates, n);
    (*pi)[static_cast<std::size_t>(n)] = ratio(weight, total);
  }
  return ExactStatus::ok;
}

ExactStatus stationary_modes(const SwitchRates& rates, std::vector<std::int64_t>& modes) {
  modes.clear();
  bool rising = true;  // pi(n) >= pi(n-1), taken as true at n = 0
  for (std::int64_t n = 0;; ++n) {
    if (n >= MAX_STATES) return ExactStatus::too_large;
    const double next = step_ratio(rates, n + 1);
    if (rising && next < 1) modes.push_back(n);
    rising = next >= 1;
    // From here on every ratio is below 1: pi only falls.
    if (!rising && ratio_bound_beyond(rates, n + 1) < 1) return ExactStatus::ok;
  }
}

ExactStatus mean_first_passage(const SwitchRates& rates, std::int64_t n_from, std::int64_t n_to, double& time) {
  Scaled sum{0.0, 0};
  if (n_from < n_to) {
    // Upward: sum over k = n_from .. n_to-1 of (pi(0) + ... + pi(k)) / (production(k) pi(k)),
    // with below = (pi(0) + ... + pi(k)) / pi(k) = 1 + below(k-1) / ratio(k).
    if (n_to > MAX_STATES) return ExactStatus::too_large;
    Scaled below = scaled(1.0);
    for (std::int64_t k = 0; k < n_to; ++k) {
      if (k > 0) below = scaled(1.0) + below / step_ratio(rates, k);
      if (k >= n_from) sum = sum + below / rates.production(k);
    }
  } else if (n_from > n_to) {
    // Downward: sum over k = n_to+1 .. n_from of (pi(k) + pi(k+1) + ...) / (degradation(k) pi(k)),
    // with above = (pi(k) + pi(k+1) + ...) / pi(k) = 1 + ratio(k+1) above(k+1), started
    // where the mass beyond is below 2^-60 of pi(n_from).
    std::int64_t top = n_from;
    Scaled weight = scaled(1.0);  // pi(top) / pi(n_from)
    while (!tail_negligible(rates, top, weight, scaled(1.0), 0x1p-60)) {
      if (++top - n_to >= MAX_STATES) return ExactStatus::too_large;
      weight = weight * step_ratio(rates, top);
    }
    Scaled above = scaled(1.0);
    for (std::int64_t k = top; k > n_to; --k) {
      if (k < top) above = scaled(1.0) + above * step_ratio(rates, k + 1);
      if (k <= n_from) sum = sum + above / rates.degradation(k);
    }
  }
  time = to_double(sum);
  return ExactStatus::ok;
}

}  // namespace noise
