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

/* ---------------------------------------------------------------------------
   Noise: the switch as a birth-death process of a molecule number n in a system of size omega
   (x = n / omega): production at the rate omega * (s + x^2/(1 + x^2)), degradation at the rate
   r * n. Its large-omega limit is the equation above. r, s and omega must be positive and finite
   (BSWITCH_INVALID_ARGUMENT otherwise); omega, s, omega * (1 + s) / r, every molecule number and
   threshold at most BSWITCH_NOISE_MAX_SCALE (BSWITCH_TOO_LARGE otherwise).

   Runs are exact (the direct method, event by event). Run i of every parameter point draws its
   random numbers from one stream keyed by (seed, i) alone (Philox4x64-10: key (seed, i), counter
   (block, 0, 0, 0)), so the same seed gives every parameter point the same streams (common random
   numbers) and a run's result depends on nothing else: not on jobs, on how the runs are split
   between calls (first_run), nor on the processor. As everywhere, a call that does not return
   BSWITCH_OK has written nothing, except a count of states that a too small capacity could not
   hold. */

#define BSWITCH_NOISE_MAX_SCALE 1099511627776.0 /* 2^40 */

/* Ensembles: for each parameter point p < points (r[p], s[p], omega[p], starting from n0[p] at
   t = 0) the runs first_run .. first_run + runs - 1, each recording its molecule number at the
   times_count times times[p * times_count ..] (finite, at least 0, ascending; the state after every
   event at or before that time). n gets points * runs * times_count values: point p, run i,
   time j at n[(p * runs + i) * times_count + j]. events, when not NULL, gets the number of reaction
   events simulated. jobs threads (0: all cores). */
int bswitch_ssa(size_t points, const double *r, const double *s, const double *omega,
                const long long *n0, size_t times_count, const double *times, size_t runs,
                unsigned long long seed, unsigned long long first_run, long long *n,
                unsigned long long *events, int jobs);

/* First-passage times: for each point p the runs first_run .. first_run + runs - 1 from n0[p] until
   n reaches n_to[p]; time[p * runs + i] is the time of arrival, or +infinity when the run has
   not arrived by the cap t_max[p] (finite, at least 0). capped, when not NULL, gets the number of
   runs that reached the cap; events as for bswitch_ssa. */
int bswitch_first_passage(size_t points, const double *r, const double *s, const double *omega,
                          const long long *n0, const long long *n_to, const double *t_max,
                          size_t runs, unsigned long long seed, unsigned long long first_run,
                          double *time, unsigned long long *capped, unsigned long long *events,
                          int jobs);

/* The stationary distribution pi(0), ..., pi(count - 1), cut where the neglected tail mass is at
   most 1e-15 and normalised over the states kept. *count gets the number of states; pi, when not
   NULL, the values if capacity >= *count (BSWITCH_TOO_LARGE when it is smaller). Each value is
   within a relative 1e-15 + 3.2e-15 * count of the exact one (rounding bound); values below 2^-1000 are 0. */
int bswitch_stationary_distribution(double r, double s, double omega, double *pi, size_t capacity,
                                    size_t *count);

/* The modes of the stationary distribution (its local maxima: the low and, where there is one,
   the high state), ascending: *count gets how many (the switch has at most two), modes, when not
   NULL, the modes if capacity >= *count (BSWITCH_TOO_LARGE when it is smaller). */
int bswitch_stationary_modes(double r, double s, double omega, long long *modes, size_t capacity,
                             size_t *count);

/* The mean first-passage time from n_from to n_to (both at least 0), exact up to rounding
   (+infinity beyond the binary64 range). */
int bswitch_mean_first_passage(double r, double s, double omega, long long n_from, long long n_to,
                               double *time);

#ifdef __cplusplus
}
#endif

#endif /* BISTABLE_SWITCH_H */
