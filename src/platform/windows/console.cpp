// Standard output through the run-time's descriptor 1, standard error in text
// mode, and yielding the processor.
#include <io.h>

#include <cstdio>

#include "platform/windows/system_calls.h"
#include "platform/windows/windows_internal.h"

namespace platform {

namespace {

// Message blocks are at most 16384 bytes; every LF may become CR LF.
constexpr std::size_t STDERR_PIECE = 16384;
char stderr_text[2 * STDERR_PIECE];

// Recursive, so that a fault while a block is being written can still report itself.
CRITICAL_SECTION& stderr_lock() {
  static CRITICAL_SECTION lock;
  static const bool ready = (InitializeCriticalSection(&lock), true);
  (void)ready;
  return lock;
}

HANDLE standard_error_handle() {
  const intptr_t crt_handle = _get_osfhandle(_fileno(stderr));
  if (crt_handle != -1 && crt_handle != -2) return reinterpret_cast<HANDLE>(crt_handle);
  return system_calls.get_std_handle(STD_ERROR_HANDLE);
}

bool write_all(HANDLE handle, const char* bytes, std::size_t count) {
  while (count > 0) {
    DWORD put = 0;
    if (!system_calls.write_file(handle, bytes, static_cast<DWORD>(count), &put, nullptr) || put == 0) {
      return false;
    }
    bytes += put;
    count -= put;
  }
  return true;
}

}  // namespace

long console_write(const void* bytes, std::uint32_t count) {
  return system_calls.write(1, bytes, count);
}

// The run-time's own text-mode write would split a block into several writes of
// about a kilobyte; translating here keeps each block in one WriteFile, so
// blocks from two threads cannot interleave.
void write_standard_error(const char* bytes, std::size_t count) {
  CRITICAL_SECTION& lock = stderr_lock();
  EnterCriticalSection(&lock);
  std::fflush(stderr);
  const HANDLE handle = standard_error_handle();
  std::size_t done = 0;
  while (done < count) {
    std::size_t used = 0;
    for (std::size_t taken = 0; taken < STDERR_PIECE && done < count; ++taken, ++done) {
      if (bytes[done] == '\n') stderr_text[used++] = '\r';
      stderr_text[used++] = bytes[done];
    }
    if (!write_all(handle, stderr_text, used)) break;
  }
  LeaveCriticalSection(&lock);
}

void yield_processor() { Sleep(0); }

}  // namespace platform
