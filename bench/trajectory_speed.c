/* Trajectories per second of the library on one thread, for the comparison of
   builds (bench/wasm_speed.js runs the native build's and the WebAssembly
   build's copy of this program in turn): the scalar integrator
   (bswitch_trajectory, one run at a time) and the vector kernel
   (bswitch_trajectories, jobs 1), each over runs of the program's 1,000 steps
   from typical triples, timed for about the given seconds.

     trajectory_speed [SECONDS]      prints "scalar N" and "kernel N" (per second) */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "bistable_switch.h"

enum { TRIPLES = 512 };

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char **argv) {
  static double r[TRIPLES], s[TRIPLES], x0[TRIPLES], points[TRIPLES * BSWITCH_POINTS];
  const double seconds = argc > 1 ? atof(argv[1]) : 1.0;
  double start, elapsed, checksum = 0.0;
  long done;
  int i;
  for (i = 0; i < TRIPLES; ++i) {
    r[i] = 0.45;
    s[i] = 0.2 * i / TRIPLES;
    x0[i] = 3.0 * ((i * 37) % TRIPLES) / TRIPLES;
  }
  /* The scalar integrator, one trajectory a call. */
  done = 0;
  start = now();
  do {
    for (i = 0; i < TRIPLES; ++i) {
      if (bswitch_trajectory(r[i], s[i], x0[i], BSWITCH_STEPS, points) != BSWITCH_OK) return 2;
      checksum += points[BSWITCH_STEPS];
    }
    done += TRIPLES;
    elapsed = now() - start;
  } while (elapsed < seconds / 2);
  printf("scalar %.0f\n", (double)done / elapsed);
  /* The vector kernel, all triples in one call on one thread. */
  done = 0;
  start = now();
  do {
    if (bswitch_trajectories(TRIPLES, r, s, x0, BSWITCH_STEPS, points, 1) != BSWITCH_OK) return 2;
    checksum += points[BSWITCH_STEPS];
    done += TRIPLES;
    elapsed = now() - start;
  } while (elapsed < seconds / 2);
  printf("kernel %.0f\n", (double)done / elapsed);
  /* The results are used, so every run is made. */
  if (checksum != checksum) return 2;
  return 0;
}
