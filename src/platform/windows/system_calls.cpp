// The table of Windows services, filled with the real ones.
#include "platform/windows/system_calls.h"

#include <io.h>

#include <cstdlib>

namespace platform {

constexpr SystemCalls REAL_SYSTEM_CALLS = {
#define BSWITCH_REAL_CALL(name, type, real) real,
    BSWITCH_WINDOWS_SYSTEM_CALLS(BSWITCH_REAL_CALL)
#undef BSWITCH_REAL_CALL
};

// Filled before any code runs, so that calls made while other files are
// initialised find it ready.
constinit SystemCalls system_calls = REAL_SYSTEM_CALLS;

}  // namespace platform
