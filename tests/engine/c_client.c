/* A C program built against the library's header with the C compiler (strict
   C99) and linked to the shared library: the exported functions give the
   program's values, and misuse gives the documented statuses. Exits 0 when
   every check holds. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "bistable_switch.h"

/* Only ever compared with zero in main, so lines that add printf's character count instead of one
   still mark a failure. */
static int failures = 0;

/* Prints both statuses with their texts from the library before counting one failure, so a
   mismatch shows what each code means. */
static void expect_status(const char *call, int got, int expected) {
  if (got != expected) {
    printf("%s returned %d (%s), not %d (%s)\n", call, got, bswitch_status_text(got), expected,
           bswitch_status_text(expected));
    ++failures;
  }
}

/* Copies the bytes rather than comparing doubles, so that NaNs with different payloads or signs,
   and +0 against -0, can be told apart. */
static uint64_t bits_of(double x) {
  uint64_t bits;
  memcpy(&bits, &x, sizeof bits);
  return bits;
}

static void check_values(void) {
  /* Static so the arrays of 1001, 2002 and 3001 doubles sit outside the stack frame; each
     trajectory takes BSWITCH_POINTS slots, steps plus one. */
  static double one[BSWITCH_POINTS];
  static double many[2 * BSWITCH_POINTS];
  static double longer[3 * BSWITCH_STEPS + 1];
  const double r[2] = {1.0, 0.45}, s[2] = {0.1, 0.0}, x0[2] = {0.5, 3.0};
  double end[2], rate[2];
  expect_status("bswitch_trajectory", bswitch_trajectory(1.0, 0.1, 0.5, BSWITCH_STEPS, one), BSWITCH_OK);
  expect_status("bswitch_trajectories", bswitch_trajectories(2, r, s, x0, BSWITCH_STEPS, many, 0), BSWITCH_OK);
  expect_status("bswitch_final_states", bswitch_final_states(2, r, s, x0, BSWITCH_STEPS, end, rate, 0),
                BSWITCH_OK);
  /* The program's x(100) for the answers 1, 0.1, 0.5. */
  if (one[BSWITCH_STEPS] != 0.11249752916184881) failures += printf("x(100) is %.17g\n", one[BSWITCH_STEPS]);
  /* The batch's first triple is the single run's 1, 0.1, 0.5, so its first BSWITCH_POINTS values
     must match byte for byte. */
  if (memcmp(one, many, sizeof one) != 0) failures += printf("bswitch_trajectories differs\n");
  /* end[1] belongs to the second triple, 0.45, 0, 3, whose last point is the final slot of many. */
  if (end[1] != many[2 * BSWITCH_POINTS - 1]) failures += printf("bswitch_final_states differs\n");
  /* The batch's rate must be what bswitch_rate gives for the second triple's r and s at that same
     end state. */
  if (rate[1] != bswitch_rate(0.45, 0.0, end[1])) failures += printf("bswitch_rate differs\n");
  /* A run three times as long starts with the program's run. */
  expect_status("bswitch_trajectory (3000 steps)", bswitch_trajectory(1.0, 0.1, 0.5, 3 * BSWITCH_STEPS, longer),
                BSWITCH_OK);
  /* Compares only the first BSWITCH_POINTS values; the other 2000 points of the longer run are not
     checked here. */
  if (memcmp(one, longer, sizeof one) != 0) failures += printf("a longer run starts differently\n");
  if (bswitch_default_steps() != BSWITCH_STEPS || bswitch_time_step() != BSWITCH_TIME_STEP)
    failures += printf("bswitch_default_steps or bswitch_time_step differs from the header\n");
}

