#include "input/text_to_binary64.h"

#include <array>
#include <bit>
#include <cstdint>

#include "numeric/big_unsigned.h"
#include "numeric/powers.h"

namespace {

constexpr std::uint64_t IEEE_SIGN = 0x8000000000000000ull;
constexpr std::uint64_t IEEE_INFINITY = 0x7FF0000000000000ull;
constexpr std::uint64_t NAN_PLUS = 0x7FF8000000000000ull;
constexpr std::uint64_t NAN_DEFAULT = 0xFFF8000000000000ull;
constexpr std::int64_t EXPONENT_CAP = 1'000'000'000'000'000;  // far beyond any finite result
constexpr int MAX_FAST_DIGITS = 19;     // 10^19 < 2^64
constexpr int MAX_EXACT_DIGITS = 800;   // every binary64 midpoint has at most 768 digits

// 10^0 .. 10^22, each exactly representable: 5^k < 2^53 scaled by 2^k.
constexpr std::array<double, 23> EXACT_POWERS_OF_TEN = [] {
  std::array<double, 23> table{};
  for (int k = 0; k < 23; ++k) {
    double scale = 1.0;
    for (int i = 0; i < k; ++i) scale *= 2.0;
    table[static_cast<std::size_t>(k)] = static_cast<double>(exact_power_of_five(k)) * scale;
  }
  return table;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  const char l = lower(c);
  return (l >= 'a' && l <= 'f') ? l - 'a' + 10 : -1;
}

// ---------------------------------------------------------------------------
// 192-bit values and the final rounding.

struct Wide192 {
  std::uint64_t w[3] = {0, 0, 0};  // w[0] least significant
};

Wide192 multiply_64x128(std::uint64_t a, std::uint64_t hi, std::uint64_t lo) {
  const uint128 p_lo = static_cast<uint128>(a) * lo;
  const uint128 p_hi = static_cast<uint128>(a) * hi;
  const uint128 mid = (p_lo >> 64) + static_cast<std::uint64_t>(p_hi);
  Wide192 r;
  r.w[0] = static_cast<std::uint64_t>(p_lo);
  r.w[1] = static_cast<std::uint64_t>(mid);
  r.w[2] = static_cast<std::uint64_t>(p_hi >> 64) + static_cast<std::uint64_t>(mid >> 64);
  return r;
}

void add_192(Wide192& x, std::uint64_t hi, std::uint64_t lo) {
  uint128 s = static_cast<uint128>(x.w[0]) + lo;
  x.w[0] = static_cast<std::uint64_t>(s);
  s = (s >> 64) + x.w[1] + hi;
  x.w[1] = static_cast<std::uint64_t>(s);
  x.w[2] += static_cast<std::uint64_t>(s >> 64);
}

void subtract_one(Wide192& x) {
  for (auto& word : x.w) {
    if (word-- != 0) break;
  }
}

int top_bit(const Wide192& x) {  // x != 0
  for (int i = 2; i >= 0; --i) {
    if (x.w[i] != 0) return i * 64 + 63 - std::countl_zero(x.w[i]);
  }
  return -1;
}

bool bit_at(const Wide192& x, std::int64_t i) { return i < 192 && ((x.w[i / 64] >> (i % 64)) & 1) != 0; }

// x >> n for n >= 0, as long as the result fits 64 bits.
std::uint64_t shift_right(const Wide192& x, std::int64_t n) {
  if (n >= 192) return 0;
  const int word = static_cast<int>(n / 64);
  const int bits = static_cast<int>(n % 64);
  std::uint64_t r = x.w[word] >> bits;
  if (bits != 0 && word + 1 < 3) r |= x.w[word + 1] << (64 - bits);
  return r;
}

bool any_below(const Wide192& x, std::int64_t n) {  // a set bit at index < n
  for (int i = 0; i < 3 && n > 0; ++i, n -= 64) {
    const std::uint64_t mask = n >= 64 ? ~0ull : ((1ull << n) - 1);
    if ((x.w[i] & mask) != 0) return true;
  }
  return false;
}

// Rounds x * 2^e2 (x >= 2^127), plus an infinitesimal when sticky, to the
// nearest binary64, ties to even. Returns the bits of the magnitude;
// IEEE_INFINITY means the value lies beyond the largest finite number.
std::uint64_t round_to_binary64(const Wide192& x, std::int64_t e2, bool sticky) {
  const int p = top_bit(x);
  const std::int64_t e = p + e2;  // binary exponent of the leading bit
  if (e >= 1024) return IEEE_INFINITY;
  if (e < -1075) return 0;  // below half the smallest subnormal
  // Step 1: position of the last mantissa bit: 53 bits for normal numbers,
  // fixed at 2^-1074 below the normal range. It is at least 75, since p >= 127.
  const std::int64_t lsb = e < -1022 ? -1074 - e2 : p - 52;
  std::uint64_t mantissa = shift_right(x, lsb);
  // Step 2: round to nearest, ties to even.
  const bool half = bit_at(x, lsb - 1);
  const bool rest = sticky || any_below(x, lsb - 1);
  if (half && (rest || (mantissa & 1) != 0)) ++mantissa;
  // Step 3: assemble. A carry out of the mantissa moves into the exponent
  // field by itself (also from the largest subnormal to the smallest normal).
  if (e < -1022) return mantissa;
  const std::uint64_t bits = (static_cast<std::uint64_t>(e + 1022) << 52) + mantissa;
  return bits >= IEEE_INFINITY ? IEEE_INFINITY : bits;
}

// ---------------------------------------------------------------------------
// Decimal tokens.

// The mantissa and exponent of a decimal token. The value is
// 0.d1 d2 d3 ... * 10^(point + exponent) over the significant digits d1 d2 ...
struct DecimalParts {
  std::uint64_t leading = 0;  // the first (up to 19) significant digits
  int leading_digits = 0;
  bool truncated = false;     // a nonzero digit follows the leading ones
  std::int64_t point = 0;
  std::int64_t exponent = 0;  // saturated at +-EXPONENT_CAP
  std::size_t mantissa_begin = 0;
  std::size_t mantissa_end = 0;
};

std::int64_t read_exponent(std::string_view t, std::size_t i) {
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  std::int64_t value = 0;
  for (; i < t.size() && is_digit(t[i]); ++i) {
    if (value < EXPONENT_CAP) value = value * 10 + (t[i] - '0');
  }
  if (value > EXPONENT_CAP) value = EXPONENT_CAP;
  return negative ? -value : value;
}

// Digits from i on, up to a byte that is not a digit: whether one is nonzero.
std::size_t skip_digits(std::string_view t, std::size_t i, bool& nonzero) {
  unsigned char any = 0;
  for (; i < t.size() && is_digit(t[i]); ++i) any |= static_cast<unsigned char>(t[i] - '0');
  nonzero = nonzero || any != 0;
  return i;
}

DecimalParts parse_decimal(std::string_view t, std::size_t i) {
  DecimalParts d;
  d.mantissa_begin = i;
  bool after_point = false;
  // Step 1: leading zeros; those after the point move it.
  for (; i < t.size(); ++i) {
    if (t[i] == '.' && !after_point) {
      after_point = true;
    } else if (t[i] == '0') {
      if (after_point) --d.point;
    } else {
      break;
    }
  }
  // Step 2: up to 19 significant digits into an integer.
  for (; i < t.size() && d.leading_digits < MAX_FAST_DIGITS; ++i) {
    if (t[i] == '.' && !after_point) {
      after_point = true;
      continue;
    }
    if (!is_digit(t[i])) break;
    d.leading = d.leading * 10 + static_cast<std::uint64_t>(t[i] - '0');
    ++d.leading_digits;
    if (!after_point) ++d.point;
  }
  // Step 3: the remaining digits only say whether the value was cut.
  if (d.leading_digits == MAX_FAST_DIGITS) {
    const std::size_t begin = i;
    i = skip_digits(t, i, d.truncated);
    if (!after_point) {
      d.point += static_cast<std::int64_t>(i - begin);
      if (i < t.size() && t[i] == '.') i = skip_digits(t, i + 1, d.truncated);
    }
  }
  d.mantissa_end = i;
  // The exponent: a letter E, D or Q and an optional sign, or a sign alone.
  if (i < t.size() && (lower(t[i]) == 'e' || lower(t[i]) == 'd' || lower(t[i]) == 'q')) ++i;
  d.exponent = read_exponent(t, i);
  return d;
}

// The decimal value compared with the binary64 midpoint just above candidate,
// exactly: returns the correctly rounded bits, candidate or its successor.
std::uint64_t decide_by_midpoint(std::string_view t, const DecimalParts& d, std::uint64_t candidate) {
  // Step 1: the midpoint is odd * 2^j.
  const std::uint64_t fraction = candidate & ((1ull << 52) - 1);
  const int biased = static_cast<int>(candidate >> 52);
  const std::uint64_t mantissa = biased == 0 ? fraction : fraction | (1ull << 52);
  const std::int64_t j = (biased == 0 ? -1074 : biased - 1075) - 1;
  const std::uint64_t odd = 2 * mantissa + 1;

  // Step 2: the first MAX_EXACT_DIGITS significant digits as an integer D, so that
  // the value is (D + a fraction that is nonzero when truncated) * 10^e10. More
  // digits cannot change the comparison: the midpoint is a multiple of the last one.
  BigUnsigned digits;
  big_set(digits, 0);
  int used = 0;
  bool started = false;
  bool truncated = false;
  std::uint32_t chunk = 0;
  std::uint32_t chunk_scale = 1;
  for (std::size_t i = d.mantissa_begin; i < d.mantissa_end; ++i) {
    if (t[i] == '.') continue;
    const int digit = t[i] - '0';
    if (!started && digit == 0) continue;
    started = true;
    if (used == MAX_EXACT_DIGITS) {
      if (digit != 0) {
        truncated = true;
        break;
      }
      continue;
    }
    chunk = chunk * 10 + static_cast<std::uint32_t>(digit);
    chunk_scale *= 10;
    ++used;
    if (chunk_scale == power_of_ten(9)) {
      big_multiply_add(digits, chunk_scale, chunk);
      chunk = 0;
      chunk_scale = 1;
    }
  }
  if (chunk_scale != 1) big_multiply_add(digits, chunk_scale, chunk);
  const std::int64_t e10 = d.point - used + d.exponent;

  // Step 3: D * 10^e10 against odd * 2^j, both sides made integers.
  BigUnsigned left = digits;
  BigUnsigned right;
  big_set(right, odd);
  std::int64_t shift;  // positive: left gets 2^shift, negative: right gets 2^-shift
  if (e10 >= 0) {
    big_multiply_pow5(left, static_cast<int>(e10));
    shift = e10 - j;
  } else {
    big_multiply_pow5(right, static_cast<int>(-e10));
    shift = -(j - e10);
  }
  if (shift > 0) {
    big_shift_left(left, shift);
  } else {
    big_shift_left(right, -shift);
  }
  int order = big_compare(left, right);
  if (order == 0 && truncated) order = 1;
  if (order > 0) return candidate + 1;
  if (order < 0) return candidate;
  return (candidate & 1) != 0 ? candidate + 1 : candidate;
}

// Bits of the magnitude of a decimal token, IEEE_INFINITY on overflow.
std::uint64_t decimal_to_bits(std::string_view t, std::size_t start) {
  const DecimalParts d = parse_decimal(t, start);
  if (d.leading == 0) return 0;
  // The value lies in [leading, leading + 1) * 10^q.
  const std::int64_t q = d.point - d.leading_digits + d.exponent;
  if (d.leading_digits - 1 + q >= 309) return IEEE_INFINITY;
  if (d.leading_digits + q <= -324) return 0;

  // Exact operands and one correctly rounded operation; every result is normal.
  if (!d.truncated && d.leading <= (1ull << 53) && q >= -22 && q <= 22) {
    double value = static_cast<double>(d.leading);
    value = q >= 0 ? value * EXACT_POWERS_OF_TEN[static_cast<std::size_t>(q)]
                   : value / EXACT_POWERS_OF_TEN[static_cast<std::size_t>(-q)];
    return std::bit_cast<std::uint64_t>(value);
  }

  // value = leading * 5^q * 2^q = leading * F * 2^(exp2 + q), with T <= F < T + 1.
  const PowerOfFive& power = power_of_five(static_cast<int>(q));
  const bool table_exact = q >= 0 && q <= EXACT_MAX;
  const std::int64_t e2 = power.exp2 + q;
  Wide192 low = multiply_64x128(d.leading, power.hi, power.lo);
  if (!d.truncated && table_exact) return round_to_binary64(low, e2, false);

  // The value lies strictly inside (low, high): round both ends. Rounding is
  // monotonic, so equal results settle every value in between.
  Wide192 high = low;
  if (d.truncated) add_192(high, power.hi, power.lo);
  if (!table_exact) add_192(high, 0, d.leading);
  if (d.truncated && !table_exact) add_192(high, 0, 1);
  subtract_one(high);
  const std::uint64_t below = round_to_binary64(low, e2, true);
  const std::uint64_t above = round_to_binary64(high, e2, true);
  if (below == above) return below;
  return decide_by_midpoint(t, d, below);
}

// ---------------------------------------------------------------------------
// Hexadecimal tokens: 0x, digits with an optional point, 'p' and a decimal exponent.

std::uint64_t hexadecimal_to_bits(std::string_view t, std::size_t i) {
  i += 2;  // 0x
  std::uint64_t mantissa = 0;
  int digits = 0;  // significant hexadecimal digits kept, at most 16
  bool sticky = false;
  bool after_point = false;
  bool started = false;
  std::int64_t point = 0;  // value = 0.h1 h2 ... * 16^point
  for (; i < t.size(); ++i) {
    if (t[i] == '.') {
      after_point = true;
      continue;
    }
    const int h = hex_value(t[i]);
    if (h < 0) break;
    if (!started) {
      if (h == 0) {
        if (after_point) --point;
        continue;
      }
      started = true;
    }
    if (!after_point) ++point;
    if (digits < 16) {
      mantissa = mantissa << 4 | static_cast<std::uint64_t>(h);
      ++digits;
    } else if (h != 0) {
      sticky = true;
    }
  }
  if (mantissa == 0) return 0;
  if (i < t.size()) ++i;  // 'p'
  const std::int64_t exponent = read_exponent(t, i);
  Wide192 x;
  x.w[2] = mantissa;  // at the top, so that x >= 2^128
  const std::int64_t e2 = 4 * (point - digits) + exponent - 128;
  return round_to_binary64(x, e2, sticky);
}

}  // namespace

Binary64Conversion text_to_binary64(std::string_view token) {
  std::size_t i = 0;
  char sign = 0;
  if (!token.empty() && (token[0] == '+' || token[0] == '-')) sign = token[i++];
  const std::uint64_t sign_bit = sign == '-' ? IEEE_SIGN : 0;
  Binary64Conversion result;
  const char first = i < token.size() ? lower(token[i]) : '\0';
  if (first == 'n') {
    result.value = std::bit_cast<double>(sign == '+' ? NAN_PLUS : NAN_DEFAULT);
    return result;
  }
  if (first == 'i') {
    result.value = std::bit_cast<double>(sign_bit | IEEE_INFINITY);
    return result;
  }
  const bool hexadecimal =
      first == '0' && i + 1 < token.size() && lower(token[i + 1]) == 'x';
  const std::uint64_t bits = hexadecimal ? hexadecimal_to_bits(token, i) : decimal_to_bits(token, i);
  result.overflow = bits >= IEEE_INFINITY;
  result.value = std::bit_cast<double>(sign_bit | bits);
  return result;
}
