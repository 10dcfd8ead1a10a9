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

/* count values from first to last (both finite), evenly spaced with both ends included, as
   numpy.linspace(first, last, count) computes them: values[i] = i * step + first with
   step = (last - first) / (count - 1), and values[count - 1] = last (count = 1: first). The one rule of
   every linear axis of this system: bistable-switch-sweep's ranges first:last:count and the tools' grids.
   In round to nearest without flushing, whatever the caller's modes. BSWITCH_INVALID_ARGUMENT for a null values (count > 0) or an end that is not finite. */
int bswitch_linear_axis(double first, double last, size_t count, double *values);

/* The rate f(x) = s - r*x + x^2/(1+x^2), as the integrator evaluates it (same modes). */
double bswitch_rate(double r, double s, double x);

/* Steady states, folds and the cusp.

   The steady states at (r, s) are the real roots of the cubic
   p(x) = r*x^3 - (1+s)*x^2 + r*x - s, since f(x) = -p(x)/(1+x^2). They are worked out for r and s
   exactly as given: a subnormal r or s is not flushed to zero here, although a run of the integrator,
   which flushes, sees it as zero. Every decision (how many states, which kind, which side of a root a
   trial point lies on) is made from signs evaluated exactly in integer arithmetic, so:
   - the number of states and their kinds are exact for every finite r and s;
   - each state is the root rounded to the nearest double (ties to even), whether it is simple or one
     of two roots however close: near a fold the computed states carry no error beyond this rounding.
     The condition of a root near a fold concerns the parameters instead: a change of s by ds moves
     the two meeting states by about sqrt(2*|ds| / |p''(x)|), so a state computed from a rounded
     r or s is only as good as that rounding allows;
   - a root beyond the largest double is given as an infinity, as rounding to nearest would;
   - 0 is given as +0.0.
   A fold (a double root) is reported only where p has one exactly; with binary64 parameters that
   happens at (r, s) = (0, 0), (1/2, 0) and (-1/2, 0). Everywhere else two states close to a fold are
   a stable and an unstable one, or there are none; the kinds follow from the exact discriminant.

   Parameters that are not numbers: a NaN r or s, or r and s both infinite, gives count -1 (the states
   are not numbers), NaN (BSWITCH_NAN_BITS) in every x and 0 in every kind; the call itself succeeds.
   An infinite r or s with the other finite gives the limit: r = +-inf one state at 0, stable for +inf
   and unstable for -inf; s = +-inf one state at +-inf (the sign of s*r) for r != 0, stable where
   r > 0, and no state for r = 0. */
enum bswitch_state_kind { BSWITCH_STABLE = 1, BSWITCH_UNSTABLE = 2, BSWITCH_FOLD = 3 };

/* The steady states of dx/dt = s - r*x + x^2/(1+x^2) at (r, s) as given (no flushing of subnormal
   parameters), ascending in x; *count of them (0 to 3); kinds from bswitch_state_kind. Unused
   places of x hold NaN and of kind 0. BSWITCH_INVALID_ARGUMENT when a pointer is null. */
int bswitch_steady_states(double r, double s, double x[3], int kind[3], int *count);

/* bswitch_steady_states for each pair (r[i], s[i]): states at x + 3*i, kinds at kind + 3*i, their
   number at count[i]. On the calling thread. BSWITCH_TOO_LARGE when 3*n doubles cannot exist. */
int bswitch_steady_states_many(size_t n, const double *r, const double *s, double *x, int *kind,
                               int *count);

/* The folds at r, ascending in s: where the state x[i] is a double root when s = s[i]. For
   0 < r < 3*sqrt(3)/8 two: first where the high state vanishes (x > 1/sqrt(3), the lower s), then
   where the low state does (x < 1/sqrt(3)); the switch has two stable states for s strictly between.
   For -3*sqrt(3)/8 < r < 0 the same s with x negated. One, (x, s) = (0, 0), for r = 0; none for
   |r| >= 3*sqrt(3)/8 or infinite; count -1 and NaN for a NaN r. Each x is the root rounded to
   nearest; each s is within 1 ulp of s at that rounded x, which differs from s at the exact fold
   by far less than an ulp since s is stationary there. Unused places hold NaN. */
