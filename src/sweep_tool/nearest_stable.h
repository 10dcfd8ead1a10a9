// The CSV's nearest_stable and branch columns: which stable steady state a
// run's end is nearest to, from the library's steady states.
#pragma once

// The steady states at (r, s) as bswitch_steady_states gives them.
struct SteadyStates {
  int count = 0;      // 0 to 3; -1 when r or s is not a number
  double x[3] = {};   // ascending
  int kind[3] = {};   // bswitch_state_kind
};

SteadyStates steady_states_of(double r, double s);

// The stable state nearest to x and where it lies among the stable states.
enum class Branch { none, only, low, high };
struct NearestStable {
  Branch branch = Branch::none;  // none: no stable state, or x is not finite
  double x = 0.0;
};
NearestStable nearest_stable(const SteadyStates& states, double x);

const char* branch_name(Branch branch);
