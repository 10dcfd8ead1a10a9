#include "format/row.h"

#include <cstdint>
#include <cstring>

#include "format/decimal.h"

namespace {

constexpr int I_WIDTH = 6;
constexpr int F_WIDTH = 8;
constexpr int E_WIDTH = 12;
constexpr int F_PLACES = 4;
constexpr int E_DIGITS = 6;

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

}  // namespace

void edit_i6(int value, char field[I_WIDTH]) {
  char text[12];
  int length = 0;
  std::int64_t magnitude = value;
  if (magnitude < 0) magnitude = -magnitude;
  do {
    text[sizeof text - 1 - static_cast<std::size_t>(length++)] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) text[sizeof text - 1 - static_cast<std::size_t>(length++)] = '-';
  place_or_stars(field, I_WIDTH, text + sizeof text - length, length);
}

void edit_f8_4(double t, char field[F_WIDTH]) {
  const DecimalForm r = render_fixed(t, F_PLACES);
  if (r.kind == DecimalKind::nan) {
    place_or_stars(field, F_WIDTH, "NaN", 3);
    return;
  }
  if (r.kind == DecimalKind::infinity) {
    // "-Infinity" does not fit eight positions; the short word does.
    if (r.negative) {
      place_or_stars(field, F_WIDTH, "-Inf", 4);
    } else {
      place_or_stars(field, F_WIDTH, "Infinity", 8);
    }
    return;
  }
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

void edit_e12_6(double x, char field[E_WIDTH]) {
  const DecimalForm s = render_significant(x, E_DIGITS);
  if (s.kind == DecimalKind::nan) {
    place_or_stars(field, E_WIDTH, "NaN", 3);
    return;
  }
  if (s.kind == DecimalKind::infinity) {
    if (s.negative) {
      place_or_stars(field, E_WIDTH, "-Infinity", 9);
    } else {
      place_or_stars(field, E_WIDTH, "Infinity", 8);
    }
    return;
  }
  field[0] = s.negative ? '-' : '0';
  field[1] = '.';
  std::memcpy(field + 2, s.digits, E_DIGITS);
  const int e = s.exponent;
  const int magnitude = e < 0 ? -e : e;
  char* exponent = field + 2 + E_DIGITS;
  // Three-digit exponents take the place of the letter.
  if (magnitude <= 99) {
    exponent[0] = 'E';
    exponent[1] = e < 0 ? '-' : '+';
    exponent[2] = static_cast<char>('0' + magnitude / 10);
    exponent[3] = static_cast<char>('0' + magnitude % 10);
  } else {
    exponent[0] = e < 0 ? '-' : '+';
    exponent[1] = static_cast<char>('0' + magnitude / 100);
    exponent[2] = static_cast<char>('0' + magnitude / 10 % 10);
    exponent[3] = static_cast<char>('0' + magnitude % 10);
  }
}

void build_row(int it, double t, double x, char record[ROW_LENGTH]) {
  edit_i6(it, record);
  record[6] = ' ';
  edit_f8_4(t, record + 7);
  record[15] = ' ';
  edit_e12_6(x, record + 16);
}
