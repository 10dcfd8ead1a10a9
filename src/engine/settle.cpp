// Runs that go on until they have settled near a stable steady state.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <vector>

#include "engine/bistable_switch.h"
#include "engine/ieee_modes.h"
#include "engine/parallel.h"
#include "model/model.h"

namespace {

// Steps run at a time between checks; every step's state is checked.
constexpr std::size_t BLOCK = 100;

const double NOT_A_NUMBER = std::bit_cast<double>(BSWITCH_NAN_BITS);

// The parameter as the integrator sees it, which flushes subnormals to zero.
double as_integrated(double value) {
  return std::fabs(value) < std::numeric_limits<double>::min() ? std::copysign(0.0, value) : value;
}

struct Settling {
  const double* state_x;  // 3 per run
  const int* state_kind;
  const int* state_count;
  double x_tolerance;
  double rate_tolerance;
};

// x near a stable state of run i and nearer to it than to any other state.
bool near_a_stable_state(const Settling& settling, std::size_t i, double x) {
  if (!std::isfinite(x)) return false;
  const double* states = settling.state_x + 3 * i;
  const int* kinds = settling.state_kind + 3 * i;
  const int count = settling.state_count[i];
  int nearest = -1;
  for (int k = 0; k < count; ++k) {
    if (nearest < 0 || std::fabs(x - states[k]) < std::fabs(x - states[nearest])) nearest = k;
  }
  if (nearest < 0 || kinds[nearest] != BSWITCH_STABLE) return false;
  for (int k = 0; k < count; ++k) {
    if (k != nearest && !(std::fabs(x - states[k]) > std::fabs(x - states[nearest]))) return false;
  }
  const double target = states[nearest];
  return std::fabs(x - target) <= settling.x_tolerance * std::max(1.0, std::fabs(target));
}

}  // namespace

int bswitch_settle(size_t n, const double* r, const double* s, const double* x0, size_t max_steps,
                   double x_tolerance, double rate_tolerance, double* x_end, double* dxdt_end,
                   double* settle_time, int jobs) {
  const double none = 0.0;  // n = 0 reads no s
  if (s == nullptr) {
    if (n != 0) return BSWITCH_INVALID_ARGUMENT;
    s = &none;
  }
  return bswitch_run_settle(n, r, s, nullptr, x0, max_steps, x_tolerance, rate_tolerance, x_end, dxdt_end,
                            settle_time, nullptr, jobs);
}

