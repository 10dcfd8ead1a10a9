// The library's C interface: the program's integrator run over many triples on
// several threads, in the program's floating-point modes.
#include "engine/bistable_switch.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/engine.h"
#include "engine/parallel.h"
#include "platform/platform.h"
#include "model/model.h"

namespace {

// Consecutive triples that one thread takes at a time: a few of the widest
// kernel's groups, so that a few hundred triples still spread over the cores.
constexpr std::size_t CHUNK = 64;

KernelJob part_of(const KernelJob& job, std::size_t first, std::size_t count) {
  KernelJob part = job;
  part.count = count;
  part.r += first;
  if (part.s != nullptr) part.s += first;
  part.x0 += first;
  if (part.points != nullptr) part.points += first * (job.steps + 1);
  if (part.x_end != nullptr) part.x_end += first;
  if (part.dxdt_end != nullptr) part.dxdt_end += first;
  if (part.stimulus != nullptr) part.stimulus += first;
  if (part.unstable != nullptr) part.unstable += first;
  return part;
}

// Whether any of the values is a NaN. Two values at a time in one register, in
// two chains: a scan one value at a time cost a tenth of the time of the
// kernels that store every point.
bool any_nan(const double* values, std::size_t count) {
  typedef double Pair __attribute__((vector_size(2 * sizeof(double))));
  typedef std::int64_t PairMask __attribute__((vector_size(2 * sizeof(double))));
  PairMask found_a = {0, 0}, found_b = {0, 0};
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    Pair a, b;
    std::memcpy(&a, values + i, sizeof a);
    std::memcpy(&b, values + i + 2, sizeof b);
    found_a |= a != a;
    found_b |= b != b;
  }
  const PairMask found = found_a | found_b;
  bool any = (found[0] | found[1]) != 0;
  for (; i < count; ++i) any |= values[i] != values[i];
  return any;
}

// Every NaN becomes the one pattern BSWITCH_NAN_BITS: processors make NaNs with
// different signs and payloads (x86-64's default NaN has the sign bit set,
// AArch64's has it clear), and the library's bits are the same on all of them.
// Most outputs hold no NaN: a scan that only reads finds that, and only then
// are the values written again.
void canonicalise_nans(double* values, std::size_t count) {
  constexpr std::uint64_t MAGNITUDE = ~(std::uint64_t{1} << 63);
  constexpr std::uint64_t INFINITY_BITS = 0x7FF0000000000000;
  constexpr std::uint64_t CANONICAL = BSWITCH_NAN_BITS;
  if (!any_nan(values, count)) return;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t bits;
    std::memcpy(&bits, &values[i], sizeof bits);
    if ((bits & MAGNITUDE) > INFINITY_BITS) std::memcpy(&values[i], &CANONICAL, sizeof bits);
  }
}

void canonicalise_nans(const KernelJob& part) {
  if (part.points != nullptr) canonicalise_nans(part.points, part.count * (part.steps + 1));
  if (part.x_end != nullptr) canonicalise_nans(part.x_end, part.count);
  if (part.dxdt_end != nullptr) canonicalise_nans(part.dxdt_end, part.count);
}

constexpr std::size_t SIZE_LIMIT = std::numeric_limits<std::size_t>::max();

// n runs of steps steps, as doubles, fit in size_t bytes.
bool fits(std::size_t n, std::size_t steps) {
  if (steps >= SIZE_LIMIT / sizeof(double)) return false;
  return n <= SIZE_LIMIT / sizeof(double) / (steps + 1);
}

}  // namespace

// Threads take chunks of consecutive triples in turn; every result goes to its
// own place, so the results do not depend on the number of threads.
void run_engine(const KernelJob& job, int jobs, Kernel kernel) {
  for_each_chunk(job.count, CHUNK, jobs, [&](std::size_t first, std::size_t count) -> std::uint64_t {
    const KernelJob part = part_of(job, first, count);
    kernel(part);
    canonicalise_nans(part);
    return 0;
  });
}

int bswitch_times(size_t steps, double* t) {
  if (t == nullptr) return BSWITCH_INVALID_ARGUMENT;
  if (!fits(1, steps)) return BSWITCH_TOO_LARGE;
  for (std::size_t i = 0; i <= steps; ++i) t[i] = step_time(i);
  return BSWITCH_OK;
}

int bswitch_trajectory(double r, double s, double x0, size_t steps, double* x) {
  if (x == nullptr) return BSWITCH_INVALID_ARGUMENT;
  if (!fits(1, steps)) return BSWITCH_TOO_LARGE;
  {
    const LibraryFpModes modes;
    integrate(r, s, x0, x, steps);
  }
  canonicalise_nans(x, steps + 1);
  return BSWITCH_OK;
}

int bswitch_trajectories(size_t n, const double* r, const double* s, const double* x0, size_t steps,
                         double* x, int jobs) {
  if (!jobs_valid(jobs)) return BSWITCH_INVALID_ARGUMENT;
  if (n == 0) return BSWITCH_OK;
  if (r == nullptr || s == nullptr || x0 == nullptr || x == nullptr) return BSWITCH_INVALID_ARGUMENT;
  if (!fits(n, steps)) return BSWITCH_TOO_LARGE;
  run_engine(KernelJob{n, r, s, x0, x, nullptr, nullptr, steps}, jobs, chosen_kernel());
  return BSWITCH_OK;
}

int bswitch_final_states(size_t n, const double* r, const double* s, const double* x0, size_t steps,
                         double* x_end, double* dxdt_end, int jobs) {
  if (!jobs_valid(jobs)) return BSWITCH_INVALID_ARGUMENT;
  if (n == 0) return BSWITCH_OK;
  if (r == nullptr || s == nullptr || x0 == nullptr) return BSWITCH_INVALID_ARGUMENT;
  if (!fits(n, 0)) return BSWITCH_TOO_LARGE;
  run_engine(KernelJob{n, r, s, x0, nullptr, x_end, dxdt_end, steps}, jobs, chosen_kernel());
  return BSWITCH_OK;
}

double bswitch_rate(double r, double s, double x) {
  // A compiler may move arithmetic across the calls that set the modes, as if
  // the modes never changed; volatile reads and writes keep it between them.
  volatile double in[3] = {r, s, x};
  volatile double rate = 0.0;
  {
    const LibraryFpModes modes;
    rate = switch_rate<double>(in[0], in[1], in[2]);
  }
  double result = rate;
  canonicalise_nans(&result, 1);
  return result;
}
