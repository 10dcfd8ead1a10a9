// Exact simulation of the birth-death switch under a stimulus s(t) that
// changes in time: production omega (s(t) + x^2/(1 + x^2)) and degradation r n.
// The process is then a time-inhomogeneous Markov chain. Between two events
// the degradation rate and the feedback part of the production are constant;
// only omega s(t) moves, and s is piecewise linear, so the total rate a(t) is
// linear on each piece and its integral quadratic. The waiting time from t
// solves  integral of a(u) du from t to t + w  =  -log(u1)  exactly, across
// the knots (the integrated-rate method), and the event is a production with
// probability production(t + w) / a(t + w), drawn with u2: the two uniforms of
// the constant-rate direct method, from the same stream, in the same order.
//
// Products and quotients that can be tiny go through numeric/flush_to_zero.h,
// as in the constant-rate code, so that WebAssembly gives x86-64's results.
//
// Where a wait ends in a piece on which s is constant, the wait is
// remaining / a, the constant-rate formula; a stimulus that is constant
// from t = 0 on is one such piece, and its runs have the bits of the
// constant-rate code.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/model.h"
#include "noise/birth_death.h"
#include "noise/logarithm.h"
#include "noise/philox.h"
#include "numeric/flush_to_zero.h"

namespace noise {

// The switch's rates with s given at each evaluation: the formulas of
// SwitchRates, in the same order of operations. The feedback part
// x^2/(1 + x^2) is computed once an event and the production formed from it
// for each s.
struct StimulusRates {
  double r;
  double omega;

  double feedback(std::int64_t n) const { return hill(static_cast<double>(n) / omega); }
  double production(double s, double feedback) const { return numeric::product(omega, s + feedback); }
  double production(std::int64_t n, double s) const { return production(s, feedback(n)); }
  double degradation(std::int64_t n) const { return r * static_cast<double>(n); }
};

// s(t) as the event loop reads it: pieces of time, each linear from the value
// at its start to the value at its end (its limit from the left). The first
// piece holds before the first knot, the last from the last knot on, both
// constant. Knot times are ascending; a knot at time T with another
// at T makes a jump, and at T the stimulus has the value after it (the pieces
// are closed on the left). Stretches of equal values are one piece, so a
// constant stimulus is one piece from 0 on.
class StimulusPieces {
 public:
  // From knots (time[k], value[k]), k < count, count >= 1, times
  // non-decreasing and finite, values finite and >= 0 (the caller checks).
  StimulusPieces(const double* time, const double* value, std::size_t count);

  std::size_t pieces() const { return start_.size(); }
  bool last(std::size_t piece) const { return piece + 1 == start_.size(); }
  // The end of a piece that is not the last.
  double end(std::size_t piece) const { return start_[piece + 1]; }
  double start_value(std::size_t piece) const { return from_[piece]; }
  double end_value(std::size_t piece) const { return to_[piece]; }
  // ds/dt on the piece (0 on the constant ones).
  double slope(std::size_t piece) const { return slope_[piece]; }

  // The piece holding t: the last one whose start is at or before t.
  std::size_t piece_at(double t) const {
    const auto after = std::upper_bound(start_.begin() + 1, start_.end(), t);
    return static_cast<std::size_t>(after - start_.begin()) - 1;
  }

  // s at t within piece (t at or after its start; beyond its end, as at the
  // end): the piece's first knot's value plus (t - its time) times its slope,
  // as the deterministic runs evaluate it, and never below 0 (a ramp down to
  // 0 may round a little below it at its end).
  double value_in(std::size_t piece, double t) const {
    const double a = from_[piece];
    if (a == to_[piece]) return a;
    const double value = a + rate_product(std::min(t, start_[piece + 1]) - start_[piece], slope_[piece]);
    return std::max(value, 0.0);
  }

  // s at t.
  double value_at(double t) const { return value_in(piece_at(t), t); }

