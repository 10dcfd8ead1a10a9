#include "engine/kernels.h"

#include <chrono>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/platform.h"
#include "model/model.h"

namespace {

// A machine vector of WIDTH doubles, one trajectory a lane.
template <std::size_t WIDTH>
struct VectorOf {
  typedef double type __attribute__((vector_size(WIDTH * sizeof(double))));
};
template <std::size_t WIDTH>
using Vector = typename VectorOf<WIDTH>::type;

// GROUPS vectors of WIDTH lanes side by side. One step of one trajectory is a
// long chain of dependent operations with five divisions in it, and only
// several independent chains keep the divider busy: eight vectors, each rate
// computed vector after vector (runge_kutta_steps), kept the divider 90 to 95 %
// busy at every width on the machine this was measured on
// (bench/engine_bench.cpp), where all eight vectors in one operation at a time
// spilled half again as many registers and kept it 65 % (AVX2) to 88 % (AVX-512)
// busy.
template <std::size_t WIDTH, std::size_t GROUPS>
struct Lanes {
  static constexpr std::size_t COUNT = WIDTH * GROUPS;
  Vector<WIDTH> v[GROUPS];
};

// Lanes beyond count are zeros.
template <std::size_t WIDTH, std::size_t GROUPS>
[[gnu::always_inline]] inline Lanes<WIDTH, GROUPS> load(const double* from, std::size_t count) {
  Lanes<WIDTH, GROUPS> lanes = {};
  std::memcpy(&lanes.v, from, count * sizeof(double));
  return lanes;
}

// Rows I and I + HALF of the WIDTH x WIDTH block transpose: the HALF x HALF
// blocks off the diagonal of each 2 HALF x 2 HALF block change places.
template <std::size_t WIDTH, std::size_t HALF, std::size_t... P>
[[gnu::always_inline]] inline void swap_blocks(Vector<WIDTH>& low, Vector<WIDTH>& high, std::index_sequence<P...>) {
  const Vector<WIDTH> a = low, b = high;
  low = __builtin_shufflevector(a, b, ((P & HALF) == 0 ? P : WIDTH + P - HALF)...);
  high = __builtin_shufflevector(a, b, ((P & HALF) == 0 ? P + HALF : WIDTH + P)...);
}

// rows[p] holds point p of every lane; afterwards rows[l] holds points 0 to
// WIDTH - 1 of lane l.
template <std::size_t WIDTH>
[[gnu::always_inline]] inline void transpose(Vector<WIDTH> (&rows)[WIDTH]) {
  [&]<std::size_t... HALVES>(std::index_sequence<HALVES...>) {
    (
        [&] {
          constexpr std::size_t HALF = WIDTH >> (HALVES + 1);
#pragma GCC unroll 16
          for (std::size_t i = 0; i < WIDTH; ++i) {
            if ((i & HALF) == 0) swap_blocks<WIDTH, HALF>(rows[i], rows[i + HALF], std::make_index_sequence<WIDTH>());
          }
        }(),
        ...);
  }(std::make_index_sequence<static_cast<std::size_t>(__builtin_ctzll(WIDTH))>());
}

// The last WIDTH points of each group, kept until they are written out as
// WIDTH consecutive doubles of each trajectory instead of one double at a time.
template <std::size_t WIDTH, std::size_t GROUPS>
struct PointBlock {
  Vector<WIDTH> rows[GROUPS][WIDTH];

  // Writes points first to first + WIDTH - 1 of the first count lanes, lane l's
  // at points + l * stride.
  [[gnu::always_inline]] inline void write(double* points, std::size_t stride, std::size_t first,
                                           std::size_t count) {
#pragma GCC unroll 16
    for (std::size_t g = 0; g < GROUPS; ++g) {
      Vector<WIDTH> lanes[WIDTH];
      std::memcpy(&lanes, &rows[g], sizeof lanes);
      transpose<WIDTH>(lanes);
#pragma GCC unroll 16
      for (std::size_t l = 0; l < WIDTH; ++l) {
        const std::size_t lane = g * WIDTH + l;
        if (lane < count) std::memcpy(points + lane * stride + first, &lanes[l], sizeof lanes[l]);
      }
    }
  }

