// Runs under stimulus protocols through the library: every kernel and number
// of threads gives the model's scalar bits, constant stimuli keep their bits,
// chained calls equal one call, the step-stability report and its boundary,
// and the delay of the jump past a fold against the slow-passage law.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bistable_switch.h"
#include "engine/engine.h"
#include "support/fp_mode.h"
#include "model/model.h"
#include "model/protocol.h"

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

double canonical(double x) { return std::isnan(x) ? std::bit_cast<double>(BSWITCH_NAN_BITS) : x; }

// Seeded protocols of every kind, with jumps inside steps, at step times and
// at middle times, and some runs under the same knots.
struct ProtocolSet {
  std::vector<KnotList> lists;
  std::vector<Knots> knots;
  std::vector<bswitch_protocol> c;
  std::vector<double> r, x0;
};

ProtocolSet random_protocols(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 bits(seed);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * static_cast<double>(bits() >> 11) * 0x1p-53; };
  ProtocolSet set;
  set.lists.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    KnotList& k = set.lists[i];
    switch (i % 6) {
      case 0: triangle_protocol(uniform(-0.05, 0.03), uniform(0.06, 0.2), uniform(1e-4, 1e-2), uniform(-5, 5), k); break;
      case 1: step_protocol(uniform(0, 0.1), uniform(0, 0.1), step_time(static_cast<std::size_t>(uniform(0, 40))), k); break;
      case 2: step_protocol(uniform(0, 0.1), uniform(0, 0.1), stage_middle_time(static_cast<std::size_t>(uniform(0, 40))), k); break;
      case 3: pulse_train_protocol(uniform(0, 0.05), uniform(0, 0.1), uniform(0, 5), uniform(0.01, 3), 4.0, 5, k); break;
      case 4: staircase_protocol(uniform(0, 0.05), uniform(-0.01, 0.01), 6, uniform(0, 3), uniform(0.03, 4), k); break;
      default: k = set.lists[i - 5]; break;  // the same knots as another run
    }
    EXPECT_FALSE(k.t.empty()) << i;
    set.r.push_back(i % 7 == 6 ? uniform(27.0, 40.0) : uniform(0.3, 0.7));
    set.x0.push_back(uniform(0.0, 3.0));
  }
  for (const KnotList& k : set.lists) {
    set.knots.push_back(k.view());
    set.c.push_back(bswitch_protocol{k.t.data(), k.s.data(), k.t.size()});
  }
  return set;
}

// The model's scalar run of each, in the program's modes (the tests' own).
void scalar_runs(const ProtocolSet& set, std::size_t first_step, std::size_t steps, std::vector<double>& points,
                 std::vector<unsigned char>& unstable) {
  const std::size_t n = set.r.size();
  points.assign(n * (steps + 1), 0.0);
  unstable.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    double* run = points.data() + i * (steps + 1);
    integrate(set.r[i], set.knots[i], set.x0[i], first_step, run, steps);
    for (std::size_t k = 0; k < steps; ++k) unstable[i] |= step_slope(set.r[i], run[k]) < STABILITY_BOUND;
    for (std::size_t k = 0; k <= steps; ++k) run[k] = canonical(run[k]);
  }
}

class EveryKernelUnderProtocols : public testing::TestWithParam<const char*> {};

