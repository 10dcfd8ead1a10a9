// Shared between the Windows implementation files of the platform layer.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/platform.h"

namespace platform {

// The register context of a hardware exception, as the traceback needs it.
struct FaultContext {
  CONTEXT context;  // the processor state at the faulting instruction
};

inline HANDLE to_native(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
inline Handle from_native(HANDLE handle) { return reinterpret_cast<Handle>(handle); }

}  // namespace platform
