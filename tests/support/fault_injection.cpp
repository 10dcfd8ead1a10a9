/*
 * Replaces the platform's system-call table with counting wrappers that record every call in a
 * FaultRecord. The record lives in shared anonymous memory, so processes forked after mapping it
 * see the same counts and trace. Each wrapper asks strikes whether the plan names this kind of
 * call at this ordinal. If so, the call fails with the planned errno, or, for a short transfer,
 * the real call runs with a reduced count. Otherwise the call goes straight to REAL_SYSTEM_CALLS.
 * The setup order is map_fault_record, then reset_fault_record with a plan, then
 * install_fault_injection in the process whose calls are to be counted.
 */
#include "support/fault_injection.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "platform/linux/system_calls.h"

using platform::REAL_SYSTEM_CALLS;
using platform::SystemCalls;

namespace {

// Wrappers dereference this without a check, so install_fault_injection must run before the
// counted table is reachable.
FaultRecord* active = nullptr;

// Counts and traces the call; true when the plan makes this one fail (errno
// already set). traced_at receives the call's place in the trace (or one beyond).
bool strikes(SystemCall call, int fd = -1, std::uint32_t* traced_at = nullptr) {
  const auto index = static_cast<int>(call);
  // Ordinals are per kind and start at 1: the third write gets ordinal 3. fetch_add gives
  // concurrent callers distinct ordinals and trace slots.
  const std::uint32_t ordinal = active->calls[index].fetch_add(1) + 1;
  const std::uint32_t at = active->traced.fetch_add(1);
  // traced keeps rising past CALLS_TRACED, so it still holds the total number of calls once the
  // trace is full; later entries are just not stored.
  if (at < FaultRecord::CALLS_TRACED) active->trace[at] = {call, ordinal, fd};
  if (traced_at != nullptr) *traced_at = at;
  const FaultPlan& plan = active->plan;
  // Only the exact kind and ordinal match. Ordinals only rise until the next reset, so a plan
  // strikes at most once per reset.
  if (plan.kind == FaultKind::none || plan.call != call || plan.ordinal != ordinal) return false;
  active->struck_fd.store(fd);
  active->struck.store(true);
  errno = plan.error;
  return true;
}

// strikes has already matched this call. This tells a short-transfer plan from a plan that makes
// the call fail outright.
bool planned_short(SystemCall call) {
  return active->plan.kind == FaultKind::short_transfer && active->plan.call == call;
}

// A short transfer moves about half, at least one byte; a single byte cannot
// be cut, and then the call runs as asked (and the fault does not count).
std::size_t shortened(SystemCall call, std::size_t count) {
  // A count of 0 or 1 undoes the marks that strikes set, so the record shows no fault. Example:
  // 4097 bytes become 2048; 1 byte stays 1.
  if (count < 2) {
    active->struck.store(false);
    active->struck_fd.store(-1);
    return count;
  }
  (void)call;
  return count / 2;
}

// An open is traced with the descriptor it made.
int open_counted(const char* path, int flags, mode_t mode) {
  std::uint32_t at = 0;
  if (strikes(SystemCall::open, -1, &at)) return -1;
  const int fd = REAL_SYSTEM_CALLS.open(path, flags, mode);
  // strikes traced the call before the descriptor existed. The entry gets the real result
  // afterwards, -1 if the real open failed, when it lies within the trace.
  if (at < FaultRecord::CALLS_TRACED) active->trace[at].fd = fd;
  return fd;
}

ssize_t read_counted(int fd, void* buffer, std::size_t count) {
  if (strikes(SystemCall::read, fd)) {
    // A failing plan returns -1 with errno already set by strikes. A short plan reads fewer bytes
    // through the real call.
    if (!planned_short(SystemCall::read)) return -1;
    count = shortened(SystemCall::read, count);
  }
  return REAL_SYSTEM_CALLS.read(fd, buffer, count);
}

ssize_t write_counted(int fd, const void* bytes, std::size_t count) {
  if (strikes(SystemCall::write, fd)) {
    if (!planned_short(SystemCall::write)) return -1;
    count = shortened(SystemCall::write, count);
  }
  return REAL_SYSTEM_CALLS.write(fd, bytes, count);
}

off_t lseek_counted(int fd, off_t offset, int whence) {
  if (strikes(SystemCall::lseek, fd)) return -1;
  return REAL_SYSTEM_CALLS.lseek(fd, offset, whence);
}

int ftruncate_counted(int fd, off_t length) {
  if (strikes(SystemCall::ftruncate, fd)) return -1;
  return REAL_SYSTEM_CALLS.ftruncate(fd, length);
}

// The kernel releases the descriptor even when close reports a failure.
int close_counted(int fd) {
  if (strikes(SystemCall::close, fd)) {
    // The real close may change errno, so the planned error is saved and restored around it.
    // Without the real close, the descriptor would leak.
    const int error = errno;
    REAL_SYSTEM_CALLS.close(fd);
    errno = error;
    return -1;
  }
  return REAL_SYSTEM_CALLS.close(fd);
}

int fcntl_counted(int fd, int command, int argument) {
  if (strikes(SystemCall::fcntl, fd)) return -1;
  return REAL_SYSTEM_CALLS.fcntl(fd, command, argument);
}

int fcntl_lock_counted(int fd, int command, struct flock* lock) {
  if (strikes(SystemCall::fcntl_lock, fd)) return -1;
  return REAL_SYSTEM_CALLS.fcntl_lock(fd, command, lock);
}

int fstat_counted(int fd, struct stat* status) {
  if (strikes(SystemCall::fstat, fd)) return -1;
  return REAL_SYSTEM_CALLS.fstat(fd, status);
}

int stat_counted(const char* path, struct stat* status) {
  if (strikes(SystemCall::stat)) return -1;
  return REAL_SYSTEM_CALLS.stat(path, status);
}

int access_counted(const char* path, int mode) {
  if (strikes(SystemCall::access)) return -1;
  return REAL_SYSTEM_CALLS.access(path, mode);
}

int unlink_counted(const char* path) {
  if (strikes(SystemCall::unlink)) return -1;
  return REAL_SYSTEM_CALLS.unlink(path);
}

char* getcwd_counted(char* buffer, std::size_t size) {
  if (strikes(SystemCall::getcwd)) return nullptr;
  return REAL_SYSTEM_CALLS.getcwd(buffer, size);
}

int poll_counted(pollfd* fds, nfds_t count, int timeout_ms) {
  // Traced under the first polled descriptor, or -1 for an empty set.
  if (strikes(SystemCall::poll, count > 0 ? fds[0].fd : -1)) return -1;
  return REAL_SYSTEM_CALLS.poll(fds, count, timeout_ms);
}

int tcgetattr_counted(int fd, termios* mode) {
  if (strikes(SystemCall::tcgetattr, fd)) return -1;
  return REAL_SYSTEM_CALLS.tcgetattr(fd, mode);
}

void* malloc_counted(std::size_t size) {
  if (strikes(SystemCall::malloc)) return nullptr;
  return REAL_SYSTEM_CALLS.malloc(size);
}

void* realloc_counted(void* block, std::size_t size) {
  if (strikes(SystemCall::realloc)) return nullptr;
  return REAL_SYSTEM_CALLS.realloc(block, size);
}

void* mmap_counted(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
  if (strikes(SystemCall::mmap, fd)) return MAP_FAILED;
  return REAL_SYSTEM_CALLS.mmap(address, length, protection, flags, fd, offset);
}

int sigaction_counted(int signal, const struct sigaction* action, struct sigaction* old_action) {
  if (strikes(SystemCall::sigaction)) return -1;
  return REAL_SYSTEM_CALLS.sigaction(signal, action, old_action);
}

int sigaltstack_counted(const stack_t* stack, stack_t* old_stack) {
  if (strikes(SystemCall::sigaltstack)) return -1;
  return REAL_SYSTEM_CALLS.sigaltstack(stack, old_stack);
}

// The pthread calls return the error instead of setting errno.
int pthread_sigmask_counted(int how, const sigset_t* set, sigset_t* old_set) {
  // strikes has set errno to the planned error, which is handed back as the return value.
  if (strikes(SystemCall::pthread_sigmask)) return errno;
  return REAL_SYSTEM_CALLS.pthread_sigmask(how, set, old_set);
}

int pthread_create_counted(pthread_t* thread, const pthread_attr_t* attributes,
                           void* (*start)(void*), void* argument) {
  if (strikes(SystemCall::pthread_create)) return errno;
  return REAL_SYSTEM_CALLS.pthread_create(thread, attributes, start, argument);
}

int sigwait_counted(const sigset_t* set, int* signal) {
  if (strikes(SystemCall::sigwait)) return errno;
  return REAL_SYSTEM_CALLS.sigwait(set, signal);
}

int sigpending_counted(sigset_t* set) {
  if (strikes(SystemCall::sigpending)) return -1;
  return REAL_SYSTEM_CALLS.sigpending(set);
}

// An openat is traced with the descriptor it made, like an open.
int openat_counted(int folder, const char* path, int flags, mode_t mode) {
  std::uint32_t at = 0;
  if (strikes(SystemCall::openat, -1, &at)) return -1;
  const int fd = REAL_SYSTEM_CALLS.openat(folder, path, flags, mode);
  if (at < FaultRecord::CALLS_TRACED) active->trace[at].fd = fd;
  return fd;
}

int fstatat_counted(int folder, const char* path, struct stat* status, int flags) {
  if (strikes(SystemCall::fstatat, folder)) return -1;
  return REAL_SYSTEM_CALLS.fstatat(folder, path, status, flags);
}

char* realpath_counted(const char* path, char* resolved) {
  if (strikes(SystemCall::realpath)) return nullptr;
  return REAL_SYSTEM_CALLS.realpath(path, resolved);
}

int unlinkat_counted(int folder, const char* path, int flags) {
  if (strikes(SystemCall::unlinkat, folder)) return -1;
  return REAL_SYSTEM_CALLS.unlinkat(folder, path, flags);
}

int renameat2_counted(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
  if (strikes(SystemCall::renameat2, from_folder)) return -1;
  return REAL_SYSTEM_CALLS.renameat2(from_folder, from, to_folder, to, flags);
}

int fsync_counted(int fd) {
  if (strikes(SystemCall::fsync, fd)) return -1;
  return REAL_SYSTEM_CALLS.fsync(fd);
}

int fchmod_counted(int fd, mode_t mode) {
  if (strikes(SystemCall::fchmod, fd)) return -1;
  return REAL_SYSTEM_CALLS.fchmod(fd, mode);
}

int fchown_counted(int fd, uid_t owner, gid_t group) {
  if (strikes(SystemCall::fchown, fd)) return -1;
  return REAL_SYSTEM_CALLS.fchown(fd, owner, group);
}

long fpathconf_counted(int fd, int name) {
  if (strikes(SystemCall::fpathconf, fd)) return -1;
  return REAL_SYSTEM_CALLS.fpathconf(fd, name);
}

// A short gathered write moves about half of its first piece.
ssize_t writev_counted(int fd, const iovec* pieces, int count) {
  if (strikes(SystemCall::writev, fd)) {
    if (!planned_short(SystemCall::writev) || count < 1) return -1;
    // A short gathered write becomes a plain write of part of the first piece. With no pieces, the
    // call fails instead.
    return REAL_SYSTEM_CALLS.write(fd, pieces[0].iov_base, shortened(SystemCall::writev, pieces[0].iov_len));
  }
  return REAL_SYSTEM_CALLS.writev(fd, pieces, count);
}

int fallocate_counted(int fd, int mode, off_t offset, off_t length) {
  if (strikes(SystemCall::fallocate, fd)) return -1;
  return REAL_SYSTEM_CALLS.fallocate(fd, mode, offset, length);
}

// A short copy moves about half of what was asked.
ssize_t copy_file_range_counted(int from, off64_t* from_offset, int to, off64_t* to_offset, std::size_t count,
                                unsigned flags) {
  // Traced and matched under the destination descriptor, the one being written.
  if (strikes(SystemCall::copy_file_range, to)) {
    if (!planned_short(SystemCall::copy_file_range)) return -1;
    count = shortened(SystemCall::copy_file_range, count);
  }
  return REAL_SYSTEM_CALLS.copy_file_range(from, from_offset, to, to_offset, count, flags);
}

ssize_t getrandom_counted(void* buffer, std::size_t count, unsigned flags) {
  if (strikes(SystemCall::getrandom)) return -1;
  return REAL_SYSTEM_CALLS.getrandom(buffer, count, flags);
}

// A walk that cannot start: no frame is reported.
_Unwind_Reason_Code unwind_backtrace_counted(_Unwind_Trace_Fn trace, void* argument) {
  // Fails before the walk starts, so trace is never called.
  if (strikes(SystemCall::unwind_backtrace)) return _URC_FATAL_PHASE1_ERROR;
  return REAL_SYSTEM_CALLS.unwind_backtrace(trace, argument);
}

// No module is found for the address.
int dl_iterate_phdr_counted(int (*visit)(dl_phdr_info*, std::size_t, void*), void* argument) {
  // Returning 0 without calling visit, as when no module matched.
  if (strikes(SystemCall::dl_iterate_phdr)) return 0;
  return REAL_SYSTEM_CALLS.dl_iterate_phdr(visit, argument);
}

ssize_t readlink_counted(const char* path, char* buffer, std::size_t size) {
  if (strikes(SystemCall::readlink)) return -1;
  return REAL_SYSTEM_CALLS.readlink(path, buffer, size);
}

// Every row of the table has its counting wrapper, name_counted: a row without
// one does not build.
constexpr SystemCalls COUNTED_SYSTEM_CALLS = {
#define BSWITCH_COUNTED_CALL(name, type, real) name##_counted,
    BSWITCH_LINUX_SYSTEM_CALLS(BSWITCH_COUNTED_CALL)
#undef BSWITCH_COUNTED_CALL
};

// system_call_name indexes this by the SystemCall value. The names follow the rows of
// BSWITCH_LINUX_SYSTEM_CALLS in order.
constexpr const char* NAMES[SYSTEM_CALL_KINDS] = {
#define BSWITCH_CALL_NAME(name, type, real) #name,
    BSWITCH_LINUX_SYSTEM_CALLS(BSWITCH_CALL_NAME)
#undef BSWITCH_CALL_NAME
};

// The reasons each kind of call can meet. Calls whose failure needs broken
// arguments still get one, so that their failure path is run too.
constexpr int OPEN_REASONS[] = {EACCES, ENOSPC, EIO, EINTR, ENOMEM, EMFILE, 0};
// Each list ends with 0. SHORT_TRANSFER stands for a short transfer, not an errno value, and
// appears only for the kinds whose wrapper can shorten a transfer.
constexpr int READ_REASONS[] = {EIO, EINTR, EAGAIN, SHORT_TRANSFER, 0};
constexpr int WRITE_REASONS[] = {ENOSPC, EIO, EINTR, EAGAIN, SHORT_TRANSFER, 0};
constexpr int LSEEK_REASONS[] = {EIO, EINVAL, 0};
constexpr int FTRUNCATE_REASONS[] = {EIO, EINTR, EPERM, 0};
constexpr int CLOSE_REASONS[] = {EIO, EINTR, ENOSPC, 0};
constexpr int FCNTL_REASONS[] = {EMFILE, EAGAIN, EACCES, 0};
constexpr int LOCK_REASONS[] = {EAGAIN, EACCES, ENOLCK, EINTR, 0};
constexpr int UNLINK_REASONS[] = {EACCES, EIO, EBUSY, 0};
constexpr int FSTAT_REASONS[] = {EIO, ENOMEM, EOVERFLOW, 0};
constexpr int STAT_REASONS[] = {EACCES, ENOMEM, EIO, 0};
constexpr int ACCESS_REASONS[] = {EACCES, EROFS, EIO, ENOMEM, 0};
constexpr int GETCWD_REASONS[] = {ENOMEM, EACCES, ENOENT, ENAMETOOLONG, 0};
constexpr int POLL_REASONS[] = {EINTR, ENOMEM, 0};
constexpr int TCGETATTR_REASONS[] = {ENOTTY, EIO, 0};
// Shared by malloc and realloc, whose wrappers report failure as a null pointer.
constexpr int MEMORY_REASONS[] = {ENOMEM, 0};
constexpr int MMAP_REASONS[] = {ENOMEM, EAGAIN, 0};
constexpr int SIGALTSTACK_REASONS[] = {ENOMEM, EPERM, 0};
constexpr int THREAD_REASONS[] = {EAGAIN, 0};
// Shared by the signal-handling calls and fpathconf.
constexpr int INVALID_REASONS[] = {EINVAL, 0};
constexpr int WALK_REASONS[] = {ENOSYS, 0};
constexpr int READLINK_REASONS[] = {EACCES, ENOMEM, EIO, 0};
constexpr int OPENAT_REASONS[] = {EACCES, ENOSPC, EIO, EINTR, EMFILE, EEXIST, 0};
constexpr int REALPATH_REASONS[] = {EACCES, ENOENT, ENOMEM, ELOOP, 0};
constexpr int RENAME_REASONS[] = {EACCES, EIO, ENOSPC, EXDEV, EINVAL, 0};
constexpr int FSYNC_REASONS[] = {EIO, ENOSPC, EINTR, 0};
constexpr int OWNER_REASONS[] = {EPERM, EIO, EROFS, 0};
constexpr int WRITEV_REASONS[] = {ENOSPC, EIO, EINTR, EFBIG, SHORT_TRANSFER, 0};
constexpr int FALLOCATE_REASONS[] = {ENOSPC, EFBIG, EOPNOTSUPP, EIO, EINTR, 0};
constexpr int COPY_REASONS[] = {EIO, ENOSPC, EINTR, EXDEV, EOPNOTSUPP, SHORT_TRANSFER, 0};
constexpr int RANDOM_REASONS[] = {ENOSYS, EAGAIN, EINTR, 0};

}  // namespace

