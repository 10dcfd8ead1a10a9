#include "numeric/exact_sign.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "numeric/big_unsigned.h"
#include "numeric/uint128.h"

namespace {

// A term's magnitude: |coefficient| (8 bits) times up to five mantissas of 62
// bits is below 2^318, ten limbs.
constexpr int TERM_LIMBS = 11;
// The widest sum: exponents of five factors from -1075 * 5 up to 971 * 5 plus
// the term's 318 bits and room for carries.
constexpr int SUM_LIMBS = (5 * (1075 + 971) + 318 + 96) / 32 + 1;

struct Term {
  std::uint32_t limb[TERM_LIMBS];
  int size;
  long exponent;
  bool negative;
};

void multiply(Term& term, std::uint64_t factor) {
  uint128 carry = 0;
  for (int i = 0; i < term.size; ++i) {
    const uint128 product = uint128{term.limb[i]} * factor + carry;
    term.limb[i] = static_cast<std::uint32_t>(product);
    carry = product >> 32;
  }
  while (carry != 0) {
    if (term.size == TERM_LIMBS) big_capacity_exceeded();
    term.limb[term.size++] = static_cast<std::uint32_t>(carry);
    carry >>= 32;
  }
}

// False when the term is zero.
bool make_term(const Monomial& monomial, const Dyadic (&point)[3], Term& term) {
  const unsigned char powers[3] = {monomial.x_power, monomial.y_power, monomial.z_power};
  if (monomial.coefficient == 0) return false;
  term.limb[0] = static_cast<std::uint32_t>(monomial.coefficient < 0 ? -monomial.coefficient : monomial.coefficient);
  term.size = 1;
  term.exponent = 0;
  term.negative = monomial.coefficient < 0;
  for (int v = 0; v < 3; ++v) {
    if (powers[v] == 0) continue;
    if (point[v].mantissa == 0) return false;
    const bool negative = point[v].mantissa < 0;
    const auto magnitude = static_cast<std::uint64_t>(negative ? -point[v].mantissa : point[v].mantissa);
    for (int k = 0; k < powers[v]; ++k) multiply(term, magnitude);
    term.exponent += static_cast<long>(powers[v]) * point[v].exponent;
    if (negative && powers[v] % 2 == 1) term.negative = !term.negative;
  }
  return true;
}

// sum += term * 2^shift.
void add_shifted(std::uint32_t* sum, const Term& term, long shift) {
  const auto word = static_cast<int>(shift / 32);
  const auto bit = static_cast<int>(shift % 32);
  std::uint64_t carry = 0;
  int i = 0;
  for (; i <= term.size; ++i) {
    const std::uint64_t low = i < term.size ? std::uint64_t{term.limb[i]} << bit : 0;
    const std::uint64_t high = i > 0 && bit != 0 ? std::uint64_t{term.limb[i - 1]} >> (32 - bit) : 0;
    const std::uint64_t part = (low & 0xFFFFFFFFu) | high;
    const std::uint64_t total = std::uint64_t{sum[word + i]} + part + carry;
    sum[word + i] = static_cast<std::uint32_t>(total);
    carry = total >> 32;
  }
  for (; carry != 0; ++i) {
    const std::uint64_t total = std::uint64_t{sum[word + i]} + carry;
    sum[word + i] = static_cast<std::uint32_t>(total);
    carry = total >> 32;
  }
}

int bit_length(std::uint64_t value) { return 64 - std::countl_zero(value); }

// The quick answer: each term in binary64 and their sum, trusted only when the
// sum exceeds its error bound. Every factor lies in [2^-190, 2^190] or is zero,
// so no product overflows or leaves the normal range and the bound itself is
// normal: each term carries at most 5 roundings, the sum of up to 8 terms at
// most 7 more, together below 13 units of 2^-53 of the sum of the magnitudes
// (26 in a directed rounding mode). 2^-48 is 32 of them. 0 when undecided.
constexpr int QUICK_RANGE = 190;

bool quick_usable(Dyadic d) {
  if (d.mantissa == 0) return true;
  const auto magnitude = static_cast<std::uint64_t>(d.mantissa < 0 ? -d.mantissa : d.mantissa);
  if (magnitude >= (std::uint64_t{1} << 53)) return false;
  const int top = bit_length(magnitude) + d.exponent;
  return top > -QUICK_RANGE && top <= QUICK_RANGE;
}

int quick_sign(std::span<const Monomial> terms, const Dyadic (&point)[3]) {
  if (terms.size() > 8) return 0;
  double value[3];
  for (int v = 0; v < 3; ++v) {
    if (!quick_usable(point[v])) return 0;
    value[v] = std::ldexp(static_cast<double>(point[v].mantissa), point[v].exponent);
  }
  double sum = 0.0;
  double magnitude = 0.0;
  for (const Monomial& monomial : terms) {
    double term = monomial.coefficient;
    for (int k = 0; k < monomial.x_power; ++k) term *= value[0];
    for (int k = 0; k < monomial.y_power; ++k) term *= value[1];
    for (int k = 0; k < monomial.z_power; ++k) term *= value[2];
    sum += term;
    magnitude += std::fabs(term);
  }
  const double bound = std::ldexp(magnitude, -48);
  if (sum > bound) return 1;
  if (sum < -bound) return -1;
  return 0;
}

}  // namespace

