// Evenly spaced values: the one rule for every linear axis of this system (the
// sweep tool's ranges, the tools' grids, the Python module's linear_axis).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/bistable_switch.h"
#include "engine/ieee_modes.h"

namespace {

// Point i of count from first to last, as numpy.linspace(first, last, count)
// computes it, so that results join on parameter values: i * step + first with
// step = (last - first) / (count - 1), or (i / (count - 1)) * (last - first) +
// first where the step is zero (below the smallest subnormal), and last itself
// at the end. Where last - first overflows, the same from first / 2 and last / 2,
// doubled, and kept within the ends.
double linear_spaced(double first, double last, std::uint64_t i, std::uint64_t count) {
  const double delta = last - first;
  if (count == 1) return std::isfinite(delta) ? 0.0 * delta + first : first;
  if (i == count - 1) return last;
  const double steps = static_cast<double>(count - 1);
  const double index = static_cast<double>(i);
  if (std::isfinite(delta)) {
    const double step = delta / steps;
    if (step == 0.0) return (index / steps) * delta + first;
    return index * step + first;
  }
  const double half = index * ((last * 0.5 - first * 0.5) / steps) + first * 0.5;
  return std::clamp(half * 2.0, std::min(first, last), std::max(first, last));
}

}  // namespace

int bswitch_linear_axis(double first, double last, size_t count, double* values) {
  if (count == 0) return BSWITCH_OK;
  if (values == nullptr || !std::isfinite(first) || !std::isfinite(last)) return BSWITCH_INVALID_ARGUMENT;
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(double)) return BSWITCH_TOO_LARGE;
  // The values do not depend on the caller's modes: subnormal steps are kept.
  const IeeeModes modes;
  for (std::size_t i = 0; i < count; ++i) values[i] = linear_spaced(first, last, i, count);
  return BSWITCH_OK;
}
