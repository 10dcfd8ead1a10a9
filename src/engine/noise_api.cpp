// The library's C interface to the birth-death switch: arguments checked, then
// the runs spread over threads in the library's floating-point modes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <limits>
#include <thread>
#include <vector>

#include "engine/bistable_switch.h"
#include "noise/exact.h"
#include "engine/noise_kernels.h"
#include "engine/parallel.h"
#include "noise/ssa.h"
#include "noise/changing_ssa.h"
#include "model/protocol.h"
#include "numeric/flush_to_zero.h"

namespace {

using noise::SwitchRates;

// Runs of one chunk: a few, so that many runs spread over the cores; the cost
// of a run varies widely, so chunks are taken as threads become free.
constexpr std::size_t RUNS_PER_CHUNK = 16;

// Zero molecules is a valid count; only negative numbers are rejected here, and the upper limit is
// a separate check.
bool valid_count(long long n) { return n >= 0; }

// point_status runs this only after every count has passed valid_count. A point with one negative
// count and one count above noise::MAX_MOLECULES therefore gets BSWITCH_INVALID_ARGUMENT, not
// BSWITCH_TOO_LARGE.
bool count_in_scale(long long n) { return n <= noise::MAX_MOLECULES; }

// Whether a time is finite and not negative (NaN is neither).
bool valid_time(double t) { return t >= 0 && t <= std::numeric_limits<double>::max(); }

// The status of one parameter point's rates and molecule numbers.
// A subnormal parameter reads as zero, as in the library's floating-point mode.
int point_status(double r, double s, double omega, std::initializer_list<long long> counts) {
  // The rates are flushed before the validity test so that a subnormal parameter is judged as the
  // zero the runs will see. The scale test at the end takes the values unflushed.
  if (!noise::valid_rates(numeric::flushed(r), numeric::flushed(s), numeric::flushed(omega))) {
    return BSWITCH_INVALID_ARGUMENT;
  }
  // Every invalid-argument test finishes before any too-large test, so the status depends only on
  // the worst kind of fault and not on which argument comes first.
  for (long long n : counts) {
    if (!valid_count(n)) return BSWITCH_INVALID_ARGUMENT;
  }
  if (!noise::rates_in_scale(r, s, omega)) return BSWITCH_TOO_LARGE;
  for (long long n : counts) {
    if (!count_in_scale(n)) return BSWITCH_TOO_LARGE;
  }
  return BSWITCH_OK;
}

// a * b into product, false when it overflows.
bool multiply(std::size_t a, std::size_t b, std::size_t& product) { return !__builtin_mul_overflow(a, b, &product); }

// Any ExactStatus other than ok, whatever its value, is reported as BSWITCH_TOO_LARGE.
int exact_status(noise::ExactStatus status) {
  return status == noise::ExactStatus::ok ? BSWITCH_OK : BSWITCH_TOO_LARGE;
}

// Runs work in the library's modes, turning a failed allocation into a status.
template <class Work>
int guarded(Work work) {
  // The modes object lives inside the try, so it is destroyed before either handler runs. Whatever
  // its destructor undoes is undone for failed calls as well as for returns.
  try {
    const LibraryFpModes modes;
    return work();
  } catch (const std::bad_alloc&) {
    return BSWITCH_OUT_OF_MEMORY;
  } catch (...) {
    return BSWITCH_OUT_OF_MEMORY;  // threads that could not start
  }
}

// Pointer arrays are checked only when points > 0, so a call with zero points may pass null for
// all of them. The last test keeps the key of the last run, first_run + runs - 1, from wrapping.
// For example, runs = 3 and first_run = ULLONG_MAX - 1 gives a limit of ULLONG_MAX - 2, which
// first_run exceeds, so the call returns too large.
int check_ensemble(size_t points, const void* r, const void* s, const void* omega, const void* n0, size_t runs,
                   unsigned long long first_run, int jobs) {
  if (!jobs_valid(jobs)) return BSWITCH_INVALID_ARGUMENT;
  if (points > 0 && (r == nullptr || s == nullptr || omega == nullptr || n0 == nullptr)) {
    return BSWITCH_INVALID_ARGUMENT;
  }
  if (runs > 0 && first_run > std::numeric_limits<unsigned long long>::max() - (runs - 1)) return BSWITCH_TOO_LARGE;
  return BSWITCH_OK;
}

// Runs item = point * runs + run of an ensemble on up to jobs threads, with
// the stream of each run keyed by (seed, first_run + run) alone, so that a
// run's result depends neither on the threads, nor on the chunks, nor on the
// kernel. Returns the events of all runs.
std::uint64_t for_each_run(const noise::EnsembleJob& job, size_t items, int jobs) {
  // The chunk length depends on the kernel's width: one run at a time keeps RUNS_PER_CHUNK, while
  // wider kernels get longer chunks to keep their lanes full.
  const NoiseKernelChoice& kernel = chosen_noise_kernel();
  size_t chunk = RUNS_PER_CHUNK;
  if (kernel.width > 1) {
    // Lanes stay full while runs are left in the chunk: long chunks, yet
    // enough of them for every thread to get several.
    const size_t threads = jobs > 0 ? static_cast<size_t>(jobs) : std::max(1u, std::thread::hardware_concurrency());
    // With 8 threads, 100000 items give 100000 / 64 = 1562 runs a chunk. 1000 items give 15, which
    // is raised to 64, and very large ensembles are capped at 4096.
    chunk = std::clamp<size_t>(items / (threads * 8), 64, 4096);
  }
  return for_each_chunk(items, chunk, jobs, [&](size_t first, size_t count) { return kernel.run(job, first, count); });
}

}  // namespace

