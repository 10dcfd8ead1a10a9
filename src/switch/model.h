// The bistable switch dx/dt = s - r*x + x^2/(1 + x^2) and its fixed-step
// fourth-order Runge-Kutta trajectory.
#pragma once

#include <array>

inline constexpr int TRAJECTORY_STEPS = 1000;
inline constexpr double TIME_STEP = 0.1;  // binary64 nearest to 0.1: 0x3FB999999999999A

// Element i is the state at time i * TIME_STEP; element 0 is x0.
using Trajectory = std::array<double, TRAJECTORY_STEPS + 1>;

// The right-hand side at y, each operation rounded to binary64 in a fixed order.
double switch_rate(double r, double s, double y);

// Fills points with x0 and the states after 1 to 1000 steps.
void integrate(double r, double s, double x0, Trajectory& points);
