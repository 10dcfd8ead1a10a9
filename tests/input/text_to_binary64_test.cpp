/*
 * Checks text_to_binary64 against exact binary64 bit patterns, with flush-to-zero mode on, for
 * decimal, hexadecimal, infinity, NaN and very long inputs. Each test fills a table of
 * ConversionCase entries and passes each one to expect_conversion. That helper either checks only
 * the overflow flag, or compares the result's bits as fixed-width hex strings so a failure prints
 * both patterns. The cases sit on boundaries: ties broken to even, carries into the next power of
 * two, subnormals and the overflow edge.
 */
#include "input/text_to_binary64.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>

#include "support/fp_mode.h"

namespace {

// A case expecting this value asserts only r.overflow, and its result bits are never compared.
constexpr std::uint64_t OVERFLOW_BITS = ~0ull;  // marks an expected overflow
// Only the sign bit is set. The tests compare bits rather than doubles, because -0.0 == 0.0 would
// hide a lost sign.
constexpr std::uint64_t IEEE_NEGATIVE_ZERO = 0x8000000000000000;

struct ConversionCase {
  std::string text;
  std::uint64_t bits;
};

// The format gives "0x" plus 16 uppercase hex digits, 19 bytes with the terminator, so the 32-byte
// buffer always fits.
std::string hex_bits(std::uint64_t bits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%016" PRIX64, bits);
  return text;
}

void expect_conversion(const ConversionCase& c) {
  const Binary64Conversion r = text_to_binary64(c.text);
  // Labels are cut to 60 characters plus "...", since some inputs run to thousands of digits, such
  // as the 5000-zero case.
  const std::string shown = c.text.size() > 60 ? c.text.substr(0, 60) + "..." : c.text;
  if (c.bits == OVERFLOW_BITS) {
    EXPECT_TRUE(r.overflow) << shown;
    return;
  }
  EXPECT_FALSE(r.overflow) << shown;
  EXPECT_EQ(hex_bits(to_bits(r.value)), hex_bits(c.bits)) << shown;
}

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Every expected pattern below assumes the run is in flush-to-zero mode. This test fails first
// when it is not.
TEST(TextToBinary64, RunsWithFlushToZeroOn) { EXPECT_TRUE(flush_to_zero_is_on()); }

// The exponent letter may be e, d or q in either case, or absent before a sign, as in "1.5+3". A
// letter with no digits after it, as in "1.5E", leaves the value unscaled.
TEST(TextToBinary64, ForwardsAndExponentForms) {
  const ConversionCase cases[] = {
      {"2", to_bits(2.0)},          {"2.5", to_bits(2.5)},       {"1e3", to_bits(1000.0)},
      {"1d3", to_bits(1000.0)},     {"1q3", to_bits(1000.0)},    {"1E+3", to_bits(1000.0)},
      {"1.e-3", to_bits(0.001)},    {".5", to_bits(0.5)},        {"+7", to_bits(7.0)},
      {"007", to_bits(7.0)},        {"1.5+3", to_bits(1500.0)},  {"1.5E", to_bits(1.5)},
      {"1.5e-3", to_bits(0.0015)},  {"0.1", to_bits(0.1)},       {"-2.5", to_bits(-2.5)},
      {"1D+300", to_bits(1e300)},   {"1e23", to_bits(1e23)},     {"8.5e-1", to_bits(0.85)},
      {"123456789012345678901234567890", to_bits(123456789012345678901234567890.0)},
      {"0.000000000000000000000000000001", to_bits(1e-30)},
  };
  for (const auto& c : cases) expect_conversion(c);
}

// Underflow keeps the sign, so -1e-400 gives -0. A zero mantissa with a huge exponent gives zero,
// not overflow. ".+5" and ".-5" both give +0.
TEST(TextToBinary64, ZerosKeepTheirSign) {
  const ConversionCase cases[] = {
      {"0", 0},         {"-0", IEEE_NEGATIVE_ZERO}, {"+0.000", 0},   {".+5", 0},
      {".-5", 0},       {"0e999999999999999999999", 0},            {"-0e5", IEEE_NEGATIVE_ZERO},
      {"1e-400", 0},    {"-1e-400", IEEE_NEGATIVE_ZERO},           {"0x0p99999", 0},
      {"-0x0.0p0", IEEE_NEGATIVE_ZERO},
      {"1e-99999999999999999999999999", 0},
  };
  for (const auto& c : cases) expect_conversion(c);
}

// The unsigned and "-" NaN forms expect the pattern with the top bit set. Only an explicit "+"
// gives the pattern with it clear.
TEST(TextToBinary64, InfinityAndNanPatterns) {
  const ConversionCase cases[] = {
      {"inf", 0x7FF0000000000000},      {"Infinity", 0x7FF0000000000000},
      {"+INF", 0x7FF0000000000000},     {"-inf", 0xFFF0000000000000},
      {"NaN", 0xFFF8000000000000},      {"nan(abc)", 0xFFF8000000000000},
      {"-nan", 0xFFF8000000000000},     {"+nan", 0x7FF8000000000000},
      {"+NaN()", 0x7FF8000000000000},
  };
  for (const auto& c : cases) expect_conversion(c);
}

// 2^53 + 1 lies exactly between 2^53 and 2^53 + 2, so it ties to the even mantissa. A nonzero
// digit 28 places past the point moves it above the tie and it rounds up instead.
TEST(TextToBinary64, RoundToEven) {
  const ConversionCase cases[] = {
      {"9007199254740993", 0x4340000000000000},  // 2^53 + 1: tie, down to even
      {"9007199254740995", 0x4340000000000002},  // 2^53 + 3: tie, up to even
      {"9007199254740993.0000000000000000000000000001", 0x4340000000000001},
      {"9007199254740992.9999999999999999999999999999", 0x4340000000000000},
      {"0x1.00000000000008p0", 0x3FF0000000000000},  // tie below an even mantissa
      {"0x1.00000000000018p0", 0x3FF0000000000002},  // tie above an odd one
      {"0x1.000000000000080000000000001p0", 0x3FF0000000000001},
  };
  for (const auto& c : cases) expect_conversion(c);
}

// Rounding up an all-ones mantissa must carry into the exponent, so 9.999...9 gives exactly 10 and
// 0x1.fffffffffffff8p0 gives 2.
TEST(TextToBinary64, Carries) {
  const ConversionCase cases[] = {
      {"9.9999999999999999999", to_bits(10.0)},
      {"0x1.fffffffffffff8p0", 0x4000000000000000},
      {"0x0.fffffffffffffcp-1022", 0x0010000000000000},  // largest subnormal rounds up to the smallest normal
  };
  for (const auto& c : cases) expect_conversion(c);
}

TEST(TextToBinary64, SubnormalsAreExact) {
  const ConversionCase cases[] = {
      {"1e-320", to_bits(1e-320)},
      {"4.9406564584124654e-324", 0x0000000000000001},
      {"2.4703282292062328e-324", 0x0000000000000001},
      {"2.4703282292062327e-324", 0x0000000000000000},
      {"2.2250738585072009e-308", 0x000FFFFFFFFFFFFF},
      {"2.2250738585072014e-308", 0x0010000000000000},
      {"2.2250738585072011e-308", 0x000FFFFFFFFFFFFF},
      {"-1e-310", to_bits(-1e-310)},
      {"0x1p-1074", 0x0000000000000001},
      {"0x1p-1075", 0x0000000000000000},    // exactly half the smallest: ties to zero
      {"0x1.8p-1075", 0x0000000000000001},
      {"0x1.0000001p-1075", 0x0000000000000001},
      {"0x3p-1075", 0x0000000000000002},    // 1.5 * smallest: tie, up to even
      {"0x1p-1080", 0x0000000000000000},
  };
  for (const auto& c : cases) expect_conversion(c);
}

// 2^-1075 written out in full, the halfway point below the smallest subnormal;
// the digits come from the C library's exact printing of a long double.
std::string exact_decimal(long double value) {
  FpModeOff off;
  char text[1200];
  // Prints 1101 significant digits, more than these exact expansions need, so the text ends in
  // zeros before the exponent.
  std::snprintf(text, sizeof text, "%.1100Le", value);
  return text;
}

TEST(TextToBinary64, ExactHalfwayPointsWithLongExpansions) {
  const std::string half_smallest = exact_decimal(std::ldexp(1.0L, -1075));
  expect_conversion({half_smallest, 0});
  std::string just_above = half_smallest;
  // Putting a 1 after those zeros moves the value just past the exact tie, so it rounds away from
  // the even neighbour.
  just_above.insert(just_above.find('e'), "1");  // the expansion ends in zeros before 'e'
  expect_conversion({just_above, 1});
  // 1 + 2^-53 lies halfway between 1 and its successor: ties down to 1.
  const std::string one_half_ulp = exact_decimal(1.0L + std::ldexp(1.0L, -53));
  expect_conversion({one_half_ulp, 0x3FF0000000000000});
  std::string one_above = one_half_ulp;
  one_above.insert(one_above.find('e'), "1");
  expect_conversion({one_above, 0x3FF0000000000001});
}

// ...158e308 is still below the midpoint above the largest finite double and rounds down to it,
// while ...159e308 passes that midpoint and overflows. In hex, 0x1.fffffffffffff8p1023 is the
// midpoint itself and counts as overflow. A negative value past the edge also only sets the flag.
TEST(TextToBinary64, OverflowBoundary) {
  const ConversionCase cases[] = {
      {"1.7976931348623157e308", 0x7FEFFFFFFFFFFFFF},
      {"1.7976931348623158e308", 0x7FEFFFFFFFFFFFFF},
      {"1.7976931348623159e308", OVERFLOW_BITS},
      {"-1.7976931348623159e308", OVERFLOW_BITS},
      {"1e400", OVERFLOW_BITS},
      {"1e99999999999999999999999", OVERFLOW_BITS},
      {"0x1.fffffffffffff7p1023", 0x7FEFFFFFFFFFFFFF},
      {"0x1.fffffffffffff8p1023", OVERFLOW_BITS},
      {"0x1p1024", OVERFLOW_BITS},
      {"0x1p99999999999999999999", OVERFLOW_BITS},
  };
  for (const auto& c : cases) expect_conversion(c);
}

// No digit is dropped. 2000 zeros cancelled by e-2000 give exactly 1, and a 5000-digit integer
// overflows. The trailing 1 after 3000 zeros turns the tie at 2^53 + 1 upward, while the same
// digits without it tie down to even.
TEST(TextToBinary64, EveryDigitCounts) {
  const ConversionCase cases[] = {
      {"1" + repeat('0', 2000) + "e-2000", to_bits(1.0)},
      {"1" + repeat('0', 5000), OVERFLOW_BITS},
      {"0." + repeat('0', 399) + "1e400", to_bits(1.0)},
      // A nonzero digit far beyond the 800th still breaks a tie.
      {"9007199254740993." + repeat('0', 3000) + "1", 0x4340000000000001},
      {"9007199254740993" + repeat('0', 3000) + "1e-3001", 0x4340000000000001},
      {"9007199254740993" + repeat('0', 3000) + "e-3000", 0x4340000000000000},
  };
  for (const auto& c : cases) expect_conversion(c);
}

// Hex digits and the x/p letters work in either case. The exponent is a power of two: "-0x10p-4"
// is -16 / 16 = -1. The 0x123...p0 mantissa is wider than 53 bits and must match the compiler's
// own rounding of the same hex literal.
TEST(TextToBinary64, Hexadecimal) {
  const ConversionCase cases[] = {
      {"0x1p3", to_bits(8.0)},          {"0x1.8p1", to_bits(3.0)},
      {"0X.8P1", to_bits(1.0)},         {"-0x10p-4", to_bits(-1.0)},
      {"0xAbC.dEp+10", to_bits(0xABC.DEp10)},
      {"0x123456789abcdef0123p0", to_bits(0x123456789abcdef0123p0)},
      {"0x000000000001p0", to_bits(1.0)},
  };
  for (const auto& c : cases) expect_conversion(c);
}

}  // namespace