const char* system_call_name(SystemCall call) { return NAMES[static_cast<int>(call)]; }

FaultRecord* map_fault_record() {
  // MAP_SHARED with MAP_ANONYMOUS keeps the pages shared across later forks, so a child's counts
  // reach the parent. If the mapping fails, the test aborts at once.
  void* memory = mmap(nullptr, sizeof(FaultRecord), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) std::abort();
  return new (memory) FaultRecord{};
}

void reset_fault_record(FaultRecord* record, const FaultPlan& plan) {
  record->plan = plan;
  // The trace array is not cleared. With traced back at 0, new calls overwrite it from the first
  // slot.
  for (auto& count : record->calls) count.store(0);
  record->struck.store(false);
  record->struck_fd.store(-1);
  record->traced.store(0);
}

void install_fault_injection(FaultRecord* record) {
  // active is set before the table is switched, because the wrappers use it as soon as they are
  // reachable.
  active = record;
  platform::system_calls = COUNTED_SYSTEM_CALLS;
}

// Every kind has its case: a kind without one is a warning (an error in CI).
const int* fault_reasons(SystemCall call) {
  // There is no default case, so a SystemCall kind missing here draws the compiler's warning. The
  // return after the switch covers values outside the enum.
  switch (call) {
    case SystemCall::open: return OPEN_REASONS;
    case SystemCall::read: return READ_REASONS;
    case SystemCall::write: return WRITE_REASONS;
    case SystemCall::lseek: return LSEEK_REASONS;
    case SystemCall::ftruncate: return FTRUNCATE_REASONS;
    case SystemCall::close: return CLOSE_REASONS;
    case SystemCall::fcntl: return FCNTL_REASONS;
    case SystemCall::fcntl_lock: return LOCK_REASONS;
    case SystemCall::fstat: return FSTAT_REASONS;
    case SystemCall::stat: return STAT_REASONS;
    case SystemCall::access: return ACCESS_REASONS;
    case SystemCall::unlink: return UNLINK_REASONS;
    case SystemCall::getcwd: return GETCWD_REASONS;
    case SystemCall::poll: return POLL_REASONS;
    case SystemCall::tcgetattr: return TCGETATTR_REASONS;
    case SystemCall::malloc:
    case SystemCall::realloc: return MEMORY_REASONS;
    case SystemCall::mmap: return MMAP_REASONS;
    case SystemCall::sigaltstack: return SIGALTSTACK_REASONS;
    case SystemCall::pthread_create: return THREAD_REASONS;
    case SystemCall::sigaction:
    case SystemCall::pthread_sigmask:
    case SystemCall::sigwait:
    case SystemCall::sigpending: return INVALID_REASONS;
    case SystemCall::unwind_backtrace:
    case SystemCall::dl_iterate_phdr: return WALK_REASONS;
    case SystemCall::readlink: return READLINK_REASONS;
    case SystemCall::openat: return OPENAT_REASONS;
    case SystemCall::fstatat: return FSTAT_REASONS;
    case SystemCall::realpath: return REALPATH_REASONS;
    case SystemCall::unlinkat: return UNLINK_REASONS;
    case SystemCall::renameat2: return RENAME_REASONS;
    case SystemCall::fsync: return FSYNC_REASONS;
    case SystemCall::fchmod:
    case SystemCall::fchown: return OWNER_REASONS;
    case SystemCall::fpathconf: return INVALID_REASONS;
    case SystemCall::writev: return WRITEV_REASONS;
    case SystemCall::fallocate: return FALLOCATE_REASONS;
    case SystemCall::copy_file_range: return COPY_REASONS;
    case SystemCall::getrandom: return RANDOM_REASONS;
  }
  return INVALID_REASONS;
}

