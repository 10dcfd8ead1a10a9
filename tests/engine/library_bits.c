/* Writes the bits of everything the library computes for a fixed set of
   triples over the whole binary64 range (subnormals, huge values, infinities
   and NaNs of both signs included), as raw little-endian doubles, to the file
   named by its argument: the files of two processors' builds must be equal
   byte for byte. Exits 1 when the single and batch calls disagree or a NaN
   written is not BSWITCH_NAN_BITS. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bistable_switch.h"

enum { TRIPLES = 4001, STEPS = 1500 };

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

/* One parameter, built from bits only (no arithmetic that could round
   differently): any pattern, a magnitude from 1e-300 to 1e300 of either sign,
   the switch's working range [0, 4), or an edge value. */
static double parameter(uint64_t *state) {
  static const uint64_t edges[] = {
      0x0000000000000000ULL, 0x8000000000000000ULL, 0x0000000000000001ULL, 0x000FFFFFFFFFFFFFULL,
      0x0010000000000000ULL, 0x7FEFFFFFFFFFFFFFULL, 0xFFEFFFFFFFFFFFFFULL, 0x7FF0000000000000ULL,
      0xFFF0000000000000ULL, 0x7FF8000000000000ULL, 0xFFF8000000000000ULL, 0x7FF4000000000001ULL,
      0xFFF8000000000123ULL, 0x3FF0000000000000ULL, 0x3FDCCCCCCCCCCCCDULL, 0x3F947AE147AE147BULL};
  const uint64_t bits = next_bits(state);
  const uint64_t mantissa = bits & 0x000FFFFFFFFFFFFFULL;
  switch ((bits >> 62) & 3) {
    case 0: return double_of(next_bits(state));
    case 1: return double_of(((bits >> 61) & 1) << 63 | (uint64_t)(1023 - 996 + (bits >> 52) % 1993) << 52 | mantissa);
    case 2: return double_of((uint64_t)(1023 - 8 + (bits >> 52) % 10) << 52 | mantissa);
    default: return double_of(edges[(bits >> 52) % (sizeof edges / sizeof edges[0])]);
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

int main(int argc, char **argv) {
  static double r[TRIPLES], s[TRIPLES], x0[TRIPLES], x_end[TRIPLES], dxdt_end[TRIPLES], rate[TRIPLES];
  static double one[STEPS + 1];
  double *points;
  uint64_t state = 20261215;
  size_t i;
  FILE *out;
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  for (i = 0; i < TRIPLES; ++i) {
    r[i] = parameter(&state);
    s[i] = parameter(&state);
    x0[i] = parameter(&state);
  }
  points = malloc(sizeof(double) * TRIPLES * (STEPS + 1));
  if (points == NULL) return 2;
  if (bswitch_trajectories(TRIPLES, r, s, x0, STEPS, points, 0) != BSWITCH_OK ||
      bswitch_final_states(TRIPLES, r, s, x0, STEPS, x_end, dxdt_end, 0) != BSWITCH_OK) {
    fprintf(stderr, "a call failed\n");
    return 2;
  }
  for (i = 0; i < TRIPLES; ++i) {
    rate[i] = bswitch_rate(r[i], s[i], x0[i]);
    if (bswitch_trajectory(r[i], s[i], x0[i], STEPS, one) != BSWITCH_OK) return 2;
    if (memcmp(one, &points[i * (STEPS + 1)], sizeof one) != 0 || bits_of(x_end[i]) != bits_of(one[STEPS])) {
      if (failures++ < 10) fprintf(stderr, "triple %u: the single and batch calls differ\n", (unsigned)i);
    }
  }
  expect_canonical(points, (size_t)TRIPLES * (STEPS + 1), "bswitch_trajectories");
  expect_canonical(x_end, TRIPLES, "bswitch_final_states x_end");
  expect_canonical(dxdt_end, TRIPLES, "bswitch_final_states dxdt_end");
  expect_canonical(rate, TRIPLES, "bswitch_rate");

  out = fopen(argv[1], "wb");
  if (out == NULL) {
    perror(argv[1]);
    return 2;
  }
  /* Both processors store doubles little-endian. */
  fwrite(r, sizeof r, 1, out);
  fwrite(s, sizeof s, 1, out);
  fwrite(x0, sizeof x0, 1, out);
  fwrite(points, sizeof(double) * (STEPS + 1), TRIPLES, out);
  fwrite(x_end, sizeof x_end, 1, out);
  fwrite(dxdt_end, sizeof dxdt_end, 1, out);
  fwrite(rate, sizeof rate, 1, out);
  free(points);
  if (fclose(out) != 0) {
    perror(argv[1]);
    return 2;
  }
  return failures != 0;
}
