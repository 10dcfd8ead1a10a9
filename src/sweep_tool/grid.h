// The grid of a sweep: r, s and x0 each from a value, a list or a range with a
// count, or the triples of a CSV file; the shard of it one run computes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The values of one parameter, or the reason they could not be read.
struct AxisValues {
  std::vector<double> values;
  std::string error;  // empty when values holds the axis
};

// "0.45"            one value
// "0.4,0.45,0.5"    a list
// "0:1:11"          first:last:count, evenly spaced (first and last included)
// "log:0.01:1:21"   the same with evenly spaced logarithms (both ends > 0)
AxisValues parse_axis(std::string_view text);

// The number of values text gives, from the text alone without making them; 0
// when it is not an axis (parse_axis says why).
std::uint64_t axis_count(std::string_view text);

// The triples to integrate, in the order they are reported: either the product
// of three axes with x0 varying fastest, then s, then r, or the triples listed.
struct Grid {
  std::vector<double> r, s, x0;  // the axes, or the listed triples
  bool listed = false;           // true: triple i is (r[i], s[i], x0[i])

  std::uint64_t size() const;
  void triple(std::uint64_t index, double& r_value, double& s_value, double& x0_value) const;
};

// Triples from CSV text: three numbers a line (r, s, x0), separated by commas;
// blank lines and lines starting with '#' are skipped, and the first line may
// be the header r,s,x0. error names the first bad line.
struct ListedTriples {
  Grid grid;
  std::string error;
};
ListedTriples parse_triples(std::string_view csv);

// The part of [0, total) that shard k of n (1 <= k <= n) computes: consecutive
// indices, the first total % n shards one longer than the others, so that the
// shards' outputs in order make the whole output.
struct Shard {
  std::uint64_t begin, end;
};
Shard shard_of(std::uint64_t total, std::uint64_t k, std::uint64_t n);

// A decimal number, all of text; false for anything else or a value that is not finite.
bool parse_number(std::string_view text, double& value);