int bswitch_folds(double r, double x[2], double s[2], int *count);

/* bswitch_folds for each r[i]: x at x + 2*i, s at s + 2*i, the number at count[i]. */
int bswitch_folds_many(size_t n, const double *r, double *x, double *s, int *count);

/* The fold curve, by the state x at which two states meet: r[i] = 2x/(1+x^2)^2 and
   s[i] = x^2*(1-x^2)/(1+x^2)^2 for x = x[i], each within 1 ulp. x = +-inf gives r = +-0, s = -1;
   NaN gives NaN. r or s may be NULL. */
int bswitch_fold_curve(size_t n, const double *x, double *r, double *s);

/* The cusp, where the two branches of the fold curve meet in a triple root: x = 1/sqrt(3),
   r = 3*sqrt(3)/8, s = 1/8, each rounded to nearest. Any pointer may be NULL. */
int bswitch_cusp(double *x, double *r, double *s);

/* The tolerances a settled run is held to by default, wherever this system settles runs (the sweep tool's
   --settle and --tolerance, the Python module's settle and the tools): x within BSWITCH_SETTLED_STATE *
   max(1, |x*|) of its stable state x*, and |dx/dt| at most BSWITCH_SETTLED_RATE. */
#define BSWITCH_SETTLED_STATE 1e-6
#define BSWITCH_SETTLED_RATE 1e-6

/* Runs that go on until they have settled. Run i goes from x0[i] with the program's steps (the first
   BSWITCH_STEPS of them the program's run, bit for bit, and one longer run after them) until it has
   settled or max_steps steps are made. It has settled at step k when x = x(k*h):
   - lies within x_tolerance * max(1, |x*|) of a stable steady state x* of its r and s, and nearer to
     x* than to any other steady state (so never at an unstable state, and never on the ghost of a
     state that vanished at a fold, where no state is near),
   - and the rate there, as the integrator evaluates it, is at most rate_tolerance in magnitude.
   The steady states are bswitch_steady_states' of r and s as the integrator sees them: a subnormal
   r or s counts as zero here, as it does in the run. settle_time[i] = k*h (the product the program
   computes), or NaN when the run did not settle within max_steps steps; x_end[i] and dxdt_end[i]
   (either may be NULL) are x and the rate at the step where the run stopped. Results do not depend
   on jobs. BSWITCH_INVALID_ARGUMENT for a null r, s, x0 or settle_time, a negative or NaN tolerance
   or jobs out of range; BSWITCH_OUT_OF_MEMORY when the work space cannot be had (before anything is
   written, as for every call). */
int bswitch_settle(size_t n, const double *r, const double *s, const double *x0, size_t max_steps,
                   double x_tolerance, double rate_tolerance, double *x_end, double *dxdt_end,
                   double *settle_time, int jobs);

/* ---------------------------------------------------------------------------
   Step stability. The step h = 0.1 is stable near x only while h*f'(x) stays above
   BSWITCH_STABILITY_BOUND (the real root of z^3 + 4z^2 + 12z + 24, where the method's growth
   factor 1 + z + z^2/2 + z^3/6 + z^4/24 is 1); f'(x) = 2x/(1+x^2)^2 - r. Below it a run
   diverges (to infinities and NaN) where the true solution settles: for states near 0 from
   r = 27.85, for states near -1/sqrt(3) from r = 27.2. The bswitch_run_ calls report per run
   whether h*f'(x), evaluated at the start of each step as (((x+x) / ((1+x*x)*(1+x*x))) - r) * h,
   fell below the bound; runs with r * h <= 2.72 cannot and are not checked, at no cost. */
#define BSWITCH_STABILITY_BOUND (-2.785293563405282)

