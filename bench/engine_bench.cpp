// The library's throughput in whole trajectories (1001 points each) per second:
// the program's scalar integrator, each vector kernel on 1, 4 and 8 cores, the C
// interface on 1 to 8 threads, and the divider's own throughput, which bounds
// them all (five divisions a step: four in the rates, one by 6). Each kernel's
// figure comes with the limit of its own vector width's divider, measured in
// the same iterations on as many threads, and the fraction of it reached.
//
// The grid is the one bench/numpy_rk4.py integrates, which runs here too: r = 0.3..0.8 (200
// values), s = 0..0.3 (100 values), x0 = 0 and 3: 40,000 trajectories.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bistable_switch.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "model/model.h"
#include "model/protocol.h"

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

// CPU time of the process (all threads) or of the calling thread: a shared
// machine takes the cores away at times, and a figure per CPU-second does not
// count the waits.
double cpu_seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Trajectories per CPU-second that the divider of kernel's vector width allows
// (five divisions a step), measured on threads threads at once for about
// seconds of CPU time each: the mean of the threads' rates.
double divider_limit(const KernelChoice& kernel, int threads, double seconds) {
  constexpr std::size_t ROUNDS = 1 << 12;
  std::vector<double> rates(static_cast<std::size_t>(threads));
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&kernel, &rates, t, seconds] {
      platform::enable_flush_to_zero();
      const double start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
      double divided = 0.0, used = 0.0;
      do {
        kernel.divider_rate(ROUNDS);
        divided += static_cast<double>(8 * ROUNDS * kernel.width);
        used = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - start;
      } while (used < seconds);
      rates[static_cast<std::size_t>(t)] = divided / used;
    });
  }
  double total = 0.0;
  for (int t = 0; t < threads; ++t) {
    running[static_cast<std::size_t>(t)].join();
    total += rates[static_cast<std::size_t>(t)];
  }
  return total / threads / DIVISIONS_PER_TRAJECTORY;
}

// Runs job on jobs threads with kernel, then the divider of its width on as
// many threads for as much CPU time each; reports the wall-clock rates and,
// per CPU-second, the kernel's rate, the divider's limit and the fraction of
// it reached ("of limit").
void run_against_limit(benchmark::State& state, const KernelChoice& kernel, const KernelJob& job, int jobs) {
  double kernel_cpu = 0.0, limit_sum = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    run_engine(job, jobs, kernel.run);
    benchmark::DoNotOptimize(job.x_end);
    const double cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    kernel_cpu += cpu;
    limit_sum += divider_limit(kernel, jobs, std::max(cpu / jobs, 1e-3));
  }
  report(state, job.count, jobs);
  const double done = static_cast<double>(state.iterations()) * static_cast<double>(job.count);
  const double limit = limit_sum / static_cast<double>(state.iterations());
  state.counters["traj/cpu-s"] = done / kernel_cpu;
  state.counters["limit/cpu-s"] = limit;
  state.counters["of limit"] = done / kernel_cpu / limit;
}

// One kernel on one core; argument 0: ends only, 1: all 1001 points stored.
void BM_kernel(benchmark::State& state, const KernelChoice* kernel) {
  const Grid& g = grid();
  const bool all_points = state.range(0) != 0;
  // All points of 8192 trajectories are 65 MB, of 128 of them 1 MB: the
  // memory's speed and the cache's.
  const std::size_t n = all_points ? static_cast<std::size_t>(state.range(1)) : 8192;
  std::vector<double> points(all_points ? n * BSWITCH_POINTS : 0), x_end(n), dxdt_end(n);
  const KernelJob job{n, g.r.data(), g.s.data(), g.x0.data(), all_points ? points.data() : nullptr,
                      x_end.data(), dxdt_end.data()};
  run_against_limit(state, *kernel, job, 1);
}

// One kernel's end states of the whole grid on jobs threads.
void BM_kernel_cores(benchmark::State& state, const KernelChoice* kernel) {
  const Grid& g = grid();
  const std::size_t n = g.r.size();
  std::vector<double> x_end(n), dxdt_end(n);
  const KernelJob job{n, g.r.data(), g.s.data(), g.x0.data(), nullptr, x_end.data(), dxdt_end.data()};
  run_against_limit(state, *kernel, job, static_cast<int>(state.range(0)));
}

// End states under a ramp protocol against the same runs under a constant s,
// on one core, alternately in each iteration: run i ramps from s[i] up by 0.05
// over t = 0 to 100 (its own knots, as a sweep over the ramp's start gives),
// with the stability report asked for. Per CPU-second of each and the ratio.
void BM_protocol(benchmark::State& state, const KernelChoice* kernel) {
  const Grid& g = grid();
  const std::size_t n = 8192;
  std::vector<KnotList> lists(n);
  std::vector<Knots> knots(n);
  for (std::size_t i = 0; i < n; ++i) {
    ramp_protocol(g.s[i], g.s[i] + 0.05, 0.05 / END_TIME, 0.0, lists[i]);
    knots[i] = lists[i].view();
  }
  std::vector<double> x_end(n), dxdt_end(n);
  std::vector<unsigned char> unstable(n);
  const KernelJob constant{n, g.r.data(), g.s.data(), g.x0.data(), nullptr, x_end.data(), dxdt_end.data()};
  KernelJob ramp = constant;
  ramp.s = nullptr;
  ramp.stimulus = knots.data();
  ramp.unstable = unstable.data();
  double constant_cpu = 0.0, ramp_cpu = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const KernelJob* job : {&constant, static_cast<const KernelJob*>(&ramp)}) {
      const double cpu_start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
      run_engine(*job, 1, kernel->run);
      benchmark::DoNotOptimize(x_end.data());
      (job == &constant ? constant_cpu : ramp_cpu) += cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const double done = static_cast<double>(state.iterations()) * static_cast<double>(n);
  state.counters["const/cpu-s"] = done / constant_cpu;
  state.counters["ramp/cpu-s"] = done / ramp_cpu;
  state.counters["ramp/const"] = constant_cpu / ramp_cpu;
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

// The divider alone at each width: independent divisions, as many in flight
// as it takes.
void BM_divider(benchmark::State& state, const KernelChoice* kernel) {
  double divisions = 0.0;
  for (auto _ : state) {
    const double rate = kernel->divider_rate(1 << 16);
    state.SetIterationTime(static_cast<double>(8 << 16) / rate);
    divisions += static_cast<double>(8 << 16);
  }
  state.counters["div/s"] = benchmark::Counter(divisions, benchmark::Counter::kIsRate);
  state.counters["traj/s limit"] = benchmark::Counter(divisions / DIVISIONS_PER_TRAJECTORY, benchmark::Counter::kIsRate);
}

void register_kernels() {
  for (const KernelChoice& k : all_kernels()) {
    if (!k.usable) {
      std::printf("kernel %s: not run, this processor does not have it\n", k.name);
      continue;
    }
    const std::string name = k.name;
    benchmark::RegisterBenchmark(("BM_divider/" + name).c_str(), BM_divider, &k)
        ->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_kernel/" + name).c_str(), BM_kernel, &k)
        ->Args({0, 0})->Args({1, 8192})->Args({1, 128})->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_kernel_cores/" + name).c_str(), BM_kernel_cores, &k)
        ->Arg(1)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_protocol/" + name).c_str(), BM_protocol, &k)
        ->UseManualTime()->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_kernels();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
