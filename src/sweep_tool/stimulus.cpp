/*
 * Turns a protocol text such as "ramp from=0.04 to=0.07 rate=1e-3" into a grid of protocols, one
 * axis per parameter of its kind, and turns each grid index into knots through the engine
 * library's protocol constructors. parse_stimulus checks the text and keeps each parameter's
 * values as text. count sizes the grid from those texts alone, so a caller can refuse a job before
 * make_values builds the value lists. parameters and knots index values, so they need make_values
 * to have succeeded first.
 */
#include "sweep_tool/stimulus.h"

#include <algorithm>
#include <cmath>

#include "bistable_switch.h"
#include "sweep_tool/grid.h"

namespace {

// A protocol kind. knots reads its parameters by position in this order, and columns names them in
// the same order.
struct Kind {
  const char* name;
  std::vector<const char*> parameters;  // in the order of the CSV columns
  std::vector<const char*> defaults;    // "" where the parameter must be given
};

// Only start has a default, 0; every other parameter must be given.
const Kind KINDS[] = {
    {"step", {"before", "after", "at"}, {"", "", ""}},
    {"ramp", {"from", "to", "rate", "start"}, {"", "", "", "0"}},
    {"triangle", {"low", "high", "rate", "start"}, {"", "", "", "0"}},
    {"pulses", {"base", "height", "width", "period", "count", "start"}, {"", "", "", "", "", "0"}},
    {"staircase", {"from", "step", "levels", "dwell", "start"}, {"", "", "", "", "0"}},
};

const Kind* kind_named(std::string_view name) {
  for (const Kind& kind : KINDS) {
    if (name == kind.name) return &kind;
  }
  return nullptr;
}

// make_values checks these as whole numbers from 1 upward because knots casts them to sizes for
// its buffer capacity.
bool whole_number(const std::string& name) { return name == "count" || name == "levels"; }

}  // namespace

StimulusGrid parse_stimulus(std::string_view text) {
  StimulusGrid grid;
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t begin = text.find_first_not_of(" \t", at);
    if (begin == std::string_view::npos) break;
    // On the last word find_first_of gives npos; min clamps it to the text's end, so the substring
    // and the next start stay in range.
    const std::size_t end = std::min(text.find_first_of(" \t", begin), text.size());
    words.push_back(text.substr(begin, end - begin));
    at = end;
  }
  const Kind* kind = words.empty() ? nullptr : kind_named(words[0]);
  if (kind == nullptr) {
    grid.error = "a protocol starts with its kind: step, ramp, triangle, pulses or staircase";
    return grid;
  }
  grid.kind = kind->name;
  grid.names.assign(kind->parameters.begin(), kind->parameters.end());
  grid.texts.assign(kind->defaults.begin(), kind->defaults.end());
  std::vector<bool> given(grid.names.size(), false);
  for (std::size_t w = 1; w < words.size(); ++w) {
    const std::size_t equals = words[w].find('=');
    // Without an '=' the whole word becomes the name; the check below rejects it either way.
    const std::string name(words[w].substr(0, equals));
    const auto found = std::find(grid.names.begin(), grid.names.end(), name);
    if (equals == std::string_view::npos || found == grid.names.end()) {
      std::string known;
      for (const std::string& n : grid.names) known += (known.empty() ? "" : ", ") + n;
      grid.error = "'" + std::string(words[w]) + "' is not name=VALUES of a " + grid.kind + " (" + known + ")";
      return grid;
    }
    const std::size_t p = static_cast<std::size_t>(found - grid.names.begin());
    if (given[p]) {
      grid.error = name + " given twice";
      return grid;
    }
    given[p] = true;
    // An empty value, as in "rate=", counts as given but is then reported as missing by the loop
    // below.
    grid.texts[p] = std::string(words[w].substr(equals + 1));
  }
  for (std::size_t p = 0; p < grid.names.size(); ++p) {
    if (grid.texts[p].empty()) {
      grid.error = "a " + grid.kind + " needs " + grid.names[p] + "=VALUES";
      return grid;
    }
    // axis_count returns 0 for text that is not an axis; parse_axis runs again only to supply its
    // message.
    if (axis_count(grid.texts[p]) == 0) {
      grid.error = grid.names[p] + "=" + grid.texts[p] + ": " + parse_axis(grid.texts[p]).error;
      return grid;
    }
  }
  return grid;
}

