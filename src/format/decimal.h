// Exact decimal rendering of binary64 values.
//
// The digits are those of the exact value of the binary64 number, rounded once to
// nearest with ties to even. The result depends on the bit pattern alone, never on
// the processor's floating-point modes (flush-to-zero, denormals-are-zero, rounding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "numeric/uint128.h"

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

// Writes the word of an infinity or NaN right-justified into the width
// positions of field (width at least 8), blanks before it: "NaN", "Infinity",
// "-Infinity", or "-Inf" where "-Infinity" does not fit. False, and the field
// untouched, for a finite value.
bool place_non_finite(const DecimalForm& form, char* field, int width);

// The short path alone, for callers that lay out the digits themselves. Each
// returns false for zero, infinities, NaN and the values whose scaled magnitude
// does not fit 128 bits (the huge, and the tiny ones for many digits), which
// the DecimalForm renderings above then serve.

// round(|x| * 10^f), ties to even (0 <= f <= DECIMAL_MAX_PLACES); 0 for a value
// too small to reach the last place.
bool fixed_short(double x, int f, uint128& scaled);

// The n significant digits of |x| as 10^(n-1) <= digits < 10^n, with the
// rounded magnitude 0.d1d2...dn x 10^exponent (1 <= n <= DECIMAL_MAX_SIGNIFICANT;
// never served above 17).
bool significant_short(double x, int n, std::uint64_t& digits, int& exponent);

// "00" to "99", two characters each.
inline constexpr char DECIMAL_DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes v < 10^width as exactly width digits, zero-padded on the left. Inline
// and for either width of unsigned: the row fields call it with fixed widths
// and 32-bit values, which unrolls the loop into short multiplications.
template <typename Unsigned>
inline void write_decimal_digits(Unsigned v, int width, char* out) {
  char* p = out + width;
  for (; width >= 2; width -= 2) {
    const auto pair = static_cast<std::size_t>(v % 100) * 2;
    v /= 100;
    *--p = DECIMAL_DIGIT_PAIRS[pair + 1];
    *--p = DECIMAL_DIGIT_PAIRS[pair];
  }
  if (width == 1) *--p = static_cast<char>('0' + v);
}