  // Writes points first to first + left - 1 (left < WIDTH) of the first count lanes.
  [[gnu::always_inline]] inline void write_part(double* points, std::size_t stride, std::size_t first,
                                                std::size_t left, std::size_t count) {
    for (std::size_t lane = 0; lane < count; ++lane) {
      for (std::size_t p = 0; p < left; ++p) points[lane * stride + first + p] = rows[lane / WIDTH][p][lane % WIDTH];
    }
  }
};

// The stimuli of a group's lanes under their protocols: each lane holds the
// piece of its protocol that its current time lies on, and a step whose end
// comes before every lane's next knot takes all three stimuli of every lane
// from those pieces, three vector operations a stage time. A step that reaches
// a knot of any lane takes each lane's stimuli from its protocol and finds the
// pieces again at the step's end: the same operations on the same values, so
// the same bits.
template <std::size_t WIDTH, std::size_t GROUPS>
struct LaneStimuli {
  using Group = Lanes<WIDTH, GROUPS>;
  const Knots* knots;
  std::size_t count;
  Group base_t, base_s, slope;
  double until_min;

  // The pieces that hold time t.
  void locate(double t) {
    until_min = std::numeric_limits<double>::infinity();
    for (std::size_t lane = 0; lane < Group::COUNT; ++lane) {
      const StimulusPiece piece =
          lane < count ? stimulus_piece(knots[lane], t) : StimulusPiece{t, 0.0, -0.0, until_min};
      base_t.v[lane / WIDTH][lane % WIDTH] = piece.base_t;
      base_s.v[lane / WIDTH][lane % WIDTH] = piece.base_s;
      slope.v[lane / WIDTH][lane % WIDTH] = piece.slope;
      if (piece.until < until_min) until_min = piece.until;
    }
  }

