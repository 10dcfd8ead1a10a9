// Stimulus protocols in the model: the value at a time with its jump rule, the
// constructors, runs under a protocol against constant runs and chained runs,
// and the time-dependent step against a fine reference.
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/fp_mode.h"
#include "model/model.h"
#include "model/protocol.h"

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

KnotList knots_of(std::vector<double> t, std::vector<double> s) {
  KnotList list;
  list.t = std::move(t);
  list.s = std::move(s);
  return list;
}

TEST(ProtocolKnots, InvalidKnotsAreNamed) {
  ASSERT_TRUE(flush_to_zero_is_on());
  struct Case {
    const char* name;
    std::vector<double> t, s;
    KnotsError error;
  };
  const Case cases[] = {
      {"one knot", {5.0}, {0.1}, KnotsError::none},
      {"a jump and a ramp", {0.0, 1.0, 1.0, 2.0}, {0.0, 0.5, -0.5, 0.0}, KnotsError::none},
      {"no knot", {}, {}, KnotsError::empty},
      {"infinite time", {0.0, INF}, {0.0, 1.0}, KnotsError::not_finite},
      {"NaN value", {0.0, 1.0}, {NOT_A_NUMBER, 1.0}, KnotsError::not_finite},
      {"subnormal value", {0.0, 1.0}, {1e-310, 1.0}, KnotsError::subnormal},
      {"subnormal time", {-1e-310, 1.0}, {0.0, 1.0}, KnotsError::subnormal},
      {"time going back", {0.0, 2.0, 1.0}, {0.0, 1.0, 2.0}, KnotsError::descending},
      {"difference overflows", {0.0, 1.0}, {-1e308, 1e308}, KnotsError::steep},
      {"slope overflows", {0.0, 1e-300}, {0.0, 1e10}, KnotsError::steep},
  };
  for (const Case& c : cases) {
    const KnotList list = knots_of(c.t, c.s);
    EXPECT_EQ(check_knots(list.view()), c.error) << c.name;
  }
}

// Before the first knot, at knots, across a jump from either side, between
// knots and after the last.
TEST(ProtocolValue, FollowsTheKnotsAndTheJumpRule) {
  ASSERT_TRUE(flush_to_zero_is_on());
  // Up from 0 to 1 over [1, 3], a jump down to 0.25 at 3, held.
  const KnotList list = knots_of({1.0, 3.0, 3.0}, {0.0, 1.0, 0.25});
  const Knots k = list.view();
  struct Case {
    double t;
    double after, before;
  };
  const Case cases[] = {
      {-5.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {1.0, 0.0, 0.0},  {2.0, 0.5, 0.5},
      {2.5, 0.75, 0.75}, {3.0, 0.25, 1.0}, {3.5, 0.25, 0.25}, {1e300, 0.25, 0.25},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stimulus_at(k, c.t, JumpSide::after), c.after) << "t = " << c.t;
    EXPECT_EQ(stimulus_at(k, c.t, JumpSide::before), c.before) << "t = " << c.t;
  }
  // The piece found at a time gives the same value at every later time before
  // its end, bit for bit, and the constant stretches keep every bit.
  for (double t = 0.0; t < 4.0; t += 0.0625) {
    const StimulusPiece piece = stimulus_piece(k, t);
    for (double later = t; later < piece.until && later < 4.0; later += 0.03125) {
      EXPECT_EQ(to_bits(piece_value(piece.base_t, piece.base_s, piece.slope, later)),
                to_bits(stimulus_at(k, later, JumpSide::after)))
          << t << " " << later;
    }
  }
  const KnotList negative_zero = knots_of({2.0}, {-0.0});
  const StimulusPiece held = stimulus_piece(negative_zero.view(), 0.5);
  EXPECT_EQ(to_bits(piece_value(held.base_t, held.base_s, held.slope, 1.5)), to_bits(-0.0));
}

