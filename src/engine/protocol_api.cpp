// The library's C interface to runs under a stimulus protocol and to the step
// stability report: the model's protocols (src/model/protocol.h) behind the
// bswitch_protocol record.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "engine/bistable_switch.h"
#include "engine/engine.h"
#include "engine/parallel.h"
#include "model/model.h"
#include "model/protocol.h"

namespace {

// Builds the model's Knots view from the record's t, s and knots fields, in that order.
Knots knots_of(const bswitch_protocol& protocol) { return Knots{protocol.t, protocol.s, protocol.knots}; }

// In the integrator's modes, as the runs will read them.
bool valid(const bswitch_protocol* protocol) {
  // A null record is refused before the modes are set, so no mode change happens for it.
  if (protocol == nullptr) return false;
  // Checked under the library's rounding and flush-to-zero modes, so a knot that is subnormal is
  // judged as the runs will read it.
  const LibraryFpModes modes;
  return check_knots(knots_of(*protocol)) == KnotsError::none;
}

// Copies made knots out: BSWITCH_TOO_LARGE when they do not fit.
int hand_out(bool made, const KnotList& list, double* t, double* s, std::size_t capacity, std::size_t* knots) {
  // The output pointers are checked before whether construction succeeded, so a null output
  // reports an invalid argument even when the constructor also failed.
  if (t == nullptr || s == nullptr || knots == nullptr) return BSWITCH_INVALID_ARGUMENT;
  if (!made) return BSWITCH_INVALID_ARGUMENT;
  // Nothing is written when the list is too long: with 5 knots and capacity 4 the call returns
  // BSWITCH_TOO_LARGE and leaves t, s and *knots as they were.
  if (list.t.size() > capacity) return BSWITCH_TOO_LARGE;
  std::copy(list.t.begin(), list.t.end(), t);
  std::copy(list.s.begin(), list.s.end(), s);
  *knots = list.t.size();
  return BSWITCH_OK;
}

// Makes knots with one of the model's constructors, in the integrator's modes.
template <typename Make>
int make_protocol(Make make, double* t, double* s, std::size_t capacity, std::size_t* knots) {
  KnotList list;
  bool made = false;
  try {
    // The modes object ends with the try block, so the caller's modes are back in place before
    // hand_out copies anything out.
    const LibraryFpModes modes;
    made = make(list);
  } catch (const std::bad_alloc&) {
    // Only allocation failure is caught here; the list's storage is released when the function
    // returns.
    return BSWITCH_OUT_OF_MEMORY;
  }
  return hand_out(made, list, t, s, capacity, knots);
}

constexpr std::size_t SIZE_LIMIT = std::numeric_limits<std::size_t>::max();

bool fits(std::size_t n, std::size_t steps) {
  // Refusing steps at or above the limit first keeps steps + 1 from wrapping and the divisor
  // nonzero.
  if (steps >= SIZE_LIMIT / sizeof(double)) return false;
  // Tests n x (steps + 1) doubles against the size limit by division, so the product itself is
  // never formed and cannot overflow; with 8-byte doubles and steps = 999, n may be up to SIZE_MAX
  // / 8 / 1000.
  return n <= SIZE_LIMIT / sizeof(double) / (steps + 1);
}

// The common checks of the two run calls; the runs' protocols in the model's
// form in knots.
int prepare(std::size_t n, const double* r, const double* s, const bswitch_protocol* stimulus, const double* x0,
            std::size_t first_step, std::size_t steps, int jobs, std::vector<Knots>& knots) {
  if (jobs < 0 || jobs > BSWITCH_MAX_JOBS) return BSWITCH_INVALID_ARGUMENT;
  // Exactly one of s and stimulus must be given; both null or both set is refused, even when n is
  // 0.
  if ((s == nullptr) == (stimulus == nullptr)) return BSWITCH_INVALID_ARGUMENT;
  // A call with no runs succeeds here without looking at r, x0 or the stimuli.
  if (n == 0) return BSWITCH_OK;
  if (r == nullptr || x0 == nullptr) return BSWITCH_INVALID_ARGUMENT;
  // The last stage time, (first_step + steps) * h, must be a step count.
  if (steps > SIZE_LIMIT - first_step) return BSWITCH_TOO_LARGE;
  // Under a constant stimulus knots stays empty.
  if (stimulus == nullptr) return BSWITCH_OK;
  // Every protocol is validated before any allocation, so a bad one fails the call without
  // touching knots.
  for (std::size_t i = 0; i < n; ++i) {
    if (!valid(&stimulus[i])) return BSWITCH_INVALID_ARGUMENT;
  }
  try {
    knots.resize(n);
  } catch (const std::bad_alloc&) {
    return BSWITCH_OUT_OF_MEMORY;
  }
  for (std::size_t i = 0; i < n; ++i) knots[i] = knots_of(stimulus[i]);
  return BSWITCH_OK;
}

}  // namespace

