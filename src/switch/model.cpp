#include "switch/model.h"

double switch_rate(double r, double s, double y) {
  const double p = rate_product(r, y);
  const double a = s - p;
  const double q = y * y;
  const double d = 1.0 + q;
  const double b = q / d;
  return a + b;
}

void integrate(double r, double s, double x0, Trajectory& points) {
  const double h = TIME_STEP;
  double x = x0;
  points[0] = x;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const double k1 = switch_rate(r, s, x) * h;
    const double k2 = switch_rate(r, s, 0.5 * k1 + x) * h;
    const double k3 = switch_rate(r, s, 0.5 * k2 + x) * h;
    const double k4 = switch_rate(r, s, x + k3) * h;
    // The doubled terms are separate additions and the mean is a division by 6:
    // both fix the last bits of the result.
    const double sum = ((((k1 + k2) + k2) + k3) + k3) + k4;
    x = x + sum / 6.0;
    points[i] = x;
  }
}
