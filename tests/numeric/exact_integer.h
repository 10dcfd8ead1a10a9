// A slow schoolbook unsigned integer for the tests only, independent of the
// program's BigUnsigned: a vector of 16-bit digits in 32-bit cells, so every
// product and carry is plainly in range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "numeric/uint128.h"

struct ExactInteger {
  std::vector<std::uint32_t> digit;  // base 2^16, least significant first, no zero on top
};

inline ExactInteger exact_trimmed(ExactInteger x) {
  while (!x.digit.empty() && x.digit.back() == 0) x.digit.pop_back();
  return x;
}

inline ExactInteger exact_from(uint128 v) {
  ExactInteger x;
  for (; v != 0; v >>= 16) x.digit.push_back(static_cast<std::uint32_t>(v & 0xFFFF));
  return x;
}

inline ExactInteger exact_multiply(const ExactInteger& a, const ExactInteger& b) {
  ExactInteger r;
  r.digit.assign(a.digit.size() + b.digit.size() + 1, 0);
  for (std::size_t i = 0; i < a.digit.size(); ++i) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < b.digit.size(); ++j) {
      const std::uint64_t t = std::uint64_t{a.digit[i]} * b.digit[j] + r.digit[i + j] + carry;
      r.digit[i + j] = static_cast<std::uint32_t>(t & 0xFFFF);
      carry = t >> 16;
    }
    for (std::size_t k = i + b.digit.size(); carry != 0; ++k) {
      const std::uint64_t t = r.digit[k] + carry;
      r.digit[k] = static_cast<std::uint32_t>(t & 0xFFFF);
      carry = t >> 16;
    }
  }
  return exact_trimmed(r);
}

inline ExactInteger exact_add(const ExactInteger& a, const ExactInteger& b) {
  ExactInteger r;
  std::uint32_t carry = 0;
  for (std::size_t i = 0; i < a.digit.size() || i < b.digit.size() || carry != 0; ++i) {
    const std::uint32_t t = (i < a.digit.size() ? a.digit[i] : 0) + (i < b.digit.size() ? b.digit[i] : 0) + carry;
    r.digit.push_back(t & 0xFFFF);
    carry = t >> 16;
  }
  return exact_trimmed(r);
}

// x * 2^n, n >= 0.
inline ExactInteger exact_shift_left(const ExactInteger& x, int n) {
  ExactInteger r = x;
  if (r.digit.empty()) return r;
  r.digit.insert(r.digit.begin(), static_cast<std::size_t>(n / 16), 0);
  for (int i = 0; i < n % 16; ++i) r = exact_add(r, r);
  return r;
}

// base^n by repeated multiplication.
inline ExactInteger exact_power(std::uint32_t base, int n) {
  ExactInteger r = exact_from(1);
  const ExactInteger b = exact_from(base);
  for (int i = 0; i < n; ++i) r = exact_multiply(r, b);
  return r;
}

inline int exact_compare(const ExactInteger& a, const ExactInteger& b) {
  if (a.digit.size() != b.digit.size()) return a.digit.size() < b.digit.size() ? -1 : 1;
  for (std::size_t i = a.digit.size(); i-- > 0;) {
    if (a.digit[i] != b.digit[i]) return a.digit[i] < b.digit[i] ? -1 : 1;
  }
  return 0;
}

// Decimal digits by repeated division by ten (slow and plain).
inline std::string exact_decimal(ExactInteger x) {
  std::string out;
  while (!x.digit.empty()) {
    std::uint32_t remainder = 0;
    for (std::size_t i = x.digit.size(); i-- > 0;) {
      const std::uint32_t cur = (remainder << 16) | x.digit[i];
      x.digit[i] = cur / 10;
      remainder = cur % 10;
    }
    out.insert(out.begin(), static_cast<char>('0' + remainder));
    x = exact_trimmed(x);
  }
  return out;
}
