// The C library's exact "%.*e" / "%.*f" conversions, turned into the fields of a
// DecimalForm, as the reference for the decimal rendering tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "format/decimal.h"
#include "support/fp_mode.h"

// This is the C library's answer in DecimalForm's terms; reference_significant gives 12.3456 at
// six digits as digits 123456 with exponent 2, so the point falls before the first digit.
struct ReferenceForm {
  DecimalKind kind;
  bool negative;
  bool is_zero;
  std::string digits;
  int exponent;
};

// Non-finite forms agree on kind and sign alone; classify never marks a NaN negative, so a NaN
// matches only a DecimalForm whose negative is false.
inline bool operator==(const ReferenceForm& a, const DecimalForm& b) {
  if (a.kind != b.kind || a.negative != b.negative) return false;
  if (a.kind != DecimalKind::finite) return true;
  return a.is_zero == b.is_zero && a.exponent == b.exponent && a.digits == b.digit_text();
}

namespace reference_detail {

// It fills out and returns false for NaN and infinity, which need no digits; negative zero is
// reported as not negative.
inline bool classify(double x, ReferenceForm& out) {
  const std::uint64_t bits = to_bits(x);
  const bool sign = (bits >> 63) != 0;
  const std::uint64_t magnitude = bits & ~(std::uint64_t{1} << 63);
  out = {DecimalKind::finite, false, false, {}, 0};
  if (magnitude > 0x7FF0000000000000ull) {
    out.kind = DecimalKind::nan;
    return false;
  }
  if (magnitude == 0x7FF0000000000000ull) {
    out.kind = DecimalKind::infinity;
    out.negative = sign;
    return false;
  }
  out.negative = sign && magnitude != 0;
  return true;
}

}  // namespace reference_detail

// n significant digits by "%.*e".
inline ReferenceForm reference_significant(double x, int n) {
  ReferenceForm out;
  if (!reference_detail::classify(x, out)) return out;
  char text[512];
  {
    FpModeOff exact;
    std::snprintf(text, sizeof text, "%.*e", n - 1, x);
  }
  // This skips the sign and keeps every character up to the e except the point; 0.5 at six digits
  // prints 5.00000e-01, which gives digits 500000 and exponent -1 + 1 = 0.
  const char* p = text[0] == '-' ? text + 1 : text;
  for (; *p != 'e'; ++p) {
    if (*p != '.') out.digits.push_back(*p);
  }
  const int e = std::atoi(p + 1);
  // Zero prints 0.00000e+00, so without this its exponent would come out as 1.
  out.is_zero = out.digits.find_first_not_of('0') == std::string::npos;
  out.exponent = out.is_zero ? 0 : e + 1;
  return out;
}

// f digits after the point by "%.*f".
inline ReferenceForm reference_fixed(double x, int f) {
  ReferenceForm out;
  if (!reference_detail::classify(x, out)) return out;
  // The largest finite value prints 309 integer digits before the f places; the buffer stays off
  // the stack, and each thread gets its own copy.
  static thread_local char text[2048];
  {
    FpModeOff exact;
    std::snprintf(text, sizeof text, "%.*f", f, x);
  }
  std::string all;
  for (const char* p = text[0] == '-' ? text + 1 : text; *p != '\0'; ++p) {
    if (*p != '.') all.push_back(*p);
  }
  // Leading zeros are dropped: 0.0312 at four places gives all = 00312, n = 312, exponent 3 - 4 =
  // -1, and digits padded to f characters, 0312.
  const std::size_t first = all.find_first_not_of('0');
  if (first == std::string::npos) {
    out.is_zero = true;
    // Zero keeps exponent 0 and f zeros, or a single 0 when f is 0.
    out.digits.assign(f > 0 ? static_cast<std::size_t>(f) : 1u, '0');
    return out;
  }
  const std::string n = all.substr(first);
  out.exponent = static_cast<int>(n.size()) - f;
  out.digits = n.size() < static_cast<std::size_t>(f) ? std::string(static_cast<std::size_t>(f) - n.size(), '0') + n : n;
  return out;
}

inline std::string describe(const DecimalForm& d) {
  const char* kind = d.kind == DecimalKind::finite ? "finite" : d.kind == DecimalKind::nan ? "nan" : "infinity";
  return std::string(kind) + (d.negative ? " negative" : "") + (d.is_zero ? " zero" : "") + " digits=" +
         std::string(d.digit_text()) + " exponent=" + std::to_string(d.exponent);
}

inline std::string describe(const ReferenceForm& d) {
  const char* kind = d.kind == DecimalKind::finite ? "finite" : d.kind == DecimalKind::nan ? "nan" : "infinity";
  return std::string(kind) + (d.negative ? " negative" : "") + (d.is_zero ? " zero" : "") + " digits=" + d.digits +
         " exponent=" + std::to_string(d.exponent);
}

inline std::string hexfloat(double x);
inline std::string hexfloat_bits(std::uint64_t bits) { return hexfloat(from_bits(bits)); }

// %a prints the exact value and the raw bits follow it, so signed zeros and NaN payloads stay
// distinct in failure messages.
inline std::string hexfloat(double x) {
  char text[64];
  {
    FpModeOff exact;
    std::snprintf(text, sizeof text, "%a (bits 0x%016llx)", x, static_cast<unsigned long long>(to_bits(x)));
  }
  return text;
}