// Checks run in this order: the ensemble as a whole, overflow of points * runs * times_count, the
// output pointers, then each point's rates, count and times. times holds one row of times_count
// values per point, and n holds one row per item.
int bswitch_ssa(size_t points, const double* r, const double* s, const double* omega, const long long* n0,
                size_t times_count, const double* times, size_t runs, unsigned long long seed,
                unsigned long long first_run, long long* n, unsigned long long* events, int jobs) {
  return guarded([&]() -> int {
    int status = check_ensemble(points, r, s, omega, n0, runs, first_run, jobs);
    if (status != BSWITCH_OK) return status;
    size_t items = 0, values = 0;
    // For example, 2 points, 1000 runs and 50 times give 2000 items and 100000 values. Either
    // product overflowing size_t is too large.
    if (!multiply(points, runs, items) || !multiply(items, times_count, values)) return BSWITCH_TOO_LARGE;
    if (points > 0 && times_count > 0 && times == nullptr) return BSWITCH_INVALID_ARGUMENT;
    // n may be null when nothing would be written, for instance when runs or times_count is 0.
    if (values > 0 && n == nullptr) return BSWITCH_INVALID_ARGUMENT;
    // Every point is checked before any run starts, so a bad point returns with n and events
    // untouched.
    for (size_t p = 0; p < points; ++p) {
      if ((status = point_status(r[p], s[p], omega[p], {n0[p]})) != BSWITCH_OK) return status;
      const double* own = times + p * times_count;
      for (size_t j = 0; j < times_count; ++j) {
        // Times must be finite, non-negative and non-decreasing once flushed. Two subnormal times
        // in either order both read as zero and pass.
        if (!valid_time(own[j]) || (j > 0 && numeric::flushed(own[j]) < numeric::flushed(own[j - 1]))) {
          return BSWITCH_INVALID_ARGUMENT;
        }
      }
    }
    // With items but no times, no run is started and the event total is zero.
    if (values == 0) {
      if (events != nullptr) *events = 0;
      return BSWITCH_OK;
    }
    // The three trailing nulls are the first-passage fields (target, time cap, times out), which
    // this call leaves unused.
    noise::EnsembleJob job{r, s, omega, n0, runs, seed, first_run, times, times_count, n, nullptr, nullptr, nullptr};
    const std::uint64_t total = for_each_run(job, items, jobs);
    if (events != nullptr) *events = total;
    return BSWITCH_OK;
  });
}

