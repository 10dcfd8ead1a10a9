// The library against the program: every kernel and every number of threads
// gives the bits of the program's own integrator, the values written through
// the program's row layout equal the program's trajecto.dat byte for byte, and
// the caller's floating-point modes come back.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bistable_switch.h"
#include "engine/engine.h"
#include "format/row.h"
#include "format/sanitized_build.h"
#include "support/files.h"
#include "support/fp_mode.h"
#include "support/process.h"
#include "model/model.h"

namespace {

struct Triples {
  std::vector<double> r, s, x0;
  void add(double rv, double sv, double xv) {
    r.push_back(rv);
    s.push_back(sv);
    x0.push_back(xv);
  }
  std::size_t size() const { return r.size(); }
};

constexpr double MAX = std::numeric_limits<double>::max();
constexpr double TINY = 1e-310;  // subnormal

// Decays that pass through the subnormal range and are flushed, starts that
// are subnormal, overflows to infinity and NaN, and the edges of the inputs.
void add_edge_cases(Triples& t) {
  const double edges[][3] = {
      {10.0, 0.0, 0.5},   {1.0, 0.0, TINY},    {3.0, 0.0, 1.0},  {20.0, 0.0, 2.0},  {1.0, 0.0, 0.5},
      {1.0, -TINY, 0.0},  {TINY, TINY, TINY},  {1.0, 0.0, MAX},  {-1.0, 0.0, 1e300}, {0.0, MAX, MAX},
      {1.0, 0.0, -MAX},   {-MAX, MAX, 1.0},    {1e200, 0.0, 1e200}, {0.0, 0.0, 0.0}, {-0.0, -0.0, -0.0},
      {0.45, 0.0, 3.0},   {0.6, 0.03, 0.0},    {2.0, 1e-300, 1e-300},
  };
  for (const auto& e : edges) t.add(e[0], e[1], e[2]);
}

// Seeded: mostly the switch's working range, a quarter with magnitudes and
// signs spread over many decades.
Triples random_triples(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 bits(seed);
  auto uniform = [&](double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(bits() >> 11) * 0x1p-53;
  };
  auto spread = [&] {
    const double magnitude = std::pow(10.0, uniform(-12.0, 6.0));
    return (bits() & 1) ? -magnitude : magnitude;
  };
  Triples t;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 4 == 3) {
      t.add(spread(), spread(), spread());
    } else {
      t.add(uniform(0.0, 2.0), uniform(-0.5, 1.0), uniform(0.0, 4.0));
    }
  }
  return t;
}

// The library writes every NaN as BSWITCH_NAN_BITS; the program keeps the
// processor's (its text does not show the difference).
double canonical(double value) {
  return std::isnan(value) ? from_bits(BSWITCH_NAN_BITS) : value;
}

// The program's integrator, steps steps from each triple, NaNs made canonical.
std::vector<double> program_points(const Triples& t, std::size_t steps = TRAJECTORY_STEPS) {
  std::vector<double> points(t.size() * (steps + 1));
  for (std::size_t i = 0; i < t.size(); ++i) integrate(t.r[i], t.s[i], t.x0[i], &points[i * (steps + 1)], steps);
  for (double& x : points) x = canonical(x);
  return points;
}

std::string describe(const Triples& t, std::size_t i) {
  char text[160];
  std::snprintf(text, sizeof text, "triple %zu: r=%a s=%a x0=%a", i, t.r[i], t.s[i], t.x0[i]);
  return text;
}

// The first trajectory whose bits differ, or -1.
long first_difference(const std::vector<double>& a, const std::vector<double>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_bits(a[i]) != to_bits(b[i])) return static_cast<long>(i / BSWITCH_POINTS);
  }
  return -1;
}

// x(100) of each expected trajectory and the program's rate there.
void expect_program_ends(const Triples& t, const std::vector<double>& expected,
                         const std::vector<double>& x_end, const std::vector<double>& dxdt_end) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    const double last = expected[i * BSWITCH_POINTS + TRAJECTORY_STEPS];
    ASSERT_EQ(to_bits(x_end[i]), to_bits(last)) << describe(t, i);
    ASSERT_EQ(to_bits(dxdt_end[i]), to_bits(canonical(switch_rate(t.r[i], t.s[i], last)))) << describe(t, i);
  }
}

