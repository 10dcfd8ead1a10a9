/*
 * Asks the library for the steady states at (r, s), then picks, among those of kind
 * BSWITCH_STABLE, the one nearest a run's end x and places it as the only, lower or higher stable
 * state; branch_name gives that place's CSV text.
 */
#include "sweep_tool/nearest_stable.h"

#include <cmath>

#include "bistable_switch.h"

SteadyStates steady_states_of(double r, double s) {
  SteadyStates states;
  bswitch_steady_states(r, s, states.x, states.kind, &states.count);
  return states;
}

NearestStable nearest_stable(const SteadyStates& states, double x) {
  NearestStable nearest;
  if (!std::isfinite(x)) return nearest;
  int stable_count = 0;
  int chosen = -1;
  int chosen_rank = 0;
  // A fold (a double root) is stable from one side only: it is no stable state.
  for (int i = 0; i < states.count; ++i) {
    if (states.kind[i] != BSWITCH_STABLE) continue;
    // The strict < keeps the earlier, lower state when x lies exactly halfway between two stable
    // states.
    if (chosen < 0 || std::fabs(x - states.x[i]) < std::fabs(x - states.x[chosen])) {
      chosen = i;
      chosen_rank = stable_count;
    }
    ++stable_count;
  }
  if (chosen < 0) return nearest;
  nearest.x = states.x[chosen];
  // chosen_rank counts the stable states below the chosen one. With stable states at 0.1 and 2.0
  // and x = 1.5, 2.0 is chosen with rank 1, so its branch is high.
  nearest.branch = stable_count == 1 ? Branch::only : chosen_rank == 0 ? Branch::low : Branch::high;
  return nearest;
}

const char* branch_name(Branch branch) {
  switch (branch) {
    case Branch::only: return "only";
    case Branch::low: return "low";
    case Branch::high: return "high";
    case Branch::none: break;
  }
  return "none";
}