// This works as bswitch_ssa does, but each point has a target count n_to and a time cap t_max, and
// time gets one double per item instead of a row of counts.
int bswitch_first_passage(size_t points, const double* r, const double* s, const double* omega,
                          const long long* n0, const long long* n_to, const double* t_max, size_t runs,
                          unsigned long long seed, unsigned long long first_run, double* time,
                          unsigned long long* capped, unsigned long long* events, int jobs) {
  return guarded([&]() -> int {
    int status = check_ensemble(points, r, s, omega, n0, runs, first_run, jobs);
    if (status != BSWITCH_OK) return status;
    if (points > 0 && (n_to == nullptr || t_max == nullptr)) return BSWITCH_INVALID_ARGUMENT;
    size_t items = 0;
    if (!multiply(points, runs, items)) return BSWITCH_TOO_LARGE;
    if (items > 0 && time == nullptr) return BSWITCH_INVALID_ARGUMENT;
    for (size_t p = 0; p < points; ++p) {
      if ((status = point_status(r[p], s[p], omega[p], {n0[p], n_to[p]})) != BSWITCH_OK) return status;
      // A cap of zero is accepted; an infinite or NaN cap is not.
      if (!valid_time(t_max[p])) return BSWITCH_INVALID_ARGUMENT;
    }
    if (items == 0) {
      if (events != nullptr) *events = 0;
      if (capped != nullptr) *capped = 0;
      return BSWITCH_OK;
    }
    noise::EnsembleJob job{r, s, omega, n0, runs, seed, first_run, nullptr, 0, nullptr, n_to, t_max, time};
    const std::uint64_t total = for_each_run(job, items, jobs);
    if (events != nullptr) *events = total;
    // Runs back with an infinite time are counted after all runs have finished, over every item.
    if (capped != nullptr) {
      unsigned long long count = 0;
      for (size_t item = 0; item < items; ++item) count += std::isinf(time[item]) ? 1u : 0u;
      *capped = count;
    }
    return BSWITCH_OK;
  });
}

// The first call, with no output vector, only sizes the distribution. count is written before the
// capacity test, so a caller can pass pi = null, read count, allocate, and call again.
int bswitch_stationary_distribution(double r, double s, double omega, double* pi, size_t capacity, size_t* count) {
  return guarded([&]() -> int {
    if (count == nullptr) return BSWITCH_INVALID_ARGUMENT;
    const int status = point_status(r, s, omega, {});
    if (status != BSWITCH_OK) return status;
    std::int64_t states = 0;
    if (noise::stationary_distribution(SwitchRates{r, s, omega}, nullptr, states) != noise::ExactStatus::ok) {
      return BSWITCH_TOO_LARGE;
    }
    *count = static_cast<size_t>(states);
    if (pi == nullptr) return BSWITCH_OK;
    // Here *count is already set even though the status is BSWITCH_TOO_LARGE.
    if (capacity < *count) return BSWITCH_TOO_LARGE;
    std::vector<double> values;
    // This second call has the same arguments as the sizing call, and its status is not checked
    // again. Exactly values.size() doubles are copied.
    noise::stationary_distribution(SwitchRates{r, s, omega}, &values, states);
    for (size_t i = 0; i < values.size(); ++i) pi[i] = values[i];
    return BSWITCH_OK;
  });
}

// Like the stationary distribution, count is set first, so a null modes pointer asks only for the
// number of modes. A short buffer returns too large with count filled in.
int bswitch_stationary_modes(double r, double s, double omega, long long* modes, size_t capacity, size_t* count) {
  return guarded([&]() -> int {
    if (count == nullptr) return BSWITCH_INVALID_ARGUMENT;
    const int status = point_status(r, s, omega, {});
    if (status != BSWITCH_OK) return status;
    std::vector<std::int64_t> found;
    if (noise::stationary_modes(SwitchRates{r, s, omega}, found) != noise::ExactStatus::ok) return BSWITCH_TOO_LARGE;
    *count = found.size();
    if (modes == nullptr) return BSWITCH_OK;
    if (capacity < found.size()) return BSWITCH_TOO_LARGE;
    for (size_t i = 0; i < found.size(); ++i) modes[i] = found[i];
    return BSWITCH_OK;
  });
}

