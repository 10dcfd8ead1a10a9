// The C interface's runs under a stimulus protocol: the same bits for any
// thread count and split of the runs, a constant s or protocol giving the
// constant-rate runs, a digest checked again on aarch64 under qemu, and the
// arguments refused with the library's statuses. Suites Ensemble and
// FirstPassage, which the aarch64 stage runs.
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

// Protocol owns its knot vectors, and view() hands out pointers into them. Any bswitch_protocol it
// returns is valid only while that Protocol lives, which is why the views in Points come from the
// namespace-scope constants below.
struct Protocol {
  std::vector<double> t, s;
  bswitch_protocol view() const { return {t.data(), s.data(), t.size()}; }
};

// A triangle through the bistable range at omega = 8, a pulse train from 0
// at omega = 20, and a staircase at omega = 500.
const Protocol TRIANGLE{{0.0, 20.0, 40.0}, {0.0, 0.1, 0.0}};
// Each repeated time is a jump, so s is 0.3 on the pulses between 2 and 3 and between 7 and 8, and
// 0 next to them.
const Protocol PULSES{{2.0, 2.0, 3.0, 3.0, 7.0, 7.0, 8.0, 8.0}, {0.0, 0.3, 0.3, 0.0, 0.0, 0.3, 0.3, 0.0}};
// Three levels, 0.02, 0.05 and 0.08, with jumps at t = 5 and t = 10.
const Protocol STAIRS{{0.0, 5.0, 5.0, 10.0, 10.0}, {0.02, 0.02, 0.05, 0.05, 0.08}};

// These are parallel arrays, and entry i of each vector describes the same point. size() reads
// only r, so all four vectors must keep the same length.
struct Points {
  std::vector<double> r{0.45, 1.0, 0.45};
  std::vector<bswitch_protocol> stimulus{TRIANGLE.view(), PULSES.view(), STAIRS.view()};
  std::vector<double> omega{8.0, 20.0, 500.0};
  std::vector<long long> n0{0, 0, 250};
  std::size_t size() const { return r.size(); }
};

// These are the observation times shared by every point. They include t = 0, so the first column
// records the starting state n0.
const std::vector<double> TIMES{0.0, 2.5, 6.0, 12.0, 20.0, 30.0, 45.0};

// The library takes one list of times per point, so TIMES is repeated once per point in all_times.
// The output has points × runs × TIMES.size() entries, all preset to -1 so that any entry left
// unwritten shows up in a comparison. s is passed as nullptr because every point has a protocol.
// EXPECT_EQ is used rather than ASSERT_EQ, so the vector is returned even when the status is
// wrong.
std::vector<long long> ensemble(const Points& p, std::size_t runs, unsigned long long seed,
                                unsigned long long first_run, int jobs, unsigned long long* events = nullptr) {
  std::vector<double> all_times;
  for (std::size_t i = 0; i < p.size(); ++i) all_times.insert(all_times.end(), TIMES.begin(), TIMES.end());
  std::vector<long long> n(p.size() * runs * TIMES.size(), -1);
  EXPECT_EQ(bswitch_run_ssa(p.size(), p.r.data(), nullptr, p.stimulus.data(), p.omega.data(), p.n0.data(),
                            TIMES.size(), all_times.data(), runs, seed, first_run, n.data(), events, jobs),
            BSWITCH_OK);
  return n;
}

// Each byte is xored into the hash, which is then multiplied, so the result depends on every byte
// and on their order. Unsigned 64-bit overflow wraps by the language's rules.
std::uint64_t digest(const void* data, std::size_t bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  const auto* byte = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < bytes; ++i) hash = (hash ^ byte[i]) * 0x100000001b3u;
  return hash;
}