/* A stimulus protocol: s as a function of time, piecewise linear through the knots
   (t[k], s[k]), k = 0 .. knots - 1, with non-decreasing times; s[0] before the first knot,
   s[knots - 1] after the last. Two knots at the same time T make a jump at T: the stages of a
   step evaluated at T take the value after the jump, except the last stage of a step that ends
   exactly at T, which takes the value before it, so runs chained at T (first_step below) give
   the bits of one run. Between knots a and a + 1 (t[a] < t[a+1]) s(t) = s[a] + (t - t[a]) * m,
   m = (s[a+1] - s[a]) / (t[a+1] - t[a]), in that order, each operation rounded to binary64.
   Step i's stages are evaluated at i*h (its first rate), i*h + h/2 (second and third) and
   (i+1)*h (fourth), each i*h one product as bswitch_times forms it.
   Valid: knots >= 1, t and s not null, every time and value finite and zero or normal (not
   subnormal), times non-decreasing, and each segment's differences and slope finite; anything
   else is BSWITCH_INVALID_ARGUMENT. A constant protocol gives the bits of a constant s. */
struct bswitch_protocol {
  const double *t;
  const double *s;
  size_t knots;
};

/* BSWITCH_OK when the protocol is valid, else BSWITCH_INVALID_ARGUMENT. */
int bswitch_protocol_check(const struct bswitch_protocol *protocol);

/* s at the times t[0 .. n-1]: after a jump there (before_jump = 0), as the stages but the
   last see it, or before it (before_jump != 0), as a step's last stage sees it. */
int bswitch_protocol_values(const struct bswitch_protocol *protocol, size_t n, const double *t,
                            int before_jump, double *s);

/* Knots of the usual protocols; BSWITCH_INVALID_ARGUMENT when the arguments make none (a value
   not finite, a rate, width or dwell not positive, a period not longer than the width, a count
   of 0) or a pointer is null, BSWITCH_TOO_LARGE when capacity is smaller than needed.
   step: s_before until at, s_after from then on (2 knots).
   ramp: from s_from at t_start to s_to at |ds/dt| = rate, then held (2 knots).
   triangle: the hysteresis loop, s_low at t_start up to s_high at rate and back down to s_low
   at the same rate, then held (3 knots, at t_start, t_start + d, (t_start + d) + d,
   d = (s_high - s_low) / rate; s_high > s_low).
   pulse_train: count pulses of s_base + height, each width long, one every period from
   t_start; s_base between them (4 * count knots).
   staircase: levels values s_from + j * s_step, each held for dwell from t_start, the last
   held on (2 * levels - 1 knots).
   *knots gets the number of knots written. */
int bswitch_protocol_step(double s_before, double s_after, double at, double *t, double *s,
                          size_t capacity, size_t *knots);
int bswitch_protocol_ramp(double s_from, double s_to, double rate, double t_start, double *t,
                          double *s, size_t capacity, size_t *knots);
int bswitch_protocol_triangle(double s_low, double s_high, double rate, double t_start, double *t,
                              double *s, size_t capacity, size_t *knots);
int bswitch_protocol_pulse_train(double s_base, double height, double t_start, double width,
                                 double period, size_t count, double *t, double *s,
                                 size_t capacity, size_t *knots);
int bswitch_protocol_staircase(double s_from, double s_step, size_t levels, double t_start,
                               double dwell, double *t, double *s, size_t capacity,
                               size_t *knots);

/* Runs under a constant stimulus or a protocol, with the step-stability report. Exactly one of
   s (n constant stimuli, which take the program's code path for every value, NaN and
   infinities included) and stimulus (n protocols, run i under stimulus[i]) is given, else
   BSWITCH_INVALID_ARGUMENT. Each run starts at step first_step, time first_step * h (under a
   constant s that changes nothing): a run of k steps from first_step 0 continued by a run of
   m steps from first_step k from its end gives the bits of one run of k + m steps. unstable
   (may be NULL) gets 1 for a run whose h*f'(x) fell below BSWITCH_STABILITY_BOUND at the start
   of any step, else 0. Otherwise as bswitch_trajectories and bswitch_final_states; dxdt_end is
   the rate at the end with the stimulus there after a jump (as the next step would start). */
