// Every kernel of the exact runs against the scalar code, bit for bit: states
// at lists of times and first-passage times over many seeds and parameter
// points (omega from 1 to 2^20, r and s across their range, n0 at 0 and far
// from the modes), whole and split into chunks, directly and through the C
// interface with the kernel forced, on 1, 3 and 8 threads. Kernels the
// processor lacks are skipped with a message.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bistable_switch.h"
#include "engine/noise_kernels.h"
#include "engine/parallel.h"
#include "noise/lanes.h"

// A kernel by its name in the messages of failed tests.
void PrintTo(const NoiseKernelChoice& kernel, std::ostream* out) { *out << kernel.name; }

namespace {

struct Point {
  double r, s, omega;
  long long n0;
  double span;  // a time over which a run has some thousands of events at most
};

// The stable states of these points lie near 0 and near omega (1 + s) / r.
const Point POINTS[] = {
    {0.45, 0.03, 1.0, 0, 50.0},
    {0.45, 0.03, 8.0, 0, 40.0},
    {0.45, 0.03, 8.0, 400, 2.0},       // far above the high state
    {1.0, 0.2, 50.0, 50, 5.0},
    {0.45, 0.0575, 100.0, 0, 5.0},
    {0.05, 0.001, 3.0, 0, 100.0},      // slow degradation, little production
    {10.0, 10.0, 2.0, 0, 5.0},
    {0.3, 1e-6, 20.0, 1000, 1.0},
    {2.5, 0.5, 1000.0, 0, 0.5},
    {0.45, 0.03, 1048576.0, 0, 0.002},   // omega 2^20, from 0
    {0.45, 0.03, 1048576.0, 3000000, 0.0005},  // and far above
    {1e-3, 1e3, 1.0, 0, 1.0},          // s large
    {1e-8, 1.0, 1.0, 1LL << 28, 100.0},  // x = n / omega beyond 2^27: hill(x) = 1
};

// The times of a point: 0, equal times, and times past the span.
std::vector<double> times_of(const Point& p) {
  return {0.0, 0.1 * p.span, 0.1 * p.span, 0.5 * p.span, p.span};
}

struct Ensemble {
  std::vector<double> r, s, omega, times, caps;
  std::vector<long long> n0, targets;
  std::size_t times_count = 0;
};

Ensemble ensemble_of(const std::vector<Point>& points) {
  Ensemble e;
  for (const Point& p : points) {
    e.r.push_back(p.r);
    e.s.push_back(p.s);
    e.omega.push_back(p.omega);
    e.n0.push_back(p.n0);
    const auto times = times_of(p);
    e.times.insert(e.times.end(), times.begin(), times.end());
    e.times_count = times.size();
    // The target: a step up from 0, a step down from far above.
    const long long high = static_cast<long long>(p.omega * (1 + p.s) / p.r);
    e.targets.push_back(p.n0 > high ? high + (p.n0 - high) / 2 : std::max(1LL, high / 2));
    e.caps.push_back(p.span);
  }
  return e;
}

noise::EnsembleJob job_of(Ensemble& e, std::size_t runs, std::uint64_t seed, std::uint64_t first_run,
                          long long* out, double* arrival) {
  return {e.r.data(), e.s.data(), e.omega.data(), e.n0.data(), runs, seed, first_run,
          e.times.data(), e.times_count, out, out == nullptr ? e.targets.data() : nullptr,
          out == nullptr ? e.caps.data() : nullptr, arrival};
}

// The runs of job with kernel, items first .. first + count - 1, in the library's modes.
std::uint64_t run(const NoiseKernelChoice& kernel, const noise::EnsembleJob& job, std::size_t first,
                  std::size_t count) {
  const LibraryFpModes modes;
  return kernel.run(job, first, count);
}

std::vector<std::uint64_t> bits_of(const std::vector<double>& values) {
  std::vector<std::uint64_t> bits;
  for (double v : values) bits.push_back(std::bit_cast<std::uint64_t>(v));
  return bits;
}

class KernelBits : public testing::TestWithParam<NoiseKernelChoice> {
 protected:
  void SetUp() override {
    if (!GetParam().usable) GTEST_SKIP() << "this processor lacks " << GetParam().name;
  }
};

// Each point on its own over many seeds, to times and to a target, whole and
// in uneven chunks.
TEST_P(KernelBits, StatesAndPassageTimesOfEveryPoint) {
  const NoiseKernelChoice& scalar = all_noise_kernels()[0];
  const std::size_t runs = 37;
  for (const Point& point : POINTS) {
    Ensemble e = ensemble_of({point});
    for (std::uint64_t seed : {0ull, 1ull, 2026ull, 0xFFFFFFFFFFFFFFFFull}) {
      SCOPED_TRACE(testing::Message() << "omega " << point.omega << " r " << point.r << " s " << point.s << " n0 "
                                      << point.n0 << " seed " << seed);
      std::vector<long long> expected(runs * e.times_count, -1), got(expected.size(), -2);
      const auto expected_events = run(scalar, job_of(e, runs, seed, 5, expected.data(), nullptr), 0, runs);
      EXPECT_EQ(run(GetParam(), job_of(e, runs, seed, 5, got.data(), nullptr), 0, runs), expected_events);
      EXPECT_EQ(got, expected);
      std::vector<long long> split(expected.size(), -3);
      const auto job = job_of(e, runs, seed, 5, split.data(), nullptr);
      EXPECT_EQ(run(GetParam(), job, 0, 3) + run(GetParam(), job, 3, 20) + run(GetParam(), job, 23, 14),
                expected_events);
      EXPECT_EQ(split, expected);

      std::vector<double> arrival(runs, -1.0), arrival_got(runs, -2.0);
      const auto passage_events = run(scalar, job_of(e, runs, seed, 0, nullptr, arrival.data()), 0, runs);
      EXPECT_EQ(run(GetParam(), job_of(e, runs, seed, 0, nullptr, arrival_got.data()), 0, runs), passage_events);
      EXPECT_EQ(bits_of(arrival_got), bits_of(arrival));
    }
  }
}

// All points in one job, the runs of different points side by side in the
// lanes; targets at the start, reached at once.
TEST_P(KernelBits, MixedPointsInTheLanes) {
  const NoiseKernelChoice& scalar = all_noise_kernels()[0];
  std::vector<Point> points(std::begin(POINTS), std::end(POINTS));
  Ensemble e = ensemble_of(points);
  e.targets[1] = e.n0[1];
  const std::size_t runs = 11, items = runs * points.size();
  std::vector<long long> expected(items * e.times_count), got(expected.size());
  EXPECT_EQ(run(GetParam(), job_of(e, runs, 77, 0, got.data(), nullptr), 0, items),
            run(scalar, job_of(e, runs, 77, 0, expected.data(), nullptr), 0, items));
  EXPECT_EQ(got, expected);
  std::vector<double> arrival(items), arrival_got(items);
  EXPECT_EQ(run(GetParam(), job_of(e, runs, 77, 0, nullptr, arrival_got.data()), 0, items),
            run(scalar, job_of(e, runs, 77, 0, nullptr, arrival.data()), 0, items));
  EXPECT_EQ(bits_of(arrival_got), bits_of(arrival));
  for (std::size_t run = 0; run < runs; ++run) EXPECT_EQ(arrival_got[runs + run], 0.0);
}

// Runs of very different lengths: first passages between the modes of a
// bistable point under caps from short to long.
TEST_P(KernelBits, PassagesUnderCaps) {
  const NoiseKernelChoice& scalar = all_noise_kernels()[0];
  for (double cap : {0.0, 1.0, 100.0, 1e4}) {
    Ensemble e = ensemble_of({{0.45, 0.03, 8.0, 0, cap}});
    e.targets = {12};
    const std::size_t runs = 300;
    std::vector<double> arrival(runs), arrival_got(runs);
    EXPECT_EQ(run(GetParam(), job_of(e, runs, 3, 0, nullptr, arrival_got.data()), 0, runs),
              run(scalar, job_of(e, runs, 3, 0, nullptr, arrival.data()), 0, runs))
        << "cap " << cap;
    EXPECT_EQ(bits_of(arrival_got), bits_of(arrival)) << "cap " << cap;
  }
}

// Through the C interface with the kernel forced by the environment: the
// scalar code's results on any number of threads.
TEST_P(KernelBits, ForcedThroughTheInterface) {
  std::vector<Point> points(std::begin(POINTS), std::begin(POINTS) + 5);
  Ensemble e = ensemble_of(points);
  const std::size_t runs = 150, items = runs * points.size();
  auto ssa = [&](const char* kernel, int jobs, unsigned long long* events) {
    setenv("BISTABLE_SWITCH_NOISE_KERNEL", kernel, 1);
    std::vector<long long> n(items * e.times_count);
    EXPECT_EQ(bswitch_ssa(points.size(), e.r.data(), e.s.data(), e.omega.data(), e.n0.data(), e.times_count,
                          e.times.data(), runs, 12, 100, n.data(), events, jobs),
              BSWITCH_OK);
    unsetenv("BISTABLE_SWITCH_NOISE_KERNEL");
    return n;
  };
  auto passage = [&](const char* kernel, int jobs, unsigned long long* capped) {
    setenv("BISTABLE_SWITCH_NOISE_KERNEL", kernel, 1);
    std::vector<double> t(items);
    EXPECT_EQ(bswitch_first_passage(points.size(), e.r.data(), e.s.data(), e.omega.data(), e.n0.data(),
                                    e.targets.data(), e.caps.data(), runs, 12, 100, t.data(), capped, nullptr, jobs),
              BSWITCH_OK);
    unsetenv("BISTABLE_SWITCH_NOISE_KERNEL");
    return bits_of(t);
  };
  unsigned long long events = 0, capped = 0;
  const auto expected = ssa("scalar", 1, &events);
  // Split by first_run, as the Dask chunks split the runs: the same runs.
  {
    setenv("BISTABLE_SWITCH_NOISE_KERNEL", GetParam().name, 1);
    const double r = e.r[0], s = e.s[0], omega = e.omega[0];
    const long long n0 = e.n0[0];
    std::vector<long long> first(70 * e.times_count), rest(80 * e.times_count);
    EXPECT_EQ(bswitch_ssa(1, &r, &s, &omega, &n0, e.times_count, e.times.data(), 70, 12, 100, first.data(), nullptr, 3),
              BSWITCH_OK);
    EXPECT_EQ(bswitch_ssa(1, &r, &s, &omega, &n0, e.times_count, e.times.data(), 80, 12, 170, rest.data(), nullptr, 3),
              BSWITCH_OK);
    unsetenv("BISTABLE_SWITCH_NOISE_KERNEL");
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_EQ(first, std::vector<long long>(expected.begin(), expected.begin() + static_cast<long>(first.size())));
  }
  const auto expected_times = passage("scalar", 1, &capped);
  for (int jobs : {1, 3, 8}) {
    unsigned long long got_events = 0, got_capped = 0;
    EXPECT_EQ(ssa(GetParam().name, jobs, &got_events), expected) << jobs << " jobs";
    EXPECT_EQ(got_events, events) << jobs << " jobs";
    EXPECT_EQ(passage(GetParam().name, jobs, &got_capped), expected_times) << jobs << " jobs";
    EXPECT_EQ(got_capped, capped) << jobs << " jobs";
  }
}

// The generator and the logarithm of the limit measured by the benchmark: the
// scalar code's values, lane by lane.
TEST_P(KernelBits, GeneratorAndLogarithmOfTheLimit) {
  const LibraryFpModes modes;
  double expected = 0.0;
  for (std::size_t lane = 0; lane < GetParam().width; ++lane) {
    noise::RunStream stream(1, lane);
    double sum = 0.0;
    for (int k = 0; k < 2 * 10; ++k) sum += noise::positive_log(stream.next()) + stream.next();
    expected += sum;
  }
  if (GetParam().width == 1) {
    EXPECT_EQ(GetParam().generator_and_logarithm(10), expected);
  } else {
    // The lanes add in another order: only close.
    EXPECT_NEAR(GetParam().generator_and_logarithm(10), expected, 1e-9 * std::fabs(expected));
  }
}

std::string name_of(const testing::TestParamInfo<NoiseKernelChoice>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Noise, KernelBits, testing::ValuesIn(all_noise_kernels().begin(), all_noise_kernels().end()),
                         name_of);

// The environment names a kernel only when it is usable here; anything else leaves the choice as it is.
TEST(NoiseKernelChoice, EnvironmentForcesOnlyUsableKernels) {
  const NoiseKernelChoice& automatic = chosen_noise_kernel();
  EXPECT_TRUE(automatic.usable);
  EXPECT_GT(automatic.width, 1u) << "a lane kernel is chosen";
  for (const NoiseKernelChoice& kernel : all_noise_kernels()) {
    setenv("BISTABLE_SWITCH_NOISE_KERNEL", kernel.name, 1);
    EXPECT_EQ(&chosen_noise_kernel(), kernel.usable ? &kernel : &automatic) << kernel.name;
  }
  for (const char* other : {"", "AVX2", "avx1024", "scalar "}) {
    setenv("BISTABLE_SWITCH_NOISE_KERNEL", other, 1);
    EXPECT_EQ(&chosen_noise_kernel(), &automatic) << '"' << other << '"';
  }
  unsetenv("BISTABLE_SWITCH_NOISE_KERNEL");
}

}  // namespace
