// The exact runs under a stimulus that changes in time, against answers
// computed here independently of the simulation:
// - after a step and a long hold, the histogram against the stationary
//   distribution at the new s;
// - under ramps, holds and a jump at small omega, the histograms at several
//   times against the master equation of the chain, truncated and solved
//   with the classical fourth-order Runge-Kutta method at two steps, whose
//   difference bounds the error;
// - a planted fault (the rate taken at the start of each waiting time and
//   held over it, instead of integrated) fails the second test.
//
// Thresholds and false alarms (the rate at which the correct process fails
// over random seeds): each histogram passes below the 1 - 1e-6 quantile of
// chi-square with its bins' degrees of freedom (Wilson-Hilferty), so the step
// test's false alarms are about 1e-6 and the ramp test's, seven times checked,
// at most 7e-6 (a union bound). The master equation's error is bounded below
// 1e-9 in every probability, against a resolution of about 1e-3 in the
// histograms.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/parallel.h"
#include "noise/changing_ssa.h"
#include "noise/exact.h"

namespace {

// The chi-square quantile of probability 1 - 1e-6 (Wilson-Hilferty).
double chi_square_threshold(double freedom) {
  const double z = 4.7534;  // the standard normal's 1 - 1e-6 quantile
  const double a = 2.0 / (9.0 * freedom);
  return freedom * std::pow(1.0 - a + z * std::sqrt(a), 3.0);
}

struct ChiSquare {
  double statistic;
  double threshold;
};

// Pearson's statistic of the counts of n (one column of rows of width
// stride) against the probabilities p, states pooled into bins of at least
// 20 expected runs, the last bin taking the tail.
ChiSquare chi_square(const std::vector<long long>& n, std::size_t column, std::size_t stride,
                     const std::vector<double>& p) {
  const std::size_t runs = n.size() / stride;
  std::vector<double> counts(p.size() + 1, 0.0);
  for (std::size_t i = 0; i < runs; ++i) {
    counts[std::min(static_cast<std::size_t>(n[i * stride + column]), p.size())] += 1;
  }
  std::vector<double> expected_bins, observed_bins;
  double expected = 0, observed = 0, mass = 0;
  for (std::size_t state = 0; state <= p.size(); ++state) {
    const double probability = state < p.size() ? p[state] : std::max(0.0, 1.0 - mass);
    if (state < p.size()) mass += p[state];
    expected += static_cast<double>(runs) * probability;
    observed += counts[state];
    if (expected >= 20 || state == p.size()) {
      expected_bins.push_back(expected);
      observed_bins.push_back(observed);
      expected = observed = 0;
    }
  }
  if (expected_bins.size() > 1 && expected_bins.back() < 20) {
    expected_bins[expected_bins.size() - 2] += expected_bins.back();
    observed_bins[observed_bins.size() - 2] += observed_bins.back();
    expected_bins.pop_back();
    observed_bins.pop_back();
  }
  double statistic = 0;
  for (std::size_t b = 0; b < expected_bins.size(); ++b) {
    const double off = observed_bins[b] - expected_bins[b];
    statistic += off * off / expected_bins[b];
  }
  return {statistic, chi_square_threshold(static_cast<double>(expected_bins.size() - 1))};
}

struct Knots {
  std::vector<double> time;
  std::vector<double> value;
};

// The runs of the library's event loop, or of a faulty one, at the times.
template <class Stimulus>
std::vector<long long> states_at(double r, double omega, const Stimulus& stimulus, long long n0,
                                 const std::vector<double>& times, std::size_t runs, std::uint64_t seed) {
  std::vector<long long> n(runs * times.size());
  for_each_chunk(runs, 16, 0, [&](std::size_t first, std::size_t count) {
    std::uint64_t events = 0;
    for (std::size_t i = first; i < first + count; ++i) {
      noise::RunStream stream(seed, i);
      events += noise::run_to_times_under(noise::StimulusRates{r, omega}, stimulus, n0, times.data(), times.size(),
                                          stream, &n[i * times.size()]);
    }
    return events;
  });
  return n;
}

// The planted fault: the stimulus as the event loop sees it made one piece
// from every waiting time's start on, at the value it has there, so the rate
// at the start of each wait is held over the wait.
struct HeldOverEachWait {
  const noise::StimulusPieces& stimulus;
  bool last(std::size_t) const { return true; }
  double end(std::size_t) const { return __builtin_inf(); }
  double start_value(std::size_t piece) const { return stimulus.start_value(piece); }
  double end_value(std::size_t piece) const { return stimulus.end_value(piece); }
  double slope(std::size_t piece) const { return stimulus.slope(piece); }
  std::size_t piece_at(double) const { return 0; }
  double value_in(std::size_t, double t) const { return stimulus.value_at(t); }
};

// The master equation dp/dt = Q(t) p of the chain on 0..top, with production
// omega (s(t) + x^2/(1 + x^2)) and degradation r n written out here; the
// production out of top leaves the chain (into lost), so that the truncated
// p is below the true one and lost bounds the difference.
struct MasterEquation {
  double r, omega;
  std::size_t top;