// *time is written only when the exact computation succeeds. On failure the caller's value is left
// as it was.
int bswitch_mean_first_passage(double r, double s, double omega, long long n_from, long long n_to, double* time) {
  return guarded([&]() -> int {
    if (time == nullptr) return BSWITCH_INVALID_ARGUMENT;
    const int status = point_status(r, s, omega, {n_from, n_to});
    if (status != BSWITCH_OK) return status;
    double result = 0;
    const int exact = exact_status(noise::mean_first_passage(SwitchRates{r, s, omega}, n_from, n_to, result));
    if (exact == BSWITCH_OK) *time = result;
    return exact;
  });
}

// The runs under a stimulus protocol (noise/changing_ssa.h).

namespace {

// Whether a protocol is one the exact runs take: valid knots, as every run
// under a protocol takes them, and s(t) >= 0 everywhere, which for a
// piecewise linear s means every knot's value; its largest value to s_max.
int stimulus_status(const bswitch_protocol& protocol, double& s_max) {
  // The knots are checked before their values are read. !(s >= 0) rejects NaN as well as negative
  // values. s_max starts at 0, so a protocol that is zero everywhere yields 0.
  const Knots knots{protocol.t, protocol.s, protocol.knots};
  if (check_knots(knots) != KnotsError::none) return BSWITCH_INVALID_ARGUMENT;
  s_max = 0.0;
  for (size_t k = 0; k < protocol.knots; ++k) {
    if (!(protocol.s[k] >= 0)) return BSWITCH_INVALID_ARGUMENT;
    s_max = std::max(s_max, protocol.s[k]);
  }
  return BSWITCH_OK;
}

// point_status under a protocol: its largest value in place of s in the
// limits of scale, and s = 0 allowed (a run at n = 0 waits for s to rise).
int stimulus_point_status(double r, const bswitch_protocol& protocol, double omega,
                          std::initializer_list<long long> counts) {
  double s_max = 0;
  // s is given to valid_rates as 1.0, so a stimulus that is zero at times does not fail the rate
  // test. Unlike point_status, r and omega are passed unflushed.
  if (stimulus_status(protocol, s_max) != BSWITCH_OK || !noise::valid_rates(r, 1.0, omega)) {
    return BSWITCH_INVALID_ARGUMENT;
  }
  for (long long n : counts) {
    if (!valid_count(n)) return BSWITCH_INVALID_ARGUMENT;
  }
  // The largest knot value stands in for s. Knots with values 0, 2 and 5 are judged in scale as s
  // = 5.
  if (!noise::rates_in_scale(r, s_max, omega)) return BSWITCH_TOO_LARGE;
  for (long long n : counts) {
    if (!count_in_scale(n)) return BSWITCH_TOO_LARGE;
  }
  return BSWITCH_OK;
}

// The pieces of each point's protocol.
std::vector<noise::StimulusPieces> stimulus_pieces(size_t points, const bswitch_protocol* stimulus) {
  // This is built only after every point has passed its checks, and inside guarded, so a failed
  // allocation becomes BSWITCH_OUT_OF_MEMORY.
  std::vector<noise::StimulusPieces> pieces;
  pieces.reserve(points);
  for (size_t p = 0; p < points; ++p) pieces.emplace_back(stimulus[p].t, stimulus[p].s, stimulus[p].knots);
  return pieces;
}

// Runs item = point * runs + run on up to jobs threads, each with the stream
// keyed by (seed, first_run + run), as the constant-rate runs.
template <class Run>
std::uint64_t for_each_stimulus_run(size_t items, size_t runs, unsigned long long seed,
                                    unsigned long long first_run, int jobs, Run run) {
  // Items are split as point = item / runs and run = item % runs. With runs = 100, item 250 is
  // point 2, run 50, keyed by first_run + 50. The same run index therefore has the same key at
  // every point.
  return for_each_chunk(items, RUNS_PER_CHUNK, jobs, [&](size_t first, size_t count) {
    std::uint64_t sum = 0;
    for (size_t item = first; item < first + count; ++item) {
      noise::RunStream stream(seed, first_run + item % runs);
      sum += run(item / runs, item, stream);
    }
    return sum;
  });
}

// Exactly one of s and stimulus, for points > 0.
bool one_stimulus(size_t points, const double* s, const bswitch_protocol* stimulus) {
  // With points > 0, passing both s and stimulus, or neither, is an invalid argument. With no
  // points, any combination is accepted.
  return points == 0 || ((s == nullptr) != (stimulus == nullptr));
}

}  // namespace