int bswitch_protocol_check(const bswitch_protocol* protocol) {
  return valid(protocol) ? BSWITCH_OK : BSWITCH_INVALID_ARGUMENT;
}

int bswitch_protocol_values(const bswitch_protocol* protocol, size_t n, const double* t, int before_jump,
                            double* s) {
  // The protocol is validated even when n is 0.
  if (!valid(protocol)) return BSWITCH_INVALID_ARGUMENT;
  if (n == 0) return BSWITCH_OK;
  if (t == nullptr || s == nullptr) return BSWITCH_INVALID_ARGUMENT;
  const Knots knots = knots_of(*protocol);
  // Any nonzero before_jump selects the before side.
  const JumpSide side = before_jump != 0 ? JumpSide::before : JumpSide::after;
  const LibraryFpModes modes;
  for (std::size_t i = 0; i < n; ++i) s[i] = stimulus_at(knots, t[i], side);
  return BSWITCH_OK;
}

int bswitch_protocol_step(double s_before, double s_after, double at, double* t, double* s, size_t capacity,
                          size_t* knots) {
  return make_protocol([&](KnotList& list) { return step_protocol(s_before, s_after, at, list); }, t, s,
                       capacity, knots);
}

int bswitch_protocol_ramp(double s_from, double s_to, double rate, double t_start, double* t, double* s,
                          size_t capacity, size_t* knots) {
  return make_protocol([&](KnotList& list) { return ramp_protocol(s_from, s_to, rate, t_start, list); }, t, s,
                       capacity, knots);
}

int bswitch_protocol_triangle(double s_low, double s_high, double rate, double t_start, double* t, double* s,
                              size_t capacity, size_t* knots) {
  return make_protocol([&](KnotList& list) { return triangle_protocol(s_low, s_high, rate, t_start, list); },
                       t, s, capacity, knots);
}

int bswitch_protocol_pulse_train(double s_base, double height, double t_start, double width, double period,
                                 size_t count, double* t, double* s, size_t capacity, size_t* knots) {
  // count is refused when 4 x count doubles could not be sized in bytes, before any construction
  // or allocation is tried.
  if (count > SIZE_LIMIT / 4 / sizeof(double)) return BSWITCH_TOO_LARGE;
  return make_protocol(
      [&](KnotList& list) { return pulse_train_protocol(s_base, height, t_start, width, period, count, list); },
      t, s, capacity, knots);
}

int bswitch_protocol_staircase(double s_from, double s_step, size_t levels, double t_start, double dwell,
                               double* t, double* s, size_t capacity, size_t* knots) {
  // As with pulse trains, levels is capped so that 2 x levels doubles can be sized in bytes.
  if (levels > SIZE_LIMIT / 2 / sizeof(double)) return BSWITCH_TOO_LARGE;
  return make_protocol(
      [&](KnotList& list) { return staircase_protocol(s_from, s_step, levels, t_start, dwell, list); }, t, s,
      capacity, knots);
}

int bswitch_run_trajectories(size_t n, const double* r, const double* s, const bswitch_protocol* stimulus,
                             const double* x0, size_t first_step, size_t steps, double* x,
                             unsigned char* unstable, int jobs) {
  std::vector<Knots> knots;
  const int status = prepare(n, r, s, stimulus, x0, first_step, steps, jobs, knots);
  // A zero-run call returns here, so a null x is accepted when n is 0.
  if (status != BSWITCH_OK || n == 0) return status;
  if (x == nullptr) return BSWITCH_INVALID_ARGUMENT;
  // x receives n x (steps + 1) values, the size fits guards; for example n = 3 and steps = 10 give
  // 33.
  if (!fits(n, steps)) return BSWITCH_TOO_LARGE;
  KernelJob job{n, r, s, x0, x, nullptr, nullptr, steps};
  // knots.data() points into the local vector, which stays alive until run_engine returns.
  job.stimulus = stimulus != nullptr ? knots.data() : nullptr;
  job.first_step = first_step;
  job.unstable = unstable;
  run_engine(job, jobs, chosen_kernel());
  return BSWITCH_OK;
}

int bswitch_run_final_states(size_t n, const double* r, const double* s, const bswitch_protocol* stimulus,
                             const double* x0, size_t first_step, size_t steps, double* x_end,
                             double* dxdt_end, unsigned char* unstable, int jobs) {
  std::vector<Knots> knots;
  const int status = prepare(n, r, s, stimulus, x0, first_step, steps, jobs, knots);
  if (status != BSWITCH_OK || n == 0) return status;
  // The trajectory slot stays null; only end states, end rates and the unstable flags are asked
  // for.
  KernelJob job{n, r, s, x0, nullptr, x_end, dxdt_end, steps};
  // As in the trajectory call, the local knots vector outlives the engine run that reads it.
  job.stimulus = stimulus != nullptr ? knots.data() : nullptr;
  job.first_step = first_step;
  job.unstable = unstable;
  run_engine(job, jobs, chosen_kernel());
  return BSWITCH_OK;
}
