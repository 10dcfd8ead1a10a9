// The noise engine's C interface: arguments refused with the right status,
// results that depend only on the seed and the run number (not on the threads,
// the split into calls or the processor), the caller's floating-point modes
// kept, and first-passage times with their cap.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "bistable_switch.h"
#include "support/fp_mode.h"

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A few parameter points: bistable at small omega, monostable, a large omega.
struct Points {
  std::vector<double> r{0.45, 1.0, 0.45};
  std::vector<double> s{0.03, 0.1, 0.05};
  std::vector<double> omega{8.0, 20.0, 500.0};
  std::vector<long long> n0{0, 10, 250};
  std::size_t size() const { return r.size(); }
};

// Runs an ensemble through the C interface and returns the states laid out point by point, then
// run by run, then time by time, so entry (point * runs + run) * count + j is time j of that run.
// The status is checked with EXPECT_EQ because gtest's ASSERT macros cannot be used in a function
// that returns a value.
std::vector<long long> ensemble(const Points& p, const std::vector<double>& times, std::size_t runs,
                                unsigned long long seed, unsigned long long first_run, int jobs,
                                unsigned long long* events = nullptr) {
  const std::size_t count = times.size();
  std::vector<double> all_times;
  // The interface reads a separate list of count times for each point, so the shared list is
  // repeated once per point: three points and six times give eighteen entries.
  for (std::size_t i = 0; i < p.size(); ++i) all_times.insert(all_times.end(), times.begin(), times.end());
  // Filled with -1 so that any entry the call fails to write stands out against the states, which
  // are never negative.
  std::vector<long long> n(p.size() * runs * count, -1);
  EXPECT_EQ(bswitch_ssa(p.size(), p.r.data(), p.s.data(), p.omega.data(), p.n0.data(), count, all_times.data(),
                        runs, seed, first_run, n.data(), events, jobs),
            BSWITCH_OK);
  return n;
}

// FNV-1a over the eight bytes of each value, lowest byte first. The result therefore depends on
// both the order of the values and their exact bits.
std::uint64_t digest(const std::vector<long long>& values) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (long long v : values) {
    // A negative value becomes its two's-complement bit pattern, so -1 hashes as eight 0xFF bytes.
    auto bits = static_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i, bits >>= 8) hash = (hash ^ (bits & 0xFF)) * 0x100000001b3u;
  }
  return hash;
}

// Non-decreasing times that include 0 and a repeated 5.0, so that the tests can check both the
// start state and equal times.
const std::vector<double> TIMES{0.0, 0.5, 1.0, 5.0, 5.0, 20.0};

// Whatever the jobs argument (1, 8, 0 or 3), the result must equal the single-thread vector
// exactly.
TEST(Ensemble, SameBitsForAnyThreadCount) {
  const Points p;
  const auto one = ensemble(p, TIMES, 300, 42, 0, 1);
  EXPECT_EQ(ensemble(p, TIMES, 300, 42, 0, 8), one);
  EXPECT_EQ(ensemble(p, TIMES, 300, 42, 0, 0), one);
  EXPECT_EQ(ensemble(p, TIMES, 300, 42, 0, 3), one);
}

// The runs split into calls by first_run, in two different ways, give the runs of one call.
TEST(Ensemble, SameBitsForAnySplitOfTheRuns) {
  Points one_point;
  one_point.r = {0.45};
  one_point.s = {0.03};
  one_point.omega = {8.0};
  one_point.n0 = {0};
  const auto whole = ensemble(one_point, TIMES, 1000, 7, 0, 4);
  for (const std::vector<std::size_t>& split : {std::vector<std::size_t>{300, 500, 200},
                                                 std::vector<std::size_t>{1, 998, 1}}) {
    std::vector<long long> joined;
    // Each piece starts where the previous one ended. The first split calls with first_run 0, 300
    // and 800; the second with 0, 1 and 999. Both cover runs 0 to 999.
    std::size_t first = 0;
    for (std::size_t part : split) {
      const auto piece = ensemble(one_point, TIMES, part, 7, first, 2);
      joined.insert(joined.end(), piece.begin(), piece.end());
      first += part;
    }
    EXPECT_EQ(joined, whole);
  }
}

