/*
 * Checks read_list_directed_value, which reads one double from the default input unit, against a
 * table of whole standard inputs, each paired with the value it must store, an untouched variable,
 * or the error number it must return. Each case runs three times: on a descriptor that is not
 * standard input, on standard input from a pipe, and on standard input redirected from a file, so
 * the outcome must not depend on how the reader fetches bytes. A second test runs several
 * statements on one connection. The variable starts at START_VALUE so that a statement which
 * stores nothing can be seen.
 */
#include "input/list_directed_input.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "input/record_reader.h"
#include "input_test_support.h"
#include "support/fp_mode.h"

namespace {

using input_test::connection_on;
using input_test::Pipe;
using input_test::StdinSwap;

// No case expects this value to be stored, so a variable still holding it shows that the statement
// left it alone.
constexpr double START_VALUE = 42.0;  // the variable's value before the statement

// What one statement must do with a given standard input.
struct Expect {
  // Only the field matching kind is checked: bits for value, number for error, and neither for
  // unchanged.
  enum Kind { value, unchanged, error } kind;
  std::uint64_t bits = 0;     // value
  std::uint32_t number = 0;   // error
};
// Expected values are kept as bit patterns because check compares bits, which tells -0 from +0 and
// compares NaNs, where == on doubles would not.
Expect value(double v) { return {Expect::value, to_bits(v), 0}; }
// For results easier to state as patterns than as literals: signed zeros, the smallest subnormal
// (bits 1), infinities and NaNs.
Expect bits(std::uint64_t b) { return {Expect::value, b, 0}; }
Expect unchanged() { return {Expect::unchanged, 0, 0}; }
Expect error(std::uint32_t n) { return {Expect::error, 0, n}; }

struct StatementCase {
  std::string input;  // the whole of standard input
  Expect expect;
};

// Builds inputs too long to write out, such as a quoted string of 2049 x's.
std::string text(const std::string& s, std::size_t n, char c) { return s + std::string(n, c); }

// One line per case unless the input says otherwise; lines end with a line feed.
std::vector<StatementCase> typed_lines() {
  // Error numbers follow the messages in read_list_directed_test: 24 is end of file, 59 a
  // list-directed syntax error, 64 a conversion error. A comma ends the value, so "2,5" gives 2. A
  // blank after "3*" makes the repeat a null value and leaves the variable alone. A sign after the
  // mantissa starts the exponent, so "1.5+3" is 1500. Repeat counts are taken up to 2147483647 and
  // down to -2147483648, and one past either end gives 64. A quoted string of 2049 characters, a
  // doubled quote counting once, gives 64, while 2050 gives 59.
  return {
      {"2\n", value(2.0)},
      {"2.5\n", value(2.5)},
      {" 2.5 \n", value(2.5)},
      {"\t2.5\t\n", value(2.5)},
      {"2,5\n", value(2.0)},
      {"1,5\n", value(1.0)},
      {"2.5 3.7\n", value(2.5)},
      {"\n", error(24)},
      {"\n   \n\t\n7\n", value(7.0)},
      {"\r\n2\n", value(2.0)},
      {"/\n", unchanged()},
      {",\n", unchanged()},
      {",5\n", unchanged()},
      {"3*1.5\n", value(1.5)},
      {"2*\n", unchanged()},
      {"3* 1.5\n", unchanged()},
      {"3*,1.5\n", unchanged()},
      {"3*\t1.5\n", unchanged()},
      {"3*/\n", unchanged()},
      {"+3*1.5\n", value(1.5)},
      {"1*2*3\n", value(3.0)},
      {"3*(1.5,2)\n", value(1.5)},
      {"3*'a'\n", error(64)},
      {"3*T\n", error(64)},
      {"3*)\n", error(59)},
      {"1.5*2\n", error(64)},
      {"inf*2\n", error(64)},
      {"2147483647*1\n", value(1.0)},
      {"-2147483648*1\n", value(1.0)},
      {"2147483648*1\n", error(64)},
      {"-2147483649*1\n", error(64)},
      {"1e3\n", value(1000.0)},
      {"1d3\n", value(1000.0)},
      {"1q3\n", value(1000.0)},
      {"1E+3\n", value(1000.0)},
      {"1.e-3\n", value(0.001)},
      {".5\n", value(0.5)},
      {"-0\n", bits(0x8000000000000000)},
      {"+7\n", value(7.0)},
      {"007\n", value(7.0)},
      {"1 000\n", value(1.0)},
      {"1.5+3\n", value(1500.0)},
      {"1.5E\n", value(1.5)},
      {".+5\n", bits(0)},
      {"0x1p3\n", value(8.0)},
      {"0x1.8p1\n", value(3.0)},
      {"1e400\n", error(64)},
      {"1.7976931348623159e308\n", error(64)},
      {"1e-400\n", bits(0)},
      {"-1e-400\n", bits(0x8000000000000000)},
      {"1e-320\n", value(1e-320)},
      {"2.4703282292062328e-324\n", bits(1)},
      {"inf\n", bits(0x7FF0000000000000)},
      {"Infinity\n", bits(0x7FF0000000000000)},
      {"+INF\n", bits(0x7FF0000000000000)},
      {"-inf\n", bits(0xFFF0000000000000)},
      {"NaN\n", bits(0xFFF8000000000000)},
      {"nan(abc)\n", bits(0xFFF8000000000000)},
      {"+nan\n", bits(0x7FF8000000000000)},
      {"abc\n", error(59)},
      {"e5\n", error(59)},
      {".\n", error(59)},
      {"+\n", error(59)},
      {"-\n", error(59)},
      {"1.5E+\n", error(59)},
      {"0x10\n", error(59)},
      {"infinit\n", error(59)},
      {"12abc\n", error(59)},
      {"1.5x\n", error(59)},
      {"1..2\n", error(59)},
      {"1_000\n", error(59)},
      {"1e3e4\n", error(59)},
      {"1e5-\n", error(59)},
      {".5T\n", error(59)},
      {"2\x1A\n", error(59)},
      {"\x1A" "2\n", error(59)},
      {"1\x80\n", error(59)},
      {"T\n", error(64)},
      {".true.\n", error(64)},
      {"f\n", error(64)},
      {".F\n", error(64)},
      {"'2.5'\n", error(64)},
      {"\"2.5\"\n", error(64)},
      {"'ab''c'\n", error(64)},
      {"'ab\ncd'\n", error(64)},
      {"'abc\n", error(59)},
      {"'" + text("", 2049, 'x') + "'\n", error(64)},
      {"'" + text("", 2050, 'x') + "'\n", error(59)},
      {"'" + text("", 2048, 'x') + "'''\n", error(64)},
      {"(1.5, 2.5)\n", value(1.5)},
      {"( 1.5 , 2.5 )x\n", value(1.5)},
      {"(\n1.5\n,\n2.5\n)\n", value(1.5)},
      {"(1.5,1e999)\n", value(1.5)},
      {"(1.5)\n", error(59)},
      {"(1.5,x)\n", error(59)},
      {"(1.5,2.5x)\n", error(59)},
      {"(1.5,)\n", error(59)},
      {"((1,2),3)\n", error(59)},
      {"(1.5, 2.5\n", error(24)},
      {"(,1)\n", unchanged()},
      {"(1e400,2)\n", error(64)},
      {")\n", error(59)},
      {"2.5/\n", value(2.5)},
      {"2.5)\n", value(2.5)},
      {"1" + text("", 2000, '0') + "e-2000\n", value(1.0)},
      {"1" + text("", 5000, '0') + "\n", error(64)},
      {"\x1A\n", error(24)},
      {"\x1A\r\n", error(24)},
      {"", error(24)},
      {"2.5", value(2.5)},
      {"2.5\r\r\n", value(2.5)},
      {"2.5\r3.7\n", error(59)},
  };
}

// Makes an input readable in failure messages: bytes outside printable ASCII become \xHH, and
// input past 40 bytes is cut and marked with "...", since some cases run to thousands of bytes.
std::string shown(const std::string& input) {
  std::string s;
  for (char c : input.substr(0, 40)) {
    char esc[8];
    if (c >= 0x20 && c < 0x7F) {
      s += c;
    } else {
      // The cast to unsigned char makes bytes from 0x80 print as two hex digits, e.g. \x80, rather
      // than as a negative number.
      std::snprintf(esc, sizeof esc, "\\x%02X", static_cast<unsigned char>(c));
      s += esc;
    }
  }
  return input.size() > 40 ? s + "..." : s;
}

// source names which of the three kinds of input failed, so a mismatch shows both the input and
// the read path.
void check(const StatementCase& c, std::uint32_t number, double variable, const char* source) {
  const std::string where = std::string(source) + ": \"" + shown(c.input) + "\"";
  switch (c.expect.kind) {
    case Expect::value:
      EXPECT_EQ(number, 0u) << where;
      EXPECT_EQ(to_bits(variable), c.expect.bits) << where;
      break;
    case Expect::unchanged:
      EXPECT_EQ(number, 0u) << where;
      EXPECT_EQ(to_bits(variable), to_bits(START_VALUE)) << where;
      break;
    // For an error only the number is compared; what a failed statement leaves in the variable is
    // not checked.
    case Expect::error:
      EXPECT_EQ(number, c.expect.number) << where;
      break;
  }
}

// The same statement through every kind of handle the reader meets: a file that
// is not standard input, standard input from a pipe, and from a file.
TEST(ReadListDirected, TypedLinesThroughEveryKindOfInput) {
  // The expected bits assume the floating-point mode that flush_to_zero_is_on reports, so the test
  // stops at once if that mode is off.
  ASSERT_TRUE(flush_to_zero_is_on());
  for (const StatementCase& c : typed_lines()) {
    {
      TempFile file(c.input);
      const int fd = file.open_read();
      // connection_on takes the device type from the handle, so each of the three blocks gives the
      // reader a different kind of input.
      UnitConnection connection = connection_on(fd);
      double variable = START_VALUE;
      const std::uint32_t number = read_list_directed_value(connection, variable);
      check(c, number, variable, "file");
      close(fd);
    }
    {
      // The writing end is closed in the constructor, so after the case's bytes the reader sees
      // end of input rather than waiting.
      Pipe pipe(c.input);
      // Descriptor 0 is restored when the block ends, after the statement has run.
      StdinSwap swap(pipe.read_end);
      UnitConnection connection = connection_on(STDIN_FILENO);
      double variable = START_VALUE;
      const std::uint32_t number = read_list_directed_value(connection, variable);
      check(c, number, variable, "stdin pipe");
    }
    {
      TempFile file(c.input);
      const int fd = file.open_read();
      StdinSwap swap(fd);
      // After dup2, descriptor 0 holds its own reference to the file, so fd can be closed at once
      // and the reader goes through STDIN_FILENO only.
      close(fd);
      UnitConnection connection = connection_on(STDIN_FILENO);
      double variable = START_VALUE;
      const std::uint32_t number = read_list_directed_value(connection, variable);
      check(c, number, variable, "stdin file");
    }
  }
}

// Statements in a row: each starts on a new line, whatever the last one left.
TEST(ReadListDirected, EachStatementStartsOnTheNextLine) {
  // Trace: "2.5 3.7" gives 2.5 and 3.7 is dropped; the empty line is skipped and " 1 2 3" gives 1;
  // ",9" is a null value, so the variable keeps 1; "(4,5) 6" gives the first part, 4; "7" without
  // a line feed still gives 7; then no line is left, which gives 24.
  const std::string input = "2.5 3.7\n\n 1 2 3\n,9\n(4,5) 6\n7";
  const double expected[] = {2.5, 1.0, 1.0, 4.0, 7.0};
  Pipe pipe(input);
  StdinSwap swap(pipe.read_end);
  UnitConnection connection = connection_on(STDIN_FILENO);
  // One variable serves every statement, which is what lets the null value from ",9" show up as
  // the 1.0 left by the statement before.
  double variable = 0.0;
  for (double e : expected) {
    ASSERT_EQ(read_list_directed_value(connection, variable), 0u);
    EXPECT_EQ(variable, e);
  }
  EXPECT_EQ(read_list_directed_value(connection, variable), 24u);
}

}  // namespace
