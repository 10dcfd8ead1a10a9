// Floating-point mode helpers for tests.
#pragma once

#include <bit>
#include <cstdint>

#include "platform/platform.h"

// Switches flush-to-zero (and denormals-are-zero) off for the scope, e.g. around a
// call of a reference conversion from the C library.
class FpModeOff {
 public:
  FpModeOff() : saved_(platform::fp_control()) {
    platform::set_fp_control(saved_ & ~platform::FP_CONTROL_FLUSH_TO_ZERO);
  }
  ~FpModeOff() { platform::set_fp_control(saved_); }
  FpModeOff(const FpModeOff&) = delete;
  FpModeOff& operator=(const FpModeOff&) = delete;

 private:
  std::uint32_t saved_;
};

// True when the floating-point mode of the main run is on.
inline bool flush_to_zero_is_on() {
  return (platform::fp_control() & platform::FP_CONTROL_FLUSH_TO_ZERO) == platform::FP_CONTROL_FLUSH_TO_ZERO;
}

inline double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }
inline std::uint64_t to_bits(double x) { return std::bit_cast<std::uint64_t>(x); }
