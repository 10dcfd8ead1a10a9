// Seeded random comparison of the decimal rendering with the C library's exact
// conversions, over bit patterns of every kind, for the requests the program makes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "format/decimal.h"
#include "platform/platform.h"
#include "sanitized_build.h"
#include "snprintf_reference.h"
#include "support/fp_mode.h"

namespace {

constexpr std::uint64_t PATTERNS = SANITIZED_BUILD ? 100000 : 1000000;

constexpr unsigned WORKERS = 8;

// A bit pattern from one of several families, so that the moderate range, the
// subnormals, short mantissas (exact decimal ties) and the extremes all get
// their share, not only the huge and tiny values of uniform bits.
std::uint64_t next_pattern(std::mt19937_64& rng) {
  const std::uint64_t bits = rng();
  const std::uint64_t sign = bits & 0x8000000000000000ull;
  const std::uint64_t mantissa = rng() & 0x000FFFFFFFFFFFFFull;
  switch (bits % 8) {
    case 0:
    case 1:
      return bits;  // uniform over all patterns
    case 2:
    case 3: {  // roughly 1e-21 .. 1e21
      const std::uint64_t exponent = 1023 - 70 + (rng() % 141);
      return sign | (exponent << 52) | mantissa;
    }
    case 4: {  // few mantissa bits: values with short binary expansions, many exact ties
      const int kept = static_cast<int>(rng() % 20);
      const std::uint64_t mask = kept == 0 ? 0 : ~((std::uint64_t{1} << (52 - kept)) - 1) & 0x000FFFFFFFFFFFFFull;
      const std::uint64_t exponent = 1023 - 60 + (rng() % 121);
      return sign | (exponent << 52) | (mantissa & mask);
    }
    case 5:  // subnormal, with a random number of low bits
      return sign | (mantissa >> (rng() % 52));
    case 6: {  // the edges of the exponent range
      const std::uint64_t edges[] = {0, 1, 2, 2045, 2046};
      return sign | (edges[rng() % 5] << 52) | mantissa;
    }
    default: {  // specials and their neighbours
      const std::uint64_t specials[] = {0,
                                        1,
                                        0x000FFFFFFFFFFFFFull,
                                        0x0010000000000000ull,
                                        0x7FEFFFFFFFFFFFFFull,
                                        0x7FF0000000000000ull,
                                        0x7FF8000000000000ull,
                                        0x7FF0000000000001ull,
                                        0x3FF0000000000000ull,
                                        0x3FEFFFFFFFFFFFFFull};
      return sign | specials[rng() % 10];
    }
  }
}

struct Mismatch {
  std::string text;
};

// Compares every request the program makes for one value; returns the first
// difference, or an empty string.
std::string compare_all(double x) {
  for (int n : {16, 6}) {
    const ReferenceForm expected = reference_significant(x, n);
    const DecimalForm got = render_significant(x, n);
    if (!(expected == got)) {
      return hexfloat(x) + " significant " + std::to_string(n) + ": got " + describe(got) + ", expected " +
             describe(expected);
    }
  }
  for (int f = 0; f <= 15; ++f) {  // 15 - k for k = 0..15, which includes the 4 places of the rows
    const ReferenceForm expected = reference_fixed(x, f);
    const DecimalForm got = render_fixed(x, f);
    if (!(expected == got)) {
      return hexfloat(x) + " fixed " + std::to_string(f) + ": got " + describe(got) + ", expected " +
             describe(expected);
    }
  }
  return {};
}

TEST(DecimalRandomTest, MatchesExactLibraryConversions) {
  std::atomic<std::uint64_t> mismatches{0};
  std::atomic<std::uint64_t> compared{0};
  std::mutex first_lock;
  std::string first;
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < WORKERS; ++w) {
    workers.emplace_back([&, w] {
      // Each thread has its own floating-point mode: set the one of the main run.
      platform::enable_flush_to_zero();
      std::mt19937_64 rng(0x5EED0000u + w);
      const std::uint64_t share = PATTERNS / WORKERS + (w < PATTERNS % WORKERS ? 1 : 0);
      for (std::uint64_t i = 0; i < share; ++i) {
        const std::string difference = compare_all(from_bits(next_pattern(rng)));
        compared.fetch_add(1, std::memory_order_relaxed);
        if (!difference.empty()) {
          mismatches.fetch_add(1);
          std::lock_guard<std::mutex> hold(first_lock);
          if (first.empty()) first = difference;
        }
      }
    });
  }
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(compared.load(), PATTERNS);
  EXPECT_EQ(mismatches.load(), 0u) << "first mismatch: " << first;
}

}  // namespace
