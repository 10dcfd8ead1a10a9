// Points with evenly spaced logarithms, the same bits on every processor.
#pragma once

#include <cstdint>
#include <vector>

// count points (count >= 1) from first to last (both finite and > 0), point i
// the double nearest to first^(1 - t) * last^t with t = i / (count - 1). Point 0
// is first and point count - 1 is last exactly. The logarithm and the
// exponential are computed in double-double arithmetic (about 2^-94 relative
// error) from additions, multiplications and divisions alone, so the result is
// the correctly rounded value unless the exact value lies within about 2^-90 of
// itself of a halfway point between two doubles; it never depends on the C library.
std::vector<double> log_spaced(double first, double last, std::uint64_t count);
