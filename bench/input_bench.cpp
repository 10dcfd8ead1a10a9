// text_to_binary64 against the C library's strtod on the same tokens, in one
// process: short numbers, 17 significant digits, and 2000-digit mantissas.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "input/text_to_binary64.h"

namespace {

constexpr int TOKENS = 1024;

std::vector<std::string> make_tokens(int digits) {
  // The seed depends on digits, so each set is the same on every run and differs from the other
  // sets.
  std::mt19937_64 rng(static_cast<std::uint64_t>(12345 + digits));
  std::uniform_int_distribution<int> digit(0, 9);
  std::uniform_int_distribution<int> exponent(-300, 300);
  std::vector<std::string> tokens;
  for (int n = 0; n < TOKENS; ++n) {
    // digit % 9 maps 0..9 onto 0..8, so the leading digit is 1..9 (9 gives '1'). The mantissa then
    // never starts with zero and has exactly `digits` significant digits.
    std::string t(1, static_cast<char>('1' + digit(rng) % 9));
    t += '.';
    for (int i = 1; i < digits; ++i) t += static_cast<char>('0' + digit(rng));
    // Only the 17- and 2000-digit sets get an exponent in -300..300; the short tokens look like
    // "4.27".
    if (digits > 3) t += "e" + std::to_string(exponent(rng));
    tokens.push_back(t);
  }
  return tokens;
}

const std::vector<std::string>& tokens_of(int digits) {
  static const std::vector<std::string> short_tokens = make_tokens(3);
  static const std::vector<std::string> digits17 = make_tokens(17);
  static const std::vector<std::string> digits2000 = make_tokens(2000);
  // Any argument other than 3 or 17 selects the 2000-digit set.
  return digits == 3 ? short_tokens : digits == 17 ? digits17 : digits2000;
}

void BM_text_to_binary64(benchmark::State& state) {
  const auto& tokens = tokens_of(static_cast<int>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(text_to_binary64(tokens[i]));
    // One token per iteration, wrapping after all 1024, so both parsers see the same sequence.
    i = (i + 1) % tokens.size();
  }
}

void BM_strtod(benchmark::State& state) {
  const auto& tokens = tokens_of(static_cast<int>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::strtod(tokens[i].c_str(), nullptr));
    i = (i + 1) % tokens.size();
  }
}

}  // namespace

BENCHMARK(BM_text_to_binary64)->Arg(3)->Arg(17)->Arg(2000);
BENCHMARK(BM_strtod)->Arg(3)->Arg(17)->Arg(2000);

BENCHMARK_MAIN();
