// The floating-point mode on AArch64: FPCR.FZ (bit 24); clearing FPSR's
// cumulative flags while the controls stay as they were.
#if defined(__aarch64__)
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>

#include "platform/platform.h"

using namespace platform;

namespace {

constexpr std::uint32_t FPCR_FZ = 1u << 24;
// The rounding field is bits 22 and 23: value 2 rounds toward minus infinity, 3 toward zero.
constexpr std::uint32_t FPCR_ROUND_DOWN = 2u << 22;
constexpr std::uint32_t FPCR_ROUND_TOWARD_ZERO = 3u << 22;
constexpr std::uint32_t FPCR_DEFAULT_NAN = 1u << 25;
constexpr std::uint64_t FPSR_FLAGS = 0x9F;  // IOC DZC OFC UFC IXC, IDC
// Set in every case and checked at the end, to show that clearing touches only the exception bits.
constexpr std::uint64_t FPSR_SATURATION = 1u << 27;

// Reads FPSR directly, so tests can see input denormal and saturation, which fetestexcept does not
// report.
std::uint64_t fpsr() {
  std::uint64_t value = 0;
  __asm__ volatile("mrs %0, fpsr" : "=r"(value));
  return value;
}

// Replaces the whole FPSR, so callers OR into the current value to keep the flags already set.
void set_fpsr(std::uint64_t value) { __asm__ volatile("msr fpsr, %0" : : "r"(value)); }

TEST(EnableFlushToZero, SetsFzAndKeepsTheOtherControls) {
  const std::uint32_t saved = fp_control();
  set_fp_control(FPCR_ROUND_DOWN | FPCR_DEFAULT_NAN);
  enable_flush_to_zero();
  // Known starting controls make the expected value exact: 0x800000 | 0x2000000 | 0x1000000 =
  // 0x3800000.
  EXPECT_EQ(fp_control(), FPCR_ROUND_DOWN | FPCR_DEFAULT_NAN | FPCR_FZ);
  EXPECT_EQ(FP_CONTROL_FLUSH_TO_ZERO, FPCR_FZ);
  set_fp_control(saved);
  EXPECT_EQ(fp_control(), saved);
}

TEST(ClearFpStatusFlags, ClearsEveryFlagAndKeepsTheControls) {
  struct Case {
    const char* name;
    int flags;               // raised through the C library
    std::uint64_t status;    // FPSR bits set directly as well
    std::uint32_t controls;  // FPCR for the case
  };
  const Case cases[] = {
      {"invalid", FE_INVALID, 0, 0},
      {"divide by zero", FE_DIVBYZERO, 0, 0},
      {"overflow", FE_OVERFLOW, 0, 0},
      {"underflow", FE_UNDERFLOW, 0, 0},
      {"inexact", FE_INEXACT, 0, 0},
      {"input denormal, flush-to-zero and round-down", 0, 1u << 7, FPCR_FZ | FPCR_ROUND_DOWN},
      {"all, rounding toward zero, default NaN", FE_ALL_EXCEPT, FPSR_FLAGS,
       FPCR_ROUND_TOWARD_ZERO | FPCR_DEFAULT_NAN},
  };
  const std::uint32_t saved = fp_control();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_fp_control(c.controls);
    // The denormal case raises nothing through the C library; its bit 7 comes only through status.
    if (c.flags != 0) {
      std::feraiseexcept(c.flags);
      ASSERT_EQ(std::fetestexcept(c.flags), c.flags);
    }
    set_fpsr(fpsr() | c.status | FPSR_SATURATION);
    // Ensures some flag is set, so the check after clearing proves something.
    ASSERT_NE(fpsr() & FPSR_FLAGS, 0u);

    clear_fp_status_flags();

    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
    EXPECT_EQ(fpsr() & FPSR_FLAGS, 0u);
    EXPECT_EQ(fpsr() & FPSR_SATURATION, FPSR_SATURATION) << "not a floating-point flag";
    EXPECT_EQ(fp_control(), c.controls);
    // Resets FPSR so saturation and leftovers do not carry into the next case.
    set_fpsr(0);
  }
  set_fp_control(saved);
}

}  // namespace
#endif
