// The sharing modes of CreateFile, kept between the opens of one file by
// open-file-description locks on reserved bytes far beyond any data.
//
// Encoding. Each open of a regular file announces four facts about itself as
// flags, one lock region per flag:
//
//   HAS_READ      it may read           DENIES_READ   it does not share reading
//   HAS_WRITE     it may write          DENIES_WRITE  it does not share writing
//
// An open raises a flag by a shared (read) lock on the first byte of the
// flag's region, which any number of opens can hold together. A write-only
// descriptor cannot hold a read lock, so it raises the flag by an exclusive
// lock on a free byte among the region's other bytes instead. Whether any
// other open has raised a flag is asked with F_OFD_GETLK and a write-lock probe
// over the whole region: it meets every lock of another open description,
// shared or exclusive, and never the asker's own.
//
// Windows lets a new open through when neither side refuses the other: its
// access against the sharing of every open already there, and their access
// against its own sharing. Both directions come down to one rule: a flag
// HAS_x conflicts with a flag DENIES_x. So an open with access A and sharing S
// raises HAS_x for x in A and DENIES_x for x not in S, and conflicts when
// another open holds DENIES_x for an x in A or HAS_x for an x not in S.
//
// Check and lock are two steps, so an open raises its flags first and looks
// for a conflict after: of two conflicting opens, the later looker always sees
// the other. Both may see each other when they come at the same instant; then
// both lower their flags and try again after a short, different pause. A
// conflict already there before an open raises anything is final at once.
//
// The locks belong to the open file description: they vanish with its last
// descriptor, also when the process is killed. A lock changes no byte of the
// file, and the reserved bytes lie far beyond any data a real file holds, out
// of the way of the locks other programs take on their data.
//
// What the emulation cannot cover: a process that opens the file without
// asking these locks (any other program, a shell redirection) is neither
// refused nor noticed, and a file system without working byte-range locks
// between its clients (some network mounts) cannot see opens on other machines.
// More than 63 write-only opens of one file at once are refused as a conflict.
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

enum SharingFlag { HAS_READ, HAS_WRITE, DENIES_READ, DENIES_WRITE, FLAG_COUNT };

// HAS_x and DENIES_x of the same x lie two flags apart.
constexpr int opposite(int flag) { return flag ^ 2; }

constexpr off_t FLAG_BYTES = 64;  // the shared byte and 63 bytes for write-only opens
constexpr off_t SHARING_BASE = INT64_MAX - 0xffff;

constexpr off_t flag_start(int flag) { return SHARING_BASE + flag * FLAG_BYTES; }

unsigned flags_of(Access access, Share share) {
  // Share always includes reading here, so DENIES_READ is only ever probed.
  unsigned flags = 0;
  if (access != Access::write) flags |= 1u << HAS_READ;
  if (access != Access::read) flags |= 1u << HAS_WRITE;
  if (share != Share::read_write) flags |= 1u << DENIES_WRITE;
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

// 1 when another open description holds a lock in [start, start + length),
// 0 when none does, -1 with errno set when the question fails.
int held_by_others(int fd, off_t start, off_t length) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = length;
  if (system_calls.fcntl_lock(fd, F_OFD_GETLK, &probe) != 0) return -1;
  return probe.l_type != F_UNLCK ? 1 : 0;
}

bool raise_flag(int fd, int flag, bool readable) {
  if (readable) return set_lock(fd, F_RDLCK, flag_start(flag), 1);
  for (off_t slot = 1; slot < FLAG_BYTES; ++slot) {
    if (set_lock(fd, F_WRLCK, flag_start(flag) + slot, 1)) return true;
    if (errno != EAGAIN && errno != EACCES) return false;
  }
  errno = EAGAIN;
  return false;
}

void lower_flags(int fd) { set_lock(fd, F_UNLCK, SHARING_BASE, FLAG_COUNT * FLAG_BYTES); }

// Whether another open holds any flag at all, answered as held_by_others.
int any_flag_held_by_others(int fd) { return held_by_others(fd, SHARING_BASE, FLAG_COUNT * FLAG_BYTES); }

// 1 when another open holds a flag that conflicts with ours, 0 when none does,
// -1 with errno set when the question fails.
int meets_conflict(int fd, unsigned flags) {
  // Mostly no other open holds any flag: one question over them all says so.
  const int any = any_flag_held_by_others(fd);
  if (any <= 0) return any;
  for (int flag = 0; flag < FLAG_COUNT; ++flag) {
    if ((flags & (1u << flag)) == 0) continue;
    const int held = held_by_others(fd, flag_start(opposite(flag)), FLAG_BYTES);
    if (held != 0) return held;
  }
  return 0;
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

std::uint32_t reason_for(int err) {
  return err == EAGAIN || err == EACCES ? WIN_ERROR_SHARING_VIOLATION : reason_from_errno(err);
}

}  // namespace

std::uint32_t take_sharing(int fd, Access access, Share share) {
  const unsigned flags = flags_of(access, share);
  const bool readable = access != Access::write;
  constexpr int ATTEMPTS = 5;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    const int before = meets_conflict(fd, flags);
    if (before != 0) return before > 0 ? WIN_ERROR_SHARING_VIOLATION : reason_for(errno);
    for (int flag = 0; flag < FLAG_COUNT; ++flag) {
      if ((flags & (1u << flag)) != 0 && !raise_flag(fd, flag, readable)) {
        const int err = errno;
        lower_flags(fd);
        return reason_for(err);
      }
    }
    const int after = meets_conflict(fd, flags);
    if (after == 0) return WIN_ERROR_SUCCESS;
    const int err = errno;
    lower_flags(fd);
    if (after < 0) return reason_for(err);
    back_off(attempt);
  }
  return WIN_ERROR_SHARING_VIOLATION;
}

bool sharing_held_by_others(int fd) { return any_flag_held_by_others(fd) == 1; }

}  // namespace platform
