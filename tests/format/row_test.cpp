// Edited rows (I6,1X,F8.4,128(1X,E12.6)) and their three fields.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "format/row.h"
#include "snprintf_reference.h"
#include "support/fp_mode.h"

namespace {

// Each helper passes a buffer exactly the field's width and keeps all of it, so leading blanks and
// asterisks are compared too, with no terminator needed.
std::string i6(int v) {
  char field[6];
  edit_i6(v, field);
  return std::string(field, sizeof field);
}

std::string f8_4(double t) {
  char field[8];
  edit_f8_4(t, field);
  return std::string(field, sizeof field);
}

std::string e12_6(double x) {
  char field[12];
  edit_e12_6(x, field);
  return std::string(field, sizeof field);
}

// The record has no terminator; the cases are I6, a blank, F8.4, a blank and E12.6, 6 + 1 + 8 + 1
// + 12 = 28 characters.
std::string row(int it, double t, double x) {
  char record[ROW_LENGTH];
  build_row(it, t, x, record);
  return std::string(record, sizeof record);
}

TEST(RowTest, RowsForSampleValues) {
  struct RowCase {
    int it;
    double t;
    double x;
    const char* record;
  };
  // A t such as 0.7000000000000001 still shows 0.7000 at four places, and a NaN with its sign bit
  // set shows no sign.
  const RowCase cases[] = {
      {0, 0.0, 0.5, "     0   0.0000 0.500000E+00"},
      {1, 0.1, 0.4803574833126848, "     1   0.1000 0.480357E+00"},
      {10, 1.0, 0.3340158964978114, "    10   1.0000 0.334016E+00"},
      {999, 99.9, 1.5954332169217404, "   999  99.9000 0.159543E+01"},
      {1000, 100.0, 0.11249752916184881, "  1000 100.0000 0.112498E+00"},
      {1000, 100.0, 3.405137834981286e-44, "  1000 100.0000 0.340514E-43"},
      {7, 0.7000000000000001, from_bits(0x7FF0000000000000ull), "     7   0.7000     Infinity"},
      {8, 0.8, from_bits(0xFFF0000000000000ull), "     8   0.8000    -Infinity"},
      {9, 0.9, from_bits(0xFFF8000000000000ull), "     9   0.9000          NaN"},
  };
  for (const RowCase& c : cases) {
    // A case text of the wrong length stops the test here instead of producing a mismatch that is
    // hard to read.
    ASSERT_EQ(std::string(c.record).size(), static_cast<std::size_t>(ROW_LENGTH));
    EXPECT_EQ(row(c.it, c.t, c.x), c.record);
  }
}

// t is the product of it and the step; every one of the run shows as it/10.
TEST(RowTest, TimeColumnOfEveryRow) {
  // Products such as 3 * 0.1 = 0.30000000000000004 are not exactly it/10 but must round to it;
  // snprintf builds the expected text, so it = 1000 gives 100.0000 and it = 5 gives "  0.5000".
  for (int it = 0; it <= 1000; ++it) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%3d.%d000", it / 10, it % 10);
    EXPECT_EQ(f8_4(static_cast<double>(it) * 0.1), expected) << it;
  }
}

TEST(RowTest, IntegerField) {
  // Any value that needs more than six characters, such as a seventh digit or a sign before six
  // digits, fills the field with asterisks.
  const std::pair<int, const char*> cases[] = {
      {0, "     0"},      {1000, "  1000"},      {-1, "    -1"},       {999999, "999999"},
      {-99999, "-99999"}, {1000000, "******"}, {-100000, "******"}, {INT_MIN, "******"},
  };
  for (const auto& [value, field] : cases) EXPECT_EQ(i6(value), field) << value;
}

TEST(RowTest, FixedField) {
  // A negative value that rounds to zero keeps its minus, but negative zero does not; exact ties
  // such as 0.03125 go to the even digit; 999.99995 rounds up to 1000.0000, which is nine
  // characters, so the field shows asterisks; -Infinity is cut to -Inf.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {to_bits(0.0), "  0.0000"},
      {to_bits(-0.0), "  0.0000"},
      {to_bits(100.0), "100.0000"},
      {to_bits(-0.00001), " -0.0000"},
      {to_bits(-0.00005), " -0.0001"},
      {to_bits(0.03125), "  0.0312"},
      {to_bits(0.09375), "  0.0938"},
      {to_bits(-99.99995), "-99.9999"},  // binary64 value lies below the half
      {to_bits(999.99995), "********"},
      {to_bits(1000.0), "********"},
      {to_bits(-100.0), "********"},
      {to_bits(1e300), "********"},
      {0x0000000000000001ull, "  0.0000"},
      {0x8000000000000001ull, " -0.0000"},
      {0x7FF8000000000000ull, "     NaN"},
      {0xFFF8000000000000ull, "     NaN"},
      {0x7FF0000000000000ull, "Infinity"},
      {0xFFF0000000000000ull, "    -Inf"},
  };
  for (const auto& [bits, field] : cases) EXPECT_EQ(f8_4(from_bits(bits)), field) << hexfloat_bits(bits);
}

TEST(RowTest, ExponentField) {
  // A negative value puts its minus where the leading 0 would be; a three-digit exponent drops the
  // E, as in 0.100000+100; 0.9999995 carries to 0.100000E+01, and exact ties such as 123456.5
  // round to the even digit.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {to_bits(0.0), "0.000000E+00"},
      {to_bits(-0.0), "0.000000E+00"},
      {to_bits(-0.5), "-.500000E+00"},
      {to_bits(1e-5), "0.100000E-04"},
      {to_bits(-1e-5), "-.100000E-04"},
      {to_bits(0.9999995), "0.100000E+01"},
      {to_bits(123456.5), "0.123456E+06"},
      {to_bits(0.0009765625), "0.976562E-03"},
      {to_bits(9.99999e98), "0.999999E+99"},
      {to_bits(1e99), "0.100000+100"},
      {to_bits(9.999995e98), "0.100000+100"},
      {to_bits(1e100), "0.100000+101"},
      {to_bits(-1e100), "-.100000+101"},
      {to_bits(1e-99), "0.100000E-98"},
      {to_bits(1e-100), "0.100000E-99"},
      {to_bits(1e-101), "0.100000-100"},
      {0x7FEFFFFFFFFFFFFFull, "0.179769+309"},
      {0x0000000000000001ull, "0.494066-323"},
      {0x8000000000000001ull, "-.494066-323"},
      {0x7FF0000000000000ull, "    Infinity"},
      {0xFFF0000000000000ull, "   -Infinity"},
      {0x7FF8000000000000ull, "         NaN"},
      {0xFFF8000000000001ull, "         NaN"},
  };
  for (const auto& [bits, field] : cases) EXPECT_EQ(e12_6(from_bits(bits)), field) << hexfloat_bits(bits);
}

}  // namespace
