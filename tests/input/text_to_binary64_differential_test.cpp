// Compares text_to_binary64 with the C library's strtod, which rounds
// correctly, over a million seeded random tokens of every shape that matters.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "input/numeric_token.h"
#include "input/text_to_binary64.h"
#include "support/fp_mode.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
constexpr int SCALE_DOWN = 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
constexpr int SCALE_DOWN = 20;
#else
constexpr int SCALE_DOWN = 1;
#endif
#else
constexpr int SCALE_DOWN = 1;
#endif

class TokenMaker {
 public:
  explicit TokenMaker(std::uint64_t seed) : rng_(seed) {}

  int range(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  std::uint64_t bits() { return rng_(); }

  std::string digits(int count, bool nonzero_first) {
    std::string s;
    for (int i = 0; i < count; ++i) s += static_cast<char>('0' + range(i == 0 && nonzero_first ? 1 : 0, 9));
    return s;
  }

  // digits with a point somewhere (or none) and an exponent (or none).
  std::string decimal(int count, int exponent_low, int exponent_high) {
    std::string mantissa = digits(count, range(0, 3) != 0);
    const int point = range(-1, count);
    if (point >= 0) mantissa.insert(static_cast<std::size_t>(point), ".");
    if (mantissa == ".") mantissa = "0.";
    if (range(0, 9) != 0) mantissa += "e" + std::to_string(range(exponent_low, exponent_high));
    return sign() + mantissa;
  }

  std::string hexadecimal(int count, int exponent_low, int exponent_high) {
    static const char HEX[] = "0123456789abcdefABCDEF";
    std::string mantissa;
    for (int i = 0; i < count; ++i) mantissa += HEX[range(0, 21)];
    const int point = range(-1, count);
    if (point >= 0) mantissa.insert(static_cast<std::size_t>(point), ".");
    if (mantissa == ".") mantissa = "0";
    return sign() + "0x" + mantissa + "p" + std::to_string(range(exponent_low, exponent_high));
  }

  std::string sign() {
    const int s = range(0, 3);
    return s == 0 ? "-" : s == 1 ? "+" : "";
  }

 private:
  std::mt19937_64 rng_;
};

// The exact decimal expansion of a binary64 value or of the midpoint above it.
std::string exact_expansion(long double value) {
  char text[1300];
  std::snprintf(text, sizeof text, "%.1100Le", value);
  std::string s = text;
  // Drop the zeros that end the mantissa.
  const std::size_t e = s.find('e');
  std::size_t end = e;
  while (end > 0 && s[end - 1] == '0') --end;
  if (s[end - 1] == '.') --end;
  return s.substr(0, end) + s.substr(e);
}

// Tokens at, just below and just above the midpoint between a random binary64
// value and its successor, in full or cut to a few digits.
std::string near_halfway(TokenMaker& maker) {
  std::uint64_t b = maker.bits() & 0x7FEFFFFFFFFFFFFFull;
  if (maker.range(0, 3) == 0) b &= 0x000FFFFFFFFFFFFFull | (1ull << 52);  // subnormal or first normals
  const long double low = from_bits(b);
  const long double high = from_bits(b + 1);
  std::string mid;
  {
    FpModeOff off;
    mid = exact_expansion((low + high) / 2);  // exact in the 64-bit long double mantissa
  }
  const std::size_t e = mid.find('e');
  switch (maker.range(0, 4)) {
    case 0:
      return mid;
    case 1:
      return mid.substr(0, e) + "0000000000001" + mid.substr(e);  // just above
    case 2: {  // just below: lower the last digit and continue with nines
      std::string below = mid.substr(0, e);
      std::size_t i = below.size() - 1;
      while (below[i] == '0' || below[i] == '.') --i;
      if (i == 0 && below[0] == '1' && below.size() == 1) return mid;
      below[i] = static_cast<char>(below[i] - 1);
      return below + "99999999" + mid.substr(e);
    }
    default: {  // cut to 17-25 significant digits
      const std::size_t keep = static_cast<std::size_t>(maker.range(18, 26));
      return (keep < e ? mid.substr(0, keep) : mid.substr(0, e)) + mid.substr(e);
    }
  }
}

std::string make_token(TokenMaker& maker, int kind) {
  switch (kind) {
    case 0:
      return maker.decimal(maker.range(1, 8), -30, 30);          // short
    case 1:
      return maker.decimal(maker.range(17, 20), -340, 310);      // 17 to 20 digits
    case 2:
      return maker.decimal(maker.range(15, 20), -330, -300);     // subnormal range
    case 3:
      return maker.decimal(maker.range(15, 20), 300, 310);       // overflow boundary
    case 4:
      return near_halfway(maker);
    case 5:
      return maker.hexadecimal(maker.range(1, 20), -1100, 1030);
    case 6:
      return maker.decimal(maker.range(21, 60), -360, 320);
    default:
      return maker.decimal(maker.range(100, 900), -1200, 600);   // long
  }
}

TEST(TextToBinary64Differential, AgreesWithStrtod) {
  const int total = 1'000'000 / SCALE_DOWN;
  TokenMaker maker(20240611);
  int mismatches = 0;
  int compared = 0;
  for (int n = 0; n < total; ++n) {
    const int r = maker.range(0, 99);
    const int kind = r < 20 ? 0 : r < 40 ? 1 : r < 50 ? 2 : r < 58 ? 3 : r < 78 ? 4 : r < 90 ? 5
                   : r < 98 ? 6 : 7;
    const std::string token = make_token(maker, kind);
    const NumericToken scanned = scan_numeric_token(token);
    ASSERT_TRUE(scanned.valid && scanned.length == token.size()) << token;
    const Binary64Conversion ours = text_to_binary64(token);
    double reference;
    {
      FpModeOff off;
      reference = std::strtod(token.c_str(), nullptr);
    }
    ++compared;
    const bool reference_overflow = std::isinf(reference);
    const bool same = reference_overflow ? ours.overflow
                                         : (!ours.overflow && to_bits(ours.value) == to_bits(reference));
    if (!same && ++mismatches <= 10) {
      ADD_FAILURE() << "token " << token << "\n ours " << std::hexfloat << ours.value
                    << (ours.overflow ? " (overflow)" : "") << "\n strtod " << reference;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(compared, total);
}

}  // namespace