TEST(Ensemble, UnderAProtocolTheSameBitsForAnyThreadCountAndSplit) {
  const Points p;
  const auto one = ensemble(p, 240, 42, 0, 1);
  EXPECT_EQ(ensemble(p, 240, 42, 0, 3), one);
  EXPECT_EQ(ensemble(p, 240, 42, 0, 8), one);
  // jobs = 0 is included alongside the explicit thread counts.
  EXPECT_EQ(ensemble(p, 240, 42, 0, 0), one);
  // The runs split by first_run in two ways, point by point.
  for (const std::vector<std::size_t>& split : {std::vector<std::size_t>{100, 90, 50},
                                                 std::vector<std::size_t>{1, 238, 1}}) {
    // Each point is run on its own in consecutive pieces, with first_run set to the number of runs
    // before the piece. For the split {100, 90, 50} the pieces start at 0, 100 and 190 and cover
    // all 240 runs.
    for (std::size_t point = 0; point < p.size(); ++point) {
      Points alone;
      alone.r = {p.r[point]};
      alone.stimulus = {p.stimulus[point]};
      alone.omega = {p.omega[point]};
      alone.n0 = {p.n0[point]};
      std::vector<long long> joined;
      std::size_t first = 0;
      for (std::size_t part : split) {
        const auto piece = ensemble(alone, part, 42, first, 2);
        joined.insert(joined.end(), piece.begin(), piece.end());
        first += part;
      }
      // One point's block in `one` holds 240 × 7 = 1680 entries, so point 1 occupies entries 1680
      // up to 3360.
      const std::size_t row = 240 * TIMES.size();
      EXPECT_EQ(joined, std::vector<long long>(one.begin() + static_cast<long>(point * row),
                                               one.begin() + static_cast<long>((point + 1) * row)));
    }
  }
}

// Recorded on x86-64 and checked again by the aarch64 build under qemu.
TEST(Ensemble, UnderAProtocolTheBitsOfAnEnsemble) {
  const Points p;
  unsigned long long events = 0;
  // The ensemble starts at first_run 5, so the digest also depends on how run indices offset the
  // streams.
  const auto n = ensemble(p, 200, 2026, 5, 0, &events);
  const std::uint64_t states = digest(n.data(), n.size() * sizeof(long long));
  // The hex value is printed on a mismatch so that a deliberate change can be read off.
  EXPECT_EQ(states, 0x8b497dd38bb3983bu) << std::hex << states;
  EXPECT_EQ(events, 5761643u);
  std::vector<double> t(p.size() * 100), up(p.size() * 100), down(p.size() * 100);
  // n_to is each point's upper target. n_down is the lower level that bswitch_run_jumps waits for
  // after the turn time.
  const std::vector<long long> n_to{12, 10, 400}, n_down{3, 2, 100};
  const std::vector<double> cap{60.0, 60.0, 60.0}, turn{20.0, 5.0, 10.0};
  ASSERT_EQ(bswitch_run_first_passage(p.size(), p.r.data(), nullptr, p.stimulus.data(), p.omega.data(), p.n0.data(),
                                      n_to.data(), cap.data(), 100, 7, 0, t.data(), nullptr, nullptr, 0),
            BSWITCH_OK);
  // Unlike the other two calls, bswitch_run_jumps takes no s argument, only protocols.
  ASSERT_EQ(bswitch_run_jumps(p.size(), p.r.data(), p.stimulus.data(), p.omega.data(), p.n0.data(), n_to.data(),
                              n_down.data(), turn.data(), cap.data(), 100, 7, 0, up.data(), down.data(), nullptr, 0),
            BSWITCH_OK);
  // Because * binds tighter than ^, this computes t ^ (up × 3) ^ (down × 5). The multipliers keep
  // the result from being symmetric in the three arrays, so swapping up and down would change it.
  const std::uint64_t times = digest(t.data(), t.size() * sizeof(double)) ^
                              digest(up.data(), up.size() * sizeof(double)) * 3 ^
                              digest(down.data(), down.size() * sizeof(double)) * 5;
  EXPECT_EQ(times, 0xfa0e92db7b7888a5u) << std::hex << times;
}

