/*
 * Turns command-line axis texts (a single value, a comma list, a linear range first:last:count or
 * log:first:last:count) into AxisValues, and a CSV text into a listed Grid of r,s,x0 triples.
 * Errors come back as message text inside the result, with empty values. A Grid is either such a
 * list or the product of its three axes; triple maps one flat index to its three values, and
 * shard_of cuts the flat index range 0 to size() into contiguous pieces for separate runs.
 */
#include "sweep_tool/grid.h"

#include "sweep_tool/log_spacing.h"

#include "bistable_switch.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

// 2^27 values (1 GiB) an axis at the most.
constexpr std::uint64_t MAX_COUNT = std::uint64_t{1} << 27;

// Always returns at least one part: empty text gives one empty part, and "a,,b" or "a," keep their
// empty parts.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// A carriage return is stripped only at the end, so CRLF lines parse.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The whole text must be digits. A sign, a value that overflows, 0 and anything above 2^27 are all
// rejected.
bool parse_count(std::string_view text, std::uint64_t& count) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  return error == std::errc() && end == text.data() + text.size() && count >= 1 && count <= MAX_COUNT;
}

AxisValues range(std::string_view first_text, std::string_view last_text, std::string_view count_text,
                 bool logarithmic) {
  double first = 0.0;
  double last = 0.0;
  std::uint64_t count = 0;
  if (!parse_number(first_text, first) || !parse_number(last_text, last)) {
    return {{}, "a range's ends must be finite numbers"};
  }
  if (!parse_count(count_text, count)) return {{}, "a range's count must be a whole number from 1 to 2^27"};
  if (logarithmic && !(first > 0.0 && last > 0.0)) return {{}, "a logarithmic range's ends must be > 0"};
  AxisValues axis;
  if (logarithmic) {
    axis.values = log_spaced(first, last, count);
    return axis;
  }
  // The library's one rule for a linear axis, numpy.linspace's values.
  axis.values.resize(count);
  bswitch_linear_axis(first, last, count, axis.values.data());
  return axis;
}

}  // namespace

// One leading '+' is dropped before from_chars, which does not accept it; "++1" is still rejected.
// Text such as "inf" or "nan" parses but fails the finiteness test.
bool parse_number(std::string_view text, double& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

AxisValues parse_axis(std::string_view text) {
  if (text.empty()) return {{}, "no value"};
  // The number of colons picks the form: two mean a linear range, three with "log" a logarithmic
  // one, none a list; any other count is an error.
  const std::vector<std::string_view> fields = split(text, ':');
  if (fields.size() == 3) return range(fields[0], fields[1], fields[2], false);
  if (fields.size() == 4 && fields[0] == "log") return range(fields[1], fields[2], fields[3], true);
  if (fields.size() != 1) return {{}, "expected a value, a list a,b,c, a range first:last:count or log:first:last:count"};
  AxisValues axis;
  for (std::string_view item : split(text, ',')) {
    double value = 0.0;
    if (!parse_number(item, value)) return {{}, "not a finite number: '" + std::string(item) + "'"};
    axis.values.push_back(value);
  }
  return axis;
}

// Predicts the number of values without parsing them. It gives 0 for empty text or a bad count,
// and it counts list items even when they are not numbers.
std::uint64_t axis_count(std::string_view text) {
  const std::vector<std::string_view> fields = split(text, ':');
  std::uint64_t count = 0;
  if (fields.size() == 3) return parse_count(fields[2], count) ? count : 0;
  if (fields.size() == 4 && fields[0] == "log") return parse_count(fields[3], count) ? count : 0;
  if (fields.size() != 1 || text.empty()) return 0;
  return split(text, ',').size();
}

std::uint64_t Grid::size() const {
  if (listed) return r.size();
  return static_cast<std::uint64_t>(r.size()) * s.size() * x0.size();
}

// x0 varies fastest, then s, then r. For sizes 2, 3 and 4, index 17 gives x0[17%4=1], then index 4
// gives s[4%3=1] and r[4/3=1], because 1*12+1*4+1 = 17.
void Grid::triple(std::uint64_t index, double& r_value, double& s_value, double& x0_value) const {
  if (listed) {
    r_value = r[index];
    s_value = s[index];
    x0_value = x0[index];
    return;
  }
  x0_value = x0[index % x0.size()];
  index /= x0.size();
  s_value = s[index % s.size()];
  r_value = r[index / s.size()];
}

ListedTriples parse_triples(std::string_view csv) {
  ListedTriples result;
  result.grid.listed = true;
  std::size_t line_number = 0;
  // The header is accepted only before the first data line; blank and '#' lines do not end that
  // chance.
  bool first_content = true;
  for (std::string_view line : split(csv, '\n')) {
    ++line_number;
    line = trimmed(line);
    if (line.empty() || line.front() == '#') continue;
    const std::vector<std::string_view> fields = split(line, ',');
    double values[3];
    bool numbers = fields.size() == 3;
    for (std::size_t i = 0; numbers && i < 3; ++i) numbers = parse_number(trimmed(fields[i]), values[i]);
    const bool header = first_content && fields.size() == 3 && trimmed(fields[0]) == "r" &&
                        trimmed(fields[1]) == "s" && trimmed(fields[2]) == "x0";
    if (header) {
      first_content = false;
      continue;
    }
    if (!numbers) {
      // The header is named in the error only while it could still have appeared.
      result.error = "line " + std::to_string(line_number) + ": expected three finite numbers r,s,x0" +
                     (first_content ? " or the header r,s,x0" : "");
      return result;
    }
    first_content = false;
    result.grid.r.push_back(values[0]);
    result.grid.s.push_back(values[1]);
    result.grid.x0.push_back(values[2]);
  }
  return result;
}

// k counts from 1 to n, and each shard is a half-open index range. The first total%n shards get
// one extra index. For example, total 10 with n 3 starts the shards at 0, 4 and 7 and ends the
// last at 10, so shard 2 is {4, 7}.
Shard shard_of(std::uint64_t total, std::uint64_t k, std::uint64_t n) {
  const std::uint64_t base = total / n;
  const std::uint64_t longer = total % n;
  auto start = [&](std::uint64_t shard) { return base * shard + (shard < longer ? shard : longer); };
  return {start(k - 1), start(k)};
}
