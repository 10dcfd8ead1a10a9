/* A C program built against the library's header with the C compiler (strict
   C99) and linked to the shared library: the exported functions give the
   program's values. Exits 0 when they do. */
#include <stdio.h>
#include <string.h>

#include "bistable_switch.h"

int main(void) {
  static double one[BSWITCH_POINTS];
  static double many[2 * BSWITCH_POINTS];
  const double r[2] = {1.0, 0.45}, s[2] = {0.1, 0.0}, x0[2] = {0.5, 3.0};
  double end[2], rate[2];
  int failures = 0;
  bswitch_trajectory(1.0, 0.1, 0.5, one);
  bswitch_trajectories(2, r, s, x0, many, 0);
  bswitch_final_states(2, r, s, x0, end, rate, 0);
  /* The program's x(100) for the answers 1, 0.1, 0.5. */
  if (one[BSWITCH_STEPS] != 0.11249752916184881) failures += printf("x(100) is %.17g\n", one[BSWITCH_STEPS]);
  if (memcmp(one, many, sizeof one) != 0) failures += printf("bswitch_trajectories differs\n");
  if (end[1] != many[2 * BSWITCH_POINTS - 1]) failures += printf("bswitch_final_states differs\n");
  if (rate[1] != bswitch_rate(0.45, 0.0, end[1])) failures += printf("bswitch_rate differs\n");
  if (bswitch_version() != BSWITCH_VERSION) failures += printf("bswitch_version is %d\n", bswitch_version());
  if (strcmp(bswitch_status_text(BSWITCH_INVALID_ARGUMENT), "invalid argument") != 0 ||
      strcmp(bswitch_status_text(-1), "unknown status") != 0)
    failures += printf("bswitch_status_text differs\n");
  return failures != 0;
}
