#include "format/decimal.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "numeric/big_unsigned.h"
#include "numeric/powers.h"

// Every step works on the bit pattern with integer arithmetic only, so neither
// the rounding mode nor flush-to-zero / denormals-are-zero can change a digit.
// Values whose scaled magnitude fits 128 bits take the short path; all others
// go through the exact big integer.

namespace {

using u128 = uint128;

// Most decimal digits of a scaled value in the exact path: it stays below
// 2^1280 (the largest finite value times 10^40).
constexpr int EXACT_DIGITS = 386;

struct IeeeParts {
  bool ieee_sign;
  std::uint32_t ieee_exponent;  // biased, 0..2047
  std::uint64_t ieee_mantissa;  // the 52-bit fraction field
};

IeeeParts ieee_parts(double x) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  return {(bits >> 63) != 0, static_cast<std::uint32_t>((bits >> 52) & 0x7FF),
          bits & ((std::uint64_t{1} << 52) - 1)};
}

// A finite nonzero magnitude: mantissa * 2^exponent.
struct Binary {
  std::uint64_t mantissa;
  int exponent;
};

// floor(log10(2^p)); exact for |p| <= 1650.
int floor_log10_pow2(int p) { return (p * 78913) >> 18; }

int decimal_length(std::uint64_t v) {
  int length = 1;
  while (length < 20 && v >= power_of_ten(length)) ++length;
  return length;
}

// The decimal digits of v > 0 without leading zeros; returns their count.
int write_u128(u128 v, char* out) {
  if ((v >> 64) == 0) {
    const auto small = static_cast<std::uint64_t>(v);
    const int length = decimal_length(small);
    write_decimal_digits(small, length, out);
    return length;
  }
  const int head = write_u128(v / power_of_ten(19), out);
  write_decimal_digits(static_cast<std::uint64_t>(v % power_of_ten(19)), 19, out + head);
  return head + 19;
}

Tail classify_remainder(u128 r, u128 divisor) {
  if (r == 0) return Tail::zero;
  const u128 rest = divisor - r;
  return r < rest ? Tail::below_half : r == rest ? Tail::half : Tail::above_half;
}

// floor(b * 10^k) and the class of the dropped fraction, when the quantities fit
// 128 bits; false otherwise.
inline bool scale_short(Binary b, int k, u128& n, Tail& tail) {
  const std::uint64_t m = b.mantissa;  // < 2^53
  const int q = b.exponent;
  if (k >= 0) {
    // 10^22 < 2^74, so m * 10^k < 2^127.
    if (k > 22) return false;
    const u128 p = k <= 19 ? u128{m} * power_of_ten(k) : u128{m * power_of_ten(k - 19)} * power_of_ten(19);
    if (q >= 0) {
      if (q >= 127 || (p >> (127 - q)) != 0) return false;
      n = p << q;
      tail = Tail::zero;
      return true;
    }
    const int s = -q;
    if (s >= 128) {
      n = 0;
      tail = Tail::below_half;  // p < 2^127
      return true;
    }
    n = p >> s;
    // The dropped bits moved to the top: the half is then the top bit alone.
    const u128 dropped = p << (128 - s);
    const u128 half = u128{1} << 127;
    tail = dropped == 0 ? Tail::zero : dropped < half ? Tail::below_half : dropped == half ? Tail::half : Tail::above_half;
    return true;
  }
  const int d = -k;
  if (d > 19) return false;
  if (q >= 0) {
    if (q > 74) return false;
    const u128 numerator = u128{m} << q;
    n = numerator / power_of_ten(d);
    tail = classify_remainder(numerator % power_of_ten(d), power_of_ten(d));
    return true;
  }
  const int s = -q;
  if (s > 63) return false;
  const u128 divisor = u128{power_of_ten(d)} << s;
  n = m / divisor;
  tail = classify_remainder(m % divisor, divisor);
  return true;
}

