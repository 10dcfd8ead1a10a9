// Field builders against the C library producing the same digits, on the values
// of real trajectories; and the integrator itself.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "format/list_directed.h"
#include "format/row.h"
#include "model/model.h"

namespace {

// The 1001 states of a run (r, s, x0).
std::vector<double> states_of(double r, double s, double x0) {
  // Integrates once into a fixed-size Trajectory and copies every one of its points into a vector
  // the benchmarks can iterate.
  Trajectory points;
  integrate(r, s, x0, points);
  return {points.begin(), points.end()};
}

// r = 1, s = 0.1 settles near 0.11; r = 1, s = 0 decays towards 3.4e-44.
const std::vector<double>& settling() {
  // A function-local static, so the run is integrated on first use only and shared by every
  // benchmark that reads it, keeping integration out of the timed loops.
  static const std::vector<double> v = states_of(1.0, 0.1, 0.5);
  return v;
}
const std::vector<double>& decaying() {
  static const std::vector<double> v = states_of(1.0, 0.0, 0.5);
  return v;
}
const std::vector<double>& times() {
  static const std::vector<double> v = [] {
    std::vector<double> t;
    // The bound is inclusive, giving TRAJECTORY_STEPS + 1 times, one per row. Each time is a
    // product rather than a running sum, so it carries one rounding instead of an accumulated one.
    for (int it = 0; it <= TRAJECTORY_STEPS; ++it) t.push_back(static_cast<double>(it) * TIME_STEP);
    return t;
  }();
  return v;
}
const std::vector<double>& header_values() {
  static const std::vector<double> v = {0.5, 1.0, 0.1, 0.45, 0.0, 100.0, 2.0, 0.25, 1.5, 0.05};
  return v;
}

// The same digits as list_number_field: 15 places first, then 15 - k places or
// 16 significant digits.
void snprintf_list_field(double x, char* out) {
  char probe[400];
  std::snprintf(probe, sizeof probe, "%.15f", x);
  // The sign is skipped so that k counts only the digits before the point.
  const char* p = probe[0] == '-' ? probe + 1 : probe;
  int k = static_cast<int>(std::strchr(p, '.') - p);
  // Worked cases: 123.45 gives k = 3 and "%.12f"; 0.5 gives "0.5…", so k becomes 0 and 15 places;
  // 0.05 has a zero at p[2], so k = -1 and the E branch follows, as it does for any value with
  // more than 15 digits before the point.
  if (k == 1 && p[0] == '0') k = p[2] == '0' ? -1 : 0;
  if (k >= 0 && k <= 15) {
    std::snprintf(out, 32, "%.*f", 15 - k, x);
  } else {
    std::snprintf(out, 32, "%.15E", x);
  }
}

template <typename Build>
void run_over(benchmark::State& state, const std::vector<double>& values, Build build) {
  // 400 bytes, like probe, leave room for any field either builder makes; "%.15f" of the largest
  // double needs about 330.
  char field[400];
  for (auto _ : state) {
    for (double x : values) {
      build(x, field);
      benchmark::DoNotOptimize(field);
      // DoNotOptimize with ClobberMemory keeps each field's stores from being dropped or merged
      // across the loop.
      benchmark::ClobberMemory();
    }
  }
  // Items are fields, so the rates compare across value sets of different lengths.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}

void BM_list_number_field(benchmark::State& state) {
  run_over(state, header_values(), [](double x, char* f) { list_number_field(x, f); });
}
void BM_list_number_field_snprintf(benchmark::State& state) {
  run_over(state, header_values(), snprintf_list_field);
}
void BM_list_number_field_states(benchmark::State& state) {
  run_over(state, settling(), [](double x, char* f) { list_number_field(x, f); });
}
void BM_list_number_field_states_snprintf(benchmark::State& state) {
  run_over(state, settling(), snprintf_list_field);
}

void BM_edit_e12_6(benchmark::State& state) {
  run_over(state, settling(), [](double x, char* f) { edit_e12_6(x, f); });
}
void BM_edit_e12_6_snprintf(benchmark::State& state) {
  // "%.5E" gives six significant digits, as many as edit_e12_6 prints.
  run_over(state, settling(), [](double x, char* f) { std::snprintf(f, 32, "%.5E", x); });
}
void BM_edit_e12_6_decaying(benchmark::State& state) {
  // This run falls from 0.5 towards about 1e-44, so its exponents span a range the settling run
  // never reaches.
  run_over(state, decaying(), [](double x, char* f) { edit_e12_6(x, f); });
}
void BM_edit_e12_6_decaying_snprintf(benchmark::State& state) {
  run_over(state, decaying(), [](double x, char* f) { std::snprintf(f, 32, "%.5E", x); });
}

void BM_edit_f8_4(benchmark::State& state) {
  run_over(state, times(), [](double t, char* f) { edit_f8_4(t, f); });
}
void BM_edit_f8_4_snprintf(benchmark::State& state) {
  run_over(state, times(), [](double t, char* f) { std::snprintf(f, 32, "%8.4f", t); });
}

void BM_build_row(benchmark::State& state) {
  const std::vector<double>& x = settling();
  const std::vector<double>& t = times();
  char record[ROW_LENGTH];
  for (auto _ : state) {
    // The index runs 0 to TRAJECTORY_STEPS inclusive, so t and x are read at the same step for
    // each of the rows.
    for (int it = 0; it <= TRAJECTORY_STEPS; ++it) {
      build_row(it, t[static_cast<std::size_t>(it)], x[static_cast<std::size_t>(it)], record);
      benchmark::DoNotOptimize(record);
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * (TRAJECTORY_STEPS + 1));
}

void BM_integrate(benchmark::State& state) {
  Trajectory points;
  for (auto _ : state) {
    integrate(1.0, 0.1, 0.5, points);
    // This is the same triple as settling(), so its time sets the formatting costs against the
    // integration that feeds them.
    benchmark::DoNotOptimize(points);
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_list_number_field);
BENCHMARK(BM_list_number_field_snprintf);
BENCHMARK(BM_list_number_field_states);
BENCHMARK(BM_list_number_field_states_snprintf);
BENCHMARK(BM_edit_e12_6);
BENCHMARK(BM_edit_e12_6_snprintf);
BENCHMARK(BM_edit_e12_6_decaying);
BENCHMARK(BM_edit_e12_6_decaying_snprintf);
BENCHMARK(BM_edit_f8_4);
BENCHMARK(BM_edit_f8_4_snprintf);
BENCHMARK(BM_build_row);
BENCHMARK(BM_integrate);

BENCHMARK_MAIN();
