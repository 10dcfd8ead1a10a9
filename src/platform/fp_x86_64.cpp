// Floating-point control register (MXCSR) on x86-64, the same under every OS.
#include <xmmintrin.h>

#include "platform/platform.h"

namespace platform {

namespace {
constexpr std::uint32_t MXCSR_FLUSH_TO_ZERO = 0x8000;
constexpr std::uint32_t MXCSR_DENORMALS_ARE_ZERO = 0x0040;
constexpr std::uint32_t MXCSR_STATUS_FLAGS = 0x003F;
constexpr std::uint32_t MXCSR_DEFAULT = 0x1F80;
}  // namespace

static_assert(FP_CONTROL_FLUSH_TO_ZERO == (MXCSR_FLUSH_TO_ZERO | MXCSR_DENORMALS_ARE_ZERO));

void enable_flush_to_zero() {
  _mm_setcsr(_mm_getcsr() | MXCSR_FLUSH_TO_ZERO | MXCSR_DENORMALS_ARE_ZERO);
}

std::uint32_t fp_control() { return _mm_getcsr(); }

void set_fp_control(std::uint32_t value) { _mm_setcsr(value); }

std::uint32_t default_fp_control() { return MXCSR_DEFAULT; }

void clear_fp_status_flags() {
  _mm_setcsr(_mm_getcsr() & ~MXCSR_STATUS_FLAGS);
  // The x87 unit keeps its own sticky flags; fnclex leaves its control word alone.
  __asm__ volatile("fnclex");
}

}  // namespace platform