TEST(ProtocolConstructors, MakeTheirKnotsOrNone) {
  ASSERT_TRUE(flush_to_zero_is_on());
  KnotList k;
  ASSERT_TRUE(triangle_protocol(0.0, 0.1, 1e-3, 5.0, k));
  EXPECT_EQ(k.t, (std::vector<double>{5.0, 105.0, 205.0}));
  EXPECT_EQ(k.s, (std::vector<double>{0.0, 0.1, 0.0}));
  ASSERT_TRUE(ramp_protocol(0.2, 0.1, 0.01, 0.0, k));
  EXPECT_EQ(k.t, (std::vector<double>{0.0, (0.2 - 0.1) / 0.01}));
  ASSERT_TRUE(step_protocol(0.0, 0.07, 30.0, k));
  EXPECT_EQ(stimulus_at(k.view(), 30.0, JumpSide::before), 0.0);
  EXPECT_EQ(stimulus_at(k.view(), 30.0, JumpSide::after), 0.07);
  ASSERT_TRUE(pulse_train_protocol(0.01, 0.05, 10.0, 2.0, 20.0, 3, k));
  EXPECT_EQ(k.t.size(), 12u);
  EXPECT_EQ(stimulus_at(k.view(), 51.0, JumpSide::after), 0.01 + 0.05);
  EXPECT_EQ(stimulus_at(k.view(), 52.0, JumpSide::after), 0.01);
  EXPECT_EQ(stimulus_at(k.view(), 52.0, JumpSide::before), 0.01 + 0.05);
  ASSERT_TRUE(staircase_protocol(0.0, 0.01, 4, 0.0, 50.0, k));
  EXPECT_EQ(k.t.size(), 7u);
  EXPECT_EQ(stimulus_at(k.view(), 175.0, JumpSide::after), 3 * 0.01);

  EXPECT_FALSE(triangle_protocol(0.1, 0.1, 1e-3, 0.0, k));
  EXPECT_TRUE(k.t.empty());
  EXPECT_FALSE(ramp_protocol(0.0, 0.1, 0.0, 0.0, k));
  EXPECT_FALSE(ramp_protocol(0.0, INF, 1.0, 0.0, k));
  EXPECT_FALSE(pulse_train_protocol(0.0, 1.0, 0.0, 2.0, 2.0, 1, k));
  EXPECT_FALSE(pulse_train_protocol(0.0, 1.0, 0.0, 1.0, 2.0, 0, k));
  EXPECT_FALSE(staircase_protocol(0.0, 1.0, 3, 0.0, -1.0, k));
}

// A protocol that is constant, whatever its knots, runs the program's steps.
TEST(ProtocolRun, ConstantProtocolGivesTheConstantRunsBits) {
  ASSERT_TRUE(flush_to_zero_is_on());
  constexpr std::size_t STEPS = 300;
  const double triples[][3] = {{1.0, 0.1, 0.5},  {0.45, 0.0575, 0.0}, {10.0, 0.0, 0.5},
                               {0.45, 0.02, 3.0}, {2.0, -0.0, 1e-300}, {30.0, 0.1, 0.0036}};
  for (const auto& triple : triples) {
    const double r = triple[0], s = triple[1], x0 = triple[2];
    std::vector<double> expected(STEPS + 1), got(STEPS + 1);
    integrate(r, s, x0, expected.data(), STEPS);
    const KnotList forms[] = {knots_of({0.0}, {s}), knots_of({-3.0, 7.05, 7.05, 12.0}, {s, s, s, s}),
                              knots_of({1000.0}, {s})};
    for (const KnotList& form : forms) {
      integrate(r, form.view(), x0, 0, got.data(), STEPS);
      for (std::size_t i = 0; i <= STEPS; ++i) {
        ASSERT_EQ(to_bits(got[i]), to_bits(expected[i])) << r << " " << s << " " << x0 << " point " << i;
      }
    }
  }
}

// Knots on step times: each step sees the constant of its stretch, so the run
// is the constant runs chained; and runs under any protocol split at a step
// give the bits of one run.
TEST(ProtocolRun, KnotsOnStepsGiveChainedConstantRuns) {
  ASSERT_TRUE(flush_to_zero_is_on());
  const std::size_t ends[] = {37, 100, 101, 250};  // each stretch ends at step_time(end)
  const double levels[] = {0.02, 0.07, 0.0, 0.055};
  KnotList list;
  std::size_t from = 0;
  for (std::size_t j = 0; j < 4; ++j) {
    list.t.push_back(step_time(from));
    list.s.push_back(levels[j]);
    list.t.push_back(step_time(ends[j]));
    list.s.push_back(levels[j]);
    from = ends[j];
  }
  const double r = 0.45;
  std::vector<double> whole(251), part(251);
  integrate(r, list.view(), 0.1, 0, whole.data(), 250);
  double x = 0.1;
  from = 0;
  for (std::size_t j = 0; j < 4; ++j) {
    integrate(r, levels[j], x, part.data(), ends[j] - from);
    x = part[ends[j] - from];
    EXPECT_EQ(to_bits(x), to_bits(whole[ends[j]])) << "stretch " << j;
    from = ends[j];
  }
  // A ramp with a jump inside a step and one at a middle time, split anywhere.
  const KnotList ramp = knots_of({0.0, 3.03, 3.03, 7.05, 7.05, 20.0}, {0.0, 0.08, 0.01, 0.06, 0.09, 0.0});
  integrate(r, ramp.view(), 0.1, 0, whole.data(), 250);
  for (std::size_t split : {std::size_t{1}, std::size_t{30}, std::size_t{31}, std::size_t{70}, std::size_t{71}, std::size_t{249}}) {
    integrate(r, ramp.view(), 0.1, 0, part.data(), split);
    const double at = part[split];
    integrate(r, ramp.view(), at, split, part.data(), 250 - split);
    EXPECT_EQ(to_bits(part[250 - split]), to_bits(whole[250])) << "split at " << split;
  }
}

