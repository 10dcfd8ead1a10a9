#include "format/row.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "format/decimal.h"

namespace {

constexpr int I_WIDTH = 6;
constexpr int F_WIDTH = 8;
constexpr int E_WIDTH = 12;
constexpr int F_PLACES = 4;
constexpr int E_DIGITS = 6;
constexpr std::uint32_t F_SCALE = 10000;  // 10^F_PLACES
// The fast F field lays out values below 1000 (scaled, 10^7); larger ones are
// asterisks, left to the general path with the rest.
constexpr std::uint64_t F_SHORT_LIMIT = 1000 * F_SCALE;

void fill(char* field, int width, char c) { std::memset(field, c, static_cast<std::size_t>(width)); }

// Copies text right-justified into field, or fills it with asterisks when it
// does not fit.
void place_or_stars(char* field, int width, const char* text, int length) {
  if (length > width) {
    fill(field, width, '*');
    return;
  }
  fill(field, width - length, ' ');
  std::memcpy(field + width - length, text, static_cast<std::size_t>(length));
}

// The four positions of the exponent of 0.d1...d6 x 10^e. Three-digit
// exponents take the place of the letter.
void write_exponent(int e, char* out) {
  const auto magnitude = static_cast<unsigned>(e < 0 ? -e : e);
  const char sign = e < 0 ? '-' : '+';
  if (magnitude <= 99) {
    out[0] = 'E';
    out[1] = sign;
    write_decimal_digits(magnitude, 2, out + 2);
  } else {
    out[0] = sign;
    write_decimal_digits(magnitude, 3, out + 1);
  }
}

}  // namespace

void edit_i6(int value, char field[I_WIDTH]) {
  if (value > 999999 || value < -99999) {
    fill(field, I_WIDTH, '*');
    return;
  }
  fill(field, I_WIDTH, ' ');
  auto magnitude = static_cast<unsigned>(value < 0 ? -value : value);
  char* p = field + I_WIDTH;
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) p[-1] = '-';
}

void edit_f8_4_general(double t, char field[F_WIDTH]) {
  const DecimalForm r = render_fixed(t, F_PLACES);
  // "-Infinity" does not fit eight positions; the short word does.
  if (place_non_finite(r, field, F_WIDTH)) return;
  char text[DECIMAL_DIGITS_CAPACITY + 2];
  int length = 0;
  if (r.negative) text[length++] = '-';
  const int integer_digits = r.digit_count - F_PLACES;
  const bool added_zero = integer_digits <= 0;
  if (added_zero) {
    text[length++] = '0';
  } else {
    std::memcpy(text + length, r.digits, static_cast<std::size_t>(integer_digits));
    length += integer_digits;
  }
  text[length++] = '.';
  std::memcpy(text + length, r.digits + r.digit_count - F_PLACES, F_PLACES);
  length += F_PLACES;
  if (length > F_WIDTH && added_zero) {
    // Drop the optional zero before the point: "-0.1234" becomes "-.1234".
    const int zero_at = r.negative ? 1 : 0;
    std::memmove(text + zero_at, text + zero_at + 1, static_cast<std::size_t>(length - zero_at - 1));
    --length;
  }
  place_or_stars(field, F_WIDTH, text, length);
}

void edit_e12_6_general(double x, char field[E_WIDTH]) {
  const DecimalForm s = render_significant(x, E_DIGITS);
  if (place_non_finite(s, field, E_WIDTH)) return;
  field[0] = s.negative ? '-' : '0';
  field[1] = '.';
  std::memcpy(field + 2, s.digits, E_DIGITS);
  write_exponent(s.exponent, field + 2 + E_DIGITS);
}

void edit_f8_4(double t, char field[F_WIDTH]) {
  uint128 scaled;
  if (!fixed_short(t, F_PLACES, scaled) || scaled >= F_SHORT_LIMIT) {
    edit_f8_4_general(t, field);
    return;
  }
  // The sign of a nonzero value shows even when every digit is 0.
  const bool negative = std::signbit(t);
  const auto n = static_cast<std::uint32_t>(scaled);
  const std::uint32_t integer = n / F_SCALE;
  const int integer_digits = integer >= 100 ? 3 : integer >= 10 ? 2 : 1;
  const int integer_room = F_WIDTH - F_PLACES - 1 - (negative ? 1 : 0);
  if (integer_digits > integer_room) {
    fill(field, F_WIDTH, '*');
    return;
  }
  char* point = field + F_WIDTH - F_PLACES - 1;
  char* first = point - integer_digits;
  fill(field, F_WIDTH - F_PLACES - 1, ' ');
  if (negative) first[-1] = '-';
  write_decimal_digits(integer, integer_digits, first);
  *point = '.';
  write_decimal_digits(n % F_SCALE, F_PLACES, point + 1);
}

void edit_e12_6(double x, char field[E_WIDTH]) {
  std::uint64_t digits;
  int exponent;
  if (!significant_short(x, E_DIGITS, digits, exponent)) {
    edit_e12_6_general(x, field);
    return;
  }
  field[0] = std::signbit(x) ? '-' : '0';
  field[1] = '.';
  write_decimal_digits(static_cast<std::uint32_t>(digits), E_DIGITS, field + 2);
  write_exponent(exponent, field + 2 + E_DIGITS);
}

void build_row(int it, double t, double x, char record[ROW_LENGTH]) {
  edit_i6(it, record);
  record[6] = ' ';
  edit_f8_4(t, record + 7);
  record[15] = ' ';
  edit_e12_6(x, record + 16);
}
