// The library's throughput in whole trajectories (1001 points each) per second:
// the program's scalar integrator, each vector kernel on one core, the C
// interface on 1 to 8 threads, and the divider's own throughput, which bounds
// them all (five divisions a step: four in the rates, one by 6).
//
// The grid is the one bench/numpy_rk4.py integrates, which runs here too: r = 0.3..0.8 (200
// values), s = 0..0.3 (100 values), x0 = 0 and 3: 40,000 trajectories.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bistable_switch.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "model/model.h"

namespace {

struct Grid {
  std::vector<double> r, s, x0;
};

const Grid& grid() {
  static const Grid g = [] {
    Grid made;
    for (int i = 0; i < 200; ++i) {
      for (int j = 0; j < 100; ++j) {
        for (double x0 : {0.0, 3.0}) {
          made.r.push_back(0.3 + 0.5 * i / 199.0);
          made.s.push_back(0.3 * j / 99.0);
          made.x0.push_back(x0);
        }
      }
    }
    return made;
  }();
  return g;
}

constexpr double DIVISIONS_PER_TRAJECTORY = 5.0 * TRAJECTORY_STEPS;

void report(benchmark::State& state, std::size_t trajectories, int cores) {
  const double total = static_cast<double>(state.iterations()) * static_cast<double>(trajectories);
  state.counters["traj/s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
  state.counters["traj/s/core"] = benchmark::Counter(total / cores, benchmark::Counter::kIsRate);
  state.counters["div/s/core"] =
      benchmark::Counter(total * DIVISIONS_PER_TRAJECTORY / cores, benchmark::Counter::kIsRate);
}

// The program's integrator, one trajectory after another.
void BM_program_integrator(benchmark::State& state) {
  const Grid& g = grid();
  const std::size_t n = 2000;
  Trajectory points;
  platform::enable_flush_to_zero();
  for (auto _ : state) {
    for (std::size_t i = 0; i < n; ++i) {
      integrate(g.r[i], g.s[i], g.x0[i], points);
      benchmark::DoNotOptimize(points[TRAJECTORY_STEPS]);
    }
  }
  report(state, n, 1);
}
BENCHMARK(BM_program_integrator)->Unit(benchmark::kMillisecond);

// One kernel on one core; argument 0: ends only, 1: all 1001 points stored.
void BM_kernel(benchmark::State& state, Kernel kernel) {
  const Grid& g = grid();
  const bool all_points = state.range(0) != 0;
  // All points of 8192 trajectories are 65 MB, of 96 of them 0.8 MB: the
  // memory's speed and the cache's.
  const std::size_t n = all_points ? static_cast<std::size_t>(state.range(1)) : 8192;
  std::vector<double> points(all_points ? n * BSWITCH_POINTS : 0), x_end(n), dxdt_end(n);
  const KernelJob job{n, g.r.data(), g.s.data(), g.x0.data(), all_points ? points.data() : nullptr,
                      x_end.data(), dxdt_end.data()};
  for (auto _ : state) {
    run_engine(job, 1, kernel);
    benchmark::DoNotOptimize(x_end.data());
  }
  report(state, n, 1);
}

// The C interface on the whole grid with jobs threads, in wall-clock time.
void BM_final_states(benchmark::State& state) {
  const Grid& g = grid();
  const int jobs = static_cast<int>(state.range(0));
  const std::size_t n = g.r.size();
  std::vector<double> x_end(n), dxdt_end(n);
  for (auto _ : state) {
    bswitch_final_states(n, g.r.data(), g.s.data(), g.x0.data(), BSWITCH_STEPS, x_end.data(), dxdt_end.data(),
                         jobs);
    benchmark::DoNotOptimize(x_end.data());
  }
  report(state, n, jobs);
}
BENCHMARK(BM_final_states)->Arg(1)->Arg(2)->Arg(4)->Arg(6)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// The numpy RK4 of bench/numpy_rk4.py on the same grid, in the same run: the
// script's own time for the integration, without the interpreter's start-up.
void BM_numpy_rk4(benchmark::State& state) {
  const std::string command = "/usr/bin/python3 " BSWITCH_SOURCE_DIR "/bench/numpy_rk4.py --repeats 1 --seconds 2>&1";
  for (auto _ : state) {
    std::FILE* script = popen(command.c_str(), "r");
    char line[256] = {};
    const bool read = script != nullptr && std::fgets(line, sizeof line, script) != nullptr;
    const int status = script != nullptr ? pclose(script) : -1;
    char* end = line;
    const double seconds = read ? std::strtod(line, &end) : 0.0;
    if (status != 0 || end == line || seconds <= 0.0) {
      state.SkipWithError(("numpy_rk4.py failed: " + std::string(line)).c_str());
      return;
    }
    state.SetIterationTime(seconds);
  }
  report(state, grid().r.size(), 1);
}
BENCHMARK(BM_numpy_rk4)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The divider alone: independent divisions, as many in flight as it takes.
typedef double Pair __attribute__((vector_size(16)));
typedef double Quad __attribute__((vector_size(32)));

template <typename V>
[[gnu::always_inline]] inline void divide_many(benchmark::State& state) {
  V a[8];
  for (int i = 0; i < 8; ++i) a[i] = V{} + (1.0 + i);
  const V d = V{} + 1.0000001;
  const long rounds = 1 << 20;
  for (auto _ : state) {
    for (long k = 0; k < rounds; ++k) {
      for (int i = 0; i < 8; ++i) a[i] = a[i] / d;
      benchmark::DoNotOptimize(a);
    }
  }
  const double divisions = static_cast<double>(state.iterations()) * rounds * 8 * (sizeof(V) / sizeof(double));
  state.counters["div/s"] = benchmark::Counter(divisions, benchmark::Counter::kIsRate);
  state.counters["traj/s limit"] = benchmark::Counter(divisions / DIVISIONS_PER_TRAJECTORY, benchmark::Counter::kIsRate);
}

void BM_divider_sse2(benchmark::State& state) { divide_many<Pair>(state); }
BENCHMARK(BM_divider_sse2)->Unit(benchmark::kMillisecond);

#if defined(__x86_64__)
__attribute__((target("avx2,no-fma"))) void BM_divider_avx2(benchmark::State& state) { divide_many<Quad>(state); }
#endif

void register_kernels() {
  for (const KernelChoice& k : all_kernels()) {
    if (!k.usable) continue;
    benchmark::RegisterBenchmark((std::string("BM_kernel/") + k.name).c_str(), BM_kernel, k.run)
        ->Args({0, 0})->Args({1, 8192})->Args({1, 96})->Unit(benchmark::kMillisecond);
  }
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) {
    benchmark::RegisterBenchmark("BM_divider_avx2", BM_divider_avx2)->Unit(benchmark::kMillisecond);
  }
#endif
}

}  // namespace

int main(int argc, char** argv) {
  register_kernels();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
