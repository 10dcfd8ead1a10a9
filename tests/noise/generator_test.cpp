// The counter-based generator against its published known-answer vectors and
// an independent implementation when one is installed, the uniforms' range,
// and the logarithm's accuracy against a 200-bit reference and its bits.
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include <gtest/gtest.h>

#include "noise/logarithm.h"
#include "noise/philox.h"
#include "support/fp_mode.h"

#if __has_include(<Random123/philox.h>)
#include <Random123/philox.h>
#define HAVE_RANDOM123 1
#endif

namespace {

struct KnownAnswer {
  noise::PhiloxCounter counter;
  noise::PhiloxKey key;
  noise::PhiloxCounter expected;
};

// Philox4x64-10's known-answer vectors as published with its reference code.
const KnownAnswer KNOWN_ANSWERS[] = {
    {{0, 0, 0, 0}, {0, 0},
     {0x16554d9eca36314cu, 0xdb20fe9d672d0fdcu, 0xd7e772cee186176bu, 0x7e68b68aec7ba23bu}},
    {{~0ull, ~0ull, ~0ull, ~0ull}, {~0ull, ~0ull},
     {0x87b092c3013fe90bu, 0x438c3c67be8d0224u, 0x9cc7d7c69cd777b6u, 0xa09caebf594f0ba0u}},
    {{0x243f6a8885a308d3u, 0x13198a2e03707344u, 0xa4093822299f31d0u, 0x082efa98ec4e6c89u},
     {0x452821e638d01377u, 0xbe5466cf34e90c6cu},
     {0xa528f45403e61d95u, 0x38c72dbd566e9788u, 0xa5a1610e72fd18b5u, 0x57bd43b5e52b7fe6u}},
};

TEST(Philox, KnownAnswerVectors) {
  for (const auto& known : KNOWN_ANSWERS) {
    EXPECT_EQ(noise::philox_4x64_10(known.counter, known.key), known.expected);
  }
}

#ifdef HAVE_RANDOM123
TEST(Philox, AgreesWithRandom123Headers) {
  std::mt19937_64 bits(7);
  for (int i = 0; i < 100000; ++i) {
    r123::Philox4x64 reference;
    r123::Philox4x64::ctr_type counter;
    r123::Philox4x64::key_type key;
    noise::PhiloxCounter own_counter;
    noise::PhiloxKey own_key;
    for (std::size_t j = 0; j < 4; ++j) own_counter[j] = counter.v[j] = bits();
    for (std::size_t j = 0; j < 2; ++j) own_key[j] = key.v[j] = bits();
    const auto expected = reference(counter, key);
    const auto got = noise::philox_4x64_10(own_counter, own_key);
    for (std::size_t j = 0; j < 4; ++j) ASSERT_EQ(got[j], expected.v[j]) << "case " << i;
  }
}
#endif

TEST(Philox, UniformsAreOpenAtBothEnds) {
  EXPECT_EQ(noise::open_uniform(0), 0x1p-53);
  EXPECT_EQ(noise::open_uniform(~0ull), 1.0 - 0x1p-53);
  EXPECT_EQ(noise::open_uniform(0x8000000000000000u), 0.5 + 0x1p-53);
  EXPECT_EQ(noise::open_uniform(0xFFFu), 0x1p-53);  // the low 12 bits are not used
}

// A run's stream is block 0, 1, 2, ... under key (seed, run), four uniforms a block.
TEST(Philox, RunStreamTakesBlocksInOrder) {
  noise::RunStream stream(12345, 678);
  for (std::uint64_t block = 0; block < 3; ++block) {
    const auto words = noise::philox_4x64_10({block, 0, 0, 0}, {12345, 678});
    for (std::uint64_t word : words) EXPECT_EQ(stream.next(), noise::open_uniform(word));
  }
}

struct LogReference {
  std::uint64_t input, high, low;
};

const LogReference LOG_REFERENCE[] = {
#include "log_reference.inc"
};

// Error in ulps of the exact value high + low.
double ulps_off(double got, double high, double low) {
  if (high == 0) return got == 0 ? 0.0 : INFINITY;
  const double ulp = std::ldexp(1.0, std::ilogb(high) - 52);
  return std::fabs(((got - high) - low) / ulp);
}

TEST(Logarithm, WithinOneUlpOfTheExactValue) {
  double worst = 0;
  for (const auto& reference : LOG_REFERENCE) {
    const double x = from_bits(reference.input);
    const double got = noise::positive_log(x);
    const double off = ulps_off(got, from_bits(reference.high), from_bits(reference.low));
    EXPECT_LT(off, 1.0) << std::hexfloat << "log(" << x << ") = " << got;
    worst = std::max(worst, off);
  }
  RecordProperty("worst_ulps", std::to_string(worst));
  EXPECT_GT(worst, 0.0);  // the table is not empty
}

TEST(Logarithm, ExactAtPowersOfTwoOfOne) {
  EXPECT_EQ(to_bits(noise::positive_log(1.0)), 0u);
  EXPECT_EQ(noise::positive_log(2.0), 0x1.62e42fefa39efp-1);
  EXPECT_EQ(noise::positive_log(0.5), -0x1.62e42fefa39efp-1);
}

// FNV-1a over the bits of doubles.
std::uint64_t digest_of(std::uint64_t hash, double value) {
  std::uint64_t bits = to_bits(value);
  for (int i = 0; i < 8; ++i, bits >>= 8) hash = (hash ^ (bits & 0xFF)) * 0x100000001b3u;
  return hash;
}

// The same bits on every processor: a digest of the logarithms of a million of
// the generator's uniforms, recorded on x86-64 and checked by the aarch64 build.
TEST(Logarithm, BitsOfAMillionUniforms) {
  noise::RunStream stream(2026, 28);
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (int i = 0; i < 1000000; ++i) hash = digest_of(hash, noise::positive_log(stream.next()));
  EXPECT_EQ(hash, 0xe70388d633e0d233u) << std::hex << hash;
}

}  // namespace