 private:
  std::vector<double> start_;  // piece k covers [start_[k], start_[k + 1])
  std::vector<double> from_;   // s at the start of piece k
  std::vector<double> to_;     // s just before its end
  std::vector<double> slope_;  // (to_ - from_) / (its end - its start), 0 on the constant pieces
};

inline StimulusPieces::StimulusPieces(const double* time, const double* value, std::size_t count) {
  // The knots that bound a change: a knot between two of the same value
  // (before the first and after the last, s keeps its end values) is dropped.
  // Piece 0 holds the value of the first knot from -infinity on; each kept
  // knot ends one piece and starts the next, except the second knot of a
  // jump, whose empty piece is not kept: it only sets the value the next
  // piece starts from.
  start_.push_back(-__builtin_inf());
  from_.push_back(value[0]);
  for (std::size_t k = 0; k < count; ++k) {
    const bool same_before = k == 0 || value[k - 1] == value[k];
    const bool same_after = k + 1 == count || value[k + 1] == value[k];
    if (same_before && same_after) continue;
    if (time[k] == start_.back()) {
      from_.back() = value[k];
      continue;
    }
    to_.push_back(value[k]);
    start_.push_back(time[k]);
    from_.push_back(value[k]);
  }
  to_.push_back(from_.back());
  for (std::size_t piece = 0; piece + 1 < start_.size(); ++piece) {
    slope_.push_back(from_[piece] == to_[piece]
                         ? 0.0
                         : numeric::quotient(to_[piece] - from_[piece], start_[piece + 1] - start_[piece]));
  }
  slope_.push_back(0.0);
}

// Where a run is: the piece of its time and s at that time.
struct StimulusPosition {
  std::size_t piece;
  double s;
};

template <class Stimulus>
inline StimulusPosition stimulus_start(const Stimulus& stimulus) {
  const std::size_t piece = stimulus.piece_at(0.0);
  return {piece, stimulus.value_in(piece, 0.0)};
}

// The waiting time on a total rate a0 + k w that goes from a0 to a1 (both
// >= 0, a0 != a1) over the length left of a piece, k = omega ds/dt: the root w
// of a0 w + k w^2 / 2 = remaining, which lies within the piece when remaining
// is at most its integral. Written as 2 remaining / (a0 + sqrt(a0^2 + 2 k
// remaining)), which adds two non-negative numbers and so loses nothing to
// cancellation; the square root's argument lies between a0^2 and a1^2 and is
// held at the lower of them against rounding. Rates below 2^-400 take
// k = (a1 - a0) / length instead (k itself would be below the normal range)
// and are scaled by 2^600 first (exact), so that no square underflows.
inline double wait_on_linear_rate(double a0, double a1, double k, double length, double remaining) {
  using numeric::product;
  double scaled_remaining = remaining;
  double change = product(2.0 * k, remaining);
  if (std::max(a0, a1) < 0x1p-400) {
    a0 *= 0x1p600;
    a1 *= 0x1p600;
    scaled_remaining = remaining * 0x1p600;
    change = product(2.0 * (a1 - a0), numeric::quotient(scaled_remaining, length));
  }
  const double low = std::min(a0, a1);
  const double square = std::max(product(a0, a0) + change, product(low, low));
  return numeric::quotient(2.0 * scaled_remaining, a0 + std::sqrt(square));
}

// One event of the run from n at time t (at: its piece and s at t), or false
// when nothing can happen any more (every rate 0 from t on). Two uniforms, as
// next_event.
template <class Rates, class Stimulus>
inline bool next_event_under(const Rates& rates, const Stimulus& stimulus, std::int64_t& n, double& t,
                             StimulusPosition& at, RunStream& stream) {
  double remaining = -positive_log(stream.next());
  const double feedback = rates.feedback(n);
  const double degradation = rates.degradation(n);
  for (;;) {
    const double production = rates.production(at.s, feedback);
    const double total = production + degradation;
    double wait;
    if (stimulus.last(at.piece)) {
      if (!(total > 0)) return false;
      wait = numeric::quotient(remaining, total);
    } else {
      // Step 1: the integral of the total rate to the end of the piece; a
      // wait that ends beyond it goes on in the next piece, from its start.
      const double end = stimulus.end(at.piece);
      const double length = end - t;
      const double total_at_end = rates.production(stimulus.end_value(at.piece), feedback) + degradation;
      const double integral = numeric::product(length, numeric::product(0.5, total + total_at_end));
      if (!(remaining <= integral)) {
        remaining = numeric::flushed(remaining - integral);
        t = end;
        ++at.piece;
        at.s = stimulus.start_value(at.piece);
        continue;
      }
      // Step 2: the wait within the piece, at most its rest.
      wait = total == total_at_end
                 ? numeric::quotient(remaining, total)
                 : std::min(wait_on_linear_rate(total, total_at_end, rates.omega * stimulus.slope(at.piece), length,
                                                remaining),
                            length);
    }
    // Step 3: the event at t + wait, a production with the probability of the rates then.
    t = t + wait;
    at.s = stimulus.value_in(at.piece, t);
    const double production_then = rates.production(at.s, feedback);
    const double total_then = production_then + degradation;
    const double choice = stream.next();
    const bool made = (numeric::product(choice, total_then) < production_then) | (n == 0);
    n += static_cast<std::int64_t>(made) * 2 - 1;
    // A wait that rounds onto the end of its piece leaves the run in the next.
    while (!stimulus.last(at.piece) && t >= stimulus.end(at.piece)) {
      ++at.piece;
      at.s = stimulus.value_in(at.piece, t);
    }
    return true;
  }
}

// As run_to_times, under the stimulus.
template <class Rates, class Stimulus>
std::uint64_t run_to_times_under(const Rates& rates, const Stimulus& stimulus, std::int64_t n0, const double* times,
                                 std::size_t count, RunStream& stream, long long* out) {
  std::int64_t n = n0;
  double t = 0.0;
  StimulusPosition at = stimulus_start(stimulus);
  std::uint64_t events = 0;
  std::size_t next = 0;
  for (;;) {
    const std::int64_t before = n;
    if (!next_event_under(rates, stimulus, n, t, at, stream)) {
      while (next < count) out[next++] = n;
      return events;
    }
    while (next < count && times[next] < t) out[next++] = before;
    if (next == count) return events;
    ++events;
  }
}

// As run_to_target, under the stimulus.
template <class Rates, class Stimulus>
std::uint64_t run_to_target_under(const Rates& rates, const Stimulus& stimulus, std::int64_t n0, std::int64_t target,
                                  double cap, RunStream& stream, double& arrival) {
  std::int64_t n = n0;
  double t = 0.0;
  StimulusPosition at = stimulus_start(stimulus);
  std::uint64_t events = 0;
  while (n != target) {
    if (!next_event_under(rates, stimulus, n, t, at, stream) || t > cap) {
      arrival = __builtin_inf();
      return events;
    }
    ++events;
  }
  arrival = t;
  return events;
}

// The jumps of a run through a hysteresis loop: up gets the first time n
// reaches up_level (0 when n0 is there), down the first time at or after both
// up and turn at which n is at down_level or below. Either is +infinity when
// it does not come by cap. The run stops at the downward jump or the cap.
template <class Rates, class Stimulus>
std::uint64_t run_to_jumps_under(const Rates& rates, const Stimulus& stimulus, std::int64_t n0, std::int64_t up_level,
                                 std::int64_t down_level, double turn, double cap, RunStream& stream, double& up,
                                 double& down) {
  std::int64_t n = n0;
  double t = 0.0;
  StimulusPosition at = stimulus_start(stimulus);
  std::uint64_t events = 0;
  up = down = __builtin_inf();
  if (n >= up_level) up = 0.0;
  for (;;) {
    // The state held holds from since until the next event (at t after it).
    const std::int64_t held = n;
    const double since = t;
    const bool more = next_event_under(rates, stimulus, n, t, at, stream);
    const double until = more ? t : __builtin_inf();
    if (up <= since && held <= down_level) {
      const double from = std::max(since, turn);
      if (from < until && from <= cap) {
        down = from;
        return events;
      }
    }
    if (!more || t > cap) return events;
    ++events;
    if (!(up <= t) && n >= up_level) up = t;
  }
}

}  // namespace noise
