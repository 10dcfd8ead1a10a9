/*
 * Integrates the switch from x0, storing all 1001 successive states.
 */
#include "switch/model.h"

void integrate(double r, double s, double x0, Trajectory& points) {
  double x = x0;
  points[0] = x;
  for (std::size_t i = 1; i < points.size(); ++i) {
    x = runge_kutta_step(r, s, x);
    points[i] = x;
  }
}