  // The stimuli of step i.
  [[gnu::always_inline]] inline void stage(std::size_t i, Group& start, Group& middle, Group& end) {
    const double t_end = stage_end_time(i);
    if (t_end < until_min) {
      const Vector<WIDTH> t0 = Vector<WIDTH>{} + stage_start_time(i);
      const Vector<WIDTH> tm = Vector<WIDTH>{} + stage_middle_time(i);
      const Vector<WIDTH> te = Vector<WIDTH>{} + t_end;
#pragma GCC unroll 16
      for (std::size_t g = 0; g < GROUPS; ++g) {
        start.v[g] = piece_value(base_t.v[g], base_s.v[g], slope.v[g], t0);
        middle.v[g] = piece_value(base_t.v[g], base_s.v[g], slope.v[g], tm);
        end.v[g] = piece_value(base_t.v[g], base_s.v[g], slope.v[g], te);
      }
      return;
    }
    start = middle = end = Group{};
    for (std::size_t lane = 0; lane < count; ++lane) {
      const StageStimuli s = stage_stimuli(knots[lane], i);
      start.v[lane / WIDTH][lane % WIDTH] = s.start;
      middle.v[lane / WIDTH][lane % WIDTH] = s.middle;
      end.v[lane / WIDTH][lane % WIDTH] = s.end;
    }
    locate(t_end);
  }
};

// Whether any of the count runs from first needs the step-stability check.
inline bool any_check_needed(const KernelJob& job, std::size_t first, std::size_t count) {
  if (job.unstable == nullptr) return false;
  for (std::size_t i = first; i < first + count; ++i) {
    if (step_check_needed(job.r[i])) return true;
  }
  return false;
}

// Lanes beyond count start from zeros and are never stored. x_end may be x0:
// a group reads its starts before it writes its ends.
template <std::size_t WIDTH, std::size_t GROUPS, bool ALL_POINTS, bool PROTOCOL, bool CHECK>
[[gnu::always_inline]] inline void integrate_group(const KernelJob& job, std::size_t first, std::size_t count) {
  using Group = Lanes<WIDTH, GROUPS>;
  using Mask = decltype(Vector<WIDTH>{} < Vector<WIDTH>{});
  const Group r = load<WIDTH, GROUPS>(job.r + first, count);
  Group s = {};
  if constexpr (!PROTOCOL) s = load<WIDTH, GROUPS>(job.s + first, count);
  Group x = load<WIDTH, GROUPS>(job.x0 + first, count);
  LaneStimuli<WIDTH, GROUPS> stimuli;
  if constexpr (PROTOCOL) {
    stimuli.knots = job.stimulus + first;
    stimuli.count = count;
    stimuli.locate(stage_start_time(job.first_step));
  }
  Mask unstable[GROUPS] = {};
  // One step from the state of step i (counted from the run's start).
  auto step = [&](std::size_t i) __attribute__((always_inline)) {
    if constexpr (CHECK) {
#pragma GCC unroll 16
      for (std::size_t g = 0; g < GROUPS; ++g) unstable[g] |= step_slope(r.v[g], x.v[g]) < STABILITY_BOUND;
    }
    if constexpr (PROTOCOL) {
      Group s_start, s_middle, s_end;
      stimuli.stage(job.first_step + i, s_start, s_middle, s_end);
      runge_kutta_steps(r.v, s_start.v, s_middle.v, s_end.v, x.v);
    } else {
      runge_kutta_steps(r.v, s.v, x.v);
    }
  };
  if constexpr (ALL_POINTS) {
    const std::size_t stride = job.steps + 1;
    double* const points = job.points + first * stride;
    PointBlock<WIDTH, GROUPS> block;
    for (std::size_t g = 0; g < GROUPS; ++g) block.rows[g][0] = x.v[g];
    for (std::size_t i = 1; i <= job.steps; ++i) {
      step(i - 1);
#pragma GCC unroll 16
      for (std::size_t g = 0; g < GROUPS; ++g) block.rows[g][i % WIDTH] = x.v[g];
      if (i % WIDTH == WIDTH - 1) block.write(points, stride, i + 1 - WIDTH, count);
    }
    if (stride % WIDTH != 0) block.write_part(points, stride, stride - stride % WIDTH, stride % WIDTH, count);
  } else {
    for (std::size_t i = 1; i <= job.steps; ++i) step(i - 1);
  }
  if (job.x_end != nullptr) std::memcpy(job.x_end + first, &x.v, count * sizeof(double));
  if (job.dxdt_end != nullptr) {
    if constexpr (PROTOCOL) {
      // The stimulus at the end, as the next step's first stage sees it.
      const double t_end = stage_start_time(job.first_step + job.steps);
      for (std::size_t lane = 0; lane < count; ++lane) {
        s.v[lane / WIDTH][lane % WIDTH] = stimulus_at(job.stimulus[first + lane], t_end, JumpSide::after);
      }
    }
    Group rate;
    for (std::size_t g = 0; g < GROUPS; ++g) rate.v[g] = switch_rate(r.v[g], s.v[g], x.v[g]);
    std::memcpy(job.dxdt_end + first, &rate.v, count * sizeof(double));
  }
  if (job.unstable != nullptr) {
    for (std::size_t lane = 0; lane < count; ++lane) {
      job.unstable[first + lane] = unstable[lane / WIDTH][lane % WIDTH] != 0 ? 1 : 0;
    }
  }
}

template <std::size_t WIDTH, std::size_t GROUPS, bool PROTOCOL, bool CHECK>
[[gnu::always_inline]] inline void integrate_group_of(const KernelJob& job, std::size_t first, std::size_t count) {
  if (job.points != nullptr) {
    integrate_group<WIDTH, GROUPS, true, PROTOCOL, CHECK>(job, first, count);
  } else {
    integrate_group<WIDTH, GROUPS, false, PROTOCOL, CHECK>(job, first, count);
  }
}

// Each group of lanes runs the plain loop unless it has a protocol or a lane
// whose r needs the stability check.
template <std::size_t WIDTH, std::size_t GROUPS>
[[gnu::always_inline]] inline void integrate_lanes(const KernelJob& job) {
  constexpr std::size_t LANES = WIDTH * GROUPS;
  for (std::size_t first = 0; first < job.count; first += LANES) {
    const std::size_t count = job.count - first < LANES ? job.count - first : LANES;
    const bool check = any_check_needed(job, first, count);
    if (job.stimulus != nullptr) {
      if (check) {
        integrate_group_of<WIDTH, GROUPS, true, true>(job, first, count);
      } else {
        integrate_group_of<WIDTH, GROUPS, true, false>(job, first, count);
      }
    } else if (check) {
      integrate_group_of<WIDTH, GROUPS, false, true>(job, first, count);
    } else {
      integrate_group_of<WIDTH, GROUPS, false, false>(job, first, count);
    }
  }
}

// Doubles divided per second at WIDTH lanes a vector: eight independent
// divisions at a time, as many as the divider can overlap, on one core.
template <std::size_t WIDTH>
[[gnu::always_inline]] inline double divider_rate_of(std::size_t rounds) {
  Vector<WIDTH> a[8];
  for (int i = 0; i < 8; ++i) a[i] = Vector<WIDTH>{} + (1.0 + i);
  const Vector<WIDTH> d = Vector<WIDTH>{} + 1.0000001;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t k = 0; k < rounds; ++k) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) a[i] = a[i] / d;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The quotients are used, so every division is made.
  volatile double kept = 0.0;
  for (int i = 0; i < 8; ++i) kept = kept + a[i][0];
  return static_cast<double>(rounds * 8 * WIDTH) / seconds;
}

