// Every operating-system call of the Linux layer goes through this one table of
// function pointers. The program fills it with the real calls; a test build may
// replace an entry to make that call fail, come back short or be interrupted,
// which is how the paths for faults that cannot be provoked for real are tested.
//
// Calling through the table costs one indirect call per system call.
#pragma once

#include <link.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>
#include <unwind.h>

#include <cstddef>

namespace platform {

struct SystemCalls {
  // Files and descriptors.
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, std::size_t count);
  ssize_t (*write)(int fd, const void* bytes, std::size_t count);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*ftruncate)(int fd, off_t length);
  int (*close)(int fd);
  // fcntl with an integer argument (F_GETFL, F_SETFL, F_DUPFD_CLOEXEC).
  int (*fcntl)(int fd, int command, int argument);
  // fcntl on a record lock (F_OFD_SETLK, F_OFD_GETLK).
  int (*fcntl_lock)(int fd, int command, struct flock* lock);
  int (*fstat)(int fd, struct stat* status);
  int (*stat)(const char* path, struct stat* status);
  int (*access)(const char* path, int mode);
  int (*unlink)(const char* path);
  char* (*getcwd)(char* buffer, std::size_t size);
  int (*poll)(pollfd* fds, nfds_t count, int timeout_ms);
  int (*tcgetattr)(int fd, termios* mode);

  // Memory.
  void* (*malloc)(std::size_t size);
  void* (*realloc)(void* block, std::size_t size);
  void* (*mmap)(void* address, std::size_t length, int protection, int flags, int fd, off_t offset);

  // Signals and threads.
  int (*sigaction)(int signal, const struct sigaction* action, struct sigaction* old_action);
  int (*sigaltstack)(const stack_t* stack, stack_t* old_stack);
  int (*pthread_sigmask)(int how, const sigset_t* set, sigset_t* old_set);
  int (*pthread_create)(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                        void* argument);
  int (*sigwait)(const sigset_t* set, int* signal);
  int (*sigpending)(sigset_t* set);

  // Stack walking.
  _Unwind_Reason_Code (*unwind_backtrace)(_Unwind_Trace_Fn trace, void* argument);
  int (*dl_iterate_phdr)(int (*visit)(dl_phdr_info* module, std::size_t size, void* argument),
                         void* argument);
  ssize_t (*readlink)(const char* path, char* buffer, std::size_t size);
};

// The table the Linux layer calls through.
extern SystemCalls system_calls;

// The real calls, as the table holds them when nothing has replaced an entry.
extern const SystemCalls REAL_SYSTEM_CALLS;

}  // namespace platform