TEST_P(EveryKernelUnderProtocols, GivesTheScalarBits) {
  const KernelChoice* kernel = nullptr;
  for (const KernelChoice& k : all_kernels()) {
    if (std::string(k.name) == GetParam()) kernel = &k;
  }
  if (kernel == nullptr) GTEST_SKIP() << GetParam() << " kernel not built for this processor";
  if (!kernel->usable) GTEST_SKIP() << "this processor (or its operating system) has no " << GetParam();
  ASSERT_TRUE(flush_to_zero_is_on());
  const ProtocolSet set = random_protocols(203, 35);
  const std::size_t n = set.r.size(), steps = 420;
  for (std::size_t first_step : {std::size_t{0}, std::size_t{17}}) {
    std::vector<double> expected;
    std::vector<unsigned char> expected_unstable;
    scalar_runs(set, first_step, steps, expected, expected_unstable);
    for (int jobs : {1, 3}) {
      SCOPED_TRACE("first step " + std::to_string(first_step) + ", jobs " + std::to_string(jobs));
      std::vector<double> points(n * (steps + 1)), x_end(n), dxdt_end(n);
      std::vector<unsigned char> unstable(n, 7), unstable_ends(n, 7);
      KernelJob all{n, set.r.data(), nullptr, set.x0.data(), points.data(), nullptr, nullptr, steps};
      all.stimulus = set.knots.data();
      all.first_step = first_step;
      all.unstable = unstable.data();
      KernelJob ends = all;
      ends.points = nullptr;
      ends.x_end = x_end.data();
      ends.dxdt_end = dxdt_end.data();
      ends.unstable = unstable_ends.data();
      run_engine(all, jobs, kernel->run);
      run_engine(ends, jobs, kernel->run);
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k <= steps; ++k) {
          ASSERT_EQ(to_bits(points[i * (steps + 1) + k]), to_bits(expected[i * (steps + 1) + k]))
              << "run " << i << " point " << k;
        }
        const double last = expected[i * (steps + 1) + steps];
        ASSERT_EQ(to_bits(x_end[i]), to_bits(last)) << i;
        const double s_end = stimulus_at(set.knots[i], step_time(first_step + steps), JumpSide::after);
        ASSERT_EQ(to_bits(dxdt_end[i]), to_bits(canonical(switch_rate(set.r[i], s_end, last)))) << i;
        ASSERT_EQ(unstable[i], expected_unstable[i]) << i;
        ASSERT_EQ(unstable_ends[i], expected_unstable[i]) << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, EveryKernelUnderProtocols, testing::Values("sse2", "avx2", "avx512", "baseline"),
                         [](const testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

// A plain number takes the old path for every value, and a constant protocol
// gives the same bits for every finite one.
TEST(Protocols, PlainAndConstantStimuliGiveTheBitsOfToday) {
  const double values[][3] = {{0.45, 0.02, 3.0},   {1.0, 0.1, 0.5},   {10.0, 0.0, 0.5},      {0.45, -0.0, 0.0},
                              {1.0, INF, 0.5},     {1.0, -INF, 0.5},  {1.0, NAN, 0.5},       {-1.0, 0.0, 1e300},
                              {0.45, 1e-310, 0.0}, {30.0, 0.1, 0.0},  {0.6, 0.03, 1e-300}};
  const std::size_t n = std::size(values), steps = 2500;
  std::vector<double> r, s, x0;
  for (const auto& v : values) {
    r.push_back(v[0]);
    s.push_back(v[1]);
    x0.push_back(v[2]);
  }
  std::vector<double> today(n * (steps + 1)), plain(n * (steps + 1)), constant(n * (steps + 1));
  ASSERT_EQ(bswitch_trajectories(n, r.data(), s.data(), x0.data(), steps, today.data(), 0), BSWITCH_OK);
  ASSERT_EQ(bswitch_run_trajectories(n, r.data(), s.data(), nullptr, x0.data(), 123, steps, plain.data(), nullptr, 0),
            BSWITCH_OK);
  EXPECT_EQ(std::memcmp(today.data(), plain.data(), today.size() * sizeof(double)), 0);
  std::vector<bswitch_protocol> protocols(n);
  const double time = 50.0;
  for (std::size_t i = 0; i < n; ++i) protocols[i] = {&time, &s[i], 1};
  ASSERT_EQ(bswitch_run_trajectories(n, r.data(), nullptr, protocols.data(), x0.data(), 0, steps, constant.data(),
                                     nullptr, 0),
            BSWITCH_INVALID_ARGUMENT);  // the infinities, the NaN and the subnormal are no knot values
  std::vector<std::size_t> finite;
  for (std::size_t i = 0; i < n; ++i) {
    // From the bits: with denormals-are-zero on, a subnormal compares as 0.
    const std::uint64_t exponent = (to_bits(s[i]) >> 52) & 0x7FF;
    if (exponent != 0x7FF && (exponent != 0 || (to_bits(s[i]) << 1) == 0)) finite.push_back(i);
  }
  for (std::size_t i : finite) {
    ASSERT_EQ(bswitch_run_trajectories(1, &r[i], nullptr, &protocols[i], &x0[i], 0, steps, constant.data(), nullptr, 1),
              BSWITCH_OK) << i;
    EXPECT_EQ(std::memcmp(constant.data(), today.data() + i * (steps + 1), (steps + 1) * sizeof(double)), 0) << i;
  }
  // End states: the same bits, and a rate at the end.
  std::vector<double> ends_today(n), rates_today(n), ends(n), rates(n);
  ASSERT_EQ(bswitch_final_states(n, r.data(), s.data(), x0.data(), steps, ends_today.data(), rates_today.data(), 2),
            BSWITCH_OK);
  ASSERT_EQ(bswitch_run_final_states(n, r.data(), s.data(), nullptr, x0.data(), 0, steps, ends.data(), rates.data(),
                                     nullptr, 2),
            BSWITCH_OK);
  EXPECT_EQ(std::memcmp(ends.data(), ends_today.data(), n * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(rates.data(), rates_today.data(), n * sizeof(double)), 0);
}

// Piecewise-constant stimuli with knots on steps: one protocol call equals
// chained constant end-state calls; and protocol calls chained at any step
// equal one call.
TEST(Protocols, ChainedEndStateCallsEqualOneCall) {
  const std::size_t ends[] = {300, 301, 1000, 1734};
  const double levels[] = {0.0, 0.07, 0.03, -0.04};
  std::vector<double> t, s;
  std::size_t from = 0;
  for (std::size_t j = 0; j < 4; ++j) {
    t.push_back(step_time(from));
    s.push_back(levels[j]);
    t.push_back(step_time(ends[j]));
    s.push_back(levels[j]);
    from = ends[j];
  }
  const std::vector<double> r = {0.45, 0.45, 0.6, 0.5, 0.45};
  const std::vector<double> x0 = {0.0, 3.0, 0.2, 1.0, 0.5};
  const std::size_t n = r.size();
  const bswitch_protocol one{t.data(), s.data(), t.size()};
  const std::vector<bswitch_protocol> protocol(n, one);
  std::vector<double> whole(n), chained = x0;
  ASSERT_EQ(bswitch_run_final_states(n, r.data(), nullptr, protocol.data(), x0.data(), 0, ends[3], whole.data(),
                                     nullptr, nullptr, 0),
            BSWITCH_OK);
  from = 0;
  for (std::size_t j = 0; j < 4; ++j) {
    const std::vector<double> level(n, levels[j]);
    ASSERT_EQ(bswitch_final_states(n, r.data(), level.data(), chained.data(), ends[j] - from, chained.data(), nullptr, 0),
              BSWITCH_OK);
    from = ends[j];
  }
  EXPECT_EQ(std::memcmp(whole.data(), chained.data(), n * sizeof(double)), 0);

  // A triangle with knots off the steps, chained at arbitrary steps.
  double tt[3], ts[3];
  std::size_t count = 0;
  ASSERT_EQ(bswitch_protocol_triangle(0.0, 0.1, 1.3e-3, 0.77, tt, ts, 3, &count), BSWITCH_OK);
  const std::vector<bswitch_protocol> loop(n, bswitch_protocol{tt, ts, count});
  ASSERT_EQ(bswitch_run_final_states(n, r.data(), nullptr, loop.data(), x0.data(), 0, 1600, whole.data(), nullptr,
                                     nullptr, 0),
            BSWITCH_OK);
  chained = x0;
  std::size_t done = 0;
  for (std::size_t part : {std::size_t{7}, std::size_t{1}, std::size_t{760}, std::size_t{3}, std::size_t{829}}) {
    ASSERT_EQ(bswitch_run_final_states(n, r.data(), nullptr, loop.data(), chained.data(), done, part, chained.data(),
                                       nullptr, nullptr, 0),
              BSWITCH_OK);
    done += part;
  }
  ASSERT_EQ(done, 1600u);
  EXPECT_EQ(std::memcmp(whole.data(), chained.data(), n * sizeof(double)), 0);
}

TEST(Protocols, BadArgumentsAreRefused) {
  const double r = 0.45, s = 0.02, x0 = 0.0;
  double x[11];
  const double t_ok[2] = {0.0, 1.0}, s_ok[2] = {0.0, 0.1}, t_back[2] = {1.0, 0.0};
  const bswitch_protocol good{t_ok, s_ok, 2}, back{t_back, s_ok, 2}, none{t_ok, s_ok, 0};
  EXPECT_EQ(bswitch_run_trajectories(1, &r, &s, &good, &x0, 0, 10, x, nullptr, 0), BSWITCH_INVALID_ARGUMENT);
  EXPECT_EQ(bswitch_run_trajectories(1, &r, nullptr, nullptr, &x0, 0, 10, x, nullptr, 0), BSWITCH_INVALID_ARGUMENT);
  EXPECT_EQ(bswitch_run_trajectories(1, &r, nullptr, &back, &x0, 0, 10, x, nullptr, 0), BSWITCH_INVALID_ARGUMENT);
  EXPECT_EQ(bswitch_run_trajectories(1, &r, nullptr, &none, &x0, 0, 10, x, nullptr, 0), BSWITCH_INVALID_ARGUMENT);
  EXPECT_EQ(bswitch_run_trajectories(1, &r, nullptr, &good, &x0, 0, 10, nullptr, nullptr, 0), BSWITCH_INVALID_ARGUMENT);
  EXPECT_EQ(bswitch_run_final_states(1, &r, nullptr, &good, &x0, SIZE_MAX, 10, x, nullptr, nullptr, 0),
            BSWITCH_TOO_LARGE);
  EXPECT_EQ(bswitch_run_trajectories(1, &r, nullptr, &good, &x0, 0, 10, x, nullptr, 0), BSWITCH_OK);
  EXPECT_EQ(bswitch_protocol_check(&back), BSWITCH_INVALID_ARGUMENT);
  EXPECT_EQ(bswitch_protocol_check(nullptr), BSWITCH_INVALID_ARGUMENT);
  double kt[4], ks[4];
  std::size_t count = 99;
  EXPECT_EQ(bswitch_protocol_pulse_train(0.0, 1.0, 0.0, 1.0, 2.0, 2, kt, ks, 4, &count), BSWITCH_TOO_LARGE);
  EXPECT_EQ(bswitch_protocol_ramp(0.0, 1.0, -1.0, 0.0, kt, ks, 4, &count), BSWITCH_INVALID_ARGUMENT);
  EXPECT_EQ(count, 99u);
  const double times[3] = {-1.0, 0.5, 1.0};
  double values[3];
  ASSERT_EQ(bswitch_protocol_values(&good, 3, times, 0, values), BSWITCH_OK);
  EXPECT_EQ(values[0], 0.0);
  EXPECT_EQ(values[1], 0.05);
  EXPECT_EQ(values[2], 0.1);
}

// The stability boundary: from x = 0 with s = 0 the state stays 0 and
// h * f'(0) = -r * h, so the flag turns on at the first r with
// -r * h < STABILITY_BOUND, near 27.853; states near 0 at r <= 27 are never
// flagged, r = 28 and 40 always are (the runs the step cannot hold), and
// states near -1/sqrt(3) from r = 27.21.
TEST(StepStability, FlagsRunsOutsideTheStabilityInterval) {
  double edge = -STABILITY_BOUND / TIME_STEP;
  while (-edge * TIME_STEP < STABILITY_BOUND) edge = std::nextafter(edge, 0.0);
  while (!(-edge * TIME_STEP < STABILITY_BOUND)) edge = std::nextafter(edge, INF);
  ASSERT_NEAR(edge, 27.85293563405282, 1e-12);
  const double below = std::nextafter(edge, 0.0);
  struct Case {
    double r, s, x0;
    unsigned char flagged;
  };
  const Case cases[] = {
      {edge, 0.0, 0.0, 1},     {below, 0.0, 0.0, 0},     {28.0, 0.1, 0.0036, 1},  {28.0, 0.1, 0.0, 1},
      {40.0, 0.1, 0.0036, 1},  {27.0, 0.1, 0.0037, 0},   {27.0, 0.0, 0.0, 0},     {27.0, 0.2, 0.01, 0},
      {20.0, 0.0, -0.577, 0},  {27.2, 0.0, -0.577, 0},   {27.21, 0.0, -0.57735, 1}, {2.72 / TIME_STEP, 0.0, -0.57735, 0},
      {-40.0, 0.0, 1.0, 0},    {NAN, 0.0, 0.0, 0},
  };
  const std::size_t n = std::size(cases);
  std::vector<double> r, s, x0;
  for (const Case& c : cases) {
    r.push_back(c.r);
    s.push_back(c.s);
    x0.push_back(c.x0);
  }
  // Whole groups of lanes with and without a run to check, on every path.
  for (int jobs : {1, 4}) {
    std::vector<double> x(n * 1001), ends(n), settle_time(n);
    std::vector<unsigned char> flags(n, 9), end_flags(n, 9), settle_flags(n, 9);
    ASSERT_EQ(bswitch_run_trajectories(n, r.data(), s.data(), nullptr, x0.data(), 0, 1000, x.data(), flags.data(), jobs),
              BSWITCH_OK);
    ASSERT_EQ(bswitch_run_final_states(n, r.data(), s.data(), nullptr, x0.data(), 0, 1000, ends.data(), nullptr,
                                       end_flags.data(), jobs),
              BSWITCH_OK);
    ASSERT_EQ(bswitch_run_settle(n, r.data(), s.data(), nullptr, x0.data(), 1000, 1e-6, 1e-6, nullptr, nullptr,
                                 settle_time.data(), settle_flags.data(), jobs),
              BSWITCH_OK);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(flags[i], cases[i].flagged) << "r = " << cases[i].r << ", x0 = " << cases[i].x0;
      EXPECT_EQ(end_flags[i], cases[i].flagged) << i;
      // A settled run stops early, before some of the steps that flag it.
      if (std::isnan(settle_time[i])) {
        EXPECT_EQ(settle_flags[i], cases[i].flagged) << i;
      }
    }
  }
  // The runs the issue met: r = 28 and 40 diverge unseen by the rate alone.
  std::vector<double> x(1001);
  ASSERT_EQ(bswitch_trajectory(28.0, 0.1, 0.0036, 1000, x.data()), BSWITCH_OK);
  EXPECT_GT(std::fabs(x[1000]), 1e3);
}

// Slow passage through the fold where the low state vanishes (r = 0.45): the
// upward jump comes late by ds = 2.33811 eps^(2/3) (f_xx/2)^(-1/3) for a ramp
// of rate eps, 2.33811 being minus the first zero of Airy's Ai. The jump is
// read where x crosses 1.0, a level fixed in advance.
TEST(SlowPassage, JumpDelayFollowsTheAiryLaw) {
  const double r = 0.45, s_fold = 0.053695147929601034, f_xx = 1.331367;
  const double s_start = 0.045;
  double states[3];
  int kinds[3], count = 0;
  ASSERT_EQ(bswitch_steady_states(r, s_start, states, kinds, &count), BSWITCH_OK);
  ASSERT_EQ(count, 3);
  double previous_ratio = INF;
  std::string report;
  for (double epsilon : {1e-4, 1e-5, 1e-6}) {
    double t[2], s[2];
    std::size_t knots = 0;
    ASSERT_EQ(bswitch_protocol_ramp(s_start, 0.08, epsilon, 0.0, t, s, 2, &knots), BSWITCH_OK);
    const bswitch_protocol ramp{t, s, knots};
    const std::size_t steps = static_cast<std::size_t>((0.065 - s_start) / epsilon / TIME_STEP);
    std::vector<double> x(steps + 1);
    ASSERT_EQ(bswitch_run_trajectories(1, &r, nullptr, &ramp, &states[0], 0, steps, x.data(), nullptr, 1), BSWITCH_OK);
    std::size_t k = 1;
    while (k <= steps && x[k] < 1.0) ++k;
    ASSERT_LE(k, steps) << "no jump by s = 0.065 at eps = " << epsilon;
    // The crossing between points k - 1 and k, linearly.
    const double t_cross = step_time(k - 1) + TIME_STEP * (1.0 - x[k - 1]) / (x[k] - x[k - 1]);
    const double delay = s_start + epsilon * t_cross - s_fold;
    const double law = 2.33811 * std::pow(epsilon, 2.0 / 3.0) * std::pow(f_xx / 2.0, -1.0 / 3.0);
    const double ratio = delay / law;
    report += " eps " + std::to_string(epsilon) + ": " + std::to_string(ratio);
    EXPECT_LT(ratio, previous_ratio) << epsilon;
    EXPECT_GT(ratio, 1.0) << epsilon;
    if (epsilon == 1e-4) {
      EXPECT_LE(std::fabs(ratio - 1.0), 0.06);
    }
    if (epsilon == 1e-6) {
      EXPECT_LE(std::fabs(ratio - 1.0), 0.03);
    }
    previous_ratio = ratio;
  }
  std::printf("delay / law:%s\n", report.c_str());
}

// Settling under a protocol is judged from its last knot, against the states
// of its last s.
TEST(Protocols, SettleJudgesFromTheLastKnot) {
  const double r[2] = {0.45, 0.45}, x0[2] = {0.0, 0.0};
  const double t[2] = {50.0, 50.0}, s_low_high[2] = {0.0, 0.07};
  const bswitch_protocol up{t, s_low_high, 2};
  const bswitch_protocol protocols[2] = {up, up};
  double x_end[2], settle_time[2];
  ASSERT_EQ(bswitch_run_settle(2, r, nullptr, protocols, x0, 10000, 1e-6, 1e-6, x_end, nullptr, settle_time, nullptr, 0),
            BSWITCH_OK);
  EXPECT_GT(settle_time[0], 50.0);
  double states[3];
  int kinds[3], count = 0;
  ASSERT_EQ(bswitch_steady_states(0.45, 0.07, states, kinds, &count), BSWITCH_OK);
  EXPECT_NEAR(x_end[0], states[count - 1], 1e-5);
}

}  // namespace
