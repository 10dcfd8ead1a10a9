/* libbistable_switch: trajectories of the bistable switch dx/dt = s - r*x + x^2/(1+x^2),
   bit for bit the values the bistable-switch program writes to trajecto.dat. */
#ifndef BISTABLE_SWITCH_H
#define BISTABLE_SWITCH_H

#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif

/* The library's version; bswitch_version() gives the one actually linked, as
   BSWITCH_VERSION_MAJOR * 10000 + BSWITCH_VERSION_MINOR * 100 + BSWITCH_VERSION_PATCH. */
#define BSWITCH_VERSION_MAJOR 1
#define BSWITCH_VERSION_MINOR 1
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

#define BSWITCH_STEPS 1000          /* Runge-Kutta steps of h = 0.1 */
#define BSWITCH_POINTS 1001         /* x(0), x(0.1), ..., x(100) */
#define BSWITCH_TIME_STEP 0.1       /* h */

/* BSWITCH_STEPS and BSWITCH_TIME_STEP, for callers that cannot read macros. */
size_t bswitch_default_steps(void);
double bswitch_time_step(void);

/* One trajectory: x[0..1000], x[0] = x0. */
void bswitch_trajectory(double r, double s, double x0, double *x);

/* n trajectories from the triples (r[i], s[i], x0[i]); x holds n * BSWITCH_POINTS doubles, trajectory i at
   x + i * BSWITCH_POINTS. jobs threads (0: all cores). Results do not depend on jobs. */
void bswitch_trajectories(size_t n, const double *r, const double *s, const double *x0, double *x, int jobs);

/* For each triple only the end: x_end[i] = x(100), dxdt_end[i] = the rate s - r*x + x^2/(1+x^2) at x(100)
   evaluated exactly as the integrator evaluates it. Either output may be NULL. */
void bswitch_final_states(size_t n, const double *r, const double *s, const double *x0,
                          double *x_end, double *dxdt_end, int jobs);

/* The rate f(x) = s - r*x + x^2/(1+x^2), as the integrator evaluates it (same modes). */
double bswitch_rate(double r, double s, double x);

#ifdef __cplusplus
}
#endif

#endif /* BISTABLE_SWITCH_H */
