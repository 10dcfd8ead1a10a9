/*
 * Exact in-place arithmetic on BigUnsigned, each operation ending with trim so that no zero limb
 * stays on top and zero has size 0. Multiplying and shifting left build a scaled value; shifting
 * right and dividing by powers of 10 shrink it, returning the dropped fraction as a Tail folded
 * over any tail below it.
 */
#include "format/big_unsigned.h"

#include <cassert>
#include <cstring>

namespace {

constexpr std::uint32_t POW5_13 = 1220703125;  // largest power of 5 in 32 bits
constexpr std::uint32_t POW10_32[10] = {1,      10,      100,      1000,      10000,
                                        100000, 1000000, 10000000, 100000000, 1000000000};

void trim(BigUnsigned& a) {
  while (a.size > 0 && a.limb[a.size - 1] == 0) --a.size;
}

// True when any of the lowest `bits` bits of a is set.
bool low_bits_nonzero(const BigUnsigned& a, int bits) {
  // For bits = 40, limb 0 and the low 8 bits of limb 1 are tested; limbs past size count as zero.
  const int whole = bits / 32;
  for (int i = 0; i < whole && i < a.size; ++i) {
    if (a.limb[i] != 0) return true;
  }
  const int part = bits % 32;
  return part != 0 && whole < a.size && (a.limb[whole] & ((1u << part) - 1)) != 0;
}

bool bit_is_set(const BigUnsigned& a, int bit) {
  const int index = bit / 32;
  return index < a.size && ((a.limb[index] >> (bit % 32)) & 1u) != 0;
}

}  // namespace

// Both halves are stored, then trimmed: 5 leaves size 1 and 0 leaves size 0.
void big_set(BigUnsigned& a, std::uint64_t value) {
  a.limb[0] = static_cast<std::uint32_t>(value);
  a.limb[1] = static_cast<std::uint32_t>(value >> 32);
  a.size = 2;
  trim(a);
}

void big_multiply_small(BigUnsigned& a, std::uint32_t factor) {
  std::uint64_t carry = 0;
  for (int i = 0; i < a.size; ++i) {
    const std::uint64_t product = std::uint64_t{a.limb[i]} * factor + carry;
    a.limb[i] = static_cast<std::uint32_t>(product);
    carry = product >> 32;
  }
  if (carry != 0) {
    assert(a.size < BIG_LIMBS);
    a.limb[a.size++] = static_cast<std::uint32_t>(carry);
  }
}

void big_multiply_pow5(BigUnsigned& a, int k) {
  // 5^13 is the largest power of 5 below 2^32, so k = 30 takes two such factors and then 625.
  for (; k >= 13; k -= 13) big_multiply_small(a, POW5_13);
  std::uint32_t rest = 1;
  for (; k > 0; --k) rest *= 5;
  if (rest != 1) big_multiply_small(a, rest);
}

void big_shift_left(BigUnsigned& a, int bits) {
  if (a.size == 0 || bits == 0) return;
  const int whole = bits / 32;
  const int part = bits % 32;
  assert(a.size + whole + 1 <= BIG_LIMBS);
  // The new top limb is cleared first, since the loop ORs each limb's high bits into the slot
  // above its target; going downward, each source limb is read before its slot is written.
  a.limb[a.size + whole] = 0;
  for (int i = a.size - 1; i >= 0; --i) {
    const std::uint32_t v = a.limb[i];
    if (part != 0) a.limb[i + whole + 1] |= v >> (32 - part);
    a.limb[i + whole] = v << part;
  }
  for (int i = 0; i < whole; ++i) a.limb[i] = 0;
  a.size += whole + 1;
  trim(a);
}

Tail big_shift_right(BigUnsigned& a, int bits, Tail lower) {
  if (bits == 0) return lower;
  // The highest dropped bit decides the side of one half and the bits below it break a tie:
  // dropping 3 bits from 12 leaves 1 with bits 100, exactly half, so 1.5.
  const bool half_bit = bit_is_set(a, bits - 1);
  const bool rest = low_bits_nonzero(a, bits - 1);
  const Tail tail = fold_tail(half_bit ? (rest ? 1 : 0) : -1, !half_bit && !rest, lower);
  const int whole = bits / 32;
  const int part = bits % 32;
  // Everything is dropped, but the tail is still reported.
  if (whole >= a.size) {
    a.size = 0;
    return tail;
  }
  const int size = a.size - whole;
  for (int i = 0; i < size; ++i) {
    std::uint32_t v = a.limb[i + whole] >> part;
    if (part != 0 && i + whole + 1 < a.size) v |= a.limb[i + whole + 1] << (32 - part);
    a.limb[i] = v;
  }
  a.size = size;
  trim(a);
  return tail;
}

std::uint32_t big_divide_small(BigUnsigned& a, std::uint32_t divisor) {
  std::uint64_t remainder = 0;
  for (int i = a.size - 1; i >= 0; --i) {
    // The remainder stays below divisor, so current is below divisor * 2^32 and each quotient limb
    // fits 32 bits.
    const std::uint64_t current = (remainder << 32) | a.limb[i];
    a.limb[i] = static_cast<std::uint32_t>(current / divisor);
    remainder = current % divisor;
  }
  trim(a);
  return static_cast<std::uint32_t>(remainder);
}

Tail big_divide_pow10(BigUnsigned& a, int d) {
  // Each step's remainder lies above the fractions dropped before it, so it is
  // folded over them.
  Tail tail = Tail::zero;
  while (d > 0) {
    // 10^9 is the largest power of ten in 32 bits; d = 12 divides by 10^9 and then by 10^3.
    const int step = d < 9 ? d : 9;
    const std::uint32_t divisor = POW10_32[step];
    const std::uint32_t r = big_divide_small(a, divisor);
    const std::uint32_t half = divisor / 2;
    tail = fold_tail(r > half ? 1 : r == half ? 0 : -1, r == 0, tail);
    d -= step;
  }
  return tail;
}

int big_to_decimal(const BigUnsigned& a, char* out) {
  BigUnsigned work = a;
  // Base-10^9 chunks, lowest first; 386 digits need at most 43.
  std::uint32_t chunks[(BIG_DECIMAL_DIGITS + 8) / 9];
  int count = 0;
  while (work.size > 0) chunks[count++] = big_divide_small(work, 1000000000);
  if (count == 0) return 0;
  // The top chunk without leading zeros, every other one with all nine digits.
  char top[10];
  int top_length = 0;
  for (std::uint32_t v = chunks[count - 1]; v != 0; v /= 10) top[top_length++] = static_cast<char>('0' + v % 10);
  int length = 0;
  while (top_length > 0) out[length++] = top[--top_length];
  for (int c = count - 2; c >= 0; --c) {
    std::uint32_t v = chunks[c];
    for (int i = 8; i >= 0; --i) {
      out[length + i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    length += 9;
  }
  return length;
}