int bswitch_run_trajectories(size_t n, const double *r, const double *s,
                             const struct bswitch_protocol *stimulus, const double *x0,
                             size_t first_step, size_t steps, double *x, unsigned char *unstable,
                             int jobs);
int bswitch_run_final_states(size_t n, const double *r, const double *s,
                             const struct bswitch_protocol *stimulus, const double *x0,
                             size_t first_step, size_t steps, double *x_end, double *dxdt_end,
                             unsigned char *unstable, int jobs);

/* bswitch_settle under a constant s or a protocol, with the stability report. Under a
   protocol a run is judged only from the time of its last knot on, against the steady states
   of r and the last knot's s; before that it runs on. */
int bswitch_run_settle(size_t n, const double *r, const double *s,
                       const struct bswitch_protocol *stimulus, const double *x0, size_t max_steps,
                       double x_tolerance, double rate_tolerance, double *x_end, double *dxdt_end,
                       double *settle_time, unsigned char *unstable, int jobs);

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

/* Runs under a stimulus that changes in time: bswitch_ssa and bswitch_first_passage with exactly
   one of s (points constant stimuli: the constant-rate runs above, every bit) and stimulus
   (points protocols, point p under stimulus[p]) given, else BSWITCH_INVALID_ARGUMENT. Production
   is then omega * (s(t) + x^2/(1 + x^2)), a time-inhomogeneous chain, simulated exactly: each
   waiting time solves the integral of the total rate = -log(u) across the knots (on each piece
   of the protocol the total rate is linear, its integral quadratic), and the event is a
   production with the probability of the rates at its time; the same streams (seed, run), two
   uniforms an event, so the same bits for every jobs value, split of the runs and processor.
   A protocol of one value throughout gives the bits of that constant s. The protocol must be
   valid (bswitch_protocol_check) with s(t) >= 0 everywhere, i.e. every knot's value at least 0
   (BSWITCH_INVALID_ARGUMENT); s = 0 is allowed (a run at n = 0 waits for s to rise, for good if
   it never does); the largest value stands for s in the scale limits (BSWITCH_TOO_LARGE). */
int bswitch_run_ssa(size_t points, const double *r, const double *s,
                    const struct bswitch_protocol *stimulus, const double *omega,
                    const long long *n0, size_t times_count, const double *times, size_t runs,
                    unsigned long long seed, unsigned long long first_run, long long *n,
                    unsigned long long *events, int jobs);
int bswitch_run_first_passage(size_t points, const double *r, const double *s,
                              const struct bswitch_protocol *stimulus, const double *omega,
                              const long long *n0, const long long *n_to, const double *t_max,
                              size_t runs, unsigned long long seed, unsigned long long first_run,
                              double *time, unsigned long long *capped,
                              unsigned long long *events, int jobs);

/* The jumps of runs through a hysteresis loop under stimulus[p] (as bswitch_run_ssa, the same
   streams): up[p * runs + i] gets the first time run i reaches n_up[p] (0 when n0[p] is there),
   down[p * runs + i] the first time at or after both that and t_turn[p] at which it is at
   n_down[p] or below; +infinity when that does not come by t_max[p]. t_turn and t_max finite
   and at least 0. */
int bswitch_run_jumps(size_t points, const double *r, const struct bswitch_protocol *stimulus,
                      const double *omega, const long long *n0, const long long *n_up,
                      const long long *n_down, const double *t_turn, const double *t_max,
                      size_t runs, unsigned long long seed, unsigned long long first_run,
                      double *up, double *down, unsigned long long *events, int jobs);

#ifdef __cplusplus
}
#endif

#endif /* BISTABLE_SWITCH_H */
