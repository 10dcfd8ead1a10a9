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

// Takes the run's claim on the regular file st that fd opened for writing, on
// fd itself, or finds it taken already by this process; refuses with
// WIN_ERROR_SHARING_VIOLATION when another run holds it. Where no claim can be
// taken, the open goes on without one.
std::uint32_t take_claim(int fd, const struct stat& st);

// True when anyone else holds a lock on the claim byte of fd's file.
bool claim_held_by_others(int fd);

// A new descriptor for writing the file this run claimed, when path still
// names it; INVALID_HANDLE otherwise.
Handle claimed_descriptor(const char* path);

}  // namespace platform
