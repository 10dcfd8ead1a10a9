// Floating-point control on WebAssembly, which has none: every operation rounds
// to nearest and underflows gradually, always. The control word here is only
// remembered, so that saving and restoring it works as elsewhere; the
// integrator reproduces flush-to-zero in its own code on this target
// (src/model/model.h says where and why).
#include "platform/platform.h"

namespace platform {

namespace {
std::uint32_t control_word = 0;
}  // namespace

void enable_flush_to_zero() { control_word |= FP_CONTROL_FLUSH_TO_ZERO; }

std::uint32_t fp_control() { return control_word; }

void set_fp_control(std::uint32_t value) { control_word = value; }

std::uint32_t default_fp_control() { return 0; }

// No sticky flags to clear.
void clear_fp_status_flags() {}

}  // namespace platform