// The same as scale_short for every finite value.
void scale_exact(Binary b, int k, BigUnsigned& a, Tail& tail) {
  big_set(a, b.mantissa);
  tail = Tail::zero;
  if (k >= 0) {
    // b * 10^k = mantissa * 5^k * 2^(exponent + k)
    big_multiply_pow5(a, k);
    const int shift = b.exponent + k;
    if (shift >= 0) {
      big_shift_left(a, shift);
    } else {
      tail = big_shift_right(a, -shift, Tail::zero);
    }
    return;
  }
  if (b.exponent >= 0) {
    big_shift_left(a, b.exponent);
    tail = big_divide_pow10(a, -k);
  } else {
    tail = big_divide_pow10(a, -k);
    tail = big_shift_right(a, -b.exponent, tail);
  }
}

// Adds one to the decimal string; true when it carried out of the top digit
// (the digits are then all 0).
bool increment_decimal(char* digits, int length) {
  for (int i = length - 1; i >= 0; --i) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  return true;
}

// The magnitude of a finite nonzero value; false for zero, infinities and NaN.
bool magnitude_of(IeeeParts parts, Binary& b) {
  if (parts.ieee_exponent == 2047 || (parts.ieee_exponent == 0 && parts.ieee_mantissa == 0)) return false;
  if (parts.ieee_exponent == 0) {
    b = {parts.ieee_mantissa, -1074};
  } else {
    b = {parts.ieee_mantissa | (std::uint64_t{1} << 52), static_cast<int>(parts.ieee_exponent) - 1075};
  }
  return true;
}

// Sets kind and sign; true when x is finite and nonzero, with its magnitude in b.
bool classify(double x, DecimalForm& out, Binary& b) {
  const IeeeParts parts = ieee_parts(x);
  out.negative = false;
  out.is_zero = false;
  out.exponent = 0;
  out.digit_count = 0;
  if (parts.ieee_exponent == 2047) {
    out.kind = parts.ieee_mantissa != 0 ? DecimalKind::nan : DecimalKind::infinity;
    out.negative = out.kind == DecimalKind::infinity && parts.ieee_sign;
    return false;
  }
  out.kind = DecimalKind::finite;
  if (!magnitude_of(parts, b)) {
    out.is_zero = true;
    return false;
  }
  out.negative = parts.ieee_sign;
  return true;
}

// round(b * 10^f), ties to even, when the short path serves b.
bool fixed_of(Binary b, int f, u128& scaled) {
  Tail tail;
  if (!scale_short(b, f, scaled, tail)) return false;
  if (rounds_up(tail, (scaled & 1) != 0)) ++scaled;
  return true;
}

// An estimate of e with 10^(e-1) <= b < 10^e from the binary exponent: b lies
// in [2^p, 2^(p+1)), so the true e is the estimate or one more.
int exponent_estimate(Binary b) {
  const int p = b.exponent + static_cast<int>(std::bit_width(b.mantissa)) - 1;
  return floor_log10_pow2(p) + 1;
}

// n significant digits of b and the exponent of the 0.d1d2... form, when the
// short path serves b (never for n > 17, whose digits could pass 64 bits).
bool significant_of(Binary b, int n, std::uint64_t& digits, int& exponent) {
  if (n > 17) return false;
  // Step 1: the exponent, perhaps one short.
  int e = exponent_estimate(b);
  // Step 2: scale to n or n + 1 integer digits, keeping the class of the rest.
  u128 scaled;
  Tail tail;
  if (!scale_short(b, n - e, scaled, tail)) return false;
  auto v = static_cast<std::uint64_t>(scaled);  // < 10^(n+1) <= 10^18
  // Step 3: drop the extra digit when the estimate was one short.
  if (v >= power_of_ten(n)) {
    tail = fold_digit(static_cast<unsigned>(v % 10), tail);
    v /= 10;
    ++e;
  }
  // Step 4: round to nearest, ties to even; a carry to 10^n adds a digit.
  if (rounds_up(tail, (v & 1) != 0) && ++v == power_of_ten(n)) {
    v = power_of_ten(n - 1);
    ++e;
  }
  digits = v;
  exponent = e;
  return true;
}

void fill_zero_digits(DecimalForm& out, int count) {
  std::memset(out.digits, '0', static_cast<std::size_t>(count));
  out.digit_count = count;
}