static void check_version_and_texts(void) {
  if (bswitch_version() != BSWITCH_VERSION) failures += printf("bswitch_version is %d\n", bswitch_version());
  /* The packed number is major times 10000 plus minor times 100 plus patch, so minor and patch
     each stay below 100 for the parts not to overlap. */
  if (BSWITCH_VERSION != BSWITCH_VERSION_MAJOR * 10000 + BSWITCH_VERSION_MINOR * 100 + BSWITCH_VERSION_PATCH)
    failures += printf("BSWITCH_VERSION does not match its parts\n");
  /* -1 is no status the header names, so the text expected for it is the fallback. */
  if (strcmp(bswitch_status_text(BSWITCH_OK), "success") != 0 ||
      strcmp(bswitch_status_text(BSWITCH_INVALID_ARGUMENT), "invalid argument") != 0 ||
      strcmp(bswitch_status_text(BSWITCH_TOO_LARGE), "too large") != 0 ||
      strcmp(bswitch_status_text(BSWITCH_OUT_OF_MEMORY), "out of memory") != 0 ||
      strcmp(bswitch_status_text(-1), "unknown status") != 0)
    failures += printf("bswitch_status_text differs\n");
}

/* Misuse: null pointers, counts whose sizes overflow, jobs out of range. The
   output must be left as it was. */
static void check_misuse(void) {
  const double r[1] = {1.0}, s[1] = {0.1}, x0[1] = {0.5};
  double x[BSWITCH_POINTS], end[1] = {-1.0}, rate[1] = {-1.0}, t[2];
  /* With SIZE_MAX / 8 steps, (steps + 1) times 8 bytes already passes SIZE_MAX, so this case and
     the SIZE_MAX / 1001 count exercise size overflow rather than plain memory shortage. */
  const size_t huge = SIZE_MAX;
  /* Two negatives and two counts above BSWITCH_MAX_JOBS; each must be refused by both batch calls. */
  const int bad_jobs[] = {-1, -4096, BSWITCH_MAX_JOBS + 1, 100000};
  size_t i;
  expect_status("bswitch_trajectory(x NULL)", bswitch_trajectory(1.0, 0.1, 0.5, BSWITCH_STEPS, NULL),
                BSWITCH_INVALID_ARGUMENT);
  expect_status("bswitch_trajectory(steps SIZE_MAX)", bswitch_trajectory(1.0, 0.1, 0.5, huge, x), BSWITCH_TOO_LARGE);
  expect_status("bswitch_trajectory(steps SIZE_MAX / 8)", bswitch_trajectory(1.0, 0.1, 0.5, huge / 8, x),
                BSWITCH_TOO_LARGE);
  expect_status("bswitch_trajectories(x NULL)", bswitch_trajectories(1, r, s, x0, BSWITCH_STEPS, NULL, 1),
                BSWITCH_INVALID_ARGUMENT);
  expect_status("bswitch_trajectories(r NULL)", bswitch_trajectories(1, NULL, s, x0, BSWITCH_STEPS, x, 1),
                BSWITCH_INVALID_ARGUMENT);
  expect_status("bswitch_trajectories(n SIZE_MAX)", bswitch_trajectories(huge, r, s, x0, BSWITCH_STEPS, x, 1),
                BSWITCH_TOO_LARGE);
  expect_status("bswitch_trajectories(n SIZE_MAX / 1001)",
                bswitch_trajectories(huge / BSWITCH_POINTS, r, s, x0, BSWITCH_STEPS, x, 1), BSWITCH_TOO_LARGE);
  expect_status("bswitch_trajectories(steps SIZE_MAX)", bswitch_trajectories(1, r, s, x0, huge, x, 1),
                BSWITCH_TOO_LARGE);
  expect_status("bswitch_final_states(x0 NULL)", bswitch_final_states(1, r, s, NULL, BSWITCH_STEPS, end, rate, 1),
                BSWITCH_INVALID_ARGUMENT);
  expect_status("bswitch_final_states(n SIZE_MAX)", bswitch_final_states(huge, r, s, x0, BSWITCH_STEPS, end, rate, 1),
                BSWITCH_TOO_LARGE);
  /* A count of zero needs no arrays, so null pointers and zero jobs are expected to succeed. */
  expect_status("bswitch_final_states(n 0, all NULL)", bswitch_final_states(0, NULL, NULL, NULL, 0, NULL, NULL, 0),
                BSWITCH_OK);
  expect_status("bswitch_times(t NULL)", bswitch_times(1, NULL), BSWITCH_INVALID_ARGUMENT);
  expect_status("bswitch_times(steps SIZE_MAX)", bswitch_times(huge, t), BSWITCH_TOO_LARGE);
  for (i = 0; i < sizeof bad_jobs / sizeof bad_jobs[0]; ++i) {
    char call[64];
    /* The longest text built here is 32 characters, well inside call. */
    sprintf(call, "bswitch_trajectories(jobs %d)", bad_jobs[i]);
    expect_status(call, bswitch_trajectories(1, r, s, x0, BSWITCH_STEPS, x, bad_jobs[i]), BSWITCH_INVALID_ARGUMENT);
    sprintf(call, "bswitch_final_states(jobs %d)", bad_jobs[i]);
    expect_status(call, bswitch_final_states(1, r, s, x0, BSWITCH_STEPS, end, rate, bad_jobs[i]),
                  BSWITCH_INVALID_ARGUMENT);
  }
  /* BSWITCH_MAX_JOBS itself is accepted; ten steps keep this call short. */
  expect_status("bswitch_final_states(jobs 4096)", bswitch_final_states(1, r, s, x0, 10, end, rate, BSWITCH_MAX_JOBS),
                BSWITCH_OK);
  /* Reset because the accepted call just above wrote end[0]. */
  end[0] = -1.0;
  /* Jobs -1 is refused, so end[0] must still hold the -1.0 set just before. */
  bswitch_final_states(1, r, s, x0, BSWITCH_STEPS, end, rate, -1);
  if (end[0] != -1.0) failures += printf("a refused call wrote its output\n");
}

