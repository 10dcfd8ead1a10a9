/* Writes the bits of the library's answers that are not trajectories, for a
   fixed set of inputs, as raw little-endian values, to the file named by its
   argument: the steady states, folds and fold curve of 10,000 (r, s) pairs
   (the switch's working range, near its folds, and the whole binary64 range
   with subnormals, infinities and NaNs), the cusp, settling runs, and the noise
   engine's exact answers and exact runs. Two builds' files (x86-64 and
   WebAssembly) must be equal byte for byte. The layout, in order:
     r[PAIRS], s[PAIRS]                                   doubles
     states x[3 PAIRS] (double), kind[3 PAIRS], count[PAIRS] (int32)
     folds of r: x[2 PAIRS], s[2 PAIRS] (double), count[PAIRS] (int32)
     fold curve at x = r: r[PAIRS], s[PAIRS]              doubles
     cusp x, r, s                                          doubles
     settle r, s, x0, x_end, dxdt_end, time [SETTLES each] doubles
     for each noise point: pi count (uint64), pi[count], modes count (uint64),
       modes[count] (int64), mean first passage between its first and last mode
       both ways (doubles)
     ensemble n[POINTS * RUNS * TIMES] (int64), its events (uint64)
     first passage time[POINTS * RUNS] (double), capped, events (uint64)
   Exits 1 when a NaN written is not BSWITCH_NAN_BITS or a call fails. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bistable_switch.h"

enum { PAIRS = 10000, SETTLES = 300, POINTS = 3, RUNS = 200, TIMES = 6 };

/* splitmix64: the same numbers on every processor. */
static uint64_t next_bits(uint64_t *state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

static double double_of(uint64_t bits) {
  double x;
  memcpy(&x, &bits, sizeof x);
  return x;
}

static uint64_t bits_of(double x) {
  uint64_t bits;
  memcpy(&bits, &x, sizeof bits);
  return bits;
}

/* A double in [lo, hi) from 52 random bits: exact arithmetic (a multiple of
   2^-52 of a power-of-two span) where the span is one, else rounded alike on
   every processor (IEEE operations). */
static double uniform(uint64_t *state, double lo, double hi) {
  return lo + (hi - lo) * (double)(next_bits(state) >> 12) * 0x1p-52;
}

/* r and s: a quarter of each kind. */
static void pair(uint64_t *state, double *r, double *s) {
  static const uint64_t edges[] = {
      0x0000000000000000ULL, 0x8000000000000000ULL, 0x0000000000000001ULL, 0x000FFFFFFFFFFFFFULL,
      0x0010000000000000ULL, 0x7FEFFFFFFFFFFFFFULL, 0xFFEFFFFFFFFFFFFFULL, 0x7FF0000000000000ULL,
      0xFFF0000000000000ULL, 0x7FF8000000000000ULL, 0xFFF8000000000123ULL, 0x3FE0000000000000ULL,
      0xBFE0000000000000ULL, 0x3FE4C8DC2E423980ULL, 0x3FC0000000000000ULL, 0xBFF0000000000000ULL};
  const uint64_t bits = next_bits(state);
  switch (bits & 3) {
    case 0: /* where the switch is bistable and around it */
      *r = uniform(state, 0.0, 1.0);
      *s = uniform(state, -0.05, 0.3);
      break;
    case 1: { /* near the folds of the working range: s at a fold of r, moved by a few ulps */
      double x[2], fold_s[2];
      int count = 0;
      *r = uniform(state, 0.05, 0.64);
      bswitch_folds(*r, x, fold_s, &count);
      *s = count > 0 ? double_of(bits_of(fold_s[(bits >> 2) & 1]) + ((bits >> 3) & 7) - 3) : 0.1;
      break;
    }
    case 2: /* any pattern of bits */
      *r = double_of(next_bits(state));
      *s = double_of(next_bits(state));
      break;
    default: /* magnitudes 1e-300 to 1e300 of either sign, or an edge value */
      if ((bits >> 2) & 1) {
        *r = double_of(edges[(bits >> 3) % 16]);
        *s = double_of(edges[(bits >> 7) % 16]);
      } else {
        const uint64_t a = next_bits(state), b = next_bits(state);
        *r = double_of((a & 0x800FFFFFFFFFFFFFULL) | (uint64_t)(1023 - 996 + (a >> 52 & 0x7FF) % 1993) << 52);
        *s = double_of((b & 0x800FFFFFFFFFFFFFULL) | (uint64_t)(1023 - 996 + (b >> 52 & 0x7FF) % 1993) << 52);
      }
  }
}

static int failures = 0;

static void expect_canonical(const double *values, size_t count, const char *what) {
  size_t i;
  for (i = 0; i < count; ++i) {
    if (values[i] != values[i] && bits_of(values[i]) != BSWITCH_NAN_BITS) {
      if (failures++ < 10) fprintf(stderr, "%s: NaN 0x%016llx\n", what, (unsigned long long)bits_of(values[i]));
    }
  }
}

static void expect_ok(int status, const char *what) {
  if (status != BSWITCH_OK) {
    fprintf(stderr, "%s: %s\n", what, bswitch_status_text(status));
    exit(2);
  }
}

static FILE *out;

static void put(const void *values, size_t size, size_t count) {
  if (count > 0 && fwrite(values, size, count, out) != count) {
    perror("write");
    exit(2);
  }
}

int main(int argc, char **argv) {
  static double r[PAIRS], s[PAIRS], states[3 * PAIRS], fold_x[2 * PAIRS], fold_s[2 * PAIRS];
  static double curve_r[PAIRS], curve_s[PAIRS];
  static int kinds[3 * PAIRS], state_count[PAIRS], fold_count[PAIRS];
  static double settle_r[SETTLES], settle_s[SETTLES], settle_x0[SETTLES], settle_x[SETTLES],
      settle_dxdt[SETTLES], settle_time[SETTLES];
  static const double point_r[POINTS] = {0.45, 1.0, 0.45}, point_s[POINTS] = {0.03, 0.1, 0.05},
                      point_omega[POINTS] = {8.0, 20.0, 500.0};
  static const long long point_n0[POINTS] = {0, 10, 250};
  static const double times[TIMES] = {0.0, 0.5, 1.0, 5.0, 5.0, 20.0};
  static double all_times[POINTS * TIMES], passage[POINTS * RUNS], t_max[POINTS];
  static long long n[POINTS * RUNS * TIMES], n_to[POINTS];
  double cusp[3];
  uint64_t state = 38;
  unsigned long long events = 0, capped = 0;
  size_t i;
  int p;
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  for (i = 0; i < PAIRS; ++i) pair(&state, &r[i], &s[i]);
  expect_ok(bswitch_steady_states_many(PAIRS, r, s, states, kinds, state_count), "steady states");
  expect_ok(bswitch_folds_many(PAIRS, r, fold_x, fold_s, fold_count), "folds");
  expect_ok(bswitch_fold_curve(PAIRS, r, curve_r, curve_s), "fold curve");
  expect_ok(bswitch_cusp(&cusp[0], &cusp[1], &cusp[2]), "cusp");
  for (i = 0; i < SETTLES; ++i) {
    settle_r[i] = uniform(&state, 0.3, 0.8);
    settle_s[i] = uniform(&state, 0.0, 0.2);
    settle_x0[i] = uniform(&state, 0.0, 4.0);
  }
  expect_ok(bswitch_settle(SETTLES, settle_r, settle_s, settle_x0, 20000, 1e-9, 1e-9, settle_x, settle_dxdt,
                           settle_time, 1),
            "settle");
  expect_canonical(states, 3 * PAIRS, "steady states");
  expect_canonical(fold_x, 2 * PAIRS, "fold x");
  expect_canonical(fold_s, 2 * PAIRS, "fold s");
  expect_canonical(curve_r, PAIRS, "fold curve r");
  expect_canonical(curve_s, PAIRS, "fold curve s");
  expect_canonical(settle_x, SETTLES, "settle x");
  expect_canonical(settle_dxdt, SETTLES, "settle dxdt");
  expect_canonical(settle_time, SETTLES, "settle time");

  out = fopen(argv[1], "wb");
  if (out == NULL) {
    perror(argv[1]);
    return 2;
  }
  /* Both processors store numbers little-endian; int is 32 bits on both. */
  put(r, sizeof r[0], PAIRS);
  put(s, sizeof s[0], PAIRS);
  put(states, sizeof states[0], 3 * PAIRS);
  put(kinds, sizeof kinds[0], 3 * PAIRS);
  put(state_count, sizeof state_count[0], PAIRS);
  put(fold_x, sizeof fold_x[0], 2 * PAIRS);
  put(fold_s, sizeof fold_s[0], 2 * PAIRS);
  put(fold_count, sizeof fold_count[0], PAIRS);
  put(curve_r, sizeof curve_r[0], PAIRS);
  put(curve_s, sizeof curve_s[0], PAIRS);
  put(cusp, sizeof cusp[0], 3);
  put(settle_r, sizeof settle_r[0], SETTLES);
  put(settle_s, sizeof settle_s[0], SETTLES);
  put(settle_x0, sizeof settle_x0[0], SETTLES);
  put(settle_x, sizeof settle_x[0], SETTLES);
  put(settle_dxdt, sizeof settle_dxdt[0], SETTLES);
  put(settle_time, sizeof settle_time[0], SETTLES);

  /* The exact answers at each noise point. */
  for (p = 0; p < POINTS; ++p) {
    size_t count = 0, mode_count = 0;
    double *pi;
    long long modes[2];
    double there = 0, back = 0;
    uint64_t count64;
    expect_ok(bswitch_stationary_distribution(point_r[p], point_s[p], point_omega[p], NULL, 0, &count),
              "stationary distribution");
    pi = malloc(sizeof(double) * count);
    if (pi == NULL) return 2;
    expect_ok(bswitch_stationary_distribution(point_r[p], point_s[p], point_omega[p], pi, count, &count),
              "stationary distribution");
    expect_canonical(pi, count, "stationary distribution");
    count64 = count;
    put(&count64, sizeof count64, 1);
    put(pi, sizeof pi[0], count);
    free(pi);
    expect_ok(bswitch_stationary_modes(point_r[p], point_s[p], point_omega[p], modes, 2, &mode_count),
              "stationary modes");
    count64 = mode_count;
    put(&count64, sizeof count64, 1);
    put(modes, sizeof modes[0], mode_count);
    expect_ok(bswitch_mean_first_passage(point_r[p], point_s[p], point_omega[p], modes[0],
                                         modes[mode_count - 1] + 3, &there),
              "mean first passage");
    expect_ok(bswitch_mean_first_passage(point_r[p], point_s[p], point_omega[p], modes[mode_count - 1] + 3,
                                         modes[0], &back),
              "mean first passage");
    put(&there, sizeof there, 1);
    put(&back, sizeof back, 1);
    n_to[p] = modes[mode_count - 1] + 3;
    t_max[p] = 50.0;
  }

  /* The exact runs: an ensemble (the noise tests' recorded one) and first passages. */
  for (p = 0; p < POINTS; ++p) memcpy(all_times + p * TIMES, times, sizeof times);
  expect_ok(bswitch_ssa(POINTS, point_r, point_s, point_omega, point_n0, TIMES, all_times, RUNS, 2026, 5, n,
                        &events, 1),
            "ssa");
  put(n, sizeof n[0], POINTS * RUNS * TIMES);
  put(&events, sizeof events, 1);
  expect_ok(bswitch_first_passage(POINTS, point_r, point_s, point_omega, point_n0, n_to, t_max, RUNS, 38, 0,
                                  passage, &capped, &events, 1),
            "first passage");
  expect_canonical(passage, POINTS * RUNS, "first passage");
  put(passage, sizeof passage[0], POINTS * RUNS);
  put(&capped, sizeof capped, 1);
  put(&events, sizeof events, 1);

  if (fclose(out) != 0) {
    perror(argv[1]);
    return 2;
  }
  return failures != 0;
}
