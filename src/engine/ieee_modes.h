// The IEEE default floating-point modes (round to nearest, no flushing) for the
// length of a scope, the caller's modes back at its end: for the library's work
// that takes parameters as given, subnormal ones included.
#pragma once

#include <cstdint>

#include "platform/platform.h"

class IeeeModes {
 public:
  IeeeModes() : saved_(platform::fp_control()) { platform::set_fp_control(platform::default_fp_control()); }
  ~IeeeModes() { platform::set_fp_control(saved_); }
  IeeeModes(const IeeeModes&) = delete;
  IeeeModes& operator=(const IeeeModes&) = delete;

 private:
  std::uint32_t saved_;
};
