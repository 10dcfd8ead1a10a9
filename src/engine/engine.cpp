// The library's C interface: the program's integrator run over many triples on
// several threads, in the program's floating-point modes.
#include "engine/bistable_switch.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "switch/model.h"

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

struct Triples {
  const double* r;
  const double* s;
  const double* x0;
};

struct Outputs {
  double* points;  // n * BSWITCH_POINTS, or null
  double* x_end;
  double* dxdt_end;
};

void integrate_range(const Triples& in, const Outputs& out, std::size_t begin, std::size_t end) {
  Trajectory trajectory;
  for (std::size_t i = begin; i < end; ++i) {
    integrate(in.r[i], in.s[i], in.x0[i], trajectory);
    if (out.points != nullptr) {
      std::copy(trajectory.begin(), trajectory.end(), out.points + i * BSWITCH_POINTS);
    }
    const double last = trajectory[TRAJECTORY_STEPS];
    if (out.x_end != nullptr) out.x_end[i] = last;
    if (out.dxdt_end != nullptr) out.dxdt_end[i] = switch_rate(in.r[i], in.s[i], last);
  }
}

constexpr std::size_t CHUNK = 256;

// Threads take chunks of consecutive triples in turn; every result goes to its
// own place, so the results do not depend on the number of threads.
void integrate_all(std::size_t n, const Triples& in, const Outputs& out, int jobs) {
  const std::size_t chunks = (n + CHUNK - 1) / CHUNK;
  std::size_t threads = jobs > 0 ? static_cast<std::size_t>(jobs) : std::thread::hardware_concurrency();
  threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(chunks, 1));
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    const ProgramFpModes modes;
    for (std::size_t c = next++; c < chunks; c = next++) {
      integrate_range(in, out, c * CHUNK, std::min(n, (c + 1) * CHUNK));
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (...) {
      break;  // fewer threads; the calling thread still does the rest
    }
  }
  work();
  for (auto& helper : helpers) helper.join();
}

}  // namespace

void bswitch_trajectory(double r, double s, double x0, double* x) {
  integrate_all(1, Triples{&r, &s, &x0}, Outputs{x, nullptr, nullptr}, 1);
}

void bswitch_trajectories(size_t n, const double* r, const double* s, const double* x0, double* x,
                          int jobs) {
  integrate_all(n, Triples{r, s, x0}, Outputs{x, nullptr, nullptr}, jobs);
}

void bswitch_final_states(size_t n, const double* r, const double* s, const double* x0, double* x_end,
                          double* dxdt_end, int jobs) {
  integrate_all(n, Triples{r, s, x0}, Outputs{nullptr, x_end, dxdt_end}, jobs);
}

double bswitch_rate(double r, double s, double x) {
  const ProgramFpModes modes;
  return switch_rate(r, s, x);
}