// A constant s, given as a number or as a protocol of one value, runs the
// constant-rate code: its bits.
TEST(Ensemble, UnderAConstantProtocolTheConstantRateRuns) {
  const double r = 0.45, s = 0.03, omega = 8.0;
  const long long n0 = 0;
  // Three knots with one value, including a repeated time at 10, describe a constant s = 0.03.
  const std::vector<double> knot_t{0.0, 10.0, 10.0}, knot_s(3, s);
  const bswitch_protocol constant{knot_t.data(), knot_s.data(), 3};
  std::vector<long long> plain(300 * TIMES.size()), as_number(plain.size()), as_protocol(plain.size());
  unsigned long long plain_events = 0, protocol_events = 0;
  // All three calls use seed 9 and first_run 0, so an identical stream would give identical
  // states.
  ASSERT_EQ(bswitch_ssa(1, &r, &s, &omega, &n0, TIMES.size(), TIMES.data(), 300, 9, 0, plain.data(), &plain_events, 0),
            BSWITCH_OK);
  ASSERT_EQ(bswitch_run_ssa(1, &r, &s, nullptr, &omega, &n0, TIMES.size(), TIMES.data(), 300, 9, 0, as_number.data(),
                            nullptr, 0),
            BSWITCH_OK);
  ASSERT_EQ(bswitch_run_ssa(1, &r, nullptr, &constant, &omega, &n0, TIMES.size(), TIMES.data(), 300, 9, 0,
                            as_protocol.data(), &protocol_events, 0),
            BSWITCH_OK);
  EXPECT_EQ(as_number, plain);
  EXPECT_EQ(as_protocol, plain);
  // Only the protocol call's event count is compared, because the as_number call passes nullptr
  // for events.
  EXPECT_EQ(protocol_events, plain_events);
}

TEST(FirstPassage, UnderAProtocolTheSameBitsForAnyThreadCount) {
  const Points p;
  const std::vector<long long> n_to{12, 10, 400};
  const std::vector<double> cap{60.0, 60.0, 60.0};
  std::vector<double> one(p.size() * 300), other(one.size());
  unsigned long long capped = 0;
  ASSERT_EQ(bswitch_run_first_passage(p.size(), p.r.data(), nullptr, p.stimulus.data(), p.omega.data(), p.n0.data(),
                                      n_to.data(), cap.data(), 300, 11, 0, one.data(), &capped, nullptr, 1),
            BSWITCH_OK);
  // Every infinite first-passage time must be counted in capped, and nothing else may be counted
  // there.
  unsigned long long infinite = 0;
  for (double t : one) infinite += std::isinf(t) ? 1u : 0u;
  EXPECT_EQ(capped, infinite);
  for (int jobs : {3, 8}) {
    ASSERT_EQ(bswitch_run_first_passage(p.size(), p.r.data(), nullptr, p.stimulus.data(), p.omega.data(),
                                        p.n0.data(), n_to.data(), cap.data(), 300, 11, 0, other.data(), nullptr,
                                        nullptr, jobs),
              BSWITCH_OK);
    // jobs = 1 is the reference, and each other thread count must reproduce every time through
    // to_bits.
    for (std::size_t i = 0; i < one.size(); ++i) EXPECT_EQ(to_bits(other[i]), to_bits(one[i])) << "jobs " << jobs;
  }
}