Dyadic dyadic_of(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto ieee_exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t ieee_mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  std::int64_t mantissa = 0;
  int exponent = 0;
  if (ieee_exponent == 0) {
    mantissa = static_cast<std::int64_t>(ieee_mantissa);
    exponent = -1074;
  } else {
    mantissa = static_cast<std::int64_t>(ieee_mantissa | (std::uint64_t{1} << 52));
    exponent = ieee_exponent - 1075;
  }
  if (mantissa == 0) return Dyadic{0, 0};
  return Dyadic{(bits >> 63) != 0 ? -mantissa : mantissa, exponent};
}

Dyadic dyadic_midpoint(Dyadic a, Dyadic b) {
  if (a.mantissa == 0) return Dyadic{b.mantissa, b.exponent - 1};
  if (b.mantissa == 0) return Dyadic{a.mantissa, a.exponent - 1};
  if (a.exponent > b.exponent) {
    const Dyadic t = a;
    a = b;
    b = t;
  }
  const int shift = b.exponent - a.exponent;
  return Dyadic{a.mantissa + b.mantissa * (std::int64_t{1} << shift), a.exponent - 1};
}

int exact_sign_by_integers(std::span<const Monomial> terms, Dyadic x, Dyadic y, Dyadic z) {
  const Dyadic point[3] = {x, y, z};
  Term made[8];
  int count = 0;
  long lowest = 0;
  long highest = 0;
  for (const Monomial& monomial : terms) {
    if (count == 8) big_capacity_exceeded();
    Term& term = made[count];
    if (!make_term(monomial, point, term)) continue;
    const long top = term.exponent + 32L * term.size;
    lowest = count == 0 ? term.exponent : std::min(lowest, term.exponent);
    highest = count == 0 ? top : std::max(highest, top);
    ++count;
  }
  if (count == 0) return 0;
  // Positive and negative terms summed apart, then compared from the top.
  const long limbs = (highest - lowest) / 32 + 3;
  if (limbs > SUM_LIMBS) big_capacity_exceeded();
  std::uint32_t positive[SUM_LIMBS];
  std::uint32_t negative[SUM_LIMBS];
  std::memset(positive, 0, sizeof(std::uint32_t) * static_cast<std::size_t>(limbs));
  std::memset(negative, 0, sizeof(std::uint32_t) * static_cast<std::size_t>(limbs));
  for (int i = 0; i < count; ++i) {
    add_shifted(made[i].negative ? negative : positive, made[i], made[i].exponent - lowest);
  }
  for (long i = limbs - 1; i >= 0; --i) {
    if (positive[i] != negative[i]) return positive[i] > negative[i] ? 1 : -1;
  }
  return 0;
}

int exact_sign(std::span<const Monomial> terms, Dyadic x, Dyadic y, Dyadic z) {
  const Dyadic point[3] = {x, y, z};
  const int quick = quick_sign(terms, point);
  if (quick != 0) return quick;
  return exact_sign_by_integers(terms, x, y, z);
}
