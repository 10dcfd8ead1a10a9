/*
 * Holds the out-of-line BigUnsigned operations: right shifts and divisions by powers of ten that
 * report the dropped fraction as a Tail, and decimal rendering. Each dropped piece is folded with
 * fold_tail over the class of what was dropped before it, so callers can round ties to even with
 * rounds_up.
 */
#include "numeric/big_unsigned.h"

#include <cstdio>
#include <cstdlib>

#include "numeric/powers.h"

namespace {

// True when any of the lowest `bits` bits of a is set.
bool low_bits_nonzero(const BigUnsigned& a, int bits) {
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

void big_capacity_exceeded() {
  std::fputs("bistable-switch: internal error: big integer capacity exceeded\n", stderr);
  std::fflush(stderr);
  std::abort();
}

Tail big_shift_right(BigUnsigned& a, int bits, Tail lower) {
  if (bits == 0) return lower;
  // The top dropped bit gives the sign of r minus one half: set with more bits below is above
  // half, set alone is exactly half, unset is below. With bits = 3 and dropped bits 100, the
  // result is half when lower is zero.
  const bool half_bit = bit_is_set(a, bits - 1);
  const bool rest = low_bits_nonzero(a, bits - 1);
  const Tail tail = fold_tail(half_bit ? (rest ? 1 : 0) : -1, !half_bit && !rest, lower);
  const int whole = bits / 32;
  const int part = bits % 32;
  // Every limb is dropped, so a becomes zero; the tail was taken from those bits first.
  if (whole >= a.size) {
    a.size = 0;
    return tail;
  }
  const int size = a.size - whole;
  for (int i = 0; i < size; ++i) {
    std::uint32_t v = a.limb[i + whole] >> part;
    // The test on part avoids a shift by 32, which is undefined for 32-bit words.
    if (part != 0 && i + whole + 1 < a.size) v |= a.limb[i + whole + 1] << (32 - part);
    a.limb[i] = v;
  }
  a.size = size;
  big_trim(a);
  return tail;
}

Tail big_divide_pow10(BigUnsigned& a, int d) {
  // Each step's remainder lies above the fractions dropped before it, so it is
  // folded over them.
  Tail tail = Tail::zero;
  while (d > 0) {
    // 10^9 is the largest power of ten in 32 bits, so d = 20 goes in steps of 9, 9 and 2.
    const int step = d < 9 ? d : 9;
    const auto divisor = static_cast<std::uint32_t>(power_of_ten(step));
    const std::uint32_t r = big_divide_small(a, divisor);
    const std::uint32_t half = divisor / 2;
    tail = fold_tail(r > half ? 1 : r == half ? 0 : -1, r == 0, tail);
    d -= step;
  }
  return tail;
}

int big_to_decimal(const BigUnsigned& a, char* out, int capacity) {
  BigUnsigned work;
  work.size = a.size;
  for (int i = 0; i < a.size; ++i) work.limb[i] = a.limb[i];
  // Nine digits per chunk, least significant chunk first.
  std::uint32_t chunks[(BIG_BITS + 28) / 29];
  int count = 0;
  while (work.size > 0) chunks[count++] = big_divide_small(work, 1000000000);
  if (count == 0) return 0;
  // The top chunk without leading zeros, every other one with all nine digits.
  char top[10];
  int top_length = 0;
  for (std::uint32_t v = chunks[count - 1]; v != 0; v /= 10) top[top_length++] = static_cast<char>('0' + v % 10);
  // Checked before any digit is written, so out is never overrun.
  if (top_length + 9 * (count - 1) > capacity) big_capacity_exceeded();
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