  double production(std::size_t n, double s) const {
    const double x = static_cast<double>(n) / omega;
    return omega * (s + x * x / (1 + x * x));
  }

  // dp/dt at s, into dp (size top + 2: the last entry is the lost mass).
  void derivative(const std::vector<double>& p, double s, std::vector<double>& dp) const {
    std::fill(dp.begin(), dp.end(), 0.0);
    for (std::size_t n = 0; n <= top; ++n) {
      const double up = production(n, s) * p[n];
      const double down = r * static_cast<double>(n) * p[n];
      dp[n] -= up + down;
      if (n < top) dp[n + 1] += up; else dp[top + 1] += up;
      if (n > 0) dp[n - 1] += down;
    }
  }

  // From p at the start of a piece on which s goes linearly from s0 to s1
  // over [t0, t1], in steps of about step (a whole number of them).
  void advance(std::vector<double>& p, double t0, double t1, double s0, double s1, double step) const {
    if (t1 <= t0) return;
    const auto steps = static_cast<std::size_t>(std::ceil((t1 - t0) / step - 1e-9));
    const double h = (t1 - t0) / static_cast<double>(steps);
    const auto s_at = [&](double fraction) { return s0 + (s1 - s0) * fraction; };
    const std::size_t size = p.size();
    std::vector<double> k1(size), k2(size), k3(size), k4(size), y(size);
    for (std::size_t i = 0; i < steps; ++i) {
      const double a = static_cast<double>(i) / static_cast<double>(steps);
      const double mid = (static_cast<double>(i) + 0.5) / static_cast<double>(steps);
      const double b = static_cast<double>(i + 1) / static_cast<double>(steps);
      derivative(p, s_at(a), k1);
      for (std::size_t j = 0; j < size; ++j) y[j] = p[j] + 0.5 * h * k1[j];
      derivative(y, s_at(mid), k2);
      for (std::size_t j = 0; j < size; ++j) y[j] = p[j] + 0.5 * h * k2[j];
      derivative(y, s_at(mid), k3);
      for (std::size_t j = 0; j < size; ++j) y[j] = p[j] + h * k3[j];
      derivative(y, s_at(b), k4);
      for (std::size_t j = 0; j < size; ++j) p[j] += h / 6 * (k1[j] + 2 * k2[j] + 2 * k3[j] + k4[j]);
    }
  }

  // p(t) for each of times (ascending, from t = 0 with n = n0) under the
  // knots, piece by piece, each piece linear: returns one vector a time,
  // the lost mass last.
  std::vector<std::vector<double>> solve(const Knots& knots, std::size_t n0, const std::vector<double>& times,
                                         double step) const {
    std::vector<double> p(top + 2, 0.0);
    p[n0] = 1.0;
    // The pieces' boundaries: the knots and the times asked for.
    std::vector<double> stops = knots.time;
    stops.insert(stops.end(), times.begin(), times.end());
    stops.push_back(0.0);
    std::sort(stops.begin(), stops.end());
    std::vector<std::vector<double>> out;
    double t = 0.0;
    std::size_t next = 0;
    for (double stop : stops) {
      if (stop > t) {
        // s on (t, stop) is linear: the line through its ends' one-sided values.
        const double s0 = line_value(knots, t, true), s1 = line_value(knots, stop, false);
        advance(p, t, stop, s0, s1, step);
        t = stop;
      }
      while (next < times.size() && times[next] == t) {
        out.push_back(p);
        ++next;
      }
    }
    return out;
  }

