#include "engine/noise_kernels.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "noise/logarithm.h"
#include "platform/platform.h"

namespace {

std::uint64_t run_scalar(const noise::EnsembleJob& job, std::size_t first, std::size_t count) {
  return noise::run_scalar(job, first, count);
}

double scalar_generator_and_logarithm(std::size_t rounds) {
  noise::RunStream stream(1, 0);
  double sum = 0.0;
  for (std::size_t k = 0; k < 2 * rounds; ++k) sum += noise::positive_log(stream.next()) + stream.next();
  return sum;
}

#if defined(__x86_64__) || defined(__aarch64__)
// The baseline of the architecture: SSE2 on every x86-64 processor, NEON on
// every AArch64 one.
[[gnu::flatten]] std::uint64_t run_baseline(const noise::EnsembleJob& job, std::size_t first, std::size_t count) {
  return noise::run_lanes<2>(job, first, count);
}
[[gnu::flatten]] double baseline_generator_and_logarithm(std::size_t rounds) { return noise::generator_and_logarithm<2>(rounds); }
#endif

#if defined(__x86_64__)
// Only these functions and what is inlined into them use AVX2 or AVX-512
// instructions. No FMA: no contraction can happen even where the compiler
// would be allowed one.
__attribute__((target("avx2,no-fma"), flatten)) std::uint64_t run_avx2(const noise::EnsembleJob& job, std::size_t first,
                                                              std::size_t count) {
  return noise::run_lanes<4>(job, first, count);
}
__attribute__((target("avx2,no-fma"), flatten)) double avx2_generator_and_logarithm(std::size_t rounds) {
  return noise::generator_and_logarithm<4>(rounds);
}
__attribute__((target("avx512f,avx512dq,no-fma"), flatten)) std::uint64_t run_avx512(const noise::EnsembleJob& job, std::size_t first,
                                                                  std::size_t count) {
  return noise::run_lanes<8>(job, first, count);
}
__attribute__((target("avx512f,avx512dq,no-fma"), flatten)) double avx512_generator_and_logarithm(std::size_t rounds) {
  return noise::generator_and_logarithm<8>(rounds);
}

bool avx2_usable() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// Also checks that the operating system saves the 512-bit registers. AVX-512DQ
// turns the lanes' comparisons into masks of whole lanes (vpmovm2q).
bool avx512_usable() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
}

const NoiseKernelChoice KERNELS[] = {
    {"scalar", run_scalar, true, 1, scalar_generator_and_logarithm},
    {"sse2", run_baseline, true, 2, baseline_generator_and_logarithm},
    {"avx2", run_avx2, avx2_usable(), 4, avx2_generator_and_logarithm},
    {"avx512", run_avx512, avx512_usable(), 8, avx512_generator_and_logarithm},
};
#elif defined(__aarch64__)
const NoiseKernelChoice KERNELS[] = {
    {"scalar", run_scalar, true, 1, scalar_generator_and_logarithm},
    {"neon", run_baseline, true, 2, baseline_generator_and_logarithm},
};
#else
// Elsewhere (WebAssembly) the scalar code alone: its products and quotients
// are rounded as x86-64 flushes them, which the lanes do not do.
const NoiseKernelChoice KERNELS[] = {
    {"scalar", run_scalar, true, 1, scalar_generator_and_logarithm},
};
#endif

// Events a second of the generator and the logarithm of kernel k, best of a few short trials.
double generator_rate(const NoiseKernelChoice& kernel) {
  constexpr std::size_t ROUNDS = 64;
  constexpr int TRIALS = 5;
  double best = 0.0;
  volatile double kept = 0.0;
  for (int trial = 0; trial < TRIALS; ++trial) {
    const auto start = std::chrono::steady_clock::now();
    kept = kept + kernel.generator_and_logarithm(ROUNDS);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double rate = static_cast<double>(ROUNDS * 2 * kernel.width) / seconds;
    if (rate > best) best = rate;
  }
  return best;
}

// The widest usable lane kernel whose generator and logarithm go at least
// GAIN times as fast as the narrower one chosen so far: the generator is
// most of an event's work. About 100 microseconds, once.
std::size_t choose_kernel() {
  if (std::size(KERNELS) == 1) return 0;
  constexpr double GAIN = 1.1;
  const std::uint32_t saved = platform::fp_control();
  platform::set_fp_control(platform::default_fp_control());
  std::size_t chosen = 1;
  double chosen_rate = generator_rate(KERNELS[chosen]);
  for (std::size_t k = 2; k < std::size(KERNELS); ++k) {
    if (!KERNELS[k].usable) continue;
    const double rate = generator_rate(KERNELS[k]);
    if (rate >= GAIN * chosen_rate) {
      chosen = k;
      chosen_rate = rate;
    }
  }
  platform::set_fp_control(saved);
  return chosen;
}

}  // namespace

std::span<const NoiseKernelChoice> all_noise_kernels() { return KERNELS; }

const NoiseKernelChoice& chosen_noise_kernel() {
  if (const char* name = std::getenv("BISTABLE_SWITCH_NOISE_KERNEL")) {
    for (const NoiseKernelChoice& kernel : KERNELS) {
      if (kernel.usable && std::strcmp(kernel.name, name) == 0) return kernel;
    }
  }
  static const std::size_t chosen = choose_kernel();
  return KERNELS[chosen];
}
