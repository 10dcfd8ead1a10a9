// Standard output through the run-time's descriptor 1, standard error in text
// mode, and yielding the processor.
#include <io.h>

#include <cstdio>

#include "platform/windows/windows_internal.h"

namespace platform {

namespace {

// Message blocks are at most 16384 bytes; every LF may become CR LF.
constexpr std::size_t STDERR_PIECE = 16384;
char stderr_text[2 * STDERR_PIECE];
SRWLOCK stderr_lock = SRWLOCK_INIT;

HANDLE standard_error_handle() {
  const intptr_t crt_handle = _get_osfhandle(_fileno(stderr));
  if (crt_handle != -1 && crt_handle != -2) return reinterpret_cast<HANDLE>(crt_handle);
  return GetStdHandle(STD_ERROR_HANDLE);
}

}  // namespace

long console_write(const void* bytes, std::uint32_t count) {
  return _write(1, bytes, count);
}

// The run-time's own text-mode write would split a block into several writes of
// about a kilobyte; translating here keeps each block in one WriteFile, so
// blocks from two threads cannot interleave.
void write_standard_error(const char* bytes, std::size_t count) {
  AcquireSRWLockExclusive(&stderr_lock);
  std::fflush(stderr);
  const HANDLE handle = standard_error_handle();
  std::size_t done = 0;
  while (done < count) {
    std::size_t used = 0;
    for (std::size_t taken = 0; taken < STDERR_PIECE && done < count; ++taken, ++done) {
      if (bytes[done] == '\n') stderr_text[used++] = '\r';
      stderr_text[used++] = bytes[done];
    }
    DWORD put = 0;
    if (!WriteFile(handle, stderr_text, static_cast<DWORD>(used), &put, nullptr)) break;
  }
  ReleaseSRWLockExclusive(&stderr_lock);
}

void yield_processor() { Sleep(0); }

}  // namespace platform