void significant_exact(Binary b, int n, int e, DecimalForm& out) {
  BigUnsigned a;
  Tail tail;
  scale_exact(b, n - e, a, tail);
  char buffer[EXACT_DIGITS];
  int length = big_to_decimal(a, buffer, EXACT_DIGITS);
  // The estimate of e leaves n or n + 1 digits.
  if (length > n) {
    tail = fold_digit(static_cast<unsigned>(buffer[n] - '0'), tail);
    length = n;
    ++e;
  }
  if (rounds_up(tail, (buffer[n - 1] - '0') % 2 != 0) && increment_decimal(buffer, n)) {
    buffer[0] = '1';
    ++e;
  }
  std::memcpy(out.digits, buffer, static_cast<std::size_t>(n));
  out.digit_count = n;
  out.exponent = e;
}

void fixed_exact(Binary b, int f, DecimalForm& out) {
  BigUnsigned a;
  Tail tail;
  scale_exact(b, f, a, tail);
  char buffer[EXACT_DIGITS + 1];
  buffer[0] = '0';
  int length = big_to_decimal(a, buffer + 1, EXACT_DIGITS);
  if (length == 0) {
    buffer[1] = '0';
    length = 1;
  }
  if (rounds_up(tail, (buffer[length] - '0') % 2 != 0)) increment_decimal(buffer, length + 1);
  const char* start = buffer;
  int count = length + 1;
  while (count > 1 && *start == '0') {
    ++start;
    --count;
  }
  if (count == 1 && *start == '0') {
    out.is_zero = true;
    fill_zero_digits(out, f > 0 ? f : 1);
    return;
  }
  const int pad = f > count ? f - count : 0;
  std::memset(out.digits, '0', static_cast<std::size_t>(pad));
  std::memcpy(out.digits + pad, start, static_cast<std::size_t>(count));
  out.digit_count = pad + count;
  out.exponent = count - f;
}

}  // namespace

DecimalForm render_significant(double x, int n) {
  n = n < 1 ? 1 : n > DECIMAL_MAX_SIGNIFICANT ? DECIMAL_MAX_SIGNIFICANT : n;
  DecimalForm out;
  Binary b;
  if (!classify(x, out, b)) {
    if (out.is_zero) fill_zero_digits(out, n);
    return out;
  }
  std::uint64_t v;
  int e;
  if (!significant_of(b, n, v, e)) {
    significant_exact(b, n, exponent_estimate(b), out);
    return out;
  }
  write_decimal_digits(v, n, out.digits);
  out.digit_count = n;
  out.exponent = e;
  return out;
}

DecimalForm render_fixed(double x, int f) {
  f = f < 0 ? 0 : f > DECIMAL_MAX_PLACES ? DECIMAL_MAX_PLACES : f;
  DecimalForm out;
  Binary b;
  if (!classify(x, out, b)) {
    if (out.is_zero) fill_zero_digits(out, f > 0 ? f : 1);
    return out;
  }
  u128 scaled;
  if (!fixed_of(b, f, scaled)) {
    fixed_exact(b, f, out);
    return out;
  }
  if (scaled == 0) {
    out.is_zero = true;
    fill_zero_digits(out, f > 0 ? f : 1);
    return out;
  }
  char buffer[40];
  const int count = write_u128(scaled, buffer);
  const int pad = f > count ? f - count : 0;
  std::memset(out.digits, '0', static_cast<std::size_t>(pad));
  std::memcpy(out.digits + pad, buffer, static_cast<std::size_t>(count));
  out.digit_count = pad + count;
  out.exponent = count - f;
  return out;
}

bool fixed_short(double x, int f, uint128& scaled) {
  Binary b;
  return magnitude_of(ieee_parts(x), b) && fixed_of(b, f, scaled);
}

bool significant_short(double x, int n, std::uint64_t& digits, int& exponent) {
  Binary b;
  return magnitude_of(ieee_parts(x), b) && significant_of(b, n, digits, exponent);
}

bool place_non_finite(const DecimalForm& form, char* field, int width) {
  if (form.kind == DecimalKind::finite) return false;
  std::string_view word = form.kind == DecimalKind::nan ? "NaN" : form.negative ? "-Infinity" : "Infinity";
  if (word.size() > static_cast<std::size_t>(width)) word = "-Inf";
  const std::size_t blanks = static_cast<std::size_t>(width) - word.size();
  std::memset(field, ' ', blanks);
  std::memcpy(field + blanks, word.data(), word.size());
  return true;
}