// The time-dependent step against a fine reference: a ramp of rate 1e-2 over
// t in [0, 20] through the switching region, the reference with steps of 0.001
// in plain arithmetic. Two planted faults of the stage times must fail it.
using Runner = std::function<double(double r, const Knots&, double x0, std::size_t steps, double* points)>;

double worst_against_reference(const Runner& run) {
  const double r = 0.45, epsilon = 1e-2, s0 = 0.04, x0 = 0.2;
  const KnotList ramp = knots_of({0.0, 20.0}, {s0, s0 + 20.0 * epsilon});
  std::vector<double> points(201);
  run(r, ramp.view(), x0, 200, points.data());
  auto f = [&](double t, double x) { return (s0 + epsilon * t) - r * x + x * x / (1.0 + x * x); };
  double worst = 0.0, x = x0;
  const double fine = 0.001;
  for (int i = 0; i < 20000; ++i) {
    const double t = i * fine;
    const double k1 = f(t, x), k2 = f(t + fine / 2, x + fine / 2 * k1), k3 = f(t + fine / 2, x + fine / 2 * k2),
                 k4 = f(t + fine, x + fine * k3);
    x += fine / 6 * (k1 + 2 * k2 + 2 * k3 + k4);
    if ((i + 1) % 100 == 0) worst = std::max(worst, std::fabs(x - points[static_cast<std::size_t>((i + 1) / 100)]));
  }
  return worst;
}

// A run whose stage stimuli come from stage(i).
double run_with_stages(double r, const Knots& k, double x0, std::size_t steps, double* points,
                       StageStimuli (*stage)(const Knots&, std::size_t)) {
  double x = x0;
  points[0] = x;
  for (std::size_t i = 0; i < steps; ++i) {
    const StageStimuli s = stage(k, i);
    const double r1[1] = {r}, a[1] = {s.start}, b[1] = {s.middle}, c[1] = {s.end};
    double x1[1] = {x};
    runge_kutta_steps(r1, a, b, c, x1);
    x = points[i + 1] = x1[0];
  }
  return x;
}

TEST(ProtocolRun, FastRampMatchesAFineReferenceAndPlantedFaultsDoNot) {
  ASSERT_TRUE(flush_to_zero_is_on());
  const double good = worst_against_reference([](double r, const Knots& k, double x0, std::size_t steps, double* p) {
    integrate(r, k, x0, 0, p, steps);
    return p[steps];
  });
  EXPECT_LE(good, 1e-6);
  // s held at the step's start over the whole step.
  const double held = worst_against_reference([](double r, const Knots& k, double x0, std::size_t steps, double* p) {
    return run_with_stages(r, k, x0, steps, p, [](const Knots& kk, std::size_t i) {
      const double s = stimulus_at(kk, stage_start_time(i), JumpSide::after);
      return StageStimuli{s, s, s};
    });
  });
  EXPECT_GT(held, 1e-6);
  // The middle stages at t + h instead of t + h/2.
  const double late = worst_against_reference([](double r, const Knots& k, double x0, std::size_t steps, double* p) {
    return run_with_stages(r, k, x0, steps, p, [](const Knots& kk, std::size_t i) {
      StageStimuli s = stage_stimuli(kk, i);
      s.middle = stimulus_at(kk, stage_end_time(i), JumpSide::after);
      return s;
    });
  });
  EXPECT_GT(late, 1e-6);
  RecordProperty("worst difference", std::to_string(good));
  std::printf("worst |x - reference|: %.3g; s held over a step: %.3g; middle stages at t + h: %.3g\n", good, held,
              late);
}

}  // namespace
