// Exact decimal rendering: sample values, ties, carries and extremes, all with
// flush-to-zero and denormals-are-zero on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "format/decimal.h"
#include "snprintf_reference.h"
#include "support/fp_mode.h"

namespace {

// Bit patterns of the binary64 edges: 2^-1074 is the smallest subnormal, the all-ones mantissa
// with a zero exponent is the largest subnormal, 2^-1022 is the smallest normal, the largest
// finite value sits just under the infinity exponent, and SIGN is the top bit alone.
constexpr std::uint64_t MIN_SUBNORMAL = 0x0000000000000001ull;
constexpr std::uint64_t MAX_SUBNORMAL = 0x000FFFFFFFFFFFFFull;
constexpr std::uint64_t MIN_NORMAL = 0x0010000000000000ull;
constexpr std::uint64_t MAX_FINITE = 0x7FEFFFFFFFFFFFFFull;
constexpr std::uint64_t SIGN = 0x8000000000000000ull;

// Shifts the fields into place without masking, so exponent must stay below 2048 and mantissa
// below 2^52, or the fields overlap. For example, (false, 1023, 0) gives 1.0 and (true, 0, 1)
// gives -2^-1074.
double ieee_parts_to_double(bool sign, std::uint32_t exponent, std::uint64_t mantissa) {
  return from_bits((std::uint64_t{sign} << 63) | (std::uint64_t{exponent} << 52) | mantissa);
}

// One expected rendering. The value reads as 0.digits × 10^exponent. For example, 1.0 at 16 digits
// is "1000000000000000" with exponent 1. For fixed rows count is the places after the point, so
// 100.0 at 4 places is "1000000", the three integer digits then four places.
struct Case {
  const char* name;
  std::uint64_t bits;
  int count;  // significant digits or places
  const char* digits;
  int exponent;
  bool negative;
  bool is_zero;
};

// The trace names the row and its hex value, so a failure inside a table loop points at the row
// that broke. Every row here must come back finite; the special values are checked apart.
void expect_form(const Case& c, const DecimalForm& d) {
  SCOPED_TRACE(std::string(c.name) + " " + hexfloat(from_bits(c.bits)));
  EXPECT_EQ(d.kind, DecimalKind::finite);
  EXPECT_EQ(d.digit_text(), c.digits);
  EXPECT_EQ(d.exponent, c.exponent);
  EXPECT_EQ(d.negative, c.negative);
  EXPECT_EQ(d.is_zero, c.is_zero);
}

// The subnormal rows below show nothing about the mode unless it is really on, so this makes a
// missing mode a visible failure rather than a silent pass.
TEST(DecimalTest, TestsRunWithFlushToZero) { EXPECT_TRUE(flush_to_zero_is_on()); }

// Ties round to even: 1234567890123456.5 keeps 6 and 1234567890123457.5 goes to 8. A carry such as
// 0.9999995 at 6 digits becomes "100000" and raises the exponent from 0 to 1. Negative zero
// reports negative as false, and the digit count sets the length of the zero string.
const Case SIGNIFICANT_CASES[] = {
    {"+0", 0, 16, "0000000000000000", 0, false, true},
    {"-0", SIGN, 16, "0000000000000000", 0, false, true},
    {"-0 six", SIGN, 6, "000000", 0, false, true},
    {"0.5", to_bits(0.5), 6, "500000", 0, false, false},
    {"-0.5", to_bits(-0.5), 6, "500000", 0, true, false},
    {"1.0", to_bits(1.0), 16, "1000000000000000", 1, false, false},
    {"1234567890123456.5 tie even", to_bits(1234567890123456.5), 16, "1234567890123456", 16, false, false},
    {"1234567890123457.5 tie odd", to_bits(1234567890123457.5), 16, "1234567890123458", 16, false, false},
    {"0.9999995 carries", to_bits(0.9999995), 6, "100000", 1, false, false},
    {"1 - 2^-53 carries at 15", 0x3FEFFFFFFFFFFFFFull, 15, "100000000000000", 1, false, false},
    {"1 - 2^-53 at 16", 0x3FEFFFFFFFFFFFFFull, 16, "9999999999999999", 0, false, false},
    {"1e-20", to_bits(1e-20), 16, "9999999999999999", -20, false, false},
    {"min subnormal 16", MIN_SUBNORMAL, 16, "4940656458412465", -323, false, false},
    {"min subnormal 6", MIN_SUBNORMAL, 6, "494066", -323, false, false},
    {"-min subnormal 6", MIN_SUBNORMAL | SIGN, 6, "494066", -323, true, false},
    {"max subnormal", MAX_SUBNORMAL, 16, "2225073858507201", -307, false, false},
    {"min normal", MIN_NORMAL, 16, "2225073858507201", -307, false, false},
    {"max finite 16", MAX_FINITE, 16, "1797693134862316", 309, false, false},
    {"max finite 6", MAX_FINITE, 6, "179769", 309, false, false},
    {"0.1234565 lies below the tie", to_bits(0.1234565), 6, "123456", 0, false, false},
    {"2^-10 true tie", to_bits(0.0009765625), 6, "976562", -3, false, false},
    {"123456.5 tie even", to_bits(123456.5), 6, "123456", 6, false, false},
    {"123457.5 tie odd", to_bits(123457.5), 6, "123458", 6, false, false},
    {"1e100", to_bits(1e100), 6, "100000", 101, false, false},
    {"1e15", to_bits(1e15), 16, "1000000000000000", 16, false, false},
    {"0.1 to 25 digits", to_bits(0.1), 25, "1000000000000000055511151", 0, false, false},
    {"2^-1074 to 40 digits", MIN_SUBNORMAL, 40, "4940656458412465441765687928682213723651", -323, false,
     false},
    {"3.405137834981286e-44", to_bits(3.405137834981286e-44), 6, "340514", -43, false, false},
};

// Here count is the number of significant digits asked for.
TEST(DecimalTest, SignificantSamples) {
  for (const Case& c : SIGNIFICANT_CASES) expect_form(c, render_significant(from_bits(c.bits), c.count));
}

const Case FIXED_CASES[] = {
    {"+0 f4", 0, 4, "0000", 0, false, true},
    {"-0 f4", SIGN, 4, "0000", 0, false, true},
    {"+0 f0", 0, 0, "0", 0, false, true},
    {"-0.00001 rounds to zero, keeps its sign", to_bits(-0.00001), 4, "0000", 0, true, true},
    {"-0.00005 lies above the half", to_bits(-0.00005), 4, "0001", -3, true, false},
    {"0.03125 tie even", to_bits(0.03125), 4, "0312", -1, false, false},
    {"0.09375 tie odd", to_bits(0.09375), 4, "0938", -1, false, false},
    {"100.0", to_bits(100.0), 4, "1000000", 3, false, false},
    {"123456789012344.5 tie even", to_bits(123456789012344.5), 0, "123456789012344", 15, false, false},
    {"123456789012345.5 tie odd", to_bits(123456789012345.5), 0, "123456789012346", 15, false, false},
    {"0.5 f0 tie to zero", to_bits(0.5), 0, "0", 0, false, true},
    {"1.5 f0", to_bits(1.5), 0, "2", 1, false, false},
    {"2.5 f0", to_bits(2.5), 0, "2", 1, false, false},
    {"0.1 f15", to_bits(0.1), 15, "100000000000000", 0, false, false},
    {"0.09999999999999949 f15", to_bits(0.09999999999999949), 15, "099999999999999", -1, false, false},
    {"0.0999999999999995 f15", to_bits(0.0999999999999995), 15, "100000000000000", 0, false, false},
    {"999999999999999.875 f0 carries", to_bits(999999999999999.875), 0, "1000000000000000", 16, false, false},
    {"9.9999 f3 carries", to_bits(9.9999), 3, "10000", 2, false, false},
    {"min subnormal f15", MIN_SUBNORMAL, 15, "000000000000000", 0, false, true},
    {"-min subnormal f4", MIN_SUBNORMAL | SIGN, 4, "0000", 0, true, true},
    {"2^53 f2", to_bits(9007199254740992.0), 2, "900719925474099200", 16, false, false},
    {"1e22 f0", to_bits(1e22), 0, "10000000000000000000000", 23, false, false},
    {"2^100 f1", to_bits(1267650600228229401496703205376.0), 1, "12676506002282294014967032053760", 31, false,
     false},
};

TEST(DecimalTest, FixedSamples) {
  for (const Case& c : FIXED_CASES) expect_form(c, render_fixed(from_bits(c.bits), c.count));
}

// Zero places would suffice for the integer part; asking for 15 also checks that the 309 integer
// digits are followed by exactly 15 zero places with the exponent left at 309.
TEST(DecimalTest, LargestFiniteFixedShowsEveryIntegerDigit) {
  const DecimalForm d = render_fixed(from_bits(MAX_FINITE), 15);
  const std::string expected =
      "17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955863276687817154045"
      "89535143824642343213268894641827684675467035375169860499105765512820762454900903893289440758685084551339423"
      "04583236903222948165808559332123348274797826204144723168738177180919299881250404026184124858368"
      "000000000000000";
  EXPECT_EQ(d.digit_text(), expected);
  EXPECT_EQ(d.exponent, 309);
  EXPECT_FALSE(d.negative);
}

// NaNs report negative as false whatever their sign bit, and infinities keep it. Both render
// functions must give no digits for any special value.
TEST(DecimalTest, SpecialValues) {
  struct Special {
    std::uint64_t bits;
    DecimalKind kind;
    bool negative;
  };
  const Special cases[] = {
      {0x7FF0000000000000ull, DecimalKind::infinity, false},
      {0xFFF0000000000000ull, DecimalKind::infinity, true},
      {0x7FF8000000000000ull, DecimalKind::nan, false},
      {0xFFF8000000000000ull, DecimalKind::nan, false},  // the sign of a NaN is ignored
      {0x7FF0000000000001ull, DecimalKind::nan, false},  // signalling
      {0xFFFFFFFFFFFFFFFFull, DecimalKind::nan, false},
  };
  for (const Special& c : cases) {
    for (const DecimalForm& d : {render_significant(from_bits(c.bits), 16), render_fixed(from_bits(c.bits), 4)}) {
      SCOPED_TRACE(hexfloat(from_bits(c.bits)));
      EXPECT_EQ(d.kind, c.kind);
      EXPECT_EQ(d.negative, c.negative);
      EXPECT_EQ(d.digit_count, 0);
    }
  }
}

// Every power of ten that binary64 holds exactly renders as 1 followed by zeros.
TEST(DecimalTest, ExactPowersOfTen) {
  // Each product stays exact through 10^22, since 10^22 = 2^22 × 5^22 and 5^22 fits in 53 bits. So
  // p is always the exact power, and the rendering must be 1 and zeros with exponent i+1.
  double p = 1.0;
  for (int i = 0; i <= 22; ++i, p *= 10.0) {
    SCOPED_TRACE(i);
    const DecimalForm s = render_significant(p, 16);
    EXPECT_EQ(s.digit_text(), "1000000000000000");
    EXPECT_EQ(s.exponent, i + 1);
    const DecimalForm f = render_fixed(p, 0);
    EXPECT_EQ(f.digit_text(), "1" + std::string(static_cast<std::size_t>(i), '0'));
    EXPECT_EQ(f.exponent, i + 1);
  }
}

// The estimate of the decimal exponent comes from the binary one; check the
// smallest, largest and a middle mantissa of every binade against the reference.
TEST(DecimalTest, EveryBinaryExponent) {
  // For each biased exponent from 0, the subnormals, up to 2046, the largest finite binade, these
  // cover the smallest, next-smallest, half-way, largest and one irregular mantissa. Exponent 2047
  // is left to the special-value test, and an all-zero pattern is skipped because zero is covered
  // above.
  const std::uint64_t mantissas[] = {0, 1, 0x8000000000000ull, 0xFFFFFFFFFFFFFull, 0x3D70A3D70A3D7ull};
  int mismatches = 0;
  for (std::uint32_t exponent = 0; exponent <= 2046; ++exponent) {
    for (std::uint64_t mantissa : mantissas) {
      if (exponent == 0 && mantissa == 0) continue;
      for (bool sign : {false, true}) {
        const double x = ieee_parts_to_double(sign, exponent, mantissa);
        // Widths 1, 16 and 17 sit at the ends of the digit range, and 6 is the short form.
        for (int n : {1, 6, 16, 17}) {
          const ReferenceForm expected = reference_significant(x, n);
          const DecimalForm got = render_significant(x, n);
          // Every mismatch is counted but only the first five are printed, so one systematic error
          // does not flood the log.
          if (!(expected == got) && ++mismatches <= 5) {
            ADD_FAILURE() << hexfloat(x) << " significant " << n << ": got " << describe(got) << ", expected "
                          << describe(expected);
          }
        }
        // The places 0, 4 and 15 are the fixed requests the tables above cover.
        for (int f : {0, 4, 15}) {
          const ReferenceForm expected = reference_fixed(x, f);
          const DecimalForm got = render_fixed(x, f);
          if (!(expected == got) && ++mismatches <= 5) {
            ADD_FAILURE() << hexfloat(x) << " fixed " << f << ": got " << describe(got) << ", expected "
                          << describe(expected);
          }
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Requests above the 17 digits the program uses are still exact.
TEST(DecimalTest, LongRequestsAreExact) {
  // The values mix repeating binary fractions, the extremes and a value with digits on both sides
  // of the point.
  const double values[] = {0.1, 1.0 / 3.0, 2.0 / 3.0, 1e-300, 1e300, from_bits(MIN_SUBNORMAL), from_bits(MAX_FINITE),
                           123456789.123456789};
  for (double x : values) {
    // This starts one past the 17 digits tested per binade and runs to the header's largest
    // accepted count.
    for (int n = 18; n <= DECIMAL_MAX_SIGNIFICANT; ++n) {
      const ReferenceForm expected = reference_significant(x, n);
      EXPECT_TRUE(expected == render_significant(x, n)) << hexfloat(x) << " n=" << n;
    }
    // This starts one past the 15 places used elsewhere and runs to the largest accepted count of
    // places.
    for (int f = 16; f <= DECIMAL_MAX_PLACES; ++f) {
      const ReferenceForm expected = reference_fixed(x, f);
      EXPECT_TRUE(expected == render_fixed(x, f)) << hexfloat(x) << " f=" << f;
    }
  }
}

}  // namespace
