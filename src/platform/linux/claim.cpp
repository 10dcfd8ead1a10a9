// The claim a run keeps on the file it writes.
//
// A run's first open of its file for writing takes an exclusive
// open-file-description lock on one reserved byte far beyond any data, on the
// very descriptor that opened (or created) the file, before anything is cut or
// written. A copy of that descriptor stays open until the process ends, so the
// claim outlasts the CLOSE between the header and the rows. An open for
// writing that meets another run's claim is refused as a sharing violation and
// changes nothing in the file; the run's own later opens find the claim theirs
// by the file's identity. Runs are thereby ordered by the claim alone: of runs
// that meet over one file, the one holding the claim is never refused.
//
// The lock belongs to the open file description: it vanishes with its last
// descriptor, also when the process is killed. It changes no byte of the file.
//
// Other programs. F_OFD_GETLK reports a lock of an open file description (a
// run's) with l_pid -1; a traditional record lock of another process carries
// its process ID, or 0 when it is held from outside this PID namespace. Only an
// open-file-description lock on the claim byte alone can be a run's; any other
// lock is another program's and never refuses a run. Where such a lock covers
// the claim byte, or the file system has no working locks (EINVAL before OFD
// locks existed, ENOLCK or EOPNOTSUPP on some network and FUSE mounts), the run
// goes on without a claim, as a program that takes no locks would: only the
// ordering between runs is lost.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/linux/linux_internal.h"
#include "platform/linux/system_calls.h"
#include "platform/platform.h"

namespace platform {

namespace {

// Where earlier builds kept their reserved bytes; the claim byte is the same.
constexpr off_t CLAIM_BYTE = INT64_MAX - 0xffff + 2;

bool set_claim_lock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = CLAIM_BYTE;
  lock.l_len = 1;
  int rc;
  do {
    rc = system_calls.fcntl_lock(fd, F_OFD_SETLK, &lock);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

enum class Holder { nobody, a_run, another_program };

// Who else holds a lock on the claim byte.
Holder claim_holder(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = CLAIM_BYTE;
  probe.l_len = 1;
  if (system_calls.fcntl_lock(fd, F_OFD_GETLK, &probe) != 0) return Holder::another_program;
  if (probe.l_type == F_UNLCK) return Holder::nobody;
  const bool runs_lock = probe.l_pid == -1 && probe.l_start == CLAIM_BYTE && probe.l_len == 1;
  return runs_lock ? Holder::a_run : Holder::another_program;
}

// How often a lock that was taken a moment ago, and is gone when asked who
// holds it, is tried again before the run counts itself refused.
constexpr int CLAIM_ROUNDS = 8;

// The claim byte locked on fd's open file description, or why not. A holder
// that lets go between the refusal and the question who holds it (a run that
// has finished) is asked for again: a run never goes on without the claim on a
// file where another run could take it after all.
Claim lock_claim_byte(int fd, short type) {
  for (int round = 0; round < CLAIM_ROUNDS; ++round) {
    if (set_claim_lock(fd, type)) return Claim::held;
    if (errno != EAGAIN && errno != EACCES) return Claim::impossible;
    switch (claim_holder(fd)) {
      case Holder::a_run: return Claim::refused;
      case Holder::another_program: return Claim::impossible;
      case Holder::nobody: break;
    }
  }
  return Claim::refused;
}

// The claim this process holds: a copy of the descriptor that took it, and the
// identity of the file. One run writes one file.
int claim_fd = -1;
dev_t claim_device = 0;
ino_t claim_inode = 0;

// Set once another run's claim has refused this run.
bool refused_by_a_run = false;

bool is_claimed_file(const struct stat& st) {
  return claim_fd >= 0 && st.st_dev == claim_device && st.st_ino == claim_inode;
}

}  // namespace

Claim take_claim(int fd, const struct stat& st) {
  if (is_claimed_file(st)) return Claim::held;
  const Claim claim = lock_claim_byte(fd, F_WRLCK);
  if (claim == Claim::refused) refused_by_a_run = true;
  if (claim != Claim::held) return claim;
  // The copy keeps the lock past the unit's CLOSE. A process without room for
  // it keeps the claim only while the unit stays open.
  const int kept = system_calls.fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (kept < 0) return Claim::held;
  // A file put in place of the claimed one between the phases is claimed
  // anew; the old claim goes.
  if (claim_fd >= 0) system_calls.close(claim_fd);
  claim_fd = kept;
  claim_device = st.st_dev;
  claim_inode = st.st_ino;
  return Claim::held;
}

Claim claim_for_clean_up(int fd, bool writable) {
  // A shared lock is all that a descriptor open for reading can take; held, it
  // keeps every run from the claim just as well until the descriptor closes.
  return lock_claim_byte(fd, writable ? F_WRLCK : F_RDLCK);
}

bool refused_by_another_run() { return refused_by_a_run; }

Handle claimed_descriptor(const char* path) {
  if (claim_fd < 0) return INVALID_HANDLE;
  struct stat named;
  if (system_calls.stat(path, &named) != 0 || !is_claimed_file(named)) return INVALID_HANDLE;
  const int fd = system_calls.fcntl(claim_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  return fd < 0 ? INVALID_HANDLE : fd;
}

}  // namespace platform
