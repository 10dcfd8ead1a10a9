// Shared between the Linux implementation files of the platform layer.
#pragma once

#include <poll.h>
#include <sys/stat.h>

#include <cstdint>

#include "platform/platform.h"

namespace platform {

// The register context of a hardware exception, as the traceback needs it.
struct FaultContext {
  std::uintptr_t pc = 0;  // the faulting instruction
  std::uintptr_t sp = 0;  // the stack pointer at the fault
  std::uintptr_t fp = 0;  // the frame pointer at the fault
  void* ucontext = nullptr;  // the signal's ucontext_t, when one is at hand
};

// Windows reason codes that only the Linux layer produces; callers treat them as
// "any other reason".
inline constexpr std::uint32_t WIN_ERROR_INVALID_FUNCTION = 1;
inline constexpr std::uint32_t WIN_ERROR_DISK_FULL = 112;
inline constexpr std::uint32_t WIN_ERROR_CANT_RESOLVE_FILENAME = 1921;
inline constexpr std::uint32_t WIN_ERROR_IO_DEVICE = 1117;

// The Windows reason for an errno value of a failed file or device call.
std::uint32_t reason_from_errno(int err);

// A descriptor that its owner left non-blocking fails a transfer with EAGAIN
// instead of waiting. Consoles and pipes are to block: this waits until fd is
// ready for events (POLLIN or POLLOUT), and says whether errno was such a
// failure, so that the caller tries again. The descriptor's flags are shared
// with the parent process and stay as they are.
bool waited_for_readiness(int fd, short events);

// Announces an open of a regular file with its access and sharing to every
// other open of the same file, and refuses it (WIN_ERROR_SHARING_VIOLATION)
// when one of them conflicts. Where the locks cannot work, the open goes on.
std::uint32_t take_sharing(int fd, Access access, Share share);

// True when another open of the file has announced itself or holds a claim.
bool sharing_held_by_others(int fd);

// Takes the run's claim on the regular file st opened as path for writing, or
// finds it taken already by this process; refuses with
// WIN_ERROR_SHARING_VIOLATION when another run holds it. Where no claim can be
// taken, the open goes on without one.
std::uint32_t take_claim(const char* path, const struct stat& st);

// open(2) of path with flags, retried when interrupted, moved above the
// standard descriptors; -1 with errno set on failure.
int open_above_standard(const char* path, int flags);

}  // namespace platform