// Run i of every point draws from stream (seed, i): the first point of a
// three-point call is the same as that point alone.
TEST(Ensemble, CommonRandomNumbersAcrossPoints) {
  const Points p;
  const auto all = ensemble(p, TIMES, 50, 9, 0, 2);
  Points first = p;
  first.r.resize(1);
  first.s.resize(1);
  first.omega.resize(1);
  first.n0.resize(1);
  const auto alone = ensemble(first, TIMES, 50, 9, 0, 2);
  // Because the layout is point-major, the first 50 runs × 6 times = 300 entries of the
  // three-point call belong to the first point.
  EXPECT_EQ(std::vector<long long>(all.begin(), all.begin() + static_cast<long>(alone.size())), alone);
  // A different seed must change at least one of the 300 values.
  EXPECT_NE(ensemble(first, TIMES, 50, 10, 0, 2), alone);  // another seed, other runs
}

// The same bits on every processor: a digest of an ensemble recorded on x86-64
// and checked again by the aarch64 build under qemu.
TEST(Ensemble, BitsOfAnEnsemble) {
  const Points p;
  unsigned long long events = 0;
  // Starts at run 5 with jobs 0, so the digest also pins the run numbering. On a mismatch the
  // digest is printed in hex.
  const auto n = ensemble(p, TIMES, 200, 2026, 5, 0, &events);
  EXPECT_EQ(digest(n), 0xabc4753aaca7c1edu) << std::hex << digest(n);
  EXPECT_EQ(events, 2143006u);
}

TEST(Ensemble, StatesAtTimeZeroAndEqualTimes) {
  const Points p;
  const auto n = ensemble(p, TIMES, 20, 1, 0, 0);
  for (std::size_t point = 0; point < p.size(); ++point) {
    for (std::size_t run = 0; run < 20; ++run) {
      // The start of one run's row, for example point 1, run 3: (1 * 20 + 3) * 6 = 138.
      const long long* row = n.data() + (point * 20 + run) * TIMES.size();
      EXPECT_EQ(row[0], p.n0[point]);
      // Columns 3 and 4 are both at time 5.0, so no event may fall between them.
      EXPECT_EQ(row[3], row[4]);  // 5.0 twice
      for (std::size_t j = 0; j < TIMES.size(); ++j) EXPECT_GE(row[j], 0);
    }
  }
  // The state at one end time is the last column of a list of times ending there.
  const auto at_end = ensemble(p, {20.0}, 20, 1, 0, 0);
  for (std::size_t item = 0; item < p.size() * 20; ++item) {
    // With a single time, at_end has one entry per (point, run), and item lines up with the last
    // column (index 5) of the same row in n.
    EXPECT_EQ(at_end[item], n[item * TIMES.size() + TIMES.size() - 1]);
  }
}

// One scalar point with one time, the jobs value and the status expected for it. The same case is
// fed to both ssa and first_passage, where the time serves as the cap.
struct BadCase {
  const char* name;
  double r, s, omega;
  long long n0;
  double time;
  int jobs;
  int status;
};

