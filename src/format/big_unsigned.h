// A small fixed-capacity unsigned big integer for the exact decimal conversions
// that leave 128 bits, and the classification of a dropped fraction.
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

// 40 limbs hold 1280 bits: the largest quantity needed is the largest finite
// value times 10^40 (about 2^1157), or 2^53 * 5^363 for 40 significant digits
// of the smallest subnormal (about 2^896).
inline constexpr int BIG_LIMBS = 40;

// Least significant limb first; size counts the limbs in use (no zero limb on top).
struct BigUnsigned {
  std::uint32_t limb[BIG_LIMBS];
  int size;
};

// Most decimal digits of a BigUnsigned.
inline constexpr int BIG_DECIMAL_DIGITS = 386;

void big_set(BigUnsigned& a, std::uint64_t value);
void big_multiply_small(BigUnsigned& a, std::uint32_t factor);
void big_multiply_pow5(BigUnsigned& a, int k);
void big_shift_left(BigUnsigned& a, int bits);

// a = floor(a / 2^bits); returns the class of the dropped fraction, with lower the
// class of a fraction already dropped below a.
Tail big_shift_right(BigUnsigned& a, int bits, Tail lower);

// a = floor(a / divisor); returns the remainder.
std::uint32_t big_divide_small(BigUnsigned& a, std::uint32_t divisor);

// a = floor(a / 10^d); returns the class of the dropped fraction.
Tail big_divide_pow10(BigUnsigned& a, int d);

// Writes the decimal digits of a without leading zeros (none for zero) and
// returns their count (at most BIG_DECIMAL_DIGITS).
int big_to_decimal(const BigUnsigned& a, char* out);
