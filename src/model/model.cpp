/*
 * Records a scalar run: points[0] is x0 and points[i] is the state after i calls of
 * runge_kutta_step.
 */
#include "model/model.h"

void integrate(double r, double s, double x0, double* points, std::size_t steps) {
  double x = x0;
  points[0] = x;
  for (std::size_t i = 1; i <= steps; ++i) {
    x = runge_kutta_step(r, s, x);
    points[i] = x;
  }
}

void integrate(double r, double s, double x0, Trajectory& points) {
  integrate(r, s, x0, points.data(), TRAJECTORY_STEPS);
}