TEST(Ensemble, ArgumentsOutOfTheDomain) {
  const double MAX = std::numeric_limits<double>::max();
  const BadCase cases[] = {
      {"r zero", 0.0, 0.1, 10, 0, 1.0, 0, BSWITCH_INVALID_ARGUMENT},
      {"r negative", -1.0, 0.1, 10, 0, 1.0, 0, BSWITCH_INVALID_ARGUMENT},
      {"r NaN", NaN, 0.1, 10, 0, 1.0, 0, BSWITCH_INVALID_ARGUMENT},
      {"r infinite", INF, 0.1, 10, 0, 1.0, 0, BSWITCH_INVALID_ARGUMENT},
      {"s zero: n = 0 absorbs", 1.0, 0.0, 10, 0, 1.0, 0, BSWITCH_INVALID_ARGUMENT},
      {"s subnormal, read as zero", 1.0, 1e-310, 10, 0, 1.0, 0, BSWITCH_INVALID_ARGUMENT},
      {"omega zero", 1.0, 0.1, 0.0, 0, 1.0, 0, BSWITCH_INVALID_ARGUMENT},
      {"omega NaN", 1.0, 0.1, NaN, 0, 1.0, 0, BSWITCH_INVALID_ARGUMENT},
      {"n0 negative", 1.0, 0.1, 10, -1, 1.0, 0, BSWITCH_INVALID_ARGUMENT},
      {"time negative", 1.0, 0.1, 10, 0, -1.0, 0, BSWITCH_INVALID_ARGUMENT},
      {"time NaN", 1.0, 0.1, 10, 0, NaN, 0, BSWITCH_INVALID_ARGUMENT},
      {"time infinite", 1.0, 0.1, 10, 0, INF, 0, BSWITCH_INVALID_ARGUMENT},
      {"jobs negative", 1.0, 0.1, 10, 0, 1.0, -1, BSWITCH_INVALID_ARGUMENT},
      {"jobs beyond the most", 1.0, 0.1, 10, 0, 1.0, BSWITCH_MAX_JOBS + 1, BSWITCH_INVALID_ARGUMENT},
      {"omega beyond the scale", 1.0, 0.1, 0x1p41, 0, 1.0, 0, BSWITCH_TOO_LARGE},
      {"typical number beyond the scale", 1e-12, 0.1, 10, 0, 1.0, 0, BSWITCH_TOO_LARGE},
      {"s beyond the scale", 1.0, MAX, 1.0, 0, 1.0, 0, BSWITCH_TOO_LARGE},
      {"n0 beyond the scale", 1.0, 0.1, 10, 1LL << 41, 1.0, 0, BSWITCH_TOO_LARGE},
  };
  for (const auto& c : cases) {
    // Sentinels -7 and 99: a refused call must leave the caller's outputs untouched.
    long long n = -7;
    unsigned long long events = 99;
    EXPECT_EQ(bswitch_ssa(1, &c.r, &c.s, &c.omega, &c.n0, 1, &c.time, 1, 0, 0, &n, &events, c.jobs), c.status)
        << c.name;
    EXPECT_EQ(n, -7) << c.name;
    EXPECT_EQ(events, 99u) << c.name;
    double time = -7;
    const long long target = 1;
    EXPECT_EQ(bswitch_first_passage(1, &c.r, &c.s, &c.omega, &c.n0, &target, &c.time, 1, 0, 0, &time, nullptr,
                                    nullptr, c.jobs),
              c.status)
        << c.name;
  }
  // The times {2.0, 1.0} are only refused as descending when count is 2. The calls after that pass
  // count 1, so they read only 2.0.
  const double r = 1, s = 0.1, omega = 10, times[2] = {2.0, 1.0};
  const long long n0 = 0;
  long long n[2];
  EXPECT_EQ(bswitch_ssa(1, &r, &s, &omega, &n0, 2, times, 1, 0, 0, n, nullptr, 0), BSWITCH_INVALID_ARGUMENT)
      << "times descending";
  EXPECT_EQ(bswitch_ssa(1, nullptr, &s, &omega, &n0, 1, times, 1, 0, 0, n, nullptr, 0), BSWITCH_INVALID_ARGUMENT);
  EXPECT_EQ(bswitch_ssa(1, &r, &s, &omega, &n0, 1, times, 1, 0, 0, nullptr, nullptr, 0), BSWITCH_INVALID_ARGUMENT);
  // Zero points is accepted with every array null.
  EXPECT_EQ(bswitch_ssa(0, nullptr, nullptr, nullptr, nullptr, 1, nullptr, 1, 0, 0, nullptr, nullptr, 0),
            BSWITCH_OK);
  // Two runs starting at run number ~0 would need run number 2^64, which does not fit.
  EXPECT_EQ(bswitch_ssa(1, &r, &s, &omega, &n0, 1, times, 2, 0, ~0ull, n, nullptr, 0), BSWITCH_TOO_LARGE)
      << "run numbers past 2^64";
  const std::size_t huge = std::numeric_limits<std::size_t>::max() / 2;
  // Four times for huge = SIZE_MAX / 2 runs puts the output size past the range of size_t, and the
  // call must report this rather than write.
  EXPECT_EQ(bswitch_ssa(1, &r, &s, &omega, &n0, 4, times, huge, 0, 0, n, nullptr, 0), BSWITCH_TOO_LARGE);
}

