// The sharing modes of CreateFile, kept between the opens of one file by
// open-file-description locks on reserved bytes far beyond any data; and the
// claim that a run keeps on the file it writes.
//
// Sharing. Every open made here may read, and every sharing mode lets others
// read, so only writing can be refused. Each open of a regular file announces
// up to two facts about itself as flags, one reserved byte per flag:
//
//   HAS_WRITE      it may write
//   DENIES_WRITE   it does not share writing
//
// A flag is raised by a shared (read) lock on its byte, which any number of
// opens can hold together. Windows lets a new open through when neither side
// refuses the other, which comes down to one rule: HAS_WRITE conflicts with
// DENIES_WRITE. Whether any other open has raised a flag is asked with
// F_OFD_GETLK and a write-lock probe: it meets every lock of another open
// description, shared or exclusive, and never the asker's own.
//
// Check and lock are two steps, so an open raises its flags first and looks
// for a conflict after: of two conflicting opens, the later looker always sees
// the other. Both may see each other when they come at the same instant; then
// both lower their flags and try again after a short, different pause. A
// conflict already there before an open raises anything is final at once.
//
// The claim. Between the header and the rows a run holds no open of its file,
// so sharing alone would let another run start over the file in that gap. A
// run's first open for writing therefore also takes an exclusive lock on a
// reserved claim byte, through a descriptor of its own that stays open until
// the process ends. An open for writing that meets another run's claim is
// refused as a sharing violation; the run's own later opens find the claim
// theirs by the file's identity.
//
// The locks belong to the open file description: they vanish with its last
// descriptor, also when the process is killed. A lock changes no byte of the
// file, and the reserved bytes lie far beyond any data a real file holds.
//
// Other programs. Runs lock only the reserved bytes; a lock that reaches
// beyond them (the usual whole-file lock of another program) is foreign and
// never refuses a run. Where such a lock covers the reserved bytes, or the
// file system has no working locks (EINVAL before OFD locks existed, ENOLCK or
// EOPNOTSUPP on some network and FUSE mounts), the run goes on as a program
// that takes no locks would: only the sharing between runs is lost. A process
// that opens the file without these locks (any other program, a shell
// redirection) is neither refused nor noticed.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/linux/linux_internal.h"
#include "platform/linux/system_calls.h"
#include "platform/platform.h"

