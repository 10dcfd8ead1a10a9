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

// The claim on a file opened for writing: held by this run (on the descriptor
// asked about), refused because another run holds it, or impossible: the file
// system has no working locks, or another program's lock covers the claim
// byte, so that no run can hold a claim on the file.
enum class Claim { held, refused, impossible };

// Takes the run's claim on the regular file st that fd opened for writing, on
// fd itself, or finds it taken already by this process. Where no claim can be
// taken, the open goes on without one.
Claim take_claim(int fd, const struct stat& st);

// The claim byte locked on fd alone (open for writing or for reading only),
// for taking away a file that this run created and is giving up: only a run
// that holds the claim on it may.
Claim claim_for_clean_up(int fd, bool writable);

// True once another run's claim has refused this run.
bool refused_by_another_run();

// A new descriptor for writing the file this run claimed, when path still
// names it; INVALID_HANDLE otherwise.
Handle claimed_descriptor(const char* path);

}  // namespace platform
