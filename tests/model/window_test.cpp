// Products whose exact value lies just below the smallest normal number
// m = 2^-1022, at m (1 - d). In AArch64's window, d in (0, 2^-54], x86-64 rounds
// them up to m, AArch64 flushes them to zero unless the integrator restores them.
// In WebAssembly's, d in (2^-54, 2^-53], x86-64 rounds them to 53 bits, a tiny
// number, and flushes it, while gradual underflow rounds them up to m unless the
// integrator makes them zero. The expected bits are those of the x86-64 build; the
// same table runs on every processor (and under Node.js in the WebAssembly
// build). tests/model/find_window_cases.py finds the cases in exact arithmetic
// and prints each d.
#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

#include "support/fp_mode.h"
#include "support/sha256.h"
#include "model/model.h"
#include "model/protocol.h"

namespace {

constexpr std::uint64_t SMALLEST_NORMAL = 0x0010000000000000;
constexpr std::uint64_t SIGN = 0x8000000000000000;

struct ProductCase {
  const char* name;
  std::uint64_t r, y, product;
};

const ProductCase PRODUCT_CASES[] = {
    {"(1 - 2^-52) * 2^-1022 (1 + 2^-52), inside", 0x3FEFFFFFFFFFFFFE, 0x0010000000000001, SMALLEST_NORMAL},
    {"negative r", 0xBFEFFFFFFFFFFFFE, 0x0010000000000001, SIGN | SMALLEST_NORMAL},
    {"negative y", 0x3FEFFFFFFFFFFFFE, 0x8010000000000001, SIGN | SMALLEST_NORMAL},
    {"both negative", 0xBFEFFFFFFFFFFFFE, 0x8010000000000001, SMALLEST_NORMAL},
    {"(1 - 2^-27)(1 + 2^-27): the lower end, a tie", 0x3FEFFFFFFC000000, 0x0010000002000000,
     SMALLEST_NORMAL},
    {"one step of r below the lower end", 0x3FEFFFFFFBFFFFFF, 0x0010000002000000, 0},
    {"the same, negative", 0xBFEFFFFFFBFFFFFF, 0x0010000002000000, SIGN},
    {"r of 2^-52 scale, y of 2^-970 scale, inside", 0x3CAFFFFFFFFFF830, 0x03500000000003E8,
     SMALLEST_NORMAL},
    {"the same y one step lower", 0x3CAFFFFFFFFFF830, 0x03500000000003E7, 0},
    {"exactly 2^-1022", 0x3FE0000000000000, 0x0020000000000000, SMALLEST_NORMAL},
    {"subnormal y reads as zero", 0x3FF0000000000001, 0x000FFFFFFFFFFFFF, 0},
    {"subnormal r reads as zero", 0x000FFFFFFFFFFFFF, 0x3FF0000000000001, 0},
    {"far below", 0x3E70000000000000, 0x0010000000000001, 0},
    {"large r, tiny y", 0x7FE0000000000000, 0x0010000000000001, 0x4000000000000001},
    // AArch64's window, drawn: d = 667860281393701 / 2^104, 1393282428020017 / 2^105,
    // 48239389782739 / 2^102.
    {"AArch64, d = 0.59 * 2^-54", 0x3FE79BC925627009, 0x0015AFE3C65C5F86, SMALLEST_NORMAL},
    {"AArch64, d = 0.62 * 2^-54, r of 2^-244 scale", 0x30AB0815439F1985, 0x0F52F0D920C10943, SMALLEST_NORMAL},
    {"AArch64, d = 0.17 * 2^-54, r of 2^-17 scale", 0x3EE1114FD7B25A9E, 0x011DFF91A86E5B0C, SMALLEST_NORMAL},
    // WebAssembly's window: d = 3879525828535807 / 2^105 (the r and y), then
    // 2^-53 (the lower end, a tie between m - 2^-1074 and m, which gradual underflow
    // breaks to m), then drawn: 530902123172707 / 2^102, 931334420784155 / 2^103,
    // 1539625023284163 / 2^104.
    {"WebAssembly, d = 1.72 * 2^-54", 0x3FE3CEB3FF2F6EA1, 0x0019D9503F738F61, 0},
    {"WebAssembly, negative r", 0xBFE3CEB3FF2F6EA1, 0x0019D9503F738F61, SIGN},
    {"WebAssembly, negative y", 0x3FE3CEB3FF2F6EA1, 0x8019D9503F738F61, SIGN},
    {"WebAssembly, both negative", 0xBFE3CEB3FF2F6EA1, 0x8019D9503F738F61, 0},
    {"WebAssembly, (1 - 2^-53) * 2^-1022: the lower end, a tie", 0x3FEFFFFFFFFFFFFF, 0x0010000000000000, 0},
    {"WebAssembly, d = 1.89 * 2^-54, r of 2^-484 scale", 0x212B96BAC12776E4, 0x1ED28EEA668E300A, 0},
    {"WebAssembly, d = 1.65 * 2^-54, r of 2^-22 scale", 0x3E9BA0239F40AA42, 0x016288982C70D48A, 0},
    {"WebAssembly, d = 1.37 * 2^-54", 0x3FE5FD92616187F9, 0x0017486351BA5ECA, 0},
    {"below both: (1 - 2^-52) * 2^-1022, exact and subnormal", 0x3FEFFFFFFFFFFFFE, 0x0010000000000000, 0},
};

// The step's 0.5 * k: exact, but k = 2^-1021 - 2^-1074 makes it m (1 - 2^-53),
// WebAssembly's lower end. x86-64 makes it zero exactly when |k| < 2^-1021.
struct HalfCase {
  const char* name;
  std::uint64_t k, half;
};

const HalfCase HALF_CASES[] = {
    {"2^-1021 - 2^-1074: WebAssembly's lower end", 0x001FFFFFFFFFFFFF, 0},
    {"the same, negative", 0x801FFFFFFFFFFFFF, SIGN},
    {"2^-1021", 0x0020000000000000, SMALLEST_NORMAL},
    {"2^-1021 (1 + 2^-52)", 0x0020000000000001, 0x0010000000000001},
    {"2^-1022 (1 + 2^-52)", 0x0010000000000001, 0},
    {"1", 0x3FF0000000000000, 0x3FE0000000000000},
};

TEST(WindowHalf, RoundsAsX86WithFlushToZero) {
  ASSERT_TRUE(flush_to_zero_is_on());
  for (const HalfCase& c : HALF_CASES) {
    volatile double k = from_bits(c.k);  // computed at run time, in the run's mode
    EXPECT_EQ(to_bits(half<double>(k)), c.half) << c.name;
  }
}

TEST(WindowProduct, RoundsAsX86WithFlushToZero) {
  ASSERT_TRUE(flush_to_zero_is_on());
  for (const ProductCase& c : PRODUCT_CASES) {
    EXPECT_EQ(to_bits(rate_product(from_bits(c.r), from_bits(c.y))), c.product) << c.name;
  }
}

// The restoring step alone, on every processor: given the zero a flushed
// product became, the product as x86-64 rounds it.
TEST(WindowProduct, RestoresOnlyProductsInsideTheWindow) {
  ASSERT_TRUE(flush_to_zero_is_on());
  for (const ProductCase& c : PRODUCT_CASES) {
    const bool restored = (c.product & ~SIGN) == SMALLEST_NORMAL;
    const bool flushed = (c.product & ~SIGN) == 0;
    if (!restored && !flushed) continue;
    const double zero = from_bits(c.product & SIGN);
    EXPECT_EQ(to_bits(product_rounded_before_flush(from_bits(c.r), from_bits(c.y), zero)), c.product)
        << c.name;
  }
}

// Whole trajectories that meet the window: the state at the step where a
// flushed product would first change it, and the digest of all 1001 states.
struct TrajectoryCase {
  const char* name;
  std::uint64_t r, s, x0;
  std::size_t step;
  std::uint64_t state;
  const char* sha256;
};

const TrajectoryCase TRAJECTORY_CASES[] = {
    {"r * x0 at step 1", 0x3FEFFFFFFFFFFFFE, 0x0066789E3750F791, 0x0010000000000001, 1, 0x0034BA058E9E2D87,
     "7ff040615e3cf22fe48d2efad2a2e94e141b65c61faa38b0902637336b9618aa"},
    {"r * x0 at the lower end", 0x3FEFFFFFFC000000, 0x0066789E3750F791, 0x0010000002000000, 1,
     0x0034BA058F387F11, "705b317e397cf15c2c6ee61811f334d4932ce8169a5d44cded1af8d2329052c2"},
    {"r * x0 just below the window", 0x3FEFFFFFFBFFFFFF, 0x0066789E3750F791, 0x0010000002000000, 1,
     0x0034C97678F76D51, "19b7dcd2246271451c14b1134852ff3b8b481c5449591ea6371e425afacb645c"},
    {"negative r and s", 0xBFEFFFFFFFFFFFFE, 0x8066789E3750F791, 0x0010000000000001, 1, 0x802CF8BB74AB2E72,
     "d5b7e88b94d0010bb3e4e4d400d50acfbb388df297687252af8b2052d51ba7cf"},
    {"negative r and x0", 0xBFEFFFFFFFFFFFFE, 0x0066789E3750F791, 0x8010000000000001, 1, 0x002CF8BB74AB2E72,
     "fbc83f1c1fbdac83883b1afca2e2f36e91bcab9489159bf3ed2762bf6f97a6f9"},
    {"second stage of step 1", 0x3CAFFFFFFFFFF830, 0x0059800000000000, 0x03500000000003E7, 1,
     0x03500000000003E9, "38a003d8a782737239ffe7b1faf1e3bd2807d59a5bbef052984cd88467bd084b"},
    {"second stage of step 2", 0x3CAFFFFFFFFFF830, 0x0061C00000000000, 0x03500000000003E2, 2,
     0x03500000000003E9, "32aee622f5afa343e645cb2bc4db6a4e6ce26a8346b5206c13c14a5f2a3fd86c"},
    {"x walks into the window at step 6", 0x3CAFFFFFFFFFF830, 0x0044000000000000, 0x03500000000003E2, 6,
     0x03500000000003E7, "3b9edeaa5fa41a410d2e4e7b5b06cb6b970e5763e0be3bc24806993d57441503"},
    {"the same mirrored", 0x3CAFFFFFFFFFF830, 0x8044000000000000, 0x83500000000003E2, 6, 0x83500000000003E7,
     "dbf15e8fae914e292767a11352fc50e61fdcb59ea95eabc292a3f44b2f2a794c"},
    {"AArch64, drawn, r * x0 at step 1", 0x3FE79BC925627009, 0x0066789E3750F791, 0x0015AFE3C65C5F86, 1,
     0x00365DAFF1DBD1F8, "01cee1c337ed610e6a5214150ff764bce6543980872054ab76182af283add785"},
    {"WebAssembly, the issue's r * x0 at step 1", 0x3FE3CEB3FF2F6EA1, 0x0066789E3750F791, 0x0019D9503F738F61, 1,
     0x003791A1CF17B6AD, "982685df2129f14c512daa48453df441edd70118741c09af366ba80f32a21a38"},
    {"WebAssembly, negative r and s", 0xBFE3CEB3FF2F6EA1, 0x8066789E3750F791, 0x0019D9503F738F61, 1,
     0x8027445A452FF8D6, "5181a7a95f8e8cf9c0478eb3a4db613af54a1f95226b4f82c02a68ea9bc88530"},
    {"WebAssembly, r * x0 at the lower end", 0x3FEFFFFFFFFFFFFF, 0x0066789E3750F791, 0x0010000000000000, 1,
     0x0034C976785CEA36, "7a14926fae3fa8461b4befd542de233ae5fcb858ff10e9610f30c861608cf7b7"},
    {"WebAssembly, drawn, r * x0 at step 1", 0x3FE5FD92616187F9, 0x0066789E3750F791, 0x0017486351BA5ECA, 1,
     0x0036DE983A71E7AA, "1a9819183dfa34b433de91b8c8dd9b3b73ec12d70b1d535a48e0c045b0ee8449"},
    // s * h = 2^-1021 - 2^-1074 from x0 = 0: 0.5 * k1 is at WebAssembly's lower end,
    // and r = 1 turns the 2^-1022 of gradual underflow into a different k2.
    {"WebAssembly, 0.5 * k1 at the lower end", 0x3FF0000000000000, 0x0053FFFFFFFFFFFF, 0x0000000000000000, 1,
     0x001F777777777775,
     "ddf0f166264d224cdd42f0abab6c72761b5417c5c3c5610dc1b7652de5829ffe"},
    {"WebAssembly, the same mirrored", 0x3FF0000000000000, 0x8053FFFFFFFFFFFF, 0x8000000000000000, 1,
     0x801F777777777775, "2106b550bf91992fa94d4cca49f88a743b7b1251f53a81da3de589b9811bb019"},
};

TEST(WindowTrajectory, MatchesTheX86Build) {
  ASSERT_TRUE(flush_to_zero_is_on());
  static Trajectory points;
  for (const TrajectoryCase& c : TRAJECTORY_CASES) {
    SCOPED_TRACE(c.name);
    integrate(from_bits(c.r), from_bits(c.s), from_bits(c.x0), points);
    EXPECT_EQ(to_bits(points[c.step]), c.state) << "state " << c.step;
    const std::string_view bytes(reinterpret_cast<const char*>(points.data()), sizeof points);
    EXPECT_EQ(sha256_hex(bytes), c.sha256);
  }
}

// A protocol's value between knots, s_a + (t - t_a) * m, with s_a = 0 and
// (t - t_a) * m in the window at a stage time of step 0 or 1: the value is
// 2^-1022 (or its negative) on every processor, as x86-64 rounds it. The
// slope m = s_b / (1 - t_a) is exact here.
struct StimulusCase {
  const char* name;
  double t;
  JumpSide side;
  std::uint64_t t_a, s_b;
};

const StimulusCase STIMULUS_CASES[] = {
    {"middle of step 0", stage_middle_time(0), JumpSide::after, 0x3FA83ACFC13AF6EE, 0x00963F79B0B5B90B},
    {"end of step 0", stage_end_time(0), JumpSide::before, 0x3FAEB6CF1E356804, 0x00577E572B47E0B3},
    {"start of step 1", stage_start_time(1), JumpSide::after, 0x3FAEB6CF1E356804, 0x00577E572B47E0B3},
    {"middle of step 1", stage_middle_time(1), JumpSide::after, 0x3FB975E16C7100F8, 0x0051D1125918467E},
    {"middle of step 1, negative", stage_middle_time(1), JumpSide::after, 0x3FB975E16C7100F8, 0x8051D1125918467E},
};

TEST(WindowStimulus, RoundsAsX86WithFlushToZero) {
  ASSERT_TRUE(flush_to_zero_is_on());
  for (const StimulusCase& c : STIMULUS_CASES) {
    const double t[2] = {from_bits(c.t_a), 1.0}, s[2] = {0.0, from_bits(c.s_b)};
    const Knots knots{t, s, 2};
    ASSERT_EQ(check_knots(knots), KnotsError::none) << c.name;
    EXPECT_EQ(to_bits(stimulus_at(knots, c.t, c.side)), (c.s_b & SIGN) | SMALLEST_NORMAL) << c.name;
    const StimulusPiece piece = stimulus_piece(knots, from_bits(c.t_a));
    if (c.side == JumpSide::after) {
      EXPECT_EQ(to_bits(piece_value(piece.base_t, piece.base_s, piece.slope, c.t)), (c.s_b & SIGN) | SMALLEST_NORMAL)
          << c.name;
    }
  }
}

}  // namespace
