// The one unsigned big integer of the program, for the exact decimal and binary
// conversions that leave 128 bits, and the classification of a dropped fraction.
//
// Capacity is fixed and checked on every operation that can grow a number or
// write digits: going beyond it ends the process through big_capacity_exceeded
// in every build, never with a write past the limbs.
#pragma once

#include <cstdint>

// Where a dropped fraction 0 <= r < 1 lies against one half. Rounding to nearest
// with ties to even needs nothing more.
enum class Tail : unsigned char { zero, below_half, half, above_half };

// True when a value with integer part of parity odd and dropped fraction tail
// rounds up to nearest, ties to even.
constexpr bool rounds_up(Tail tail, bool odd) {
  return tail == Tail::above_half || (tail == Tail::half && odd);
}

// The class of (r + lower) / divisor for an even divisor, where lower in [0, 1)
// has class `lower` and compare is the sign of r - divisor / 2.
constexpr Tail fold_tail(int compare, bool r_is_zero, Tail lower) {
  if (compare > 0) return Tail::above_half;
  if (compare == 0) return lower == Tail::zero ? Tail::half : Tail::above_half;
  return (r_is_zero && lower == Tail::zero) ? Tail::zero : Tail::below_half;
}

// The class after one more decimal digit is dropped below the integer part.
constexpr Tail fold_digit(unsigned digit, Tail lower) {
  return fold_tail(digit > 5 ? 1 : digit == 5 ? 0 : -1, digit == 0, lower);
}

// 128 limbs hold 4096 bits. The largest quantities in use: the exact comparison
// of the number conversion, 800 decimal digits (2658 bits) against a midpoint
// times up to 5^1124 (2665 bits) and the shift that aligns them; the rendering,
// the largest finite value times 10^40 (about 2^1157).
inline constexpr int BIG_LIMBS = 128;
inline constexpr int BIG_BITS = BIG_LIMBS * 32;

// Least significant limb first; size counts the limbs in use (no zero limb on
// top). Limbs at and above size hold no meaning.
struct BigUnsigned {
  std::uint32_t limb[BIG_LIMBS];
  int size;
};

// Ends the process with a message on standard error: an operation would have
// needed more than BIG_LIMBS limbs. No input of the program gets here.
[[noreturn]] void big_capacity_exceeded();

constexpr void big_trim(BigUnsigned& a) {
  while (a.size > 0 && a.limb[a.size - 1] == 0) --a.size;
}

// a = value.
constexpr void big_set(BigUnsigned& a, std::uint64_t value) {
  a.limb[0] = static_cast<std::uint32_t>(value);
  a.limb[1] = static_cast<std::uint32_t>(value >> 32);
  a.size = 2;
  big_trim(a);
}

// a = a * factor + addend.
constexpr void big_multiply_add(BigUnsigned& a, std::uint32_t factor, std::uint32_t addend) {
  std::uint64_t carry = addend;
  for (int i = 0; i < a.size; ++i) {
    const std::uint64_t product = std::uint64_t{a.limb[i]} * factor + carry;
    a.limb[i] = static_cast<std::uint32_t>(product);
    carry = product >> 32;
  }
  if (carry != 0) {
    if (a.size == BIG_LIMBS) big_capacity_exceeded();
    a.limb[a.size++] = static_cast<std::uint32_t>(carry);
  }
}

// a = a * factor.
constexpr void big_multiply_small(BigUnsigned& a, std::uint32_t factor) { big_multiply_add(a, factor, 0); }

// a = a * 5^k, k >= 0.
constexpr void big_multiply_pow5(BigUnsigned& a, int k) {
  constexpr std::uint32_t FIVE_13 = 1220703125;  // largest power of 5 in 32 bits
  for (; k >= 13; k -= 13) big_multiply_small(a, FIVE_13);
  std::uint32_t rest = 1;
  for (; k > 0; --k) rest *= 5;
  if (rest != 1) big_multiply_small(a, rest);
}

// Number of significant bits (0 for zero).
constexpr int big_bit_length(const BigUnsigned& a) {
  if (a.size == 0) return 0;
  int bits = 32;
  for (std::uint32_t top = a.limb[a.size - 1]; (top >> 31) == 0; top <<= 1) --bits;
  return (a.size - 1) * 32 + bits;
}

// a = a * 2^bits, bits >= 0.
constexpr void big_shift_left(BigUnsigned& a, long long bits) {
  if (bits < 0 || bits > BIG_BITS) big_capacity_exceeded();
  if (a.size == 0 || bits == 0) return;
  const long long length = big_bit_length(a) + bits;
  if (length > BIG_BITS) big_capacity_exceeded();
  const int size = static_cast<int>((length + 31) / 32);
  const int whole = static_cast<int>(bits / 32);
  const int part = static_cast<int>(bits % 32);
  // Implied by the length; said again so that the bound is plain at every index.
  if (a.size + whole > BIG_LIMBS) big_capacity_exceeded();
  // From the top down, so that every limb is read before it is overwritten.
  if (part == 0) {
    for (int i = a.size - 1; i >= 0; --i) a.limb[i + whole] = a.limb[i];
  } else {
    if (size > a.size + whole) a.limb[size - 1] = a.limb[a.size - 1] >> (32 - part);
    for (int i = a.size - 1; i > 0; --i) a.limb[i + whole] = a.limb[i] << part | a.limb[i - 1] >> (32 - part);
    a.limb[whole] = a.limb[0] << part;
  }
  for (int i = 0; i < whole; ++i) a.limb[i] = 0;
  a.size = size;
}

// a = floor(a / divisor), divisor > 0; returns the remainder.
constexpr std::uint32_t big_divide_small(BigUnsigned& a, std::uint32_t divisor) {
  std::uint64_t remainder = 0;
  for (int i = a.size - 1; i >= 0; --i) {
    const std::uint64_t current = (remainder << 32) | a.limb[i];
    a.limb[i] = static_cast<std::uint32_t>(current / divisor);
    remainder = current % divisor;
  }
  big_trim(a);
  return static_cast<std::uint32_t>(remainder);
}

// -1, 0 or 1 as a < b, a == b, a > b.
constexpr int big_compare(const BigUnsigned& a, const BigUnsigned& b) {
  if (a.size != b.size) return a.size < b.size ? -1 : 1;
  for (int i = a.size - 1; i >= 0; --i) {
    if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
  }
  return 0;
}

// The 64 bits of a from bit `from` (>= 0) upwards; bits above the top are 0.
constexpr std::uint64_t big_bits_at(const BigUnsigned& a, int from) {
  std::uint64_t r = 0;
  const int word = from / 32;
  const int shift = from % 32;
  for (int k = 0; k < 3; ++k) {
    const int i = word + k;
    if (i >= a.size) break;
    const std::uint64_t v = a.limb[i];
    const int at = 32 * k - shift;
    r |= at >= 0 ? (at < 64 ? v << at : 0) : v >> -at;
  }
  return r;
}

// a = floor(a / 2^bits); returns the class of the dropped fraction, with lower the
// class of a fraction already dropped below a.
Tail big_shift_right(BigUnsigned& a, int bits, Tail lower);

// a = floor(a / 10^d); returns the class of the dropped fraction.
Tail big_divide_pow10(BigUnsigned& a, int d);

// Writes the decimal digits of a without leading zeros (none for zero) into
// out, which holds capacity bytes, and returns their count.
int big_to_decimal(const BigUnsigned& a, char* out, int capacity);
