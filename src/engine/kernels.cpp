#include "engine/kernels.h"

#include <cstring>
#include <utility>

#include "model/model.h"

namespace {

// LANES trajectories side by side. A group is wider than one machine vector
// (the compiler splits it into several): one step of one trajectory is a long
// chain of dependent operations with five divisions in it, and only several
// independent chains keep the divider busy. Sixteen lanes (eight SSE2
// registers) and thirty-two (eight AVX2 registers) were the fastest widths on
// the machine this was measured on (bench/engine_bench.cpp); when every point
// is stored, sixteen rows written side by side kept AVX2 at 140,000
// trajectories a second where thirty-two gave 73,000.
template <std::size_t LANES>
struct LanesOf {
  typedef double type __attribute__((vector_size(LANES * sizeof(double))));
};
template <std::size_t LANES>
using Lanes = typename LanesOf<LANES>::type;

template <std::size_t LANES>
[[gnu::always_inline]] inline Lanes<LANES> load(const double* from, std::size_t count) {
  Lanes<LANES> v = {};
  std::memcpy(&v, from, count * sizeof(double));
  return v;
}

// Point i of every lane of a full group; the lane numbers are constants, so
// each value leaves its register directly.
template <std::size_t LANES, std::size_t... LANE>
[[gnu::always_inline]] inline void store_all(double* points, std::size_t stride, std::size_t i,
                                             const Lanes<LANES>& x, std::index_sequence<LANE...>) {
  ((points[LANE * stride + i] = x[LANE]), ...);
}

template <std::size_t LANES>
[[gnu::always_inline]] inline void store(double* points, std::size_t stride, std::size_t i,
                                         const Lanes<LANES>& x, std::size_t count) {
  if (count == LANES) {
    store_all<LANES>(points, stride, i, x, std::make_index_sequence<LANES>());
  } else {
    for (std::size_t lane = 0; lane < count; ++lane) points[lane * stride + i] = x[lane];
  }
}

// Lanes beyond count start from zeros and are never stored.
template <std::size_t LANES, bool ALL_POINTS>
[[gnu::always_inline]] inline void integrate_group(const KernelJob& job, std::size_t first,
                                                   std::size_t count) {
  const Lanes<LANES> r = load<LANES>(job.r + first, count);
  const Lanes<LANES> s = load<LANES>(job.s + first, count);
  Lanes<LANES> x = load<LANES>(job.x0 + first, count);
  const std::size_t stride = job.steps + 1;
  double* const points = ALL_POINTS ? job.points + first * stride : nullptr;
  if constexpr (ALL_POINTS) store<LANES>(points, stride, 0, x, count);
  for (std::size_t i = 1; i <= job.steps; ++i) {
    x = runge_kutta_step(r, s, x);
    if constexpr (ALL_POINTS) store<LANES>(points, stride, i, x, count);
  }
  if (job.x_end != nullptr) std::memcpy(job.x_end + first, &x, count * sizeof(double));
  if (job.dxdt_end != nullptr) {
    const Lanes<LANES> rate = switch_rate(r, s, x);
    std::memcpy(job.dxdt_end + first, &rate, count * sizeof(double));
  }
}

// Groups of LANES trajectories for the ends only; of POINT_LANES when every
// point is stored, where fewer rows written at once keep the memory faster.
template <std::size_t LANES, bool ALL_POINTS>
[[gnu::always_inline]] inline void integrate_groups(const KernelJob& job) {
  for (std::size_t first = 0; first < job.count; first += LANES) {
    const std::size_t count = job.count - first < LANES ? job.count - first : LANES;
    integrate_group<LANES, ALL_POINTS>(job, first, count);
  }
}

template <std::size_t LANES, std::size_t POINT_LANES>
[[gnu::always_inline]] inline void integrate_lanes(const KernelJob& job) {
  if (job.points != nullptr) {
    integrate_groups<POINT_LANES, true>(job);
  } else {
    integrate_groups<LANES, false>(job);
  }
}

// The baseline of the architecture: SSE2 on every x86-64 processor.
void run_baseline(const KernelJob& job) { integrate_lanes<16, 16>(job); }

#if defined(__x86_64__)
// Only this function and what is inlined into it use AVX2 instructions; the
// model's templates are always inlined, so no AVX2 copy of them is left for
// other code to call. AVX2 without FMA: no contraction can happen even where
// the compiler would be allowed one.
__attribute__((target("avx2,no-fma"))) void run_avx2(const KernelJob& job) {
  integrate_lanes<32, 16>(job);
}

bool avx2_usable() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

const KernelChoice KERNELS[] = {
    {"sse2", run_baseline, true},
    {"avx2", run_avx2, avx2_usable()},
};
#else
const KernelChoice KERNELS[] = {
    {"baseline", run_baseline, true},
};
#endif

}  // namespace

std::span<const KernelChoice> all_kernels() { return KERNELS; }

Kernel chosen_kernel() {
  static const Kernel chosen = [] {
    Kernel best = run_baseline;
    for (const KernelChoice& k : KERNELS) {
      if (k.usable) best = k.run;
    }
    return best;
  }();
  return chosen;
}
