// Exact answers of the birth-death switch: its stationary distribution, the
// modes of that distribution and mean first-passage times, from the closed
// forms of a one-dimensional chain: pi(n) / pi(n-1) = production(n-1) / degradation(n).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "noise/birth_death.h"

namespace noise {

// The most states a distribution or a sum over states may span.
inline constexpr std::int64_t MAX_STATES = std::int64_t{1} << 27;

// The tail mass left out of the stationary distribution, at most.
inline constexpr double NEGLECTED_TAIL = 1e-15;

enum class ExactStatus { ok, too_large };

// pi(0), ..., pi(N) for the smallest N whose neglected tail beyond it is at
// most NEGLECTED_TAIL of the mass up to it, normalised over 0..N. count gets
// N + 1; pi (when not null) the values.
ExactStatus stationary_distribution(const SwitchRates& rates, std::vector<double>* pi, std::int64_t& count);

// The local maxima of pi, ascending: n with pi(n) > pi(n+1) and (n = 0 or pi(n) >= pi(n-1)).
ExactStatus stationary_modes(const SwitchRates& rates, std::vector<std::int64_t>& modes);

// The mean time to go from n_from to n_to (+infinity beyond the binary64 range).
ExactStatus mean_first_passage(const SwitchRates& rates, std::int64_t n_from, std::int64_t n_to,
                               double& time);

}  // namespace noise
