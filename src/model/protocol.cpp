/*
 * Checks, evaluates and builds piecewise-linear stimulus protocols, and runs the integrator under
 * one. check_knots validates a Knots view. stimulus_piece and stimulus_at find a time by binary
 * search over the knot times, then evaluate its segment with segment_slope and piece_value.
 * integrate takes each step's three stimuli from stage_stimuli and hands them to
 * runge_kutta_steps. The constructors fill a KnotList and pass its view through finish, so true
 * means the view has passed check_knots.
 */
#include "model/protocol.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>

namespace {

// From the bits: with denormals-are-zero on, a subnormal compares equal to 0.
bool zero_or_normal(double value) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const std::uint64_t exponent = (bits >> 52) & 0x7FF, fraction = bits & ((std::uint64_t{1} << 52) - 1);
  // An exponent field of 0 means zero or subnormal, and only a zero fraction makes it zero;
  // infinities and NaNs pass here but were already rejected by isfinite.
  return exponent != 0 || fraction == 0;
}

// The constant piece from t on.
StimulusPiece constant_piece(double t, double s, double until) { return {t, s, -0.0, until}; }

}  // namespace

KnotsError check_knots(const Knots& knots) {
  // stimulus_piece and stimulus_at read knot 0 without a check, so they rely on this.
  if (knots.count == 0 || knots.t == nullptr || knots.s == nullptr) return KnotsError::empty;
  for (std::size_t k = 0; k < knots.count; ++k) {
    if (!std::isfinite(knots.t[k]) || !std::isfinite(knots.s[k])) return KnotsError::not_finite;
    if (!zero_or_normal(knots.t[k]) || !zero_or_normal(knots.s[k])) return KnotsError::subnormal;
    // Equal neighbouring times are allowed: they form a jump.
    if (k > 0 && knots.t[k] < knots.t[k - 1]) return KnotsError::descending;
  }
  for (std::size_t k = 0; k + 1 < knots.count; ++k) {
    // A jump has no segment; its dt of zero would give no slope.
    if (knots.t[k] == knots.t[k + 1]) continue;
    const double dt = knots.t[k + 1] - knots.t[k];
    const double ds = knots.s[k + 1] - knots.s[k];
    // The differences can overflow even when every knot is finite: knots (0, -1e308) and (1,
    // 1e308) give ds = inf, so the protocol is steep.
    if (!std::isfinite(dt) || !std::isfinite(ds) || !std::isfinite(segment_slope(knots, k))) {
      return KnotsError::steep;
    }
  }
  return KnotsError::none;
}

StimulusPiece stimulus_piece(const Knots& knots, double t) {
  const double* const begin = knots.t;
  const double* const end = knots.t + knots.count;
  const double infinity = std::numeric_limits<double>::infinity();
  // Before the first knot, base_t = t makes t - base_t zero from here on, and the piece ends at
  // the first knot.
  if (t < begin[0]) return constant_piece(t, knots.s[0], begin[0]);
  // a: the last knot at or before t.
  const std::size_t a = static_cast<std::size_t>(std::upper_bound(begin, end, t) - begin) - 1;
  if (a + 1 == knots.count) return constant_piece(t, knots.s[a], infinity);
  // Here t_a <= t < t_(a+1) strictly, so the segment has a slope.
  return {knots.t[a], knots.s[a], segment_slope(knots, a), knots.t[a + 1]};
}

double stimulus_at(const Knots& knots, double t, JumpSide side) {
  if (side == JumpSide::after) {
    const StimulusPiece piece = stimulus_piece(knots, t);
    return piece_value(piece.base_t, piece.base_s, piece.slope, t);
  }
  // Before a jump: b, the first knot at or after t, is the end of the stretch
  // that leads up to t.
  const double* const begin = knots.t;
  const double* const end = knots.t + knots.count;
  // At or before the first knot, s_0 is the value, even before a jump there.
  if (t <= begin[0]) return knots.s[0];
  // lower_bound stops at the first knot at t: for times {0, 5, 5, 10} at t = 5, b = 1, the value
  // before the jump.
  const std::size_t b = static_cast<std::size_t>(std::lower_bound(begin, end, t) - begin);
  if (b == knots.count) return knots.s[knots.count - 1];
  if (knots.t[b] == t) return knots.s[b];
  // b is at least 1 because t > t_0, and t_a < t < t_b.
  const std::size_t a = b - 1;
  return piece_value(knots.t[a], knots.s[a], segment_slope(knots, a), t);
}