/* NaNs from a NaN parameter and from infinities meeting, single and batch:
   every one is BSWITCH_NAN_BITS. */
static double double_of(uint64_t bits) {
  double x;
  memcpy(&x, &bits, sizeof x);
  return x;
}

static void check_nans(void) {
  /* A negative NaN with a payload, as a caller may hand in. */
  const double nan = double_of(0xFFF8000000000123ULL);
  /* The first triple carries the NaN; the other two put values near the double's limits together
     so the arithmetic overflows. */
  const double r[3] = {nan, 1.0, -1e308}, s[3] = {0.1, 1e308, 1e308}, x0[3] = {0.5, -1e308, 1e308};
  static double one[BSWITCH_POINTS], many[3 * BSWITCH_POINTS];
  double end[3], rate[3];
  size_t i, k, nans = 0;
  /* Statuses are not checked here; the loops below look only at the values written. */
  bswitch_trajectories(3, r, s, x0, BSWITCH_STEPS, many, 1);
  bswitch_final_states(3, r, s, x0, BSWITCH_STEPS, end, rate, 1);
  for (k = 0; k < 3; ++k) {
    bswitch_trajectory(r[k], s[k], x0[k], BSWITCH_STEPS, one);
    for (i = 0; i < BSWITCH_POINTS; ++i) {
      const double values[2] = {one[i], many[k * BSWITCH_POINTS + i]};
      size_t v;
      for (v = 0; v < 2; ++v) {
        /* Only a NaN compares unequal to itself. */
        if (values[v] != values[v]) {
          ++nans;
          if (bits_of(values[v]) != BSWITCH_NAN_BITS) {
            failures += printf("run %u point %u: NaN 0x%016llx\n", (unsigned)k, (unsigned)i,
                               (unsigned long long)bits_of(values[v]));
            /* Stops at the first wrong pattern so a bad run prints one line instead of thousands. */
            return;
          }
        }
      }
    }
    if ((end[k] != end[k] && bits_of(end[k]) != BSWITCH_NAN_BITS) ||
        (rate[k] != rate[k] && bits_of(rate[k]) != BSWITCH_NAN_BITS))
      failures += printf("run %u: an end NaN is not BSWITCH_NAN_BITS\n", (unsigned)k);
  }
  /* Without any NaN the loop above would pass without testing anything. */
  if (nans == 0) failures += printf("no NaN was made\n");
  if (bits_of(bswitch_rate(nan, 0.1, 0.5)) != BSWITCH_NAN_BITS) failures += printf("bswitch_rate's NaN differs\n");
}

int main(void) {
  check_values();
  check_version_and_texts();
  check_misuse();
  check_nans();
  /* Exit status 1 when any check failed, 0 otherwise. */
  return failures != 0;
}
