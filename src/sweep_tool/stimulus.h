// --stimulus: a protocol in place of -s, each of its parameters a value, a
// list or a range, so that a study over a ramp's rate or a pulse's height is
// one grid.
//
//   "triangle low=0 high=0.1 rate=log:1e-4:1e-2:3"
//   "ramp from=0.04 to=0.07 rate=1e-3 start=10"
//   "step before=0 after=0.06 at=50"
//   "pulses base=0.02 height=0.04,0.06 width=5 period=100 count=3 start=10"
//   "staircase from=0 step=0.01 levels=8 dwell=100"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct StimulusGrid {
  std::string kind;
  std::vector<std::string> names;            // the kind's parameters, in order
  std::vector<std::string> texts;            // each one's values as given
  std::vector<std::vector<double>> values;   // made by make_values
  std::string error;                         // empty when the text was a protocol

  // Protocols in the grid: the product of the parameters' counts (the last
  // varying fastest); 0 when a parameter is not an axis.
  std::uint64_t count() const;
  // Makes the values; false with error set when a parameter's values are not
  // an axis or not what the parameter takes (counts are whole numbers >= 1).
  bool make_values();
  // The parameters of protocol index.
  std::vector<double> parameters(std::uint64_t index) const;
  // The CSV columns of the parameters: "triangle_low,triangle_high,...".
  std::string columns() const;
  // The knots of protocol index through the library's constructors; false
  // when the parameters make no protocol (a rate of 0, low >= high, ...).
  bool knots(std::uint64_t index, std::vector<double>& t, std::vector<double>& s) const;
};

// Reads "KIND name=VALUES ..."; error says what is wrong.
StimulusGrid parse_stimulus(std::string_view text);
