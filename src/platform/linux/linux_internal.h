// Shared between the Linux implementation files of the platform layer.
#pragma once

#include <cstdint>

namespace platform {

// The register context of a hardware exception, as the traceback needs it.
struct FaultContext {
  std::uintptr_t pc = 0;  // the faulting instruction
  std::uintptr_t sp = 0;  // the stack pointer at the fault
  std::uintptr_t fp = 0;  // the frame pointer at the fault
  void* ucontext = nullptr;  // the signal's ucontext_t, when one is at hand
};

}  // namespace platform