int bswitch_run_settle(size_t n, const double* r, const double* s, const bswitch_protocol* stimulus,
                       const double* x0, size_t max_steps, double x_tolerance, double rate_tolerance,
                       double* x_end, double* dxdt_end, double* settle_time, unsigned char* unstable, int jobs) {
  if (!jobs_valid(jobs)) return BSWITCH_INVALID_ARGUMENT;
  if (!(x_tolerance >= 0.0) || !(rate_tolerance >= 0.0)) return BSWITCH_INVALID_ARGUMENT;
  if ((s == nullptr) == (stimulus == nullptr)) return BSWITCH_INVALID_ARGUMENT;
  if (n == 0) return BSWITCH_OK;
  if (r == nullptr || x0 == nullptr || settle_time == nullptr) return BSWITCH_INVALID_ARGUMENT;
  if (n > std::numeric_limits<std::size_t>::max() / (3 * sizeof(double) * (BLOCK + 1))) return BSWITCH_TOO_LARGE;
  if (stimulus != nullptr) {
    for (std::size_t i = 0; i < n; ++i) {
      if (bswitch_protocol_check(&stimulus[i]) != BSWITCH_OK) return BSWITCH_INVALID_ARGUMENT;
    }
  }
  const IeeeModes modes;
  try {
    // Step 1: the stable states each run may settle at: under a protocol
    // those of its last knot's s, from the last knot's time on.
    std::vector<double> seen_r(n), seen_s(n), state_x(3 * n), final_s(n), judged_from(n, 0.0);
    std::vector<int> state_kind(3 * n), state_count(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (stimulus != nullptr) {
        const bswitch_protocol& p = stimulus[i];
        final_s[i] = p.s[p.knots - 1];
        judged_from[i] = p.t[p.knots - 1];
      } else {
        final_s[i] = s[i];
      }
      seen_r[i] = as_integrated(r[i]);
      seen_s[i] = as_integrated(final_s[i]);
    }
    const int status = bswitch_steady_states_many(n, seen_r.data(), seen_s.data(), state_x.data(),
                                                  state_kind.data(), state_count.data());
    if (status != BSWITCH_OK) return status;
    const Settling settling{state_x.data(), state_kind.data(), state_count.data(), x_tolerance, rate_tolerance};
    auto settled_at = [&](std::size_t i, double x, std::size_t step) {
      return step_time(step) >= judged_from[i] && near_a_stable_state(settling, i, x) &&
             std::fabs(bswitch_rate(r[i], final_s[i], x)) <= rate_tolerance;
    };
    // The results go to work space first and to the caller's arrays only once
    // nothing can fail any more: a call that fails has written nothing.
    std::vector<double> ended_x(n), ended_rate(n), ended_time(n);
    auto finish = [&](std::size_t i, double x, double time) {
      ended_x[i] = x;
      ended_rate[i] = bswitch_rate(r[i], final_s[i], x);
      ended_time[i] = time;
    };
    std::vector<unsigned char> flagged(unstable != nullptr ? n : 0, 0);
    // Step 2: the runs still going, BLOCK steps at a time from where each stopped.
    std::vector<std::size_t> going;
    std::vector<double> at;
    for (std::size_t i = 0; i < n; ++i) {
      if (settled_at(i, x0[i], 0)) {
        finish(i, x0[i], 0.0);
      } else {
        going.push_back(i);
        at.push_back(x0[i]);
      }
    }
    std::vector<double> block_r, block_s, points;
    std::vector<bswitch_protocol> block_stimulus;
    std::vector<unsigned char> block_unstable;
    for (std::size_t done = 0; !going.empty() && done < max_steps;) {
      const std::size_t steps = std::min(BLOCK, max_steps - done);
      block_r.resize(going.size());
      block_s.resize(stimulus == nullptr ? going.size() : 0);
      block_stimulus.resize(stimulus != nullptr ? going.size() : 0);
      block_unstable.resize(unstable != nullptr ? going.size() : 0);
      for (std::size_t j = 0; j < going.size(); ++j) {
        block_r[j] = r[going[j]];
        if (stimulus == nullptr) {
          block_s[j] = s[going[j]];
        } else {
          block_stimulus[j] = stimulus[going[j]];
        }
      }
      points.resize(going.size() * (steps + 1));
      const int run_status = bswitch_run_trajectories(
          going.size(), block_r.data(), stimulus == nullptr ? block_s.data() : nullptr,
          stimulus != nullptr ? block_stimulus.data() : nullptr, at.data(), done, steps, points.data(),
          unstable != nullptr ? block_unstable.data() : nullptr, jobs);
      if (run_status != BSWITCH_OK) return run_status;
      std::size_t kept = 0;
      for (std::size_t j = 0; j < going.size(); ++j) {
        if (unstable != nullptr) flagged[going[j]] |= block_unstable[j];
        const double* run = points.data() + j * (steps + 1);
        std::size_t k = 1;
        while (k <= steps && !settled_at(going[j], run[k], done + k)) ++k;
        if (k <= steps) {
          finish(going[j], run[k], step_time(done + k));
        } else {
          going[kept] = going[j];
          at[kept] = run[steps];
          ++kept;
        }
      }
      going.resize(kept);
      at.resize(kept);
      done += steps;
    }
    // Step 3: the runs that did not settle end where they stopped.
    for (std::size_t j = 0; j < going.size(); ++j) finish(going[j], at[j], NOT_A_NUMBER);
    std::copy(ended_time.begin(), ended_time.end(), settle_time);
    if (x_end != nullptr) std::copy(ended_x.begin(), ended_x.end(), x_end);
    if (dxdt_end != nullptr) std::copy(ended_rate.begin(), ended_rate.end(), dxdt_end);
    if (unstable != nullptr) std::copy(flagged.begin(), flagged.end(), unstable);
  } catch (const std::bad_alloc&) {
    return BSWITCH_OUT_OF_MEMORY;
  }
  return BSWITCH_OK;
}
