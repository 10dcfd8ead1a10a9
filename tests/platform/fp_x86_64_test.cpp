// Clearing the floating-point exception flags of both units of x86-64 (SSE and
// x87) while the controls stay as they were. (The Windows platform tests check
// the bits that enable_flush_to_zero sets in MXCSR.)
#if defined(__x86_64__)
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>

#include "platform/platform.h"

using namespace platform;

namespace {

std::uint16_t x87_status() {
  std::uint16_t status = 0;
  __asm__ volatile("fnstsw %0" : "=m"(status));
  return status;
}

std::uint16_t x87_control() {
  std::uint16_t control = 0;
  __asm__ volatile("fnstcw %0" : "=m"(control));
  return control;
}

void set_x87_control(std::uint16_t control) { __asm__ volatile("fldcw %0" : : "m"(control)); }

// x87 division by zero, leaving the flag set in the x87 status word only (the
// control word masks the exception, so no trap).
void x87_divide_by_zero() {
  volatile long double zero = 0.0L;
  volatile long double quotient = 1.0L / zero;
  (void)quotient;
}

TEST(ClearFpStatusFlags, ClearsEveryFlagOfBothUnitsAndKeepsTheControls) {
  struct Case {
    const char* name;
    int flags;                // raised through the C library (on either unit)
    std::uint32_t mxcsr_low;  // control bits of MXCSR set for the case
    std::uint16_t x87_rounding;
  };
  const Case cases[] = {
      {"invalid", FE_INVALID, 0, 0},
      {"divide by zero", FE_DIVBYZERO, 0, 0},
      {"overflow", FE_OVERFLOW, 0, 0},
      {"underflow", FE_UNDERFLOW, 0, 0},
      {"inexact", FE_INEXACT, 0, 0},
      {"all, flush-to-zero and round-down", FE_ALL_EXCEPT, 0x8040 | 0x2000, 0x0400},
      {"all, rounding toward zero", FE_ALL_EXCEPT, 0x6000, 0x0C00},
  };
  const std::uint32_t saved_mxcsr = fp_control();
  const std::uint16_t saved_x87 = x87_control();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_fp_control((saved_mxcsr & ~0xE040u) | c.mxcsr_low);
    set_x87_control(static_cast<std::uint16_t>((saved_x87 & ~0x0C00u) | c.x87_rounding));
    std::feraiseexcept(c.flags);
    ASSERT_EQ(std::fetestexcept(c.flags), c.flags);
    x87_divide_by_zero();
    ASSERT_NE(x87_status() & 0x3Fu, 0u);
    set_fp_control(fp_control() | 0x3Fu);  // every SSE flag as well
    const std::uint32_t controls = fp_control() & ~0x3Fu;
    const std::uint16_t x87_controls = x87_control();

    clear_fp_status_flags();

    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
    EXPECT_EQ(fp_control() & 0x3Fu, 0u);
    EXPECT_EQ(x87_status() & 0xBFu, 0u);  // flags, stack fault, error summary
    EXPECT_EQ(fp_control() & ~0x3Fu, controls);
    EXPECT_EQ(x87_control(), x87_controls);
  }
  set_fp_control(saved_mxcsr);
  set_x87_control(saved_x87);
}

}  // namespace
#endif
