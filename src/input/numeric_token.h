// The recogniser of a numeric value in an input record: finds the longest
// prefix that has the form of a number and says whether it is a complete one.
#pragma once

#include <cstddef>
#include <string_view>

// What the characters of a token spell.
enum class NumericKind {
  decimal,      // digits with an optional point and exponent
  hexadecimal,  // 0x prefix, hexadecimal digits, 'p' exponent
  infinity,     // INF or INFINITY
  nan,          // NAN, optionally with a parenthesised part
};

// The result of scanning: how many bytes the token takes and whether they form
// a value that can be converted.
struct NumericToken {
  std::size_t length = 0;
  bool valid = false;
  NumericKind kind = NumericKind::decimal;
  char sign = 0;  // '+' or '-' when the token starts with one, else 0
};

// Scans from the start of bytes (the cursor up to the end of the record).
// A byte that cannot continue the token ends it and is not part of it.
NumericToken scan_numeric_token(std::string_view bytes);