const char* reason_name(int reason) {
  // Case labels must differ, so SHORT_TRANSFER cannot equal any errno listed here without breaking
  // the build. Unlisted values come out as "errno?".
  switch (reason) {
    case SHORT_TRANSFER: return "short";
    case EACCES: return "EACCES";
    case EBUSY: return "EBUSY";
    case ENFILE: return "ENFILE";
    case ENOLCK: return "ENOLCK";
    case EAGAIN: return "EAGAIN";
    case EINTR: return "EINTR";
    case EINVAL: return "EINVAL";
    case EIO: return "EIO";
    case EMFILE: return "EMFILE";
    case ENAMETOOLONG: return "ENAMETOOLONG";
    case ENOENT: return "ENOENT";
    case ENOMEM: return "ENOMEM";
    case ENOSPC: return "ENOSPC";
    case ENOSYS: return "ENOSYS";
    case ENOTTY: return "ENOTTY";
    case EOVERFLOW: return "EOVERFLOW";
    case EPERM: return "EPERM";
    case EROFS: return "EROFS";
    case EEXIST: return "EEXIST";
    case EXDEV: return "EXDEV";
    case EFBIG: return "EFBIG";
    case ELOOP: return "ELOOP";
    case EOPNOTSUPP: return "EOPNOTSUPP";
    default: return "errno?";
  }
}
