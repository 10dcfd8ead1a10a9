// A fixed-capacity unsigned big integer for the exact comparisons of the
// number conversion: multiply by a small factor, add, shift left, compare.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>

struct BigInteger {
  // Holds the comparison operands of the conversion: at most 800 decimal digits
  // times a power of five below 5^1200, with room to spare.
  static constexpr int CAPACITY = 64;
  std::array<std::uint64_t, CAPACITY> limb{};
  int size = 0;  // limbs in use; limb[size - 1] != 0 unless size == 0
};

namespace big_integer_detail {
[[noreturn]] inline void capacity_exceeded() { std::abort(); }
}  // namespace big_integer_detail

// x = x * factor + addend.
inline void big_multiply_add(BigInteger& x, std::uint64_t factor, std::uint64_t addend) {
  unsigned __int128 carry = addend;
  for (int i = 0; i < x.size; ++i) {
    const unsigned __int128 product = static_cast<unsigned __int128>(x.limb[i]) * factor + carry;
    x.limb[i] = static_cast<std::uint64_t>(product);
    carry = product >> 64;
  }
  if (carry != 0) {
    if (x.size == BigInteger::CAPACITY) big_integer_detail::capacity_exceeded();
    x.limb[x.size++] = static_cast<std::uint64_t>(carry);
  }
}

// x = x * 5^n.
inline void big_multiply_power_of_5(BigInteger& x, std::int64_t n) {
  constexpr std::uint64_t FIVE_27 = 7450580596923828125ull;  // largest power of 5 below 2^64
  for (; n >= 27; n -= 27) big_multiply_add(x, FIVE_27, 0);
  std::uint64_t rest = 1;
  for (; n > 0; --n) rest *= 5;
  if (rest != 1) big_multiply_add(x, rest, 0);
}

// x = x * 2^n.
inline void big_shift_left(BigInteger& x, std::int64_t n) {
  if (x.size == 0 || n == 0) return;
  const std::int64_t words = n / 64;
  const int bits = static_cast<int>(n % 64);
  if (x.size + words + 1 > BigInteger::CAPACITY) big_integer_detail::capacity_exceeded();
  const int top = x.size + static_cast<int>(words);
  std::uint64_t* l = x.limb.data();
  l[top] = 0;
  // From the top down, so that every limb is read before it is overwritten.
  for (int i = x.size - 1; i >= 0; --i) {
    const std::uint64_t v = l[i];
    if (bits != 0) l[i + words + 1] |= v >> (64 - bits);
    l[i + words] = bits != 0 ? v << bits : v;
  }
  for (int i = 0; i < words; ++i) l[i] = 0;
  int size = top + 1;
  while (size > 0 && l[size - 1] == 0) --size;
  x.size = size;
}

// -1, 0 or 1 as a < b, a == b, a > b.
inline int big_compare(const BigInteger& a, const BigInteger& b) {
  if (a.size != b.size) return a.size < b.size ? -1 : 1;
  for (int i = a.size - 1; i >= 0; --i) {
    if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
  }
  return 0;
}

inline BigInteger big_from(std::uint64_t value) {
  BigInteger x;
  if (value != 0) {
    x.limb[0] = value;
    x.size = 1;
  }
  return x;
}
