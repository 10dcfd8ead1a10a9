// Reason codes: the thread's own GetLastError value.
#include "platform/windows/windows_internal.h"

namespace platform {

std::uint32_t last_error() { return GetLastError(); }

void set_last_error(std::uint32_t reason) { SetLastError(reason); }

}  // namespace platform
