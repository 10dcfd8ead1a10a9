// The limit of the noise kernels: their generator and logarithm alone, lane by
// lane as the kernel computes them, per event (half a Philox block, two
// uniforms, one logarithm a lane), in events per CPU-second on one core.
//
//   noise_limit --list            the kernels usable here: name, lanes, and
//                                 "chosen" beside the one the library takes
//   noise_limit KERNEL [SECONDS]  prints "<events> <CPU seconds>" after about
//                                 SECONDS (default 0.5) of the loop
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/noise_kernels.h"
#include "engine/parallel.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    unsetenv("BISTABLE_SWITCH_NOISE_KERNEL");
    const NoiseKernelChoice& chosen = chosen_noise_kernel();
    for (const NoiseKernelChoice& kernel : all_noise_kernels()) {
      if (kernel.usable) std::printf("%s %zu%s\n", kernel.name, kernel.width, &kernel == &chosen ? " chosen" : "");
    }
    return 0;
  }
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: noise_limit --list | noise_limit KERNEL [SECONDS]\n");
    return 2;
  }
  const NoiseKernelChoice* kernel = nullptr;
  for (const NoiseKernelChoice& k : all_noise_kernels()) {
    if (k.usable && std::strcmp(k.name, argv[1]) == 0) kernel = &k;
  }
  if (kernel == nullptr) {
    std::fprintf(stderr, "noise_limit: no usable kernel %s\n", argv[1]);
    return 2;
  }
  const double seconds = argc == 3 ? std::atof(argv[2]) : 0.5;
  const LibraryFpModes modes;
  constexpr std::size_t ROUNDS = 1 << 14;
  volatile double kept = 0.0;
  std::size_t events = 0;
  const std::clock_t start = std::clock();
  double used = 0.0;
  do {
    kept = kept + kernel->generator_and_logarithm(ROUNDS);
    events += ROUNDS * 2 * kernel->width;
    used = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  } while (used < seconds);
  std::printf("%zu %.6f\n", events, used);
  return 0;
}