int bswitch_run_ssa(size_t points, const double* r, const double* s, const bswitch_protocol* stimulus,
                    const double* omega, const long long* n0, size_t times_count, const double* times, size_t runs,
                    unsigned long long seed, unsigned long long first_run, long long* n, unsigned long long* events,
                    int jobs) {
  if (!one_stimulus(points, s, stimulus)) return BSWITCH_INVALID_ARGUMENT;
  // Without a protocol the call is exactly bswitch_ssa, with its flushed time comparison and its
  // chosen kernel.
  if (stimulus == nullptr) {
    return bswitch_ssa(points, r, s, omega, n0, times_count, times, runs, seed, first_run, n, events, jobs);
  }
  return guarded([&]() -> int {
    // The protocol array takes the place of s in the null check.
    int status = check_ensemble(points, r, stimulus, omega, n0, runs, first_run, jobs);
    if (status != BSWITCH_OK) return status;
    size_t items = 0, values = 0;
    if (!multiply(points, runs, items) || !multiply(items, times_count, values)) return BSWITCH_TOO_LARGE;
    if (points > 0 && times_count > 0 && times == nullptr) return BSWITCH_INVALID_ARGUMENT;
    if (values > 0 && n == nullptr) return BSWITCH_INVALID_ARGUMENT;
    for (size_t p = 0; p < points; ++p) {
      if ((status = stimulus_point_status(r[p], stimulus[p], omega[p], {n0[p]})) != BSWITCH_OK) return status;
      const double* own = times + p * times_count;
      for (size_t j = 0; j < times_count; ++j) {
        // Here the times are compared as given, not flushed.
        if (!valid_time(own[j]) || (j > 0 && own[j] < own[j - 1])) return BSWITCH_INVALID_ARGUMENT;
      }
    }
    if (values == 0) {
      if (events != nullptr) *events = 0;
      return BSWITCH_OK;
    }
    const std::vector<noise::StimulusPieces> pieces = stimulus_pieces(points, stimulus);
    const std::uint64_t total = for_each_stimulus_run(
        items, runs, seed, first_run, jobs, [&](size_t p, size_t item, noise::RunStream& stream) {
          // Each run writes only its own row of counts, n + item * times_count, so threads never
          // share an output value.
          return noise::run_to_times_under(noise::StimulusRates{r[p], omega[p]}, pieces[p], n0[p],
                                           times + p * times_count, times_count, stream, n + item * times_count);
        });
    if (events != nullptr) *events = total;
    return BSWITCH_OK;
  });
}