void integrate(double r, const Knots& stimulus, double x0, std::size_t first_step, double* points,
               std::size_t steps) {
  double x = x0;
  points[0] = x;
  for (std::size_t i = 0; i < steps; ++i) {
    // Step i of this call is step first_step + i of the whole run, so chained calls take the same
    // stage times as a single run.
    const StageStimuli s = stage_stimuli(stimulus, first_step + i);
    const double r1[1] = {r}, s_start[1] = {s.start}, s_middle[1] = {s.middle}, s_end[1] = {s.end};
    double x1[1] = {x};
    runge_kutta_steps(r1, s_start, s_middle, s_end, x1);
    x = x1[0];
    points[i + 1] = x;
  }
}

// The constructors.

namespace {

bool all_finite(std::initializer_list<double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

void add(KnotList& knots, double t, double s) {
  knots.t.push_back(t);
  knots.s.push_back(s);
}

// The knots made, if they form a valid protocol; else none.
bool finish(KnotList& knots) {
  // On failure the lists are cleared, so a false return leaves the knots empty.
  if (check_knots(knots.view()) == KnotsError::none) return true;
  knots.t.clear();
  knots.s.clear();
  return false;
}

}  // namespace

bool step_protocol(double s_before, double s_after, double at, KnotList& knots) {
  // Cleared first, so a rejected argument also leaves the knots empty.
  knots = {};
  if (!all_finite({s_before, s_after, at})) return false;
  // Two knots at one time make the jump.
  add(knots, at, s_before);
  add(knots, at, s_after);
  return finish(knots);
}

bool ramp_protocol(double s_from, double s_to, double rate, double t_start, KnotList& knots) {
  knots = {};
  if (!all_finite({s_from, s_to, rate, t_start}) || !(rate > 0.0)) return false;
  add(knots, t_start, s_from);
  // With fabs, a falling ramp still ends later: 0 to 2 or 2 to 0 at rate 0.5 both take 4.
  add(knots, t_start + std::fabs(s_to - s_from) / rate, s_to);
  return finish(knots);
}

bool triangle_protocol(double s_low, double s_high, double rate, double t_start, KnotList& knots) {
  knots = {};
  if (!all_finite({s_low, s_high, rate, t_start}) || !(rate > 0.0) || !(s_high > s_low)) return false;
  const double d = (s_high - s_low) / rate;
  const double t_peak = t_start + d;
  add(knots, t_start, s_low);
  add(knots, t_peak, s_high);
  add(knots, t_peak + d, s_low);
  return finish(knots);
}

bool pulse_train_protocol(double s_base, double height, double t_start, double width, double period,
                          std::size_t count, KnotList& knots) {
  knots = {};
  if (!all_finite({s_base, height, t_start, width, period}) || count == 0 || !(width > 0.0) ||
      !(period > width)) {
    return false;
  }
  const double top = s_base + height;
  for (std::size_t j = 0; j < count; ++j) {
    // Each start is one product, not a running sum of periods.
    const double on = t_start + static_cast<double>(j) * period;
    const double off = on + width;
    add(knots, on, s_base);
    // Each pulse is two jumps, four knots.
    add(knots, on, top);
    add(knots, off, top);
    add(knots, off, s_base);
  }
  return finish(knots);
}

bool staircase_protocol(double s_from, double s_step, std::size_t levels, double t_start, double dwell,
                        KnotList& knots) {
  knots = {};
  if (!all_finite({s_from, s_step, t_start, dwell}) || levels == 0 || !(dwell > 0.0)) return false;
  add(knots, t_start, s_from);
  for (std::size_t j = 1; j < levels; ++j) {
    const double at = t_start + static_cast<double>(j) * dwell;
    // Each level is s_from + j * s_step, not a running sum: s_from 1, s_step 0.5, levels 3, dwell
    // 2 from 0 give (0,1), (2,1), (2,1.5), (4,1.5), (4,2).
    add(knots, at, s_from + static_cast<double>(j - 1) * s_step);
    add(knots, at, s_from + static_cast<double>(j) * s_step);
  }
  return finish(knots);
}