// Saturates at UINT64_MAX instead of wrapping, so an oversized grid still compares above any
// limit.
std::uint64_t StimulusGrid::count() const {
  std::uint64_t product = 1;
  for (const std::string& text : texts) {
    const std::uint64_t n = axis_count(text);
    // At most 2^27 each: six of them could overflow, which a job refuses anyway.
    if (n != 0 && product > UINT64_MAX / n) return UINT64_MAX;
    product *= n;
  }
  return product;
}

bool StimulusGrid::make_values() {
  values.clear();
  for (std::size_t p = 0; p < names.size(); ++p) {
    AxisValues axis = parse_axis(texts[p]);
    if (!axis.error.empty()) {
      error = names[p] + "=" + texts[p] + ": " + axis.error;
      return false;
    }
    if (whole_number(names[p])) {
      for (double v : axis.values) {
        // The negated test also rejects NaN, which fails every comparison.
        if (!(v >= 1.0 && v <= 1e9 && v == std::floor(v))) {
          error = names[p] + " must be whole numbers from 1 to 1000000000, not '" + texts[p] + "'";
          return false;
        }
      }
    }
    values.push_back(std::move(axis.values));
  }
  return true;
}

std::vector<double> StimulusGrid::parameters(std::uint64_t index) const {
  std::vector<double> chosen(values.size());
  // Mixed-radix decoding with the last parameter varying fastest. With sizes {2, 3}, index 4 picks
  // entry 4 % 3 = 1 for p = 1, leaving index 1, which picks entry 1 % 2 = 1 for p = 0.
  for (std::size_t p = values.size(); p-- > 0;) {
    chosen[p] = values[p][index % values[p].size()];
    index /= values[p].size();
  }
  return chosen;
}

std::string StimulusGrid::columns() const {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ",") + kind + "_" + name;
  return text;
}

bool StimulusGrid::knots(std::uint64_t index, std::vector<double>& t, std::vector<double>& s) const {
  const std::vector<double> v = parameters(index);
  // Three knots serve step, ramp and triangle. Pulses take four per pulse, and a staircase takes
  // two per level less one.
  std::size_t capacity = 3, made = 0;
  if (kind == "pulses") capacity = 4 * static_cast<std::size_t>(v[4]);
  if (kind == "staircase") capacity = 2 * static_cast<std::size_t>(v[2]) - 1;
  t.resize(capacity);
  s.resize(capacity);
  // Starts as a failure, so a kind matching no branch returns false.
  int status = BSWITCH_INVALID_ARGUMENT;
  if (kind == "step") {
    status = bswitch_protocol_step(v[0], v[1], v[2], t.data(), s.data(), capacity, &made);
  } else if (kind == "ramp") {
    status = bswitch_protocol_ramp(v[0], v[1], v[2], v[3], t.data(), s.data(), capacity, &made);
  } else if (kind == "triangle") {
    status = bswitch_protocol_triangle(v[0], v[1], v[2], v[3], t.data(), s.data(), capacity, &made);
  } else if (kind == "pulses") {
    // This call takes start before width and period, so v[5] comes third.
    status = bswitch_protocol_pulse_train(v[0], v[1], v[5], v[2], v[3], static_cast<std::size_t>(v[4]), t.data(),
                                          s.data(), capacity, &made);
  } else if (kind == "staircase") {
    // Here v[4] (start) is passed before v[3] (dwell).
    status = bswitch_protocol_staircase(v[0], v[1], static_cast<std::size_t>(v[2]), v[4], v[3], t.data(), s.data(),
                                        capacity, &made);
  }
  // Trims both buffers to the knot count the call reported in made.
  t.resize(made);
  s.resize(made);
  return status == BSWITCH_OK;
}
