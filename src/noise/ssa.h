// Exact simulation of a birth-death process, event by event (the direct
// method): from the state n the next event comes after an exponential waiting
// time of rate a = production(n) + degradation(n), and it is a production with
// probability production(n) / a. Each event takes two uniforms of the run's
// stream, the first for the waiting time, the second for the choice.
#pragma once

#include <cstddef>
#include <cstdint>

#include "noise/logarithm.h"
#include "numeric/flush_to_zero.h"
#include "noise/philox.h"

namespace noise {

// One event of the run from n at time t; false when nothing can happen any
// more (every rate 0: only a production rate flushed to zero does that).
template <class Rates>
inline bool next_event(const Rates& rates, std::int64_t& n, double& t, RunStream& stream) {
  const double production = rates.production(n);
  const double total = production + rates.degradation(n);
  if (!(total > 0)) return false;
  const double wait = numeric::quotient(-positive_log(stream.next()), total);  // tiny for a huge total
  const double choice = stream.next();
  t = t + wait;
  // At n = 0 the product choice * total may round up to production itself:
  // the state never goes below 0. The choice is a coin toss no branch
  // predictor can learn, so it is made without a branch.
  const bool made = (numeric::product(choice, total) < production) | (n == 0);
  n += static_cast<std::int64_t>(made) * 2 - 1;
  return true;
}

// What follows one event of a run to times, from the state before it to n at
// t (happened false: nothing could happen, n is the state for good): the
// times passed get the state before the event. Returns whether the run goes
// on; the event is counted only then.
inline bool after_event_to_times(bool happened, std::int64_t before, std::int64_t n, double t, const double* times,
                                 std::size_t count, std::size_t& next, long long* out, std::uint64_t& events) {
  if (!happened) {
    while (next < count) out[next++] = n;
    return false;
  }
  while (next < count && times[next] < t) out[next++] = before;
  if (next == count) return false;  // this event comes after the last time
  ++events;
  return true;
}

// What follows one event of a run to a target: the arrival time (+infinity
// when nothing could happen or the time passed cap). Returns whether the run
// goes on; the event is counted unless it came after the cap.
inline bool after_event_to_target(bool happened, std::int64_t n, double t, std::int64_t target, double cap,
                                  double& arrival, std::uint64_t& events) {
  if (!happened || t > cap) {
    arrival = __builtin_inf();
    return false;
  }
  ++events;
  if (n != target) return true;
  arrival = t;
  return false;
}

// Runs from n0 at t = 0 and writes the state at each of times[0..count) (in
// ascending order) to out: the state after every event at or before that time.
// Returns the number of events that happened up to the last time.
template <class Rates>
std::uint64_t run_to_times(const Rates& rates, std::int64_t n0, const double* times, std::size_t count,
                           RunStream& stream, long long* out) {
  std::int64_t n = n0;
  double t = 0.0;
  std::uint64_t events = 0;
  std::size_t next = 0;
  for (;;) {
    const std::int64_t before = n;
    const bool happened = next_event(rates, n, t, stream);
    if (!after_event_to_times(happened, before, n, t, times, count, next, out, events)) return events;
  }
}

// Runs from n0 until n reaches target or the time passes cap. Writes the
// time of arrival to arrival (+infinity when capped) and returns the events.
template <class Rates>
std::uint64_t run_to_target(const Rates& rates, std::int64_t n0, std::int64_t target, double cap,
                            RunStream& stream, double& arrival) {
  std::int64_t n = n0;
  double t = 0.0;
  std::uint64_t events = 0;
  if (n == target) {
    arrival = t;
    return events;
  }
  for (;;) {
    const bool happened = next_event(rates, n, t, stream);
    if (!after_event_to_target(happened, n, t, target, cap, arrival, events)) return events;
  }
}

}  // namespace noise