// This is the protocol form of bswitch_first_passage: the same checks and outputs, with a
// per-point protocol in place of a constant s.
int bswitch_run_first_passage(size_t points, const double* r, const double* s, const bswitch_protocol* stimulus,
                              const double* omega, const long long* n0, const long long* n_to, const double* t_max,
                              size_t runs, unsigned long long seed, unsigned long long first_run, double* time,
                              unsigned long long* capped, unsigned long long* events, int jobs) {
  if (!one_stimulus(points, s, stimulus)) return BSWITCH_INVALID_ARGUMENT;
  if (stimulus == nullptr) {
    return bswitch_first_passage(points, r, s, omega, n0, n_to, t_max, runs, seed, first_run, time, capped, events,
                                 jobs);
  }
  return guarded([&]() -> int {
    int status = check_ensemble(points, r, stimulus, omega, n0, runs, first_run, jobs);
    if (status != BSWITCH_OK) return status;
    if (points > 0 && (n_to == nullptr || t_max == nullptr)) return BSWITCH_INVALID_ARGUMENT;
    size_t items = 0;
    if (!multiply(points, runs, items)) return BSWITCH_TOO_LARGE;
    if (items > 0 && time == nullptr) return BSWITCH_INVALID_ARGUMENT;
    for (size_t p = 0; p < points; ++p) {
      if ((status = stimulus_point_status(r[p], stimulus[p], omega[p], {n0[p], n_to[p]})) != BSWITCH_OK) {
        return status;
      }
      if (!valid_time(t_max[p])) return BSWITCH_INVALID_ARGUMENT;
    }
    if (items == 0) {
      if (events != nullptr) *events = 0;
      if (capped != nullptr) *capped = 0;
      return BSWITCH_OK;
    }
    const std::vector<noise::StimulusPieces> pieces = stimulus_pieces(points, stimulus);
    const std::uint64_t total = for_each_stimulus_run(
        items, runs, seed, first_run, jobs, [&](size_t p, size_t item, noise::RunStream& stream) {
          return noise::run_to_target_under(noise::StimulusRates{r[p], omega[p]}, pieces[p], n0[p], n_to[p],
                                            t_max[p], stream, time[item]);
        });
    if (events != nullptr) *events = total;
    if (capped != nullptr) {
      unsigned long long count = 0;
      for (size_t item = 0; item < items; ++item) count += std::isinf(time[item]) ? 1u : 0u;
      *capped = count;
    }
    return BSWITCH_OK;
  });
}

// This call has no constant-s form. A null stimulus with points > 0 fails in check_ensemble, where
// it stands in for s. up and down each get one value per item.
int bswitch_run_jumps(size_t points, const double* r, const bswitch_protocol* stimulus, const double* omega,
                      const long long* n0, const long long* n_up, const long long* n_down, const double* t_turn,
                      const double* t_max, size_t runs, unsigned long long seed, unsigned long long first_run,
                      double* up, double* down, unsigned long long* events, int jobs) {
  return guarded([&]() -> int {
    int status = check_ensemble(points, r, stimulus, omega, n0, runs, first_run, jobs);
    if (status != BSWITCH_OK) return status;
    if (points > 0 && (n_up == nullptr || n_down == nullptr || t_turn == nullptr || t_max == nullptr)) {
      return BSWITCH_INVALID_ARGUMENT;
    }
    size_t items = 0;
    if (!multiply(points, runs, items)) return BSWITCH_TOO_LARGE;
    if (items > 0 && (up == nullptr || down == nullptr)) return BSWITCH_INVALID_ARGUMENT;
    for (size_t p = 0; p < points; ++p) {
      status = stimulus_point_status(r[p], stimulus[p], omega[p], {n0[p], n_up[p], n_down[p]});
      if (status != BSWITCH_OK) return status;
      // Both the turning time and the cap must be finite and non-negative.
      if (!valid_time(t_turn[p]) || !valid_time(t_max[p])) return BSWITCH_INVALID_ARGUMENT;
    }
    // Unlike the first-passage calls, there is no capped count to clear here.
    if (items == 0) {
      if (events != nullptr) *events = 0;
      return BSWITCH_OK;
    }
    const std::vector<noise::StimulusPieces> pieces = stimulus_pieces(points, stimulus);
    const std::uint64_t total = for_each_stimulus_run(
        items, runs, seed, first_run, jobs, [&](size_t p, size_t item, noise::RunStream& stream) {
          return noise::run_to_jumps_under(noise::StimulusRates{r[p], omega[p]}, pieces[p], n0[p], n_up[p], n_down[p],
                                           t_turn[p], t_max[p], stream, up[item], down[item]);
        });
    if (events != nullptr) *events = total;
    return BSWITCH_OK;
  });
}
