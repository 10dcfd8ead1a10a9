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
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <termios.h>
#include <time.h>
#include <unwind.h>

#include <cstddef>
#include <type_traits>

namespace platform {

// The calls, one row each: the name of its entry, its type, and the real call
// that fills the entry (named in system_calls.cpp). A test build makes its
// counting wrappers, the names and the kinds of calls from the same rows.
#define BSWITCH_LINUX_SYSTEM_CALLS(X)                                                              \
  /* Files and descriptors. */                                                                    \
  X(open, int(const char* path, int flags, mode_t mode), open_file)                               \
  X(read, ssize_t(int fd, void* buffer, std::size_t count), ::read)                               \
  X(write, ssize_t(int fd, const void* bytes, std::size_t count), ::write)                        \
  X(lseek, off_t(int fd, off_t offset, int whence), ::lseek)                                      \
  X(ftruncate, int(int fd, off_t length), ::ftruncate)                                            \
  X(close, int(int fd), ::close)                                                                  \
  /* fcntl with an integer argument (F_SETFL, F_DUPFD_CLOEXEC). */                                \
  X(fcntl, int(int fd, int command, int argument), control_descriptor)                            \
  /* fcntl on a record lock (F_OFD_SETLK, F_OFD_GETLK). */                                        \
  X(fcntl_lock, int(int fd, int command, struct flock* lock), control_lock)                       \
  X(fstat, int(int fd, struct stat* status), ::fstat)                                             \
  X(stat, int(const char* path, struct stat* status), ::stat)                                     \
  X(access, int(const char* path, int mode), ::access)                                            \
  X(unlink, int(const char* path), ::unlink)                                                      \
  X(getcwd, char*(char* buffer, std::size_t size), ::getcwd)                                      \
  X(poll, int(pollfd * fds, nfds_t count, int timeout_ms), ::poll)                                \
  X(tcgetattr, int(int fd, termios* mode), ::tcgetattr)                                           \
  /* Memory. */                                                                                   \
  X(malloc, void*(std::size_t size), std::malloc)                                                 \
  X(realloc, void*(void* block, std::size_t size), std::realloc)                                  \
  X(mmap, void*(void* address, std::size_t length, int protection, int flags, int fd, off_t offset), \
    ::mmap)                                                                                       \
  /* Signals and threads. */                                                                      \
  X(sigaction, int(int signal, const struct sigaction* action, struct sigaction* old_action),    \
    ::sigaction)                                                                                  \
  X(sigaltstack, int(const stack_t* stack, stack_t* old_stack), ::sigaltstack)                    \
  X(pthread_sigmask, int(int how, const sigset_t* set, sigset_t* old_set), ::pthread_sigmask)     \
  X(pthread_create,                                                                               \
    int(pthread_t * thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument), \
    ::pthread_create)                                                                             \
  X(sigwait, int(const sigset_t* set, int* signal), ::sigwait)                                    \
  X(sigpending, int(sigset_t * set), ::sigpending)                                                \
  /* Files by folder, and what the sweep tool's output needs. */                                  \
  X(openat, int(int folder, const char* path, int flags, mode_t mode), open_in_folder)            \
  X(fstatat, int(int folder, const char* path, struct stat* status, int flags), ::fstatat)        \
  X(realpath, char*(const char* path, char* resolved), ::realpath)                                \
  X(unlinkat, int(int folder, const char* path, int flags), ::unlinkat)                           \
  X(renameat2, int(int from_folder, const char* from, int to_folder, const char* to, unsigned flags), \
    ::renameat2)                                                                                  \
  X(fsync, int(int fd), ::fsync)                                                                  \
  X(fchmod, int(int fd, mode_t mode), ::fchmod)                                                   \
  X(fchown, int(int fd, uid_t owner, gid_t group), ::fchown)                                      \
  X(fpathconf, long(int fd, int name), ::fpathconf)                                               \
  X(writev, ssize_t(int fd, const iovec* pieces, int count), ::writev)                            \
  X(fallocate, int(int fd, int mode, off_t offset, off_t length), ::fallocate)                    \
  X(copy_file_range,                                                                              \
    ssize_t(int from, off64_t * from_offset, int to, off64_t * to_offset, std::size_t count, unsigned flags), \
    ::copy_file_range)                                                                            \
  X(getrandom, ssize_t(void* buffer, std::size_t count, unsigned flags), ::getrandom)             \
  /* Stack walking. */                                                                            \
  X(unwind_backtrace, _Unwind_Reason_Code(_Unwind_Trace_Fn trace, void* argument), _Unwind_Backtrace) \
  X(dl_iterate_phdr,                                                                              \
    int(int (*visit)(dl_phdr_info * module, std::size_t size, void* argument), void* argument),   \
    ::dl_iterate_phdr)                                                                            \
  X(readlink, ssize_t(const char* path, char* buffer, std::size_t size), ::readlink)

struct SystemCalls {
#define BSWITCH_SYSTEM_CALL_ENTRY(name, type, real) std::add_pointer_t<type> name;
  BSWITCH_LINUX_SYSTEM_CALLS(BSWITCH_SYSTEM_CALL_ENTRY)
#undef BSWITCH_SYSTEM_CALL_ENTRY
};

// The table the Linux layer calls through.
extern SystemCalls system_calls;

// The real calls, as the table holds them when nothing has replaced an entry.
extern const SystemCalls REAL_SYSTEM_CALLS;

}  // namespace platform