  // s at t as the limit from the right (right = true) or from the left.
  static double line_value(const Knots& knots, double t, bool right) {
    const auto& T = knots.time;
    const auto& V = knots.value;
    const std::size_t count = T.size();
    if (right ? t < T.front() : t <= T.front()) return V.front();
    if (right ? t >= T.back() : t > T.back()) return V.back();
    // The piece (T[k], T[k + 1]) holding t from the side asked for.
    for (std::size_t k = 0; k + 1 < count; ++k) {
      if (T[k + 1] == T[k]) continue;
      const bool inside = right ? (T[k] <= t && t < T[k + 1]) : (T[k] < t && t <= T[k + 1]);
      if (inside) return V[k] + (V[k + 1] - V[k]) * (t - T[k]) / (T[k + 1] - T[k]);
    }
    return V.back();
  }
};

std::vector<double> exact_pi(double r, double s, double omega) {
  std::vector<double> pi;
  std::int64_t count = 0;
  EXPECT_EQ(noise::stationary_distribution(noise::SwitchRates{r, s, omega}, &pi, count), noise::ExactStatus::ok);
  return pi;
}

// A step at t = 5 from s = 0.01 (one low state) to 0.03 (modes 0 and 12 at
// omega = 8) and a hold to t = 1005: the histogram of 20,000 runs against the
// stationary distribution at s = 0.03 (1000 time units leave a distance
// below e^-26 from it, whatever the state at the step).
TEST(StimulusNoiseStatistics, AfterAStepAndALongHoldTheStationaryLaw) {
  const double r = 0.45, omega = 8.0;
  const Knots step{{5.0, 5.0}, {0.01, 0.03}};
  const noise::StimulusPieces stimulus(step.time.data(), step.value.data(), step.time.size());
  const std::vector<double> times{4.0, 1005.0};
  const auto n = states_at(r, omega, stimulus, 0, times, 20000, 1);
  const ChiSquare test = chi_square(n, 1, 2, exact_pi(r, 0.03, omega));
  EXPECT_LT(test.statistic, test.threshold);
  RecordProperty("chi_square", std::to_string(test.statistic) + " of " + std::to_string(test.threshold));
  // And before the step, the law at s = 0.01 is far: the runs did see the step.
  const ChiSquare before = chi_square(n, 1, 2, exact_pi(r, 0.01, omega));
  EXPECT_GT(before.statistic, before.threshold);
}

// A ramp up from s = 0.01, a hold, a jump down, a ramp down to 0 (where a run
// at n = 0 stops for good): r = 0.45, omega = 10, through the fold of the low
// state (s about 0.054) and back.
const Knots RAMPS{{0.0, 30.0, 40.0, 40.0, 70.0}, {0.01, 0.12, 0.12, 0.03, 0.0}};
const std::vector<double> RAMP_TIMES{5.0, 15.0, 30.0, 40.0, 50.0, 70.0, 90.0};
constexpr double RAMP_R = 0.45, RAMP_OMEGA = 10.0;

std::vector<std::vector<double>> ramp_reference() {
  const MasterEquation chain{RAMP_R, RAMP_OMEGA, 120};
  const auto coarse = chain.solve(RAMPS, 0, RAMP_TIMES, 2e-3);
  const auto fine = chain.solve(RAMPS, 0, RAMP_TIMES, 1e-3);
  // The fourth-order method's error at the finer step is about a fifteenth
  // of the two steps' difference; the lost mass bounds the truncation.
  double difference = 0, lost = 0;
  for (std::size_t j = 0; j < fine.size(); ++j) {
    for (std::size_t n = 0; n < fine[j].size(); ++n) difference = std::max(difference, std::fabs(fine[j][n] - coarse[j][n]));
    lost = std::max(lost, fine[j].back());
  }
  EXPECT_LT(difference, 1e-9);
  EXPECT_LT(lost, 1e-12);
  return fine;
}

std::vector<double> states_only(const std::vector<double>& p) { return {p.begin(), p.end() - 1}; }

TEST(StimulusNoiseStatistics, UnderRampsTheMasterEquation) {
  const auto reference = ramp_reference();
  const noise::StimulusPieces stimulus(RAMPS.time.data(), RAMPS.value.data(), RAMPS.time.size());
  const auto n = states_at(RAMP_R, RAMP_OMEGA, stimulus, 0, RAMP_TIMES, 20000, 2);
  std::string statistics;
  for (std::size_t j = 0; j < RAMP_TIMES.size(); ++j) {
    const ChiSquare test = chi_square(n, j, RAMP_TIMES.size(), states_only(reference[j]));
    EXPECT_LT(test.statistic, test.threshold) << "t = " << RAMP_TIMES[j];
    statistics += std::to_string(test.statistic) + " of " + std::to_string(test.threshold) + "; ";
  }
  RecordProperty("chi_square", statistics);
}

// The fault: 300 runs catch it for 20 of 20 seeds tried (100 to 119), 200
// runs for 14, 100 for 5 (and the correct runs passed for all 20 at each
// size); 20,000 runs, as above, leave a wide margin.
TEST(StimulusNoiseStatistics, UnderRampsTheFaultIsCaught) {
  const auto reference = ramp_reference();
  const noise::StimulusPieces stimulus(RAMPS.time.data(), RAMPS.value.data(), RAMPS.time.size());
  const auto n = states_at(RAMP_R, RAMP_OMEGA, HeldOverEachWait{stimulus}, 0, RAMP_TIMES, 20000, 2);
  std::size_t failed = 0;
  std::string statistics;
  for (std::size_t j = 0; j < RAMP_TIMES.size(); ++j) {
    const ChiSquare test = chi_square(n, j, RAMP_TIMES.size(), states_only(reference[j]));
    failed += test.statistic > test.threshold ? 1 : 0;
    statistics += std::to_string(test.statistic) + " of " + std::to_string(test.threshold) + "; ";
  }
  EXPECT_GT(failed, 0u) << statistics;
  RecordProperty("fault", statistics);
}

}  // namespace

