// The row fields laid out straight from the short path against the same fields
// laid out from the full DecimalForm rendering, over the edges of both paths,
// seeded random values and the values next to every kind of rounding boundary.
// Where a family sits on boundaries, the rendering itself is also checked
// against the C library's exact conversions, so that a rounding fault shared by
// both layouts cannot pass unseen.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "format/decimal.h"
#include "format/row.h"
#include "sanitized_build.h"
#include "snprintf_reference.h"
#include "support/fp_mode.h"

namespace {

constexpr int SHARE = SANITIZED_BUILD ? 10 : 1;  // sanitizer builds run a tenth of each random family

constexpr std::uint64_t SIGN = 0x8000000000000000ull;
constexpr std::uint64_t INFINITY_BITS = 0x7FF0000000000000ull;

double ieee_parts_to_double(std::uint32_t exponent, std::uint64_t mantissa) {
  return from_bits((std::uint64_t{exponent} << 52) | (mantissa & 0x000FFFFFFFFFFFFFull));
}

// The nearest binary64 to the decimal text, by the C library's correctly
// rounded conversion.
double from_text(const char* text) {
  FpModeOff exact;
  return std::strtod(text, nullptr);
}

std::string field_text(const char* field, int width) { return std::string(field, static_cast<std::size_t>(width)); }

// Empty when both layouts of x agree (and, if asked, the rendering agrees with
// the C library); otherwise what differs.
std::string compare(double x, bool against_library) {
  char fast_f[8];
  char general_f[8];
  edit_f8_4(x, fast_f);
  edit_f8_4_general(x, general_f);
  if (field_text(fast_f, 8) != field_text(general_f, 8)) {
    return "F8.4 " + hexfloat(x) + ": \"" + field_text(fast_f, 8) + "\", general \"" + field_text(general_f, 8) + "\"";
  }
  char fast_e[12];
  char general_e[12];
  edit_e12_6(x, fast_e);
  edit_e12_6_general(x, general_e);
  if (field_text(fast_e, 12) != field_text(general_e, 12)) {
    return "E12.6 " + hexfloat(x) + ": \"" + field_text(fast_e, 12) + "\", general \"" + field_text(general_e, 12) +
           "\"";
  }
  if (against_library) {
    const ReferenceForm fixed = reference_fixed(x, 4);
    const DecimalForm got_fixed = render_fixed(x, 4);
    if (!(fixed == got_fixed)) return "fixed 4 " + hexfloat(x) + ": " + describe(got_fixed) + ", C library " + describe(fixed);
    const ReferenceForm significant = reference_significant(x, 6);
    const DecimalForm got_significant = render_significant(x, 6);
    if (!(significant == got_significant)) {
      return "significant 6 " + hexfloat(x) + ": " + describe(got_significant) + ", C library " + describe(significant);
    }
  }
  return {};
}

// A family of values; each is checked with both signs and with its neighbours
// up to `ulps` steps away.
struct Family {
  const char* name;
  std::vector<double> values;
  int ulps;
  bool against_library;
};

std::vector<double> edges() {
  std::vector<double> v = {
      from_bits(0),                         // zero (and, with the sign, negative zero)
      from_bits(1),                         // smallest subnormal
      from_bits(0x000FFFFFFFFFFFFFull),     // largest subnormal
      from_bits(0x0010000000000000ull),     // smallest normal
      from_bits(0x7FEFFFFFFFFFFFFFull),     // largest finite
      from_bits(INFINITY_BITS),             // infinity; its neighbours below are the largest finite values
      from_bits(0x7FF8000000000000ull),     // quiet NaN
      from_bits(0x7FF0000000000001ull),     // signalling NaN
      from_bits(0x7FFFFFFFFFFFFFFFull),     // NaN with every payload bit
      1.0, 0.1, 0.5, 1e-4, 5e-5, 1e-5,
      // Where the short path ends for four places (2^-15 and below) and six digits.
      0x1p-14, 0x1p-15, 0x1p-16, 0x1p-20, 0x1p53, 0x1p63, 0x1p64, 0x1p74, 0x1p75,
      1e15, 1e16, 1e17, 1e22, 1e23, 1e25, 1e26, 1e27, 1e-16, 1e-17, 1e-18,
      // Three-digit exponents and the carries into them.
      1e99, 9.999995e98, 9.9999949e98, 1e100, 1e-99, 1e-100, 1e-101, 9.999995e-100,
      // Carries: 9.99999950E+00 becomes 0.100000E+02; 999.99995 decides between digits and asterisks.
      9.9999995, 0.9999995, 99999.95, 999999.5, 999.99995, 99.99995, 9.99995, 0.99995, 99.999949999, 999.9999,
      1000.0, 100.0, 10.0, 0.00005, 0.00015, 0.00025, 0.03125, 0.09375,
  };
  return v;
}

std::vector<double> powers_of_two_and_ten() {
  std::vector<double> v;
  for (int e = -1074; e <= 1023; ++e) {
    const double x = e >= -1022 ? ieee_parts_to_double(static_cast<std::uint32_t>(e + 1023), 0)
                                : from_bits(std::uint64_t{1} << (e + 1074));
    v.push_back(x);
  }
  for (int e = -324; e <= 308; ++e) {
    char text[16];
    std::snprintf(text, sizeof text, "1e%d", e);
    v.push_back(from_text(text));
  }
  return v;
}

// Uniform bit patterns, patterns with the exponent in or near the short path's
// range, and subnormals.
std::vector<double> random_patterns(std::mt19937_64& rng) {
  std::vector<double> v;
  for (int i = 0; i < 3000000 / SHARE; ++i) {
    const std::uint64_t bits = rng();
    switch (i % 3) {
      case 0:
        v.push_back(from_bits(bits));
        break;
      case 1:
        v.push_back(ieee_parts_to_double(static_cast<std::uint32_t>(1023 - 80 + rng() % 180), bits));
        break;
      default:
        v.push_back(from_bits((bits & 0x000FFFFFFFFFFFFFull) >> (rng() % 52)));
        break;
    }
  }
  return v;
}

// Times of a run and its longer or finer cousins: it * step.
std::vector<double> times() {
  std::vector<double> v;
  for (const double step : {0.1, 0.01, 0.02, 0.05, 0.3}) {
    for (int it = 0; it <= 200000 / SHARE; ++it) v.push_back(static_cast<double>(it) * step);
  }
  return v;
}

// States of a trajectory: roughly log-uniform in [1e-8, 1e8].
std::vector<double> states(std::mt19937_64& rng) {
  std::vector<double> v;
  for (int i = 0; i < 1000000 / SHARE; ++i) {
    v.push_back(ieee_parts_to_double(static_cast<std::uint32_t>(1023 - 27 + rng() % 54), rng()));
  }
  return v;
}

// The doubles nearest to the midpoints (k + 1/2) x 10^-4 between two results of
// the F field: every k below `sweep`, `draws` random k up to 10^7 (999.99995),
// and the last ones before each added integer digit.
std::vector<double> fixed_midpoints(std::mt19937_64& rng, int sweep, int draws) {
  std::vector<double> v;
  auto midpoint = [](std::uint64_t k) { return static_cast<double>(2 * k + 1) / 20000.0; };
  for (int k = 0; k < sweep / SHARE; ++k) v.push_back(midpoint(static_cast<std::uint64_t>(k)));
  for (int i = 0; i < draws / SHARE; ++i) v.push_back(midpoint(rng() % 10000000));
  for (const std::uint64_t k : {9999ull, 99999ull, 999999ull, 9999999ull, 10000000ull, 99999999ull}) {
    v.push_back(midpoint(k));
  }
  return v;
}

// Values that lie exactly on a midpoint, where ties go to even: j/32 for odd j
// (four places), and c/2^j with exactly seven significant digits, the last a 5
// (six digits), among them d + 1/2 for every six-digit d.
std::vector<double> exact_ties(std::mt19937_64& rng) {
  std::vector<double> v;
  for (int j = 1; j < 64000; j += 2) v.push_back(static_cast<double>(j) / 32.0);
  for (int d = 100000; d < 1000000; ++d) v.push_back(static_cast<double>(d) + 0.5);
  std::uint64_t five_j = 1;
  for (int j = 0; j <= 9; ++j, five_j *= 5) {
    // c * 5^j in [10^6, 10^7) is the digit string of c / 2^j.
    const std::uint64_t low = (1000000 + five_j - 1) / five_j;
    const std::uint64_t high = 10000000 / five_j;
    for (int i = 0; i < 20000 / SHARE; ++i) {
      const std::uint64_t c = (low + rng() % (high - low)) | 1;
      if (c * five_j >= 10000000) continue;
      v.push_back(static_cast<double>(c) / static_cast<double>(std::uint64_t{1} << j));
    }
  }
  return v;
}

// The doubles nearest to 0.d1...d6 5 x 10^e, between two results of the E field,
// for every exponent of the short path and beyond it; d = 999999 carries.
std::vector<double> significant_midpoints(std::mt19937_64& rng) {
  std::vector<double> v;
  for (int e = -24; e <= 32; ++e) {
    for (int i = 0; i < 1000 / SHARE + 2; ++i) {
      const std::uint64_t d = i == 0 ? 999999 : i == 1 ? 100000 : 100000 + rng() % 900000;
      char text[40];
      std::snprintf(text, sizeof text, "%llu5e%d", static_cast<unsigned long long>(d), e - 7);
      v.push_back(from_text(text));
    }
  }
  return v;
}

// Neighbour `steps` binary64 values away from x in magnitude, within the finite,
// infinite and NaN patterns of its sign.
bool neighbour(double x, int steps, double& out) {
  const std::uint64_t bits = to_bits(x);
  const std::uint64_t magnitude = bits & ~SIGN;
  if (steps < 0 && magnitude < static_cast<std::uint64_t>(-steps)) return false;
  const std::uint64_t moved = magnitude + static_cast<std::uint64_t>(static_cast<std::int64_t>(steps));
  if (moved > 0x7FFFFFFFFFFFFFFFull) return false;
  out = from_bits((bits & SIGN) | moved);
  return true;
}

TEST(RowFieldsDifferential, FastFieldsMatchTheGeneralLayout) {
  std::mt19937_64 rng(0x20F1E1D5u);
  std::vector<Family> families;
  families.push_back({"edges", edges(), 2, true});
  families.push_back({"powers of two and ten", powers_of_two_and_ten(), 2, true});
  families.push_back({"random patterns", random_patterns(rng), 0, false});
  families.push_back({"times", times(), 1, false});
  families.push_back({"states", states(rng), 0, false});
  families.push_back({"fixed midpoints", fixed_midpoints(rng, 200000, 200000), 2, false});
  families.push_back({"fixed midpoints, C library", fixed_midpoints(rng, 0, 20000), 1, true});
  families.push_back({"exact ties", exact_ties(rng), 1, false});
  families.push_back({"significant midpoints", significant_midpoints(rng), 2, true});
  for (const Family& family : families) {
    std::uint64_t compared = 0;
    std::uint64_t mismatches = 0;
    std::string first;
    for (const double value : family.values) {
      for (int steps = -family.ulps; steps <= family.ulps; ++steps) {
        double x;
        if (!neighbour(value, steps, x)) continue;
        for (const double signed_x : {x, from_bits(to_bits(x) ^ SIGN)}) {
          const std::string difference = compare(signed_x, family.against_library);
          ++compared;
          if (!difference.empty() && mismatches++ == 0) first = difference;
        }
      }
    }
    EXPECT_GT(compared, family.values.size()) << family.name;
    EXPECT_EQ(mismatches, 0u) << family.name << ", " << compared << " compared; first: " << first;
  }
}

// The integer field over every value around its range against "%6d".
TEST(RowFieldsDifferential, IntegerFieldMatchesTheLibrary) {
  std::vector<int> values = {INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1};
  for (int v = -200000; v <= 1100000; ++v) values.push_back(v);
  std::uint64_t mismatches = 0;
  std::string first;
  for (const int v : values) {
    char expected[16];
    const int length = std::snprintf(expected, sizeof expected, "%6d", v);
    const std::string want = length > 6 ? std::string(6, '*') : std::string(expected);
    char field[6];
    edit_i6(v, field);
    if (field_text(field, 6) != want && mismatches++ == 0) first = std::to_string(v) + ": \"" + field_text(field, 6) + "\"";
  }
  EXPECT_EQ(mismatches, 0u) << "first: " << first;
}

}  // namespace