TEST(Ensemble, CallersFpModesComeBack) {
  const Points p;
  // Inside the FpModeOff scope the call must leave whatever modes it finds there. After the scope
  // ends, the modes read before it must be back.
  const std::uint32_t before = platform::fp_control();
  {
    FpModeOff off;
    const std::uint32_t callers = platform::fp_control();
    ensemble(p, TIMES, 40, 3, 0, 4);
    EXPECT_EQ(platform::fp_control(), callers);
  }
  EXPECT_EQ(platform::fp_control(), before);
}

TEST(FirstPassage, ArrivalsCapsAndBits) {
  const double r = 0.45, s = 0.03, omega = 8;
  const long long from = 0, to = 12, same = 0;
  const double long_cap = 1e7, short_cap = 1.0;
  std::vector<double> one(500), eight(500);
  // capped starts at 9 so that a call which never writes it fails the check against 0.
  unsigned long long capped = 9, events = 0;
  // A cap of 1e7 lets every one of the 500 runs arrive, as the capped count of 0 confirms. The
  // same call is then repeated on 8 threads.
  ASSERT_EQ(bswitch_first_passage(1, &r, &s, &omega, &from, &to, &long_cap, 500, 11, 0, one.data(), &capped, &events, 1),
            BSWITCH_OK);
  EXPECT_EQ(capped, 0u);
  EXPECT_GT(events, 500u);
  ASSERT_EQ(bswitch_first_passage(1, &r, &s, &omega, &from, &to, &long_cap, 500, 11, 0, eight.data(), nullptr, nullptr, 8),
            BSWITCH_OK);
  for (std::size_t i = 0; i < one.size(); ++i) {
    // Times are compared by their bits, so even a difference in the last bit or the sign of zero
    // fails.
    EXPECT_EQ(to_bits(one[i]), to_bits(eight[i]));
    EXPECT_GT(one[i], 0.0);
  }
  // Under a cap of 1 almost every run is still on its way: +infinity, and counted.
  std::vector<double> short_runs(500);
  // Same seed and runs, cap 1. Each run draws the same stream as before, so a run that arrives
  // within the cap must have exactly its uncapped time.
  ASSERT_EQ(bswitch_first_passage(1, &r, &s, &omega, &from, &to, &short_cap, 500, 11, 0, short_runs.data(), &capped,
                                  nullptr, 0),
            BSWITCH_OK);
  unsigned long long infinite = 0;
  for (std::size_t i = 0; i < short_runs.size(); ++i) {
    if (std::isinf(short_runs[i])) {
      ++infinite;
    } else {
      EXPECT_EQ(short_runs[i], one[i]) << "a run that arrived before the cap arrives at the same time";
      EXPECT_LE(short_runs[i], short_cap);
    }
  }
  // Every +infinity entry must be counted in capped, and nothing else.
  EXPECT_EQ(infinite, capped);
  EXPECT_GT(capped, 400u);
  // Starting at the threshold: arrived at once.
  double at_once = -1;
  // from equals to (both 0), so the first passage is at time 0 without any event.
  ASSERT_EQ(bswitch_first_passage(1, &r, &s, &omega, &same, &same, &short_cap, 1, 0, 0, &at_once, nullptr, nullptr, 0),
            BSWITCH_OK);
  EXPECT_EQ(at_once, 0.0);
}

}  // namespace
