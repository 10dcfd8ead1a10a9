// The bistable switch dx/dt = s - r*x + x^2/(1 + x^2) and its fixed-step
// fourth-order Runge-Kutta trajectory.
//
// The rate and the step are written once, for a Value that is either a double
// or a vector of doubles whose lanes are separate trajectories (the library's
// kernels): each lane then goes through the same IEEE operations in the same
// order as the program's scalar code, so every lane's bits equal the program's.
#pragma once

#include <array>

inline constexpr int TRAJECTORY_STEPS = 1000;
inline constexpr double TIME_STEP = 0.1;  // binary64 nearest to 0.1: 0x3FB999999999999A

// Element i is the state at time i * TIME_STEP; element 0 is x0.
using Trajectory = std::array<double, TRAJECTORY_STEPS + 1>;

// The right-hand side at y, each operation rounded to binary64 in a fixed order.
template <typename Value>
[[gnu::always_inline]] inline Value switch_rate(Value r, Value s, Value y) {
  const Value p = r * y;
  const Value a = s - p;
  const Value q = y * y;
  const Value d = 1.0 + q;
  const Value b = q / d;
  return a + b;
}

// One step of length TIME_STEP from x.
template <typename Value>
[[gnu::always_inline]] inline Value runge_kutta_step(Value r, Value s, Value x) {
  const double h = TIME_STEP;
  const Value k1 = switch_rate(r, s, x) * h;
  const Value k2 = switch_rate(r, s, 0.5 * k1 + x) * h;
  const Value k3 = switch_rate(r, s, 0.5 * k2 + x) * h;
  const Value k4 = switch_rate(r, s, x + k3) * h;
  // The doubled terms are separate additions and the mean is a division by 6:
  // both fix the last bits of the result.
  const Value sum = ((((k1 + k2) + k2) + k3) + k3) + k4;
  return x + sum / 6.0;
}

// Fills points with x0 and the states after 1 to 1000 steps.
void integrate(double r, double s, double x0, Trajectory& points);
