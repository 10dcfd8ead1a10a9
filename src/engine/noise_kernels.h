// The kernels of the exact runs: the scalar code, one run at a time, and the
// lane kernels, several runs at a time in the lanes of vectors, every one with
// the scalar code's bits (src/noise/lanes.h). Chosen once at run time; the
// environment variable BISTABLE_SWITCH_NOISE_KERNEL, read at each call, names
// one to take instead (ignored when unknown or not usable here).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "noise/lanes.h"

using NoiseKernel = std::uint64_t (*)(const noise::EnsembleJob& job, std::size_t first, std::size_t count);

struct NoiseKernelChoice {
  const char* name;   // "scalar", then "sse2", "avx2", "avx512" or "neon"
  NoiseKernel run;    // the runs first .. first + count - 1 of a job; returns their events
  bool usable;        // this processor and operating system run it
  std::size_t width;  // runs at once
  // The generator and the logarithm alone, as the kernel uses them, for
  // rounds x 2 x width events; returns a sum of the results.
  double (*generator_and_logarithm)(std::size_t rounds);
};

// Every kernel built in, the scalar code first, then narrowest first.
std::span<const NoiseKernelChoice> all_noise_kernels();

// The kernel the exact runs use: the one named by BISTABLE_SWITCH_NOISE_KERNEL
// when it is usable here, else the one chosen on this processor at the first
// call.
const NoiseKernelChoice& chosen_noise_kernel();