namespace platform {

namespace {

enum SharingFlag { HAS_WRITE, DENIES_WRITE, FLAG_COUNT };

constexpr int opposite(int flag) { return flag ^ 1; }

constexpr off_t RESERVED_START = INT64_MAX - 0xffff;
constexpr off_t flag_byte(int flag) { return RESERVED_START + flag; }
constexpr off_t CLAIM_BYTE = RESERVED_START + FLAG_COUNT;
constexpr off_t RESERVED_END = CLAIM_BYTE + 1;

unsigned flags_of(Access access, Share share) {
  unsigned flags = 0;
  if (access == Access::read_write) flags |= 1u << HAS_WRITE;
  if (share == Share::read) flags |= 1u << DENIES_WRITE;
  return flags;
}

bool set_lock(int fd, short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  int rc;
  do {
    rc = system_calls.fcntl_lock(fd, F_OFD_SETLK, &lock);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

enum class Holder {
  nobody,
  a_run,    // a lock on reserved bytes only: another run of this program
  unknown,  // another program's lock, or the question failed: nothing can be told
};

// Who else holds a lock in [start, start + length).
Holder held_by_others(int fd, off_t start, off_t length) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = length;
  if (system_calls.fcntl_lock(fd, F_OFD_GETLK, &probe) != 0) return Holder::unknown;
  if (probe.l_type == F_UNLCK) return Holder::nobody;
  const bool reserved_only = probe.l_start >= RESERVED_START && probe.l_len > 0 &&
                             probe.l_len <= RESERVED_END - probe.l_start;
  return reserved_only ? Holder::a_run : Holder::unknown;
}

void lower_flags(int fd) { set_lock(fd, F_UNLCK, RESERVED_START, FLAG_COUNT); }

// a_run when another run holds a flag that conflicts with ours.
Holder meets_conflict(int fd, unsigned flags) {
  // Mostly no other open holds any flag: one question over them all says so.
  const Holder any = held_by_others(fd, RESERVED_START, FLAG_COUNT);
  if (any != Holder::a_run) return any;
  for (int flag = 0; flag < FLAG_COUNT; ++flag) {
    if ((flags & (1u << flag)) == 0) continue;
    const Holder held = held_by_others(fd, flag_byte(opposite(flag)), 1);
    if (held != Holder::nobody) return held;
  }
  return Holder::nobody;
}

// A pause of up to 2^attempt * 100 microseconds, different in each process.
void back_off(int attempt) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t mixed =
      (static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 16)) *
      0x9E3779B97F4A7C15ull;
  const long limit_ns = 100000L << attempt;
  timespec pause{0, static_cast<long>((mixed >> 33) % static_cast<std::uint64_t>(limit_ns))};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// The claim this process holds: the descriptor that holds the lock and the
// identity of the file. One run writes one file.
int claim_fd = -1;
dev_t claim_device = 0;
ino_t claim_inode = 0;

bool is_claimed_file(const struct stat& st) {
  return claim_fd >= 0 && st.st_dev == claim_device && st.st_ino == claim_inode;
}

}  // namespace

std::uint32_t take_sharing(int fd, Access access, Share share) {
  const unsigned flags = flags_of(access, share);
  if (flags == 0) return WIN_ERROR_SUCCESS;
  constexpr int ATTEMPTS = 5;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    const Holder before = meets_conflict(fd, flags);
    if (before == Holder::a_run) return WIN_ERROR_SHARING_VIOLATION;
    if (before == Holder::unknown) return WIN_ERROR_SUCCESS;
    for (int flag = 0; flag < FLAG_COUNT; ++flag) {
      // Runs hold only shared locks on the flag bytes: a flag that cannot be
      // raised meets another program's lock, or a file system without locks.
      if ((flags & (1u << flag)) != 0 && !set_lock(fd, F_RDLCK, flag_byte(flag), 1)) {
        lower_flags(fd);
        return WIN_ERROR_SUCCESS;
      }
    }
    const Holder after = meets_conflict(fd, flags);
    if (after != Holder::a_run) return WIN_ERROR_SUCCESS;
    lower_flags(fd);
    back_off(attempt);
  }
  return WIN_ERROR_SHARING_VIOLATION;
}

bool sharing_held_by_others(int fd) {
  return held_by_others(fd, RESERVED_START, RESERVED_END - RESERVED_START) != Holder::nobody;
}

std::uint32_t take_claim(const char* path, const struct stat& st) {
  if (is_claimed_file(st)) return WIN_ERROR_SUCCESS;
  // A descriptor of its own: the claim must outlast the CLOSE of the unit. A
  // process without room for one goes on without a claim.
  const int fd = open_above_standard(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return WIN_ERROR_SUCCESS;
  struct stat mine;
  // The name may have been given to another file meanwhile: no claim then.
  if (system_calls.fstat(fd, &mine) != 0 || mine.st_dev != st.st_dev || mine.st_ino != st.st_ino) {
    system_calls.close(fd);
    return WIN_ERROR_SUCCESS;
  }
  if (set_lock(fd, F_WRLCK, CLAIM_BYTE, 1)) {
    if (claim_fd >= 0) system_calls.close(claim_fd);
    claim_fd = fd;
    claim_device = st.st_dev;
    claim_inode = st.st_ino;
    return WIN_ERROR_SUCCESS;
  }
  const Holder holder = errno == EAGAIN || errno == EACCES ? held_by_others(fd, CLAIM_BYTE, 1) : Holder::unknown;
  system_calls.close(fd);
  return holder == Holder::a_run ? WIN_ERROR_SHARING_VIOLATION : WIN_ERROR_SUCCESS;
}

}  // namespace platform
