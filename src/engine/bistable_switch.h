/* libbistable_switch: trajectories of the bistable switch dx/dt = s - r*x + x^2/(1+x^2),
   bit for bit the values the bistable-switch program writes to trajecto.dat. */
#ifndef BISTABLE_SWITCH_H
#define BISTABLE_SWITCH_H

#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif

/* The library's version; bswitch_version() gives the one actually linked, as
   BSWITCH_VERSION_MAJOR * 10000 + BSWITCH_VERSION_MINOR * 100 + BSWITCH_VERSION_PATCH. The major version is
   the shared library's (libbistable_switch.so.BSWITCH_VERSION_MAJOR) and changes with any incompatible change
   of this interface; it is the library's own, apart from the program's. */
#define BSWITCH_VERSION_MAJOR 2
#define BSWITCH_VERSION_MINOR 0
#define BSWITCH_VERSION_PATCH 0
#define BSWITCH_VERSION (BSWITCH_VERSION_MAJOR * 10000 + BSWITCH_VERSION_MINOR * 100 + BSWITCH_VERSION_PATCH)

/* What a function that can fail returns. */
enum bswitch_status {
  BSWITCH_OK = 0,
  BSWITCH_INVALID_ARGUMENT = 1, /* a null pointer where data is needed, jobs out of range, a parameter out of the domain */
  BSWITCH_TOO_LARGE = 2,        /* a count whose derived sizes overflow, or exceed what the call can hold */
  BSWITCH_OUT_OF_MEMORY = 3     /* memory could not be had */
};

/* jobs, wherever a call takes it: 0 for all cores, or 1 to BSWITCH_MAX_JOBS threads; anything else is
   BSWITCH_INVALID_ARGUMENT. */
#define BSWITCH_MAX_JOBS 4096

/* The one NaN every call writes, whatever NaN the arithmetic made: the positive quiet NaN
   0x7FF8000000000000, the same bits on every processor. */
#define BSWITCH_NAN_BITS 0x7FF8000000000000ULL

/* The linked library's version, as BSWITCH_VERSION. */
int bswitch_version(void);

/* A short English text for a status ("invalid argument"); "unknown status" for a number not listed. */
const char *bswitch_status_text(int status);

/* The program's run: BSWITCH_STEPS fourth-order Runge-Kutta steps of h = BSWITCH_TIME_STEP, from t = 0 to
   t = 100. Every call takes a number of steps; a run of steps steps has steps + 1 points x(0), x(h), ...,
   x(steps * h), and the first BSWITCH_POINTS points of a longer run are those of the program's run, bit for
   bit. h itself is fixed. */
#define BSWITCH_STEPS 1000          /* Runge-Kutta steps of h = 0.1 */
#define BSWITCH_POINTS 1001         /* x(0), x(0.1), ..., x(100) */
#define BSWITCH_TIME_STEP 0.1       /* h */

/* BSWITCH_STEPS and BSWITCH_TIME_STEP, for callers that cannot read macros. */
size_t bswitch_default_steps(void);
double bswitch_time_step(void);

/* Checks, in every call that takes them: a null pointer where the call reads or writes n > 0 values (or the
   points of one run) and jobs outside 0..BSWITCH_MAX_JOBS are BSWITCH_INVALID_ARGUMENT; steps + 1 points, or
   n runs of them, or n doubles, that do not fit in size_t bytes are BSWITCH_TOO_LARGE. A call that does not
   return BSWITCH_OK has written nothing. n = 0 is BSWITCH_OK and reads and writes nothing. */

/* The times of a run's points: t[i] = i * h for i = 0..steps, each one product as the program computes it. */
int bswitch_times(size_t steps, double *t);

/* One trajectory of steps steps: x[0..steps], x[0] = x0. */
int bswitch_trajectory(double r, double s, double x0, size_t steps, double *x);

/* n trajectories of steps steps from the triples (r[i], s[i], x0[i]); x holds n * (steps + 1) doubles,
   trajectory i at x + i * (steps + 1). jobs threads (0: all cores). Results do not depend on jobs. */
int bswitch_trajectories(size_t n, const double *r, const double *s, const double *x0, size_t steps,
                         double *x, int jobs);

/* For each triple only the end of a run of steps steps: x_end[i] = x(steps * h), dxdt_end[i] = the rate
   s - r*x + x^2/(1+x^2) there, evaluated exactly as the integrator evaluates it. Either output may be NULL.
   x_end may be x0 itself: the runs then continue from where they stopped, and k steps followed by m steps
   give the bits of one run of k + m steps. */
int bswitch_final_states(size_t n, const double *r, const double *s, const double *x0, size_t steps,
                         double *x_end, double *dxdt_end, int jobs);

/* The rate f(x) = s - r*x + x^2/(1+x^2), as the integrator evaluates it (same modes). */
double bswitch_rate(double r, double s, double x);

#ifdef __cplusplus
}
#endif

#endif /* BISTABLE_SWITCH_H */
