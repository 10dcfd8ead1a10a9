/*
 * Tests scan_numeric_token, which looks at the start of a string and reports how many bytes belong
 * to a number, whether they form a complete one, its kind (decimal, hexadecimal, infinity or NaN)
 * and any leading sign. A table pins length, validity and kind for many strings, including where a
 * valid token stops and how far an invalid one got. Further tests cover the reported sign, every
 * byte value as a first byte, and a very long digit string.
 */
#include "input/numeric_token.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// length is checked even when valid is false; it then counts the bytes scanned before the scan
// failed, e.g. "1+-2" stops after "1+" with length 2.
struct TokenCase {
  std::string text;
  std::size_t length;
  bool valid;
  NumericKind kind;
};

constexpr NumericKind DEC = NumericKind::decimal;
constexpr NumericKind HEX = NumericKind::hexadecimal;
constexpr NumericKind INF = NumericKind::infinity;
// The trailing underscore keeps this name apart from the NAN macro of the C math library.
constexpr NumericKind NAN_ = NumericKind::nan;

// The kind is reported for invalid tokens too: "0x10" is HEX but invalid for lack of a p exponent,
// and "in" is INF. A valid token may stop short of the string's end, as "1.5x" does at 3; the
// list-directed reader then refuses that input with 59.
const TokenCase TOKEN_CASES[] = {
    // Plain numbers and exponents.
    {"2", 1, true, DEC},
    {"2.5", 3, true, DEC},
    {"2,5", 1, true, DEC},
    {"1e3", 3, true, DEC},
    {"1d3", 3, true, DEC},
    {"1q3", 3, true, DEC},
    {"1E+3", 4, true, DEC},
    {"1D+300", 6, true, DEC},
    {"1.e-3", 5, true, DEC},
    {".5", 2, true, DEC},
    {"-.5", 3, true, DEC},
    {"-0", 2, true, DEC},
    {"+7", 2, true, DEC},
    {"007", 3, true, DEC},
    {"0e", 2, true, DEC},
    {"1.0E0001", 8, true, DEC},
    // A sign after the mantissa has begun starts the exponent.
    {"1.5+3", 5, true, DEC},
    {"0.-5", 4, true, DEC},
    {".+5", 3, true, DEC},
    {".-5", 3, true, DEC},
    {"1-", 2, false, DEC},
    {"1+-2", 2, false, DEC},
    {"1e+-2", 3, false, DEC},
    {"1.5E+", 5, false, DEC},
    // An exponent letter without digits or sign.
    {"1.5E", 4, true, DEC},
    {"1e", 2, true, DEC},
    // Where the token stops.
    {"12abc", 2, true, DEC},
    {"1.5x", 3, true, DEC},
    {"1..2", 2, true, DEC},
    {"1.5.", 3, true, DEC},
    {"1_000", 1, true, DEC},
    {"1e3e4", 3, true, DEC},
    {"1e5-", 3, true, DEC},
    {"1e5.", 3, true, DEC},
    {"1p3", 1, true, DEC},
    {"1x", 1, true, DEC},
    {"00x1p1", 2, true, DEC},
    {"1i", 1, true, DEC},
    {"1 000", 1, true, DEC},
    {"1\x80", 1, true, DEC},
    {"1\r", 1, true, DEC},
    {"1*2", 1, true, DEC},
    {"1(", 1, true, DEC},
    // Nothing that makes a number.
    {"", 0, false, DEC},
    {"abc", 0, false, DEC},
    {"e5", 0, false, DEC},
    {".", 1, false, DEC},
    {".e5", 1, false, DEC},
    {"+", 1, false, DEC},
    {"-.", 2, false, DEC},
    {"--1", 1, false, DEC},
    {"+-1", 1, false, DEC},
    {"-.+5", 2, false, DEC},
    {"x", 0, false, DEC},
    {"\x7f", 0, false, DEC},
    // Hexadecimal needs its 'p' exponent with a digit.
    {"0x1p3", 5, true, HEX},
    {"0X1P-2", 6, true, HEX},
    {"-0x1.8p1", 8, true, HEX},
    {"0x.8p1", 6, true, HEX},
    {"0x1.p1", 6, true, HEX},
    {"0xAbC.dEp+10", 12, true, HEX},
    {"0x1ep1", 6, true, HEX},
    {"0x1p1.", 5, true, HEX},
    {"0x10", 4, false, HEX},
    {"0x1e", 4, false, HEX},
    {"0x1p", 4, false, HEX},
    {"0x1p+", 5, false, HEX},
    {"0x", 2, false, HEX},
    {"0xp1", 2, false, HEX},
    {"0x.p1", 3, false, HEX},
    {"0xinf", 2, false, HEX},
    {"0x1q3", 3, false, HEX},
    // INFINITY and NAN.
    {"inf", 3, true, INF},
    {"Infinity", 8, true, INF},
    {"+INF", 4, true, INF},
    {"-inf", 4, true, INF},
    {"infx", 3, true, INF},
    {"infinityx", 8, true, INF},
    {"infinit", 7, false, INF},
    {"in", 2, false, INF},
    {"i", 1, false, INF},
    {"+i", 2, false, INF},
    {"NaN", 3, true, NAN_},
    {"+nan", 4, true, NAN_},
    {"nan(abc)", 8, true, NAN_},
    {"nan()", 5, true, NAN_},
    {"nan(a_1)x", 8, true, NAN_},
    {"nanx", 3, true, NAN_},
    {"nan(", 4, false, NAN_},
    {"nan(a.b)", 5, false, NAN_},
    {"nan(a)(", 6, true, NAN_},
    {"na", 2, false, NAN_},
    {"n", 1, false, NAN_},
};

// Each expectation quotes the text, so a failing row can be found in the table.
TEST(ScanNumericToken, TableOfTokens) {
  for (const TokenCase& c : TOKEN_CASES) {
    const NumericToken t = scan_numeric_token(c.text);
    EXPECT_EQ(t.length, c.length) << '"' << c.text << '"';
    EXPECT_EQ(t.valid, c.valid) << '"' << c.text << '"';
    EXPECT_EQ(t.kind, c.kind) << '"' << c.text << '"';
  }
}

// sign holds the leading sign character for NaN as for numbers, and 0 when there is none.
TEST(ScanNumericToken, LeadingSignIsReported) {
  EXPECT_EQ(scan_numeric_token("+1").sign, '+');
  EXPECT_EQ(scan_numeric_token("-nan").sign, '-');
  EXPECT_EQ(scan_numeric_token("1").sign, 0);
}

// Every byte that the recogniser rejects at the start of a token.
TEST(ScanNumericToken, BytesThatNeverStartAToken) {
  // Each of the 256 byte values is tried before a digit; only digits, point, signs and the first
  // letters of inf and nan may give a nonzero length, so 'e', 'x' and 0x80 give 0.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool may_start = (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' ||
                           c == 'i' || c == 'I' || c == 'n' || c == 'N';
    const NumericToken t = scan_numeric_token(std::string(1, c) + "1");
    EXPECT_EQ(t.length != 0, may_start) << "byte " << b;
  }
}

TEST(ScanNumericToken, LongDigitStringsAreOneToken) {
  // 100001 digits before the point and a five-digit negative exponent: the whole string must be
  // one valid token ending at the comma.
  const std::string digits = "1" + std::string(100000, '0') + ".5e-99999";
  const NumericToken t = scan_numeric_token(digits + ",");
  EXPECT_EQ(t.length, digits.size());
  EXPECT_TRUE(t.valid);
}

}  // namespace
