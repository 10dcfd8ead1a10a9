// Whole runs against recorded digests: the SHA-256 of all of standard output
// and of all of trajecto.dat, so that a change of any byte anywhere fails.
// The digests were taken once from the outputs and checked with sha256sum.
#include <gtest/gtest.h>

#include <string>

#include "support/files.h"
#include "support/process.h"
#include "support/sha256.h"

namespace {

// The five lines of the dialogue, the same in every run that ends normally.
constexpr const char* DIALOGUE_SHA256 = "88c91abf0235182ff8233ee93d95b2078ee008477dc5b4bb47bf75aa730381c8";

struct GoldenRun {
  const char* label;
  const char* input;
  const char* trajectory_sha256;
};

const GoldenRun GOLDEN_RUNS[] = {
    // Settles near 0.1125.
    {"normal", "1\n0.1\n0.5\n", "950f57c8851a9157f2957a084975f0c7178c5053953304feb4c2253a257d9c6e"},
    // Decays below the normal range, where flush-to-zero turns the rows to 0.
    {"flush-to-zero decay", "10\n0\n0.5\n", "01a4f7a364da4d2fe773f640e77f77020c3f3686908bc7b93460a959d42ca0ff"},
    // Grows until the arithmetic overflows, then NaN to the end.
    {"overflow", "-10\n0\n1e100\n", "874dc7aaea90a43b68f49408ae008c01807aa6fc95fa9c961e0c3bede0e04f6b"},
    // Infinity in the header and in the first row, NaN after it.
    {"infinite values", "1\ninf\n-inf\n", "a0606f4d7040d79f54e586d8135c68dfa887fda6673e14c34df7c7c72d29351d"},
    // Null answers keep the initial values.
    {"null answers", ",\n/\n,\n", "b42427b5e2b75d7361f5f03a007b06338d3fa0cc99bd44d454a4b0ea04dbab9d"},
};

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string bytes;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Two blocks: the padding does not fit after 56 bytes.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(sha256_hex(c.bytes), c.digest) << c.bytes.size();
}

class GoldenRuns : public testing::TestWithParam<InputKind> {};

TEST_P(GoldenRuns, WholeOutputsMatchTheirDigests) {
  for (const GoldenRun& golden : GOLDEN_RUNS) {
    SCOPED_TRACE(golden.label);
    const RunResult run = run_program(with_input(golden.input, GetParam()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(sha256_hex(run.out), DIALOGUE_SHA256);
    EXPECT_EQ(sha256_hex(read_whole_file(run.directory + "/trajecto.dat")), golden.trajectory_sha256);
  }
}

INSTANTIATE_TEST_SUITE_P(StandardInput, GoldenRuns, testing::Values(InputKind::pipe, InputKind::file),
                         [](const auto& param_info) { return param_info.param == InputKind::pipe ? "Pipe" : "File"; });

}  // namespace
