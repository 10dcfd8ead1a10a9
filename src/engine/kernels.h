// The library's integration kernels: the program's Runge-Kutta step run on
// several trajectories at once, one per lane of a vector of doubles. Each lane
// goes through the same IEEE operations in the same order as the program's
// scalar code (no fused multiply-add, no reordering), and the floating-point
// modes apply to vector instructions as they do to scalar ones, so each lane's
// bits equal the program's. Wider vectors are used only on processors that have
// them.
#pragma once

#include <cstddef>
#include <span>

#include "model/model.h"
#include "model/protocol.h"

// Integrates count trajectories of steps steps from the triples (r[i], s[i],
// x0[i]) in the current floating-point modes. points (count * (steps + 1)
// doubles, trajectory i at points + i * (steps + 1)), x_end (x after the last
// step) and dxdt_end (the rate there) may each be null.
// x_end may be x0 itself: the runs then continue from where they stopped, and
// k steps followed by m steps give the bits of one run of k + m steps.
// With stimulus (count protocols) the stimulus of run i is stimulus[i] instead
// of s[i] (s is then not read), and the runs start at step first_step, time
// first_step * h; under a constant s the start time changes nothing. unstable,
// when not null, gets for each run 1 when h * f'(x) fell below STABILITY_BOUND
// at the start of any step, else 0; runs with r * h at most
// UNCHECKED_RATE_STEP are not checked at all, they cannot fall below it.
struct KernelJob {
  std::size_t count;
  const double* r;
  const double* s;
  const double* x0;
  double* points;
  double* x_end;
  double* dxdt_end;
  std::size_t steps = TRAJECTORY_STEPS;
  const Knots* stimulus = nullptr;
  std::size_t first_step = 0;
  unsigned char* unstable = nullptr;
};

using Kernel = void (*)(const KernelJob& job);

struct KernelChoice {
  const char* name;   // "sse2", "avx2", "avx512"
  Kernel run;
  bool usable;        // this processor and operating system run it
  std::size_t width;  // doubles a vector
  // Doubles divided per second at the kernel's vector width on this core, over
  // rounds of eight independent divisions (a few microseconds for 256).
  double (*divider_rate)(std::size_t rounds);
  // The kernel is chosen over the narrower one chosen so far when its divider
  // rate is at least gain times that one's.
  double gain;
};

// Every kernel built in, narrowest first.
std::span<const KernelChoice> all_kernels();

// The kernel the library uses on this processor: of those it can run, the one
// that divides fastest, from a short measurement of each at the first call.
Kernel chosen_kernel();
