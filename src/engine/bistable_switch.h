/* libbistable_switch: trajectories of the bistable switch dx/dt = s - r*x + x^2/(1+x^2),
   bit for bit the values the bistable-switch program writes to trajecto.dat. */
#ifndef BISTABLE_SWITCH_H
#define BISTABLE_SWITCH_H

#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif

#define BSWITCH_STEPS 1000          /* Runge-Kutta steps of h = 0.1 */
#define BSWITCH_POINTS 1001         /* x(0), x(0.1), ..., x(100) */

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
