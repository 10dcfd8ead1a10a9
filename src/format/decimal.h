// Exact decimal rendering of binary64 values.
//
// The digits are those of the exact value of the binary64 number, rounded once to
// nearest with ties to even. The result depends on the bit pattern alone, never on
// the processor's floating-point modes (flush-to-zero, denormals-are-zero, rounding).
#pragma once

#include <cstddef>
#include <string_view>

enum class DecimalKind : unsigned char { finite, infinity, nan };

// Largest requests served; larger ones are clamped to these.
inline constexpr int DECIMAL_MAX_SIGNIFICANT = 40;
inline constexpr int DECIMAL_MAX_PLACES = 40;

// Fixed form of the largest finite value (309 integer digits) plus the most places.
inline constexpr int DECIMAL_DIGITS_CAPACITY = 352;

// One rendered value.
struct DecimalForm {
  DecimalKind kind;
  bool negative;     // sign bit of a nonzero value, also when every digit is 0
  bool is_zero;      // every rendered digit is 0
  int exponent;      // rounded magnitude = 0.d1d2... x 10^exponent, d1 != 0; 0 when is_zero
  int digit_count;   // 0 unless kind is finite
  char digits[DECIMAL_DIGITS_CAPACITY];  // '0'..'9', not NUL-terminated

  std::string_view digit_text() const {
    return {digits, static_cast<std::size_t>(digit_count)};
  }
};

// n significant digits (1 <= n <= DECIMAL_MAX_SIGNIFICANT).
DecimalForm render_significant(double x, int n);

// The integer round(|x| * 10^f) written with at least f digits (a single "0" for
// zero when f is 0), so its last f digits are those after the decimal point
// (0 <= f <= DECIMAL_MAX_PLACES).
DecimalForm render_fixed(double x, int f);