// The baseline of the architecture: SSE2 on every x86-64 processor, NEON on
// every AArch64 one.
void run_baseline(const KernelJob& job) { integrate_lanes<2, 8>(job); }
double divider_baseline(std::size_t rounds) { return divider_rate_of<2>(rounds); }

#if defined(__x86_64__)
// Only these functions and what is inlined into them use AVX2 or AVX-512
// instructions; the model's templates are always inlined, so no such copy of
// them is left for other code to call. No FMA: no contraction can happen even
// where the compiler would be allowed one. MXCSR's flush-to-zero and
// denormals-are-zero apply to every vector width alike.
__attribute__((target("avx2,no-fma"))) void run_avx2(const KernelJob& job) { integrate_lanes<4, 8>(job); }
__attribute__((target("avx2,no-fma"))) double divider_avx2(std::size_t rounds) {
  return divider_rate_of<4>(rounds);
}
__attribute__((target("avx512f,no-fma"))) void run_avx512(const KernelJob& job) { integrate_lanes<8, 8>(job); }
__attribute__((target("avx512f,no-fma"))) double divider_avx512(std::size_t rounds) {
  return divider_rate_of<8>(rounds);
}

bool avx2_usable() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// Also checks that the operating system saves the 512-bit registers.
bool avx512_usable() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}

const KernelChoice KERNELS[] = {
    {"sse2", run_baseline, true, 2, divider_baseline, 0.0},
    // Half the instructions of SSE2 for the same work: taken unless its divider is much slower.
    {"avx2", run_avx2, avx2_usable(), 4, divider_avx2, 0.8},
    // Taken only where its divider is clearly faster than AVX2's: elsewhere the
    // widest vectors gain nothing and can lower the clock.
    {"avx512", run_avx512, avx512_usable(), 8, divider_avx512, 1.25},
};
#else
const KernelChoice KERNELS[] = {
    {"baseline", run_baseline, true, 2, divider_baseline, 0.0},
};
#endif

// Each usable kernel's divider timed in turn, a few times, best of each: some
// processors divide as many doubles a second at every width, others twice as
// many with each doubling of the width. All kernels give the same bits, so the
// choice only changes the speed. About 50 microseconds, once, with every
// exception masked; the caller's control word and flags come back.
Kernel choose_kernel() {
  constexpr std::size_t ROUNDS = 256;
  constexpr int TRIALS = 5;
  const std::uint32_t saved = platform::fp_control();
  platform::set_fp_control(platform::default_fp_control());
  double best_rate[std::size(KERNELS)] = {};
  for (int trial = 0; trial < TRIALS; ++trial) {
    for (std::size_t k = 0; k < std::size(KERNELS); ++k) {
      if (!KERNELS[k].usable) continue;
      const double rate = KERNELS[k].divider_rate(ROUNDS);
      if (rate > best_rate[k]) best_rate[k] = rate;
    }
  }
  std::size_t chosen = 0;
  for (std::size_t k = 1; k < std::size(KERNELS); ++k) {
    if (KERNELS[k].usable && best_rate[k] >= KERNELS[k].gain * best_rate[chosen]) chosen = k;
  }
  platform::set_fp_control(saved);
  return KERNELS[chosen].run;
}

}  // namespace

std::span<const KernelChoice> all_kernels() { return KERNELS; }

Kernel chosen_kernel() {
  static const Kernel chosen = choose_kernel();
  return chosen;
}