TEST(Ensemble, UnderAProtocolArgumentsOutOfTheDomain) {
  // One row per refused or accepted input, each with the status both entry points must return.
  struct Bad {
    const char* name;
    std::vector<double> t, s;
    double r, omega;
    long long n0;
    int status;
  };
  // These cover bad knot values, order and count, bad r, omega and n0, and two size limits. 0x1p41
  // is the literal 2^41, and -0.0 counts as zero.
  const Bad cases[] = {
      {"a negative value", {0.0, 5.0}, {0.1, -0.01}, 0.45, 8, 0, BSWITCH_INVALID_ARGUMENT},
      {"a negative zero is zero", {0.0, 5.0}, {0.1, -0.0}, 0.45, 8, 0, BSWITCH_OK},
      {"s = 0 throughout", {0.0}, {0.0}, 0.45, 8, 0, BSWITCH_OK},
      {"a value NaN", {0.0, 5.0}, {0.1, NaN}, 0.45, 8, 0, BSWITCH_INVALID_ARGUMENT},
      {"a value infinite", {0.0, 5.0}, {0.1, INF}, 0.45, 8, 0, BSWITCH_INVALID_ARGUMENT},
      {"times descending", {5.0, 0.0}, {0.1, 0.2}, 0.45, 8, 0, BSWITCH_INVALID_ARGUMENT},
      {"no knot", {}, {}, 0.45, 8, 0, BSWITCH_INVALID_ARGUMENT},
      {"r zero", {0.0}, {0.1}, 0.0, 8, 0, BSWITCH_INVALID_ARGUMENT},
      {"omega NaN", {0.0}, {0.1}, 0.45, NaN, 0, BSWITCH_INVALID_ARGUMENT},
      {"n0 negative", {0.0}, {0.1}, 0.45, 8, -1, BSWITCH_INVALID_ARGUMENT},
      {"the largest value beyond the scale", {0.0, 1.0}, {0.1, 0x1p41}, 0.45, 8, 0, BSWITCH_TOO_LARGE},
      {"omega (1 + the largest value) / r beyond the scale", {0.0, 1.0}, {0.1, 1e6}, 1e-3, 1e6, 0,
       BSWITCH_TOO_LARGE},
  };
  for (const auto& c : cases) {
    const bswitch_protocol protocol{c.t.data(), c.s.data(), c.t.size()};
    const double time = 1.0;
    // The sentinels -7 and 99 check that a refused call leaves n and events untouched. They are
    // checked only when the expected status is not BSWITCH_OK.
    long long n = -7;
    unsigned long long events = 99;
    const int status = bswitch_run_ssa(1, &c.r, nullptr, &protocol, &c.omega, &c.n0, 1, &time, 1, 0, 0, &n, &events, 0);
    EXPECT_EQ(status, c.status) << c.name;
    if (c.status != BSWITCH_OK) {
      EXPECT_EQ(n, -7) << c.name;
      EXPECT_EQ(events, 99u) << c.name;
    }
    double arrival = -7;
    const long long target = 1;
    // bswitch_run_first_passage must refuse the same inputs with the same status, using target 1
    // and a cap of 1.0.
    EXPECT_EQ(bswitch_run_first_passage(1, &c.r, nullptr, &protocol, &c.omega, &c.n0, &target, &time, 1, 0, 0,
                                        &arrival, nullptr, nullptr, 0),
              c.status)
        << c.name;
  }
  // The remaining checks concern how s and the protocol are supplied, not their values.
  const double r = 0.45, s = 0.1, omega = 8, time = 1.0;
  const long long n0 = 0;
  long long n = 0;
  const bswitch_protocol protocol = TRIANGLE.view();
  EXPECT_EQ(bswitch_run_ssa(1, &r, &s, &protocol, &omega, &n0, 1, &time, 1, 0, 0, &n, nullptr, 0),
            BSWITCH_INVALID_ARGUMENT)
      << "both s and a protocol";
  EXPECT_EQ(bswitch_run_ssa(1, &r, nullptr, nullptr, &omega, &n0, 1, &time, 1, 0, 0, &n, nullptr, 0),
            BSWITCH_INVALID_ARGUMENT)
      << "neither";
  // Knot times are present but the values pointer is null, with a count of 3.
  const bswitch_protocol no_values{TRIANGLE.t.data(), nullptr, 3};
  EXPECT_EQ(bswitch_run_ssa(1, &r, nullptr, &no_values, &omega, &n0, 1, &time, 1, 0, 0, &n, nullptr, 0),
            BSWITCH_INVALID_ARGUMENT);
  EXPECT_EQ(bswitch_run_ssa(1, &r, nullptr, &protocol, &omega, &n0, 1, &time, 1, 0, 0, &n, nullptr, -1),
            BSWITCH_INVALID_ARGUMENT)
      << "jobs";
  // With zero points, the call returns BSWITCH_OK even though every array pointer is null.
  EXPECT_EQ(bswitch_run_ssa(0, nullptr, nullptr, nullptr, nullptr, nullptr, 1, nullptr, 1, 0, 0, nullptr, nullptr, 0),
            BSWITCH_OK);
}

}  // namespace
