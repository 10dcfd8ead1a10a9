// The steady states of dx/dt = s - r*x + x^2/(1 + x^2): the real roots of
// r*x^3 - (s+1)*x^2 + r*x - s, each stable when the rate falls through it.
#pragma once

struct SteadyStates {
  int count = 0;             // 0 to 3
  double x[3] = {};          // ascending
  bool stable[3] = {};
};

SteadyStates steady_states(double r, double s);

// The stable state nearest to x and where it lies among the stable states.
enum class Branch { none, only, low, high };
struct NearestStable {
  Branch branch = Branch::none;  // none: no stable state, or x is not finite
  double x = 0.0;
};
NearestStable nearest_stable(const SteadyStates& states, double x);

const char* branch_name(Branch branch);
