// Floating-point control (FPCR) and status (FPSR) registers on AArch64, the same
// under every OS.
#include "platform/platform.h"

namespace platform {

namespace {
// FPCR.FZ flushes tiny results to zero and, on AArch64, also reads subnormal
// inputs as zero: the pair of x86-64's FTZ and DAZ in one bit.
constexpr std::uint64_t FPCR_FLUSH_TO_ZERO = std::uint64_t{1} << 24;
// FPSR's cumulative flags: IOC, DZC, OFC, UFC, IXC (bits 0-4) and IDC (bit 7).
constexpr std::uint64_t FPSR_STATUS_FLAGS = 0x9F;

std::uint64_t read_fpcr() {
  std::uint64_t value = 0;
  __asm__ volatile("mrs %0, fpcr" : "=r"(value));
  return value;
}

void write_fpcr(std::uint64_t value) { __asm__ volatile("msr fpcr, %0" : : "r"(value)); }
}  // namespace

static_assert(FP_CONTROL_FLUSH_TO_ZERO == FPCR_FLUSH_TO_ZERO);

void enable_flush_to_zero() { write_fpcr(read_fpcr() | FPCR_FLUSH_TO_ZERO); }

// FPCR's upper half is reserved (reads as zero).
std::uint32_t fp_control() { return static_cast<std::uint32_t>(read_fpcr()); }

void set_fp_control(std::uint32_t value) { write_fpcr(value); }

// Round to nearest, no flushing, no exception trapped.
std::uint32_t default_fp_control() { return 0; }

void clear_fp_status_flags() {
  std::uint64_t status = 0;
  __asm__ volatile("mrs %0, fpsr" : "=r"(status));
  status &= ~FPSR_STATUS_FLAGS;
  __asm__ volatile("msr fpsr, %0" : : "r"(status));
}

}  // namespace platform
