// The table of operating-system calls, filled with the real ones.
//
// Calls that cannot fail for the arguments the layer passes (pthread_self,
// pthread_kill of the calling thread, sched_yield, nanosleep, signal with
// SIG_IGN or SIG_DFL, munmap of a mapping the layer made, _exit) are made
// directly: there is no failure of theirs for a test to bring about.
#include "platform/linux/system_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

namespace {

// open and fcntl take variable arguments; the table holds fixed ones.
int open_file(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

int open_in_folder(int folder, const char* path, int flags, mode_t mode) {
  return ::openat(folder, path, flags, mode);
}

int control_descriptor(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }

int control_lock(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }

}  // namespace

constexpr SystemCalls REAL_SYSTEM_CALLS = {
#define BSWITCH_REAL_CALL(name, type, real) real,
    BSWITCH_LINUX_SYSTEM_CALLS(BSWITCH_REAL_CALL)
#undef BSWITCH_REAL_CALL
};

// Filled before any code runs, so that calls made while other files are
// initialised find it ready.
constinit SystemCalls system_calls = REAL_SYSTEM_CALLS;

}  // namespace platform
