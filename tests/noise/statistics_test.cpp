// The exact runs against the exact answers, with fixed seeds: the histogram of
// an ensemble against the stationary distribution (chi-square), the mean
// first-passage time between the modes, and the ensemble mean against the
// equation as omega grows. Two faults that vanish in the large-omega limit
// (production from (n+1)/omega, degradation r (n-1)) are planted through the
// simulation's rates and must be caught by the first two.
//
// Each check has a threshold and the rate at which it would fail for the
// correct process over random seeds (its false alarms):
//   chi-square:  the 1 - 1e-6 quantile of chi-square with the bins' degrees
//                of freedom (Wilson-Hilferty): about 1e-6;
//   mean first-passage time: 4 standard errors, two-sided: about 6e-5;
//   mean against the equation: 5 standard errors plus a bias allowance of
//                1/omega at each of 40 (time, omega) pairs: below 3e-5.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "bistable_switch.h"
#include "noise/exact.h"
#include "engine/parallel.h"
#include "noise/ssa.h"

namespace {

using noise::SwitchRates;

// The planted faults, seen only by the simulation.
struct ProductionOneAhead : SwitchRates {
  double production(std::int64_t n) const { return omega * (s + noise::hill(static_cast<double>(n + 1) / omega)); }
};
struct DegradationOneBehind : SwitchRates {
  double degradation(std::int64_t n) const { return n > 0 ? r * static_cast<double>(n - 1) : 0.0; }
};

// A bistable point with fast switching: modes 0 and 12, mean passage times
// about 114 up and 58 down.
const SwitchRates BISTABLE{0.45, 0.03, 8.0};

template <class Rates>
std::vector<long long> states_at(const Rates& rates, long long n0, double t, std::size_t runs, std::uint64_t seed) {
  std::vector<long long> n(runs);
  for_each_chunk(runs, 16, 0, [&](std::size_t first, std::size_t count) {
    std::uint64_t events = 0;
    for (std::size_t i = first; i < first + count; ++i) {
      noise::RunStream stream(seed, i);
      events += noise::run_to_times(rates, n0, &t, 1, stream, &n[i]);
    }
    return events;
  });
  return n;
}

template <class Rates>
std::vector<double> passage_times(const Rates& rates, long long from, long long to, std::size_t runs,
                                  std::uint64_t seed) {
  std::vector<double> t(runs);
  for_each_chunk(runs, 16, 0, [&](std::size_t first, std::size_t count) {
    std::uint64_t events = 0;
    for (std::size_t i = first; i < first + count; ++i) {
      noise::RunStream stream(seed, i);
      events += noise::run_to_target(rates, from, to, 1e7, stream, t[i]);
    }
    return events;
  });
  return t;
}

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

// Pearson's statistic of the counts of n against pi, states pooled into bins
// of at least 20 expected runs (the last bin takes the tail).
ChiSquare chi_square(const std::vector<long long>& n, const std::vector<double>& pi) {
  const double runs = static_cast<double>(n.size());
  std::vector<double> counts(pi.size() + 1, 0.0);
  for (long long v : n) counts[std::min(static_cast<std::size_t>(v), pi.size())] += 1;
  std::vector<double> expected_bins, observed_bins;
  double expected = 0, observed = 0;
  for (std::size_t state = 0; state <= pi.size(); ++state) {
    expected += state < pi.size() ? runs * pi[state] : 0.0;
    observed += counts[state];
    if (expected >= 20 || state == pi.size()) {
      expected_bins.push_back(expected);
      observed_bins.push_back(observed);
      expected = observed = 0;
    }
  }
  // A short last bin joins the one before.
  if (expected_bins.size() > 1 && expected_bins.back() < 20) {
    expected_bins[expected_bins.size() - 2] += expected_bins.back();
    observed_bins[observed_bins.size() - 2] += observed_bins.back();
    expected_bins.pop_back();
    observed_bins.pop_back();
  }
  double statistic = 0;
  for (std::size_t b = 0; b < expected_bins.size(); ++b) {
    statistic += (observed_bins[b] - expected_bins[b]) * (observed_bins[b] - expected_bins[b]) / expected_bins[b];
  }
  return {statistic, chi_square_threshold(static_cast<double>(expected_bins.size() - 1))};
}

std::vector<double> exact_pi(const SwitchRates& rates) {
  std::vector<double> pi;
  std::int64_t count = 0;
  EXPECT_EQ(noise::stationary_distribution(rates, &pi, count), noise::ExactStatus::ok);
  return pi;
}

// 20,000 runs to t = 1000, where the distance from pi is below e^-26.
constexpr std::size_t HISTOGRAM_RUNS = 20000;
constexpr double MIXED_TIME = 1000.0;

TEST(NoiseStatistics, HistogramMatchesStationaryDistribution) {
  const auto pi = exact_pi(BISTABLE);
  const auto n = states_at(BISTABLE, 0, MIXED_TIME, HISTOGRAM_RUNS, 1);
  const ChiSquare test = chi_square(n, pi);
  EXPECT_LT(test.statistic, test.threshold);
  RecordProperty("chi_square", std::to_string(test.statistic) + " of " + std::to_string(test.threshold));
  // The library's own ensemble is the one tested here.
  long long from_library = -1;
  const double t = MIXED_TIME;
  const long long n0 = 0;
  ASSERT_EQ(bswitch_ssa(1, &BISTABLE.r, &BISTABLE.s, &BISTABLE.omega, &n0, 1, &t, 1, 1, 4321, &from_library, nullptr, 1),
            BSWITCH_OK);
  EXPECT_EQ(from_library, n[4321]);
}

// Both faults are caught by 50 runs already (for 20 of 20 seeds tried, as are
// the passage times below); 2,000 runs leave a wide margin.
TEST(NoiseStatistics, HistogramCatchesPlantedFaults) {
  const auto pi = exact_pi(BISTABLE);
  const ChiSquare production = chi_square(states_at(ProductionOneAhead{BISTABLE}, 0, MIXED_TIME, 2000, 1), pi);
  EXPECT_GT(production.statistic, production.threshold);
  const ChiSquare degradation = chi_square(states_at(DegradationOneBehind{BISTABLE}, 0, MIXED_TIME, 2000, 1), pi);
  EXPECT_GT(degradation.statistic, degradation.threshold);
}

struct Estimate {
  double mean;
  double standard_error;
};

Estimate estimate(const std::vector<double>& t) {
  double sum = 0, squares = 0;
  for (double v : t) sum += v;
  const double mean = sum / static_cast<double>(t.size());
  for (double v : t) squares += (v - mean) * (v - mean);
  return {mean, std::sqrt(squares / static_cast<double>(t.size() - 1) / static_cast<double>(t.size()))};
}

constexpr std::size_t PASSAGE_RUNS = 4000;

TEST(NoiseStatistics, MeanFirstPassageBetweenModes) {
  std::vector<std::int64_t> modes;
  ASSERT_EQ(noise::stationary_modes(BISTABLE, modes), noise::ExactStatus::ok);
  ASSERT_EQ(modes, (std::vector<std::int64_t>{0, 12}));
  for (const auto& [from, to] : {std::pair{modes[0], modes[1]}, std::pair{modes[1], modes[0]}}) {
    double exact = 0;
    ASSERT_EQ(noise::mean_first_passage(BISTABLE, from, to, exact), noise::ExactStatus::ok);
    const Estimate sample = estimate(passage_times(BISTABLE, from, to, PASSAGE_RUNS, 2));
    EXPECT_LT(std::fabs(sample.mean - exact), 4 * sample.standard_error)
        << from << " -> " << to << ": " << sample.mean << " +- " << sample.standard_error << " against " << exact;
  }
}

TEST(NoiseStatistics, MeanFirstPassageCatchesPlantedFaults) {
  double exact = 0;
  ASSERT_EQ(noise::mean_first_passage(BISTABLE, 0, 12, exact), noise::ExactStatus::ok);
  const Estimate production = estimate(passage_times(ProductionOneAhead{BISTABLE}, 0, 12, PASSAGE_RUNS, 2));
  EXPECT_GT(std::fabs(production.mean - exact), 4 * production.standard_error);
  const Estimate degradation = estimate(passage_times(DegradationOneBehind{BISTABLE}, 0, 12, PASSAGE_RUNS, 2));
  EXPECT_GT(std::fabs(degradation.mean - exact), 4 * degradation.standard_error);
}

// From x0 = 1 at r = 1, s = 0.2 (one stable state), the mean of n / omega over
// the runs at t = 0.5, 1, ..., 5 against the equation's trajectory, for omega
// from 10 to 10^4: within 5 standard errors and a bias of 1/omega, and closer
// at the largest omega than at the smallest.
TEST(NoiseStatistics, EnsembleMeanApproachesTheEquation) {
  const double r = 1.0, s = 0.2, x0 = 1.0;
  std::vector<double> ode(BSWITCH_POINTS);
  ASSERT_EQ(bswitch_trajectory(r, s, x0, BSWITCH_STEPS, ode.data()), BSWITCH_OK);
  std::vector<double> times;
  for (int k = 1; k <= 10; ++k) times.push_back(0.5 * k);
  const std::size_t runs = 400;
  std::vector<double> worst;
  for (double omega : {10.0, 100.0, 1000.0, 10000.0}) {
    const long long n0 = static_cast<long long>(x0 * omega);
    std::vector<long long> n(runs * times.size());
    std::vector<double> all_times = times;
    ASSERT_EQ(bswitch_ssa(1, &r, &s, &omega, &n0, times.size(), all_times.data(), runs, 3, 0, n.data(), nullptr, 0),
              BSWITCH_OK);
    double largest = 0;
    for (std::size_t j = 0; j < times.size(); ++j) {
      std::vector<double> x(runs);
      for (std::size_t i = 0; i < runs; ++i) x[i] = static_cast<double>(n[i * times.size() + j]) / omega;
      const Estimate mean = estimate(x);
      const double expected = ode[5 * (j + 1)];
      const double off = std::fabs(mean.mean - expected);
      EXPECT_LE(off, 5 * mean.standard_error + 1.0 / omega) << "omega " << omega << ", t " << times[j];
      largest = std::max(largest, off);
    }
    worst.push_back(largest);
  }
  EXPECT_LT(worst.back() * 10, worst.front());
}

}  // namespace
