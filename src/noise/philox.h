// Philox4x64-10, a counter-based generator: four 64-bit words from a 256-bit
// counter and a 128-bit key, by integer operations alone, so a stream gives
// the same words on every processor and in any order of evaluation.
#pragma once

#include <array>
#include <cstdint>

#include "numeric/uint128.h"

namespace noise {

using PhiloxCounter = std::array<std::uint64_t, 4>;
using PhiloxKey = std::array<std::uint64_t, 2>;

// The high and low words of the 128-bit product a * b.
inline void multiply_wide(std::uint64_t a, std::uint64_t b, std::uint64_t& high, std::uint64_t& low) {
  const uint128 product = static_cast<uint128>(a) * b;
  high = static_cast<std::uint64_t>(product >> 64);
  low = static_cast<std::uint64_t>(product);
}

// Ten rounds of Philox4x64 on counter under key.
inline PhiloxCounter philox_4x64_10(PhiloxCounter counter, PhiloxKey key) {
  constexpr std::uint64_t MULTIPLIER_0 = 0xD2E7470EE14C6C93u;
  constexpr std::uint64_t MULTIPLIER_1 = 0xCA5A826395121157u;
  constexpr std::uint64_t KEY_STEP_0 = 0x9E3779B97F4A7C15u;  // golden ratio
  constexpr std::uint64_t KEY_STEP_1 = 0xBB67AE8584CAA73Bu;  // sqrt(3) - 1
  for (int round = 0; round < 10; ++round) {
    if (round > 0) {
      key[0] += KEY_STEP_0;
      key[1] += KEY_STEP_1;
    }
    std::uint64_t high0, low0, high1, low1;
    multiply_wide(MULTIPLIER_0, counter[0], high0, low0);
    multiply_wide(MULTIPLIER_1, counter[2], high1, low1);
    counter = {high1 ^ counter[1] ^ key[0], low1, high0 ^ counter[3] ^ key[1], low0};
  }
  return counter;
}

// A uniform number in (0, 1) from the top 52 bits of word: an odd multiple of
// 2^-53, so never 0 and never 1, and exact in binary64.
inline double open_uniform(std::uint64_t word) {
  return (static_cast<double>(word >> 12) + 0.5) * 0x1p-52;
}

// The stream of one run: key (seed, run), counter (block, 0, 0, 0) for block
// 0, 1, 2, ...; each block gives four uniforms, used in order.
struct RunStream {
  PhiloxKey key;
  std::uint64_t block = 0;
  PhiloxCounter words{};
  int used = 4;

  RunStream(std::uint64_t seed, std::uint64_t run) : key{seed, run} {}

  double next() {
    if (used == 4) {
      words = philox_4x64_10({block++, 0, 0, 0}, key);
      used = 0;
    }
    return open_uniform(words[static_cast<std::size_t>(used++)]);
  }
};

}  // namespace noise