// Every kernel built in, by name: each is checked where the processor runs it
// and skipped with a message where it does not.
class EveryKernel : public testing::TestWithParam<const char*> {
 protected:
  const KernelChoice* kernel() const {
    for (const KernelChoice& k : all_kernels()) {
      if (std::string(k.name) == GetParam()) return &k;
    }
    return nullptr;
  }
};

// In the program's modes on the calling thread: the kernel over the whole job,
// many groups and a partial one in one call. NaNs are made canonical as the
// engine makes them after each chunk.
void run_kernel_directly(const KernelChoice& kernel, const KernelJob& job) {
  const std::uint32_t saved = platform::fp_control();
  platform::set_fp_control(platform::default_fp_control());
  platform::enable_flush_to_zero();
  kernel.run(job);
  platform::set_fp_control(saved);
  const std::size_t points = job.points != nullptr ? job.count * (job.steps + 1) : 0;
  for (std::size_t i = 0; i < points; ++i) job.points[i] = canonical(job.points[i]);
  for (std::size_t i = 0; i < job.count; ++i) {
    if (job.x_end != nullptr) job.x_end[i] = canonical(job.x_end[i]);
    if (job.dxdt_end != nullptr) job.dxdt_end[i] = canonical(job.dxdt_end[i]);
  }
}

