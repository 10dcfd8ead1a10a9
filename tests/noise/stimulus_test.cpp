// The exact runs under a changing stimulus, their parts: the pieces the event
// loop reads s(t) from, the waiting time on a linear rate, waits across many
// knots against the closed form, and the constant-rate code's bits for a
// stimulus that does not change.
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "noise/changing_ssa.h"
#include "noise/ssa.h"
#include "support/fp_mode.h"

namespace {

using noise::StimulusPieces;

struct PiecesCase {
  const char* name;
  std::vector<double> t, s;
  std::vector<double> starts;  // the pieces' starts after the first (which is -infinity)
  std::vector<double> from, to;
};

TEST(StimulusPieces, KnotsBecomePieces) {
  const PiecesCase cases[] = {
      {"one knot", {3.0}, {0.2}, {}, {0.2}, {0.2}},
      {"equal values are one piece", {0.0, 1.0, 1.0, 5.0}, {0.1, 0.1, 0.1, 0.1}, {}, {0.1}, {0.1}},
      {"a step", {5.0, 5.0}, {0.01, 0.03}, {5.0}, {0.01, 0.03}, {0.01, 0.03}},
      {"a ramp", {1.0, 3.0}, {0.0, 0.2}, {1.0, 3.0}, {0.0, 0.0, 0.2}, {0.0, 0.2, 0.2}},
      {"three knots at one time: the first and the last count",
       {2.0, 2.0, 2.0, 4.0}, {0.1, 0.5, 0.3, 0.4}, {2.0, 4.0}, {0.1, 0.3, 0.4}, {0.1, 0.4, 0.4}},
      {"a staircase keeps the knots of its changes",
       {0.0, 10.0, 10.0, 20.0, 20.0, 30.0}, {0.1, 0.1, 0.2, 0.2, 0.3, 0.3}, {10.0, 20.0},
       {0.1, 0.2, 0.3}, {0.1, 0.2, 0.3}},
      {"a ramp into a hold", {0.0, 2.0, 9.0}, {0.3, 0.1, 0.1}, {0.0, 2.0}, {0.3, 0.3, 0.1}, {0.3, 0.1, 0.1}},
  };
  for (const auto& c : cases) {
    const StimulusPieces pieces(c.t.data(), c.s.data(), c.t.size());
    ASSERT_EQ(pieces.pieces(), c.starts.size() + 1) << c.name;
    for (std::size_t k = 0; k < pieces.pieces(); ++k) {
      if (k > 0) {
        EXPECT_EQ(pieces.end(k - 1), c.starts[k - 1]) << c.name << ", piece " << k;
      }
      EXPECT_EQ(pieces.start_value(k), c.from[k]) << c.name << ", piece " << k;
      EXPECT_EQ(pieces.end_value(k), c.to[k]) << c.name << ", piece " << k;
      EXPECT_EQ(pieces.last(k), k + 1 == pieces.pieces()) << c.name;
    }
  }
}

// Values: constant before the first knot and after the last, the value after a
// jump at its time, the line between knots, and a start before t = 0.
TEST(StimulusPieces, ValuesAtTimes) {
  const std::vector<double> t{-2.0, 2.0, 4.0, 4.0, 8.0}, s{0.0, 0.4, 0.4, 0.1, 0.3};
  const StimulusPieces pieces(t.data(), s.data(), t.size());
  struct At {
    double t, s;
  };
  for (const At at : {At{-5.0, 0.0}, At{-2.0, 0.0}, At{0.0, 0.2}, At{2.0, 0.4}, At{3.9, 0.4}, At{4.0, 0.1},
                      At{6.0, 0.2}, At{8.0, 0.3}, At{100.0, 0.3}}) {
    EXPECT_NEAR(pieces.value_at(at.t), at.s, 1e-16) << "t = " << at.t;
  }
  EXPECT_EQ(pieces.value_at(4.0), 0.1);  // after the jump, exactly the knot's value
  // A ramp down to 0 never gives a negative s at its end, however the slope rounds.
  const std::vector<double> t2{0.0, 3.0}, s2{0.1, 0.0};
  const StimulusPieces down(t2.data(), s2.data(), t2.size());
  for (double at = 2.9; at <= 3.0; at = std::nextafter(at, 4.0) + 1e-6) EXPECT_GE(down.value_in(1, at), 0.0);
  EXPECT_GE(down.value_in(1, 3.0), 0.0);
  EXPECT_GE(down.value_in(1, 3.5), 0.0);
}

// The residual of the wait's equation, in long double, relative to remaining.
long double residual(double a0, double a1, double length, double remaining, double wait) {
  const long double w = wait;
  return (static_cast<long double>(a0) * w +
          (static_cast<long double>(a1) - a0) * w * w / (2.0L * static_cast<long double>(length)) - remaining) /
         remaining;
}

TEST(StimulusWait, RootOfTheIntegratedRate) {
  struct Case {
    const char* name;
    double a0, a1, length, remaining;
  };
  const Case cases[] = {
      {"rising", 2.0, 5.0, 3.0, 4.0},
      {"falling", 5.0, 2.0, 3.0, 4.0},
      {"falling to 0, the whole integral", 5.0, 0.0, 3.0, 7.5},
      {"from 0", 0.0, 8.0, 1.0, 0.5},
      {"from 0, the whole integral", 0.0, 8.0, 1.0, 4.0},
      {"nearly constant", 3.0, 3.0000000001, 10.0, 20.0},
      {"a small change over a long piece", 1e6, 1e6 + 1, 1e3, 36.0},
      {"tiny rates", 1e-300, 3e-300, 1e100, 1e-201},
      {"large rates", 1e12, 2e12, 1e-10, 100.0},
      {"a steep rise from 0", 0.0, 1e10, 1e-3, 1e-3},
      {"the smallest wait", 7.0, 9.0, 1.0, 0x1p-53},
  };
  for (const auto& c : cases) {
    const double wait = noise::wait_on_linear_rate(c.a0, c.a1, (c.a1 - c.a0) / c.length, c.length, c.remaining);
    EXPECT_GE(wait, 0.0) << c.name;
    EXPECT_LE(wait, c.length * (1 + 0x1p-50)) << c.name;
    EXPECT_LT(std::fabs(static_cast<double>(residual(c.a0, c.a1, c.length, c.remaining, wait))), 1e-14) << c.name;
  }
  // From 0 the root is sqrt(2 remaining length / a1).
  EXPECT_NEAR(noise::wait_on_linear_rate(0.0, 8.0, 8.0, 1.0, 0.5), std::sqrt(2 * 0.5 / 8.0), 1e-16);
}

// From n = 0 under s = e t (e = 0.01 a time unit), omega = 10: the first wait
// solves omega e w^2 / 2 = -log(u1), whether the ramp is one piece or 100
// pieces of knots on the same line, which the wait crosses.
TEST(StimulusWait, FirstEventUnderARampAcrossKnots) {
  const double e = 0.01, omega = 10.0;
  std::vector<double> t_one{0.0, 100.0}, s_one{0.0, 1.0}, t_many, s_many;
  for (int k = 0; k <= 100; ++k) {
    t_many.push_back(k);
    s_many.push_back(k * e);
  }
  const StimulusPieces one(t_one.data(), s_one.data(), t_one.size());
  const StimulusPieces many(t_many.data(), s_many.data(), t_many.size());
  const noise::StimulusRates rates{1.0, omega};
  for (std::uint64_t run = 0; run < 200; ++run) {
    noise::RunStream draws(5, run);
    const double remaining = -noise::positive_log(draws.next());
    const double exact = std::sqrt(2 * remaining / (omega * e));
    if (exact > 100) continue;
    for (const StimulusPieces* pieces : {&one, &many}) {
      noise::RunStream stream(5, run);
      std::int64_t n = 0;
      double t = 0;
      noise::StimulusPosition at = noise::stimulus_start(*pieces);
      ASSERT_TRUE(noise::next_event_under(rates, *pieces, n, t, at, stream));
      EXPECT_NEAR(t, exact, 1e-13 * exact) << "run " << run << ", pieces " << pieces->pieces();
      EXPECT_EQ(n, 1);
      EXPECT_NEAR(at.s, e * t, 1e-16);
    }
  }
}

// s = 0 until a jump at T = 5, then 0.1: from n = 0 the first event comes at
// 5 + remaining / (omega 0.1); with s = 0 for good, none ever does.
TEST(StimulusWait, NothingHappensWhileNoRateIsThere) {
  const std::vector<double> t{5.0, 5.0}, s{0.0, 0.1};
  const StimulusPieces pulse(t.data(), s.data(), t.size());
  const noise::StimulusRates rates{0.45, 8.0};
  noise::RunStream draws(1, 0), stream(1, 0);
  const double remaining = -noise::positive_log(draws.next());
  std::int64_t n = 0;
  double time = 0;
  noise::StimulusPosition at = noise::stimulus_start(pulse);
  ASSERT_TRUE(noise::next_event_under(rates, pulse, n, time, at, stream));
  EXPECT_EQ(time, 5.0 + remaining / (8.0 * (0.1 + 0.0)));
  EXPECT_EQ(n, 1);

  const double zero = 0.0;
  const StimulusPieces off(&t[0], &zero, 1);
  const double times[2] = {1.0, 1e6};
  long long out[2] = {-1, -1};
  noise::RunStream quiet(1, 0);
  EXPECT_EQ(noise::run_to_times_under(rates, off, 0, times, 2, quiet, out), 0u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  double arrival = 0;
  noise::RunStream quiet_too(1, 0);
  noise::run_to_target_under(rates, off, 0, 3, 1e9, quiet_too, arrival);
  EXPECT_TRUE(std::isinf(arrival));
}

// A stimulus that does not change, however many knots it has, gives the bits
// of the constant-rate code: the same waits, choices and states.
TEST(StimulusBits, ConstantStimulusIsTheConstantRateCode) {
  struct Point {
    double r, s, omega;
    long long n0, target;
  };
  const Point points[] = {{0.45, 0.03, 8.0, 0, 12}, {1.0, 0.2, 50.0, 50, 10}, {0.45, 0.05, 500.0, 250, 600}};
  const std::vector<double> times{0.0, 0.5, 3.0, 20.0, 20.0, 60.0};
  for (const Point& p : points) {
    const std::vector<double> knot_t{0.0, 7.0, 7.0, 30.0}, knot_s(4, p.s);
    const StimulusPieces pieces(knot_t.data(), knot_s.data(), knot_t.size());
    ASSERT_EQ(pieces.pieces(), 1u);
    for (std::uint64_t run = 0; run < 50; ++run) {
      std::vector<long long> plain(times.size()), under(times.size());
      noise::RunStream a(3, run), b(3, run);
      const auto events = noise::run_to_times(noise::SwitchRates{p.r, p.s, p.omega}, p.n0, times.data(),
                                              times.size(), a, plain.data());
      EXPECT_EQ(noise::run_to_times_under(noise::StimulusRates{p.r, p.omega}, pieces, p.n0, times.data(),
                                          times.size(), b, under.data()),
                events);
      EXPECT_EQ(under, plain);
      double plain_arrival = 0, under_arrival = 0;
      noise::RunStream c(4, run), d(4, run);
      noise::run_to_target(noise::SwitchRates{p.r, p.s, p.omega}, p.n0, p.target, 1e4, c, plain_arrival);
      noise::run_to_target_under(noise::StimulusRates{p.r, p.omega}, pieces, p.n0, p.target, 1e4, d, under_arrival);
      EXPECT_EQ(to_bits(under_arrival), to_bits(plain_arrival));
    }
  }
}

// The jump times of runs through a triangle loop against each run's path of
// events, taken one event at a time from the same stream: up is the first
// time n reaches the upper level, down the first time at or after up and the
// turn with n at the lower level or below.
TEST(StimulusJumps, JumpTimesFollowThePath) {
  // r = 0.55: bistable for s between the folds at 0.0475 and 0.0834.
  const std::vector<double> t{0.0, 40.0, 80.0}, s{0.0, 0.16, 0.0};
  const StimulusPieces loop(t.data(), s.data(), t.size());
  const noise::StimulusRates rates{0.55, 20.0};
  const std::int64_t up_level = 20, down_level = 6;
  const double turn = 40.0, cap = 150.0;
  int jumped_both = 0;
  for (std::uint64_t run = 0; run < 300; ++run) {
    double up = 0, down = 0;
    noise::RunStream stream(8, run);
    noise::run_to_jumps_under(rates, loop, 0, up_level, down_level, turn, cap, stream, up, down);
    // The path, and the times read from it.
    noise::RunStream again(8, run);
    std::int64_t n = 0;
    double time = 0;
    noise::StimulusPosition at = noise::stimulus_start(loop);
    double expected_up = __builtin_inf(), expected_down = __builtin_inf();
    for (;;) {
      const std::int64_t held = n;
      const double since = time;
      const bool more = noise::next_event_under(rates, loop, n, time, at, again);
      const double until = more ? time : __builtin_inf();
      if (expected_up <= since && held <= down_level && std::max(since, turn) < until &&
          std::max(since, turn) <= cap) {
        expected_down = std::max(since, turn);
        break;
      }
      if (!more || time > cap) break;
      if (std::isinf(expected_up) && n == up_level) expected_up = time;
    }
    EXPECT_EQ(up, expected_up) << "run " << run;
    EXPECT_EQ(down, expected_down) << "run " << run;
    if (std::isfinite(up)) {
      EXPECT_GT(up, 0.0);
      // Up as the first passage to the upper level from the same stream.
      noise::RunStream passage(8, run);
      double arrival = 0;
      noise::run_to_target_under(rates, loop, 0, up_level, cap, passage, arrival);
      EXPECT_EQ(arrival, up) << "run " << run;
    }
    if (std::isfinite(down)) {
      EXPECT_GE(down, std::max(up, turn));
      ++jumped_both;
    }
  }
  // At omega = 20 and this slow a loop, most runs jump up and back down.
  EXPECT_GT(jumped_both, 200);
}

}  // namespace
