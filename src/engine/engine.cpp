// The library's C interface: the program's integrator run over many triples on
// several threads, in the program's floating-point modes.
#include "engine/bistable_switch.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "platform/platform.h"
#include "model/model.h"

namespace {

// The control word of a run of the program: the process default (round to
// nearest, every exception masked) with flush-to-zero and denormals-are-zero.
// The caller's word comes back when the call ends.
class ProgramFpModes {
 public:
  ProgramFpModes() : saved_(platform::fp_control()) {
    platform::set_fp_control(platform::default_fp_control());
    platform::enable_flush_to_zero();
  }
  ~ProgramFpModes() { platform::set_fp_control(saved_); }
  ProgramFpModes(const ProgramFpModes&) = delete;
  ProgramFpModes& operator=(const ProgramFpModes&) = delete;

 private:
  std::uint32_t saved_;
};

// Consecutive triples that one thread takes at a time: a few of the widest
// kernel's groups, so that a few hundred triples still spread over the cores.
constexpr std::size_t CHUNK = 64;

KernelJob part_of(const KernelJob& job, std::size_t first, std::size_t count) {
  KernelJob part = job;
  part.count = count;
  part.r += first;
  part.s += first;
  part.x0 += first;
  if (part.points != nullptr) part.points += first * BSWITCH_POINTS;
  if (part.x_end != nullptr) part.x_end += first;
  if (part.dxdt_end != nullptr) part.dxdt_end += first;
  return part;
}

}  // namespace

// Threads take chunks of consecutive triples in turn; every result goes to its
// own place, so the results do not depend on the number of threads.
void run_engine(const KernelJob& job, int jobs, Kernel kernel) {
  const std::size_t chunks = (job.count + CHUNK - 1) / CHUNK;
  std::size_t threads = jobs > 0 ? static_cast<std::size_t>(jobs) : std::thread::hardware_concurrency();
  threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(chunks, 1));
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    const ProgramFpModes modes;
    for (std::size_t c = next++; c < chunks; c = next++) {
      kernel(part_of(job, c * CHUNK, std::min(job.count - c * CHUNK, CHUNK)));
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (...) {
      break;  // fewer threads: the calling thread does the rest
    }
  }
  work();
  for (auto& helper : helpers) helper.join();
}

void bswitch_trajectory(double r, double s, double x0, double* x) {
  const ProgramFpModes modes;
  Trajectory points;
  integrate(r, s, x0, points);
  std::copy(points.begin(), points.end(), x);
}

void bswitch_trajectories(size_t n, const double* r, const double* s, const double* x0, double* x,
                          int jobs) {
  run_engine(KernelJob{n, r, s, x0, x, nullptr, nullptr}, jobs, chosen_kernel());
}

void bswitch_final_states(size_t n, const double* r, const double* s, const double* x0, double* x_end,
                          double* dxdt_end, int jobs) {
  run_engine(KernelJob{n, r, s, x0, nullptr, x_end, dxdt_end}, jobs, chosen_kernel());
}

double bswitch_rate(double r, double s, double x) {
  // A compiler may move arithmetic across the calls that set the modes, as if
  // the modes never changed; volatile reads and writes keep it between them.
  volatile double in[3] = {r, s, x};
  volatile double rate = 0.0;
  {
    const ProgramFpModes modes;
    rate = switch_rate<double>(in[0], in[1], in[2]);
  }
  return rate;
}