TEST_P(EveryKernel, GivesTheProgramsBitsOnAnyNumberOfThreads) {
  const KernelChoice* kernel = this->kernel();
  if (kernel == nullptr) GTEST_SKIP() << GetParam() << " kernel not built for this processor";
  if (!kernel->usable) GTEST_SKIP() << "this processor (or its operating system) has no " << GetParam();
  Triples t = random_triples(3000, 1);
  add_edge_cases(t);
  t.add(0.5, 0.1, 1.0);  // a count that leaves a partial group at every width
  const std::vector<double> expected = program_points(t);
  for (int jobs : {0, 1, 3, 8}) {
    SCOPED_TRACE(jobs == 0 ? std::string("one call of the kernel") : "jobs " + std::to_string(jobs));
    // A count below one group, then all of them.
    for (std::size_t count : {std::size_t{5}, t.size()}) {
      std::vector<double> points(count * BSWITCH_POINTS, -1.0);
      std::vector<double> x_end(count, -1.0), dxdt_end(count, -1.0);
      const KernelJob all{count, t.r.data(), t.s.data(), t.x0.data(), points.data(), nullptr, nullptr};
      const KernelJob ends{count, t.r.data(), t.s.data(), t.x0.data(), nullptr, x_end.data(), dxdt_end.data()};
      for (const KernelJob& job : {all, ends}) {
        if (jobs == 0) {
          run_kernel_directly(*kernel, job);
        } else {
          run_engine(job, jobs, kernel->run);
        }
      }
      const std::vector<double> wanted(expected.begin(), expected.begin() + static_cast<long>(points.size()));
      const long differs = first_difference(points, wanted);
      ASSERT_EQ(differs, -1) << describe(t, static_cast<std::size_t>(differs));
      Triples first = t;
      first.r.resize(count);
      expect_program_ends(first, wanted, x_end, dxdt_end);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, EveryKernel, testing::Values("sse2", "avx2", "avx512", "baseline"),
                         [](const testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

TEST(Engine, ChosenKernelIsOneThisProcessorRuns) {
  bool found = false;
  for (const KernelChoice& k : all_kernels()) found = found || (k.run == chosen_kernel() && k.usable);
  EXPECT_TRUE(found);
}

TEST(Engine, CInterfaceMatchesTheProgramAndAcceptsNullOutputs) {
  Triples t = random_triples(200, 2);
  add_edge_cases(t);
  const std::vector<double> expected = program_points(t);
  std::vector<double> points(expected.size(), -1.0);
  ASSERT_EQ(bswitch_trajectories(t.size(), t.r.data(), t.s.data(), t.x0.data(), BSWITCH_STEPS, points.data(), 0),
            BSWITCH_OK);
  EXPECT_EQ(first_difference(points, expected), -1);
  std::vector<double> one(BSWITCH_POINTS);
  for (std::size_t i = 0; i < t.size(); ++i) {
    ASSERT_EQ(bswitch_trajectory(t.r[i], t.s[i], t.x0[i], BSWITCH_STEPS, one.data()), BSWITCH_OK);
    ASSERT_EQ(std::memcmp(one.data(), &expected[i * BSWITCH_POINTS], sizeof(double) * BSWITCH_POINTS), 0)
        << describe(t, i);
  }
  std::vector<double> x_end(t.size(), -1.0), dxdt_end(t.size(), -1.0);
  const std::size_t steps = BSWITCH_STEPS;
  EXPECT_EQ(bswitch_final_states(t.size(), t.r.data(), t.s.data(), t.x0.data(), steps, x_end.data(), nullptr, 2),
            BSWITCH_OK);
  EXPECT_EQ(bswitch_final_states(t.size(), t.r.data(), t.s.data(), t.x0.data(), steps, nullptr, dxdt_end.data(), 2),
            BSWITCH_OK);
  EXPECT_EQ(bswitch_final_states(0, nullptr, nullptr, nullptr, steps, nullptr, nullptr, 0), BSWITCH_OK);
  expect_program_ends(t, expected, x_end, dxdt_end);
}

// Runs of other lengths: every kernel's first 1001 points of a longer run are
// the program's run, a run of k steps is the first k + 1 points of any longer
// one, and a run continued from its end (x_end given as x0) goes on with the
// same bits as one longer run.
TEST(Engine, RunsOfAnyLengthStartWithTheProgramsRun) {
  Triples t = random_triples(100, 5);
  add_edge_cases(t);
  const std::size_t longest = 3 * TRAJECTORY_STEPS + 7;
  const std::vector<double> expected = program_points(t, longest);
  for (const KernelChoice& kernel : all_kernels()) {
    if (!kernel.usable) continue;
    for (std::size_t steps : {std::size_t{0}, std::size_t{1}, std::size_t{17}, std::size_t{TRAJECTORY_STEPS}, longest}) {
      SCOPED_TRACE(std::string(kernel.name) + ", steps " + std::to_string(steps));
      std::vector<double> points(t.size() * (steps + 1)), x_end(t.size()), dxdt_end(t.size());
      run_engine(KernelJob{t.size(), t.r.data(), t.s.data(), t.x0.data(), points.data(), x_end.data(),
                           dxdt_end.data(), steps},
                 3, kernel.run);
      for (std::size_t i = 0; i < t.size(); ++i) {
        const double* want = &expected[i * (longest + 1)];
        ASSERT_EQ(std::memcmp(&points[i * (steps + 1)], want, (steps + 1) * sizeof(double)), 0) << describe(t, i);
        ASSERT_EQ(to_bits(x_end[i]), to_bits(want[steps])) << describe(t, i);
      }
    }
  }
  // 1000 steps, then 2007 more from where each run stopped, in place.
  std::vector<double> x = t.x0;
  ASSERT_EQ(bswitch_final_states(t.size(), t.r.data(), t.s.data(), x.data(), BSWITCH_STEPS, x.data(), nullptr, 2),
            BSWITCH_OK);
  ASSERT_EQ(bswitch_final_states(t.size(), t.r.data(), t.s.data(), x.data(), longest - BSWITCH_STEPS, x.data(),
                                 nullptr, 2),
            BSWITCH_OK);
  std::vector<double> one(longest + 1);
  for (std::size_t i = 0; i < t.size(); ++i) {
    ASSERT_EQ(to_bits(x[i]), to_bits(expected[i * (longest + 1) + longest])) << describe(t, i);
    ASSERT_EQ(bswitch_trajectory(t.r[i], t.s[i], t.x0[i], longest, one.data()), BSWITCH_OK);
    ASSERT_EQ(std::memcmp(one.data(), &expected[i * (longest + 1)], one.size() * sizeof(double)), 0)
        << describe(t, i);
  }
  std::vector<double> times(longest + 1);
  ASSERT_EQ(bswitch_times(longest, times.data()), BSWITCH_OK);
  for (std::size_t i = 0; i <= longest; ++i) ASSERT_EQ(times[i], static_cast<double>(i) * TIME_STEP) << i;
}

// Every NaN the library writes is BSWITCH_NAN_BITS, whatever NaN came in (a
// negative one with a payload here) or the arithmetic made (infinities that
// meet), in batch and single calls alike.
TEST(Engine, EveryNaNWrittenIsTheOnePattern) {
  const double nan_in = from_bits(0xFFF8000000000123);
  Triples t;
  t.add(nan_in, 0.1, 0.5);
  t.add(1.0, nan_in, 0.5);
  t.add(1.0, 0.1, from_bits(0x7FF4000000000001));  // signalling
  t.add(-MAX, MAX, 1.0);
  t.add(1.0, MAX, -MAX);
  t.add(0.5, 0.1, 1.0);  // no NaN at all
  std::vector<double> points(t.size() * BSWITCH_POINTS), x_end(t.size()), dxdt_end(t.size());
  ASSERT_EQ(bswitch_trajectories(t.size(), t.r.data(), t.s.data(), t.x0.data(), BSWITCH_STEPS, points.data(), 1),
            BSWITCH_OK);
  ASSERT_EQ(bswitch_final_states(t.size(), t.r.data(), t.s.data(), t.x0.data(), BSWITCH_STEPS, x_end.data(),
                                 dxdt_end.data(), 1),
            BSWITCH_OK);
  std::vector<double> single(BSWITCH_POINTS);
  std::size_t nans = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    ASSERT_EQ(bswitch_trajectory(t.r[i], t.s[i], t.x0[i], BSWITCH_STEPS, single.data()), BSWITCH_OK);
    ASSERT_EQ(std::memcmp(single.data(), &points[i * BSWITCH_POINTS], sizeof(double) * BSWITCH_POINTS), 0)
        << describe(t, i);
    std::vector<double> written(single);
    written.push_back(x_end[i]);
    written.push_back(dxdt_end[i]);
    written.push_back(bswitch_rate(t.r[i], t.s[i], t.x0[i]));
    for (double x : written) {
      if (std::isnan(x)) {
        ++nans;
        ASSERT_EQ(to_bits(x), BSWITCH_NAN_BITS) << describe(t, i);
      }
    }
  }
  EXPECT_GT(nans, 5 * BSWITCH_POINTS);
}

// Control words a caller may run with: the process default, each of flush-to-zero
// and denormals-are-zero alone, rounding towards zero and upwards, and overflow
// and invalid-operation exceptions unmasked (the edge cases raise both).
TEST(Engine, CallersFloatingPointModesComeBackAndDoNotChangeResults) {
  Triples t = random_triples(100, 3);
  add_edge_cases(t);
  const std::vector<double> expected = program_points(t);
  const std::uint32_t saved = platform::fp_control();
  const std::uint32_t words[] = {0x1F80, 0x9F80, 0x1FC0, 0x7F80, 0x5FC0, 0x1B00, 0x9FC0 | 0x003F};
  // s - r*x is subnormal here: the program's modes flush it to zero.
  volatile double r = 1.0, s = 4e-308, x = 3e-308;  // computed at run time, in the program's modes
  const double program_rate = switch_rate<double>(r, s, x);
  ASSERT_EQ(program_rate, 0.0);
  for (std::uint32_t word : words) {
    SCOPED_TRACE(testing::Message() << "control word 0x" << std::hex << word);
    std::vector<double> points(expected.size()), x_end(t.size()), dxdt_end(t.size());
    std::vector<double> one(BSWITCH_POINTS);
    double rate = 0.0;
    std::uint32_t after[4];
    platform::set_fp_control(word);
    bswitch_trajectories(t.size(), t.r.data(), t.s.data(), t.x0.data(), BSWITCH_STEPS, points.data(), 4);
    after[0] = platform::fp_control();
    bswitch_final_states(t.size(), t.r.data(), t.s.data(), t.x0.data(), BSWITCH_STEPS, x_end.data(),
                         dxdt_end.data(), 4);
    after[1] = platform::fp_control();
    bswitch_trajectory(10.0, 0.0, 0.5, BSWITCH_STEPS, one.data());
    after[2] = platform::fp_control();
    rate = bswitch_rate(1.0, 4e-308, 3e-308);
    after[3] = platform::fp_control();
    platform::set_fp_control(saved);
    for (std::uint32_t a : after) EXPECT_EQ(a, word);
    EXPECT_EQ(first_difference(points, expected), -1);
    EXPECT_EQ(to_bits(x_end.back()), to_bits(expected.back()));
    EXPECT_EQ(to_bits(one[722]), 0u);  // flushed, as in the program
    EXPECT_EQ(to_bits(rate), to_bits(program_rate)) << rate;
  }
}

// The file the program writes for these values, from the header's end on.
std::string rows_of(const double* x) {
  std::string rows;
  char record[ROW_LENGTH];
  for (int it = 0; it <= TRAJECTORY_STEPS; ++it) {
    build_row(it, static_cast<double>(it) * TIME_STEP, x[it], record);
    rows.append(record, ROW_LENGTH);
    rows += "\r\n";
  }
  return rows;
}

std::string rows_in_file(const std::string& file) {
  std::size_t at = 0;
  for (int header_records = 0; header_records < 5 && at != std::string::npos; ++header_records) {
    at = file.find("\r\n", at);
    if (at != std::string::npos) at += 2;
  }
  return at == std::string::npos ? std::string() : file.substr(at);
}

// Answers the program reads back as exactly these binary64 values.
std::string answers(double r, double s, double x0) {
  char text[128];
  std::snprintf(text, sizeof text, "%.17g\n%.17g\n%.17g\n", r, s, x0);
  return text;
}

// One run of the program in directory with its answers from a file there.
// posix_spawn, not fork: the test program holds all the library's points, and
// ten thousand copies of its page tables would cost more than the runs.
int run_program_in(const std::string& directory, double r, double s, double x0) {
  const std::string input = directory + "/answers";
  write_whole_file(input, answers(r, s, x0));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  std::string program = program_under_test();
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// 1,000 random triples and the edge cases (a tenth of the triples in sanitizer
// builds, whose program runs much slower); BSWITCH_ENGINE_RUNS=N runs N random
// ones (each run of the program costs about 20 ms of CPU).
TEST(Engine, RowsEqualThoseOfTheProgramsTrajectoryFile) {
  const char* runs = std::getenv("BSWITCH_ENGINE_RUNS");
  const std::size_t random_runs = SANITIZED_BUILD ? 100 : 1000;
  Triples t = random_triples(runs != nullptr ? std::strtoull(runs, nullptr, 10) : random_runs, 4);
  add_edge_cases(t);
  std::vector<double> points(t.size() * BSWITCH_POINTS);
  bswitch_trajectories(t.size(), t.r.data(), t.s.data(), t.x0.data(), BSWITCH_STEPS, points.data(), 0);

  // Runs of the program in parallel, each runner in a directory of its own.
  const unsigned runners = 4;
  std::vector<std::vector<std::size_t>> differing(runners);
  std::vector<std::size_t> differing_bytes(runners, 0);
  std::vector<std::thread> threads;
  for (unsigned k = 0; k < runners; ++k) {
    threads.emplace_back([&, k] {
      const std::string directory = make_temp_dir();
      for (std::size_t i = k; i < t.size(); i += runners) {
        const int status = run_program_in(directory, t.r[i], t.s[i], t.x0[i]);
        const std::string expected = rows_of(&points[i * BSWITCH_POINTS]);
        const std::string actual = rows_in_file(read_whole_file(directory + "/trajecto.dat"));
        std::size_t bytes = expected.size() > actual.size() ? expected.size() - actual.size()
                                                            : actual.size() - expected.size();
        for (std::size_t b = 0; b < std::min(expected.size(), actual.size()); ++b) {
          bytes += expected[b] != actual[b];
        }
        if (status != 0 || bytes != 0) differing[k].push_back(i);
        differing_bytes[k] += bytes;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::size_t total_bytes = 0;
  for (unsigned k = 0; k < runners; ++k) {
    total_bytes += differing_bytes[k];
    for (std::size_t i : differing[k]) ADD_FAILURE() << describe(t, i);
  }
  EXPECT_EQ(total_bytes, 0u) << "over " << t.size() << " runs of the program";
}

}  // namespace
