// The table of Windows services, filled with the real ones.
#include "platform/windows/system_calls.h"

#include <io.h>

#include <cstdlib>

namespace platform {

constexpr SystemCalls REAL_SYSTEM_CALLS = {
    GetStdHandle,     GetFileType,  GetFullPathNameA, CreateFileA,
    ReadFile,         WriteFile,    SetFilePointerEx, SetEndOfFile,
    CloseHandle,      GetFileInformationByHandle,     LockFileEx,
    _access,          _write,       std::realloc,
};

// Filled before any code runs, so that calls made while other files are
// initialised find it ready.
constinit SystemCalls system_calls = REAL_SYSTEM_CALLS;

}  // namespace platform
