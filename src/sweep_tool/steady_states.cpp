#include "sweep_tool/steady_states.h"

#include <algorithm>
#include <cmath>

namespace {

struct Cubic {
  double a, b, c, d;  // a*x^3 + b*x^2 + c*x + d
  double at(double x) const { return ((a * x + b) * x + c) * x + d; }
  double slope(double x) const { return (3.0 * a * x + 2.0 * b) * x + c; }
};

// The root in [lo, hi], where the cubic changes sign, to the last bit.
double bisect(const Cubic& g, double lo, double hi) {
  const bool rising = g.at(hi) > g.at(lo);
  for (int i = 0; i < 2200; ++i) {
    // Zero first when the piece holds it: s = 0 puts a root there exactly.
    const double mid = lo < 0.0 && hi > 0.0 ? 0.0 : lo + (hi - lo) / 2.0;
    if (mid <= lo || mid >= hi) break;
    const double value = g.at(mid);
    if (value == 0.0) return mid;
    if ((value > 0.0) == rising) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return std::fabs(g.at(lo)) <= std::fabs(g.at(hi)) ? lo : hi;
}

}  // namespace

SteadyStates steady_states(double r, double s) {
  SteadyStates states;
  const Cubic g{r, -(s + 1.0), r, -s};
  // Every real root lies within the bound of the coefficients; the cubic is
  // monotonic between its turning points, so each piece holds at most one root.
  const double lead = g.a != 0.0 ? std::fabs(g.a) : 0.0;
  double edges[4];
  int edge_count = 0;
  double bound = 0.0;
  if (lead != 0.0) {
    bound = 1.0 + std::max({std::fabs(g.b), std::fabs(g.c), std::fabs(g.d)}) / lead;
  } else if (g.b != 0.0) {
    bound = 1.0 + std::max(std::fabs(g.c), std::fabs(g.d)) / std::fabs(g.b);
  } else {
    return states;  // s = -1 and r = 0: no isolated steady state
  }
  if (!std::isfinite(bound)) return states;
  edges[edge_count++] = -bound;
  // Turning points: roots of 3a*x^2 + 2b*x + c.
  const double qa = 3.0 * g.a;
  const double qb = 2.0 * g.b;
  if (qa != 0.0) {
    const double discriminant = qb * qb - 4.0 * qa * g.c;
    if (discriminant > 0.0) {
      const double root = std::sqrt(discriminant);
      double t1 = (-qb - root) / (2.0 * qa);
      double t2 = (-qb + root) / (2.0 * qa);
      if (t1 > t2) std::swap(t1, t2);
      if (t1 > -bound && t1 < bound) edges[edge_count++] = t1;
      if (t2 > -bound && t2 < bound) edges[edge_count++] = t2;
    }
  } else if (qb != 0.0) {
    const double t = -g.c / qb;
    if (t > -bound && t < bound) edges[edge_count++] = t;
  }
  edges[edge_count++] = bound;
  for (int i = 0; i + 1 < edge_count && states.count < 3; ++i) {
    const double lo = edges[i];
    const double hi = edges[i + 1];
    const double at_lo = g.at(lo);
    const double at_hi = g.at(hi);
    double root;
    if (at_lo == 0.0) {
      if (i > 0) continue;  // counted as the upper end of the piece before
      root = lo;
    } else if (at_hi == 0.0) {
      root = hi;
    } else if ((at_lo < 0.0) != (at_hi < 0.0)) {
      root = bisect(g, lo, hi);
    } else {
      continue;
    }
    states.x[states.count] = root;
    // dx/dt = -g(x)/(1 + x^2): the rate falls through the root where g rises.
    states.stable[states.count] = g.slope(root) > 0.0;
    ++states.count;
  }
  return states;
}

NearestStable nearest_stable(const SteadyStates& states, double x) {
  NearestStable nearest;
  if (!std::isfinite(x)) return nearest;
  int stable_count = 0;
  int chosen = -1;
  int chosen_rank = 0;
  for (int i = 0; i < states.count; ++i) {
    if (!states.stable[i]) continue;
    if (chosen < 0 || std::fabs(x - states.x[i]) < std::fabs(x - states.x[chosen])) {
      chosen = i;
      chosen_rank = stable_count;
    }
    ++stable_count;
  }
  if (chosen < 0) return nearest;
  nearest.x = states.x[chosen];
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
