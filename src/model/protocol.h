// A stimulus that changes in time: s(t), piecewise linear through knots
// (t_k, s_k) with non-decreasing times. The one representation the library,
// the sweep tool and the module share; the value at a time and the stage
// times of a step (model.h) fix every bit of a run under it.
//
// - Before the first knot s is s_0, after the last s_(n-1).
// - Two knots at the same time T make a jump at T (more than two: the first
//   and the last of them count). A stage evaluated at T takes the value after
//   the jump, except the last stage of a step that ends exactly at T, which
//   takes the value before it: the step that ends at T sees the stimulus of the
//   stretch that ends there, the step that starts at T the one that starts
//   there, so runs chained at T give the bits of one run.
// - Between knots a < b with t_a < t_b (b = a + 1), at t_a <= t < t_b:
//       m = (s_b - s_a) / (t_b - t_a)     the segment's slope
//       s(t) = s_a + (t - t_a) * m
//   each operation rounded to binary64 in that order (the product as x86-64
//   rounds it with flush-to-zero on, see below and model.h). At a
//   knot's own time the value is the knot's: after the jump s_a + 0 * m = s_a,
//   before it s_b itself.
// - Valid knots: at least one; every time and value finite and zero or normal
//   (a subnormal would read as zero in the integrator's modes, and the times
//   would not compare as written); times non-decreasing; every segment's
//   differences and slope finite.
#pragma once

#include <cstddef>
#include <vector>

#include "model/model.h"

// The knots of a protocol, owned by the caller.
struct Knots {
  const double* t;
  const double* s;
  std::size_t count;
};

// Which value a stage at the time of a jump takes.
enum class JumpSide {
  after,   // every stage but the last of a step
  before,  // the last stage, at the step's end
};

// What is wrong with a protocol's knots, or nothing.
enum class KnotsError {
  none,
  empty,         // no knot
  not_finite,    // a time or a value infinite or NaN
  subnormal,     // a time or a value below 2^-1022 in magnitude and not zero
  descending,    // a time earlier than the one before it
  steep,         // a segment whose differences or slope are not finite
};

// In the integrator's floating-point modes.
KnotsError check_knots(const Knots& knots);

// The processors' flush-to-zero difference (model.h) in the new operations:
// t - t_a, s_b - s_a, t_b - t_a and s_a + (t - t_a) * m are sums, exact when
// that small; (t - t_a) * m is a product of two arbitrary doubles and goes
// through rate_product; the slope m is a quotient, and a quotient of two
// doubles never lies within 2^-54 (relatively) below a power of two: for
// a / b = 2^k (1 - d), 2^k b and a are doubles that differ by at least half an
// ulp of 2^k b, so d >= 2^-53. The stage times i * h, i * h + 0.5 * h are 0 or
// at least 0.05. On WebAssembly, which does not flush, flushed() makes each
// result that can be subnormal a zero as x86-64 has it (model.h); elsewhere it
// is nothing.
// The slope of the segment from knot a to knot a + 1 (t_a < t_(a+1)).
inline double segment_slope(const Knots& knots, std::size_t a) {
  return flushed(flushed(knots.s[a + 1] - knots.s[a]) / flushed(knots.t[a + 1] - knots.t[a]));
}

// s(t) = base_s + (t - base_t) * slope for every t in [from, until), where
// from is the time the piece was found at. On the stretches where s is
// constant (before the first knot, after the last) the piece is the constant
// with slope -0 and base_t = from: (t - base_t) * -0 is -0 for every t >= from,
// and s + -0 = s, every bit of it.
struct StimulusPiece {
  double base_t, base_s, slope, until;
};

// The piece that holds t for every stage but a step's last (JumpSide::after).
StimulusPiece stimulus_piece(const Knots& knots, double t);

// The piece's value at t (from <= t < until): a double, or a vector of doubles
// with one piece a lane.
template <typename Value>
[[gnu::always_inline]] inline Value piece_value(Value base_t, Value base_s, Value slope, Value t) {
  return flushed(base_s + rate_product(flushed(t - base_t), slope));
}

// s(t) on the given side of a jump at t.
double stimulus_at(const Knots& knots, double t, JumpSide side);

// The three stimuli of step i: at its start and middle (after a jump there)
// and at its end (before a jump there).
struct StageStimuli {
  double start, middle, end;
};
inline StageStimuli stage_stimuli(const Knots& knots, std::size_t i) {
  return {stimulus_at(knots, stage_start_time(i), JumpSide::after),
          stimulus_at(knots, stage_middle_time(i), JumpSide::after),
          stimulus_at(knots, stage_end_time(i), JumpSide::before)};
}

// Fills points[0..steps] with x0 and the states after 1 to steps steps of a
// run under the protocol that starts at step first_step (time first_step * h).
void integrate(double r, const Knots& stimulus, double x0, std::size_t first_step, double* points,
               std::size_t steps);

// Knots of the usual protocols, as times and values side by side. Each returns
// false (and leaves the knots empty) when its arguments make no protocol: a
// value not finite, a duration or rate not positive, a count of zero.
struct KnotList {
  std::vector<double> t, s;
  Knots view() const { return Knots{t.data(), s.data(), t.size()}; }
};

// s_before until at, s_after from then on.
bool step_protocol(double s_before, double s_after, double at, KnotList& knots);
// From s_from at t_start to s_to at |ds / dt| = rate, then held.
bool ramp_protocol(double s_from, double s_to, double rate, double t_start, KnotList& knots);
// The hysteresis loop: s_low at t_start, up to s_high at rate, back down to
// s_low at the same rate, then held. Knots at t_start, t_start + d and
// (t_start + d) + d, d = (s_high - s_low) / rate.
bool triangle_protocol(double s_low, double s_high, double rate, double t_start, KnotList& knots);
// count pulses of s_base + height, each width long, the first at t_start, one
// every period (> width); s_base between them.
bool pulse_train_protocol(double s_base, double height, double t_start, double width, double period,
                          std::size_t count, KnotList& knots);
// levels values s_from, s_from + s_step, ... (each s_from + j * s_step), each
// held for dwell, the first from t_start; the last held on.
bool staircase_protocol(double s_from, double s_step, std::size_t levels, double t_start, double dwell,
                        KnotList& knots);
