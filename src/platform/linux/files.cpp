// Files and devices: descriptors standing in for Windows handles.
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/linux/linux_internal.h"
#include "platform/linux/system_calls.h"
#include "platform/platform.h"

namespace platform {

namespace {

bool fail_with_errno(int err) {
  set_last_error(reason_from_errno(err));
  return false;
}

Handle fail_handle(std::uint32_t reason) {
  set_last_error(reason);
  return INVALID_HANDLE;
}

bool is_console_name(const char* path) {
  return strcasecmp(path, "CONOUT$") == 0 || strcasecmp(path, "CONIN$") == 0;
}

// ENOENT names the file itself only when its directory exists; otherwise a
// directory component is missing, which Windows reports as a path not found.
std::uint32_t missing_reason(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return WIN_ERROR_FILE_NOT_FOUND;
  const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
  char* parent = static_cast<char*>(system_calls.malloc(length + 1));
  if (parent == nullptr) return WIN_ERROR_FILE_NOT_FOUND;
  std::memcpy(parent, path, length);
  parent[length] = '\0';
  struct stat st;
  const bool parent_is_directory = system_calls.stat(parent, &st) == 0 && S_ISDIR(st.st_mode);
  std::free(parent);
  return parent_is_directory ? WIN_ERROR_FILE_NOT_FOUND : WIN_ERROR_PATH_NOT_FOUND;
}

bool is_character_device(Handle handle) {
  struct stat st;
  return system_calls.fstat(static_cast<int>(handle), &st) == 0 && S_ISCHR(st.st_mode);
}

int open_flags(Access access) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a partner; it is
  // cleared again right after.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (access) {
    case Access::read: flags |= O_RDONLY; break;
    case Access::read_write: flags |= O_RDWR; break;
  }
  return flags;
}

int open_retrying(const char* path, int flags) {
  int fd;
  do {
    fd = system_calls.open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// What an open did to the name.
enum class Made {
  found,     // the file was there
  created,   // this call created it, by exclusive creation
  // The name led nowhere a moment before (a dangling symbolic link, or a
  // file that keeps vanishing between the attempts) and was opened with
  // creation at last: the file is very likely this call's, but the name may
  // be a link, so it is never taken away by name.
  created_through_name,
};

// OPEN_ALWAYS. *made tells whether this call made the file, so that a failure
// later on can take it away again and leave the directory as it was.
int open_or_create(const char* path, int flags, Made* made) {
  *made = Made::found;
  for (int round = 0; round < 3; ++round) {
    int fd = open_retrying(path, flags | O_CREAT | O_EXCL);
    if (fd >= 0) {
      *made = Made::created;
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = open_retrying(path, flags);
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  const int fd = open_retrying(path, flags | O_CREAT);
  if (fd >= 0) *made = Made::created_through_name;
  return fd;
}

// A file with no write permission bit for anyone carries the read-only
// attribute: nobody may write it, whatever the privileges of the process.
bool is_read_only_file(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Runs over one name, and what a run may do to it, in this order:
//
// 1. Create only what does not exist (exclusive creation): a name that is not
//    there is nobody's.
// 2. Claim on the descriptor that opened the file, before anything else: a
//    run cuts and writes a file only through a descriptor holding the claim,
//    and keeps it until the process ends.
// 3. Take away a file that this call created only while holding the claim
//    (asked for again here: a holder may have let go since the open), only
//    while the file is still empty, and only while the name still leads to
//    that very file. Under the claim no other run can cut or write the file,
//    nor put another file at the name (runs create only names that do not
//    exist), so what is checked stays true until the unlink. An empty file
//    holds no run's output: whatever a run that held the claim earlier wrote
//    is still in it.
//
// A run refused by another run's claim therefore never unlinks, cuts or
// writes the file, however the runs interleave: the holder may let go at any
// moment, but the file it leaves is not empty. Where no claim can be taken
// (no working locks), only the emptiness and the name are checked.
void discard(int fd, const char* path, Access access, Made made) {
  if (made == Made::created && claim_for_clean_up(fd, access == Access::read_write) != Claim::refused) {
    struct stat mine, named;
    if (system_calls.fstat(fd, &mine) == 0 && mine.st_size == 0 && system_calls.stat(path, &named) == 0 &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {
      system_calls.unlink(path);
    }
  }
  system_calls.close(fd);
}

// A descriptor the program opens must never become a standard descriptor that
// the process was started without: output meant for a closed standard output
// would otherwise land in the file. Returns the descriptor to keep, or -1 with
// errno set and fd still open.
int move_above_standard(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = system_calls.fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved >= 0) {
    system_calls.close(fd);
  } else if (errno == EINVAL) {
    errno = EMFILE;  // the descriptor limit allows nothing above the standard ones
  }
  return moved;
}

}  // namespace

Handle std_handle(StdStream stream) {
  switch (stream) {
    case StdStream::input: return STDIN_FILENO;
    case StdStream::output: return STDOUT_FILENO;
    case StdStream::error: return STDERR_FILENO;
  }
  return INVALID_HANDLE;
}

FileType file_type(Handle handle) {
  struct stat st;
  if (handle < 0 || system_calls.fstat(static_cast<int>(handle), &st) != 0) {
    set_last_error(WIN_ERROR_INVALID_HANDLE);
    return FileType::unknown;
  }
  set_last_error(WIN_ERROR_SUCCESS);
  if (S_ISREG(st.st_mode)) return FileType::disk;
  if (S_ISCHR(st.st_mode)) return FileType::character;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FileType::pipe;
  return FileType::unknown;
}

namespace {

// Write access refused by name to a file that this run created and claimed
// (a umask without write permission): the run writes through its own
// descriptor, which could write from the start.
Handle refused_for_writing(const char* path, Access access, std::uint32_t reason) {
  if (access == Access::read_write && reason == WIN_ERROR_ACCESS_DENIED) {
    const Handle own = claimed_descriptor(path);
    if (own != INVALID_HANDLE) {
      set_last_error(WIN_ERROR_SUCCESS);
      return own;
    }
  }
  return fail_handle(reason);
}

}  // namespace

Handle create_file(const char* path, Access access, Share) {
  // The console names open the controlling terminal.
  const char* target = is_console_name(path) ? "/dev/tty" : path;
  Made made = Made::found;
  int fd = open_or_create(target, open_flags(access), &made);
  if (fd < 0) {
    const int err = errno;
    return refused_for_writing(target, access, err == ENOENT ? missing_reason(target) : reason_from_errno(err));
  }
  struct stat st;
  if (system_calls.fstat(fd, &st) != 0) {
    const int err = errno;
    discard(fd, target, access, made);
    return fail_handle(reason_from_errno(err));
  }
  // Windows refuses to open a directory as a file, even for reading, and a
  // read-only file for writing; a file this call made is its own, whatever
  // bits the mask gave it.
  if (S_ISDIR(st.st_mode) || (made == Made::found && access != Access::read && is_read_only_file(st))) {
    system_calls.close(fd);
    return S_ISDIR(st.st_mode) ? fail_handle(WIN_ERROR_ACCESS_DENIED)
                               : refused_for_writing(target, access, WIN_ERROR_ACCESS_DENIED);
  }
  // The claim comes first, on the descriptor that opened the file, before
  // anything else happens to it.
  if (S_ISREG(st.st_mode) && access == Access::read_write && take_claim(fd, st) == Claim::refused) {
    discard(fd, target, access, made);
    return fail_handle(WIN_ERROR_SHARING_VIOLATION);
  }
  const int kept = move_above_standard(fd);
  if (kept < 0) {
    const int err = errno;
    discard(fd, target, access, made);
    return fail_handle(reason_from_errno(err));
  }
  fd = kept;
  // Of the status flags F_SETFL sets, the open asked for O_NONBLOCK alone:
  // setting none clears it.
  system_calls.fcntl(fd, F_SETFL, 0);
  set_last_error(WIN_ERROR_SUCCESS);
  return fd;
}

bool read_file(Handle handle, void* buffer, std::uint32_t count, std::uint32_t* transferred) {
  *transferred = 0;
  if (handle < 0) return fail_with_errno(EBADF);
  // End of a file and a pipe whose writer has gone both give 0 bytes: end of
  // input. So does a terminal that has hung up, which fails reads with EIO.
  ssize_t n;
  do {
    n = system_calls.read(static_cast<int>(handle), buffer, count);
  } while (n < 0 && waited_for_readiness(static_cast<int>(handle), POLLIN));
  // A terminal read that comes back empty may be the first sign of a console
  // event (a hang-up): let its handler end the run with its own report.
  if (n <= 0) await_console_event(handle);
  if (n < 0 && !(errno == EIO && is_character_device(handle))) return fail_with_errno(errno);
  *transferred = n < 0 ? 0 : static_cast<std::uint32_t>(n);
  set_last_error(WIN_ERROR_SUCCESS);
  return true;
}

bool write_file(Handle handle, const void* bytes, std::uint32_t count, std::uint32_t* transferred) {
  *transferred = 0;
  if (handle < 0) return fail_with_errno(EBADF);
  const char* next = static_cast<const char*>(bytes);
  std::uint32_t left = count;
  // One logical write: the kernel may take fewer bytes than offered.
  while (left > 0) {
    const ssize_t n = system_calls.write(static_cast<int>(handle), next, left);
    if (n < 0) {
      if (errno == EINTR || waited_for_readiness(static_cast<int>(handle), POLLOUT)) continue;
      return fail_with_errno(errno);
    }
    next += n;
    left -= static_cast<std::uint32_t>(n);
    *transferred += static_cast<std::uint32_t>(n);
  }
  set_last_error(WIN_ERROR_SUCCESS);
  return true;
}

bool set_file_pointer(Handle handle, std::int64_t distance, SeekOrigin origin,
                      std::int64_t* new_position) {
  if (handle < 0) return fail_with_errno(EBADF);
  int whence = SEEK_SET;
  if (origin == SeekOrigin::current) whence = SEEK_CUR;
  if (origin == SeekOrigin::end) whence = SEEK_END;
  const off_t position = system_calls.lseek(static_cast<int>(handle), static_cast<off_t>(distance), whence);
  if (position < 0) {
    if (errno == EINVAL) {
      set_last_error(WIN_ERROR_NEGATIVE_SEEK);
      return false;
    }
    return fail_with_errno(errno);
  }
  if (new_position != nullptr) *new_position = position;
  set_last_error(WIN_ERROR_SUCCESS);
  return true;
}

bool set_end_of_file(Handle handle) {
  if (handle < 0) return fail_with_errno(EBADF);
  const int fd = static_cast<int>(handle);
  const off_t position = system_calls.lseek(fd, 0, SEEK_CUR);
  if (position < 0) return fail_with_errno(errno);
  int rc;
  do {
    rc = system_calls.ftruncate(fd, position);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // A descriptor without write access is refused as Windows refuses the handle.
    if (errno == EBADF || errno == EINVAL) {
      const int status = system_calls.fcntl(fd, F_GETFL, 0);
      if (status >= 0 && (status & O_ACCMODE) == O_RDONLY) {
        set_last_error(WIN_ERROR_ACCESS_DENIED);
        return false;
      }
    }
    return fail_with_errno(errno);
  }
  set_last_error(WIN_ERROR_SUCCESS);
  return true;
}

bool close_handle(Handle handle) {
  if (handle < 0) return fail_with_errno(EBADF);
  // A claim stays with the copy of its descriptor. Never retried: after EINTR
  // the descriptor is already released.
  if (system_calls.close(static_cast<int>(handle)) != 0 && errno != EINTR) {
    return fail_with_errno(errno);
  }
  set_last_error(WIN_ERROR_SUCCESS);
  return true;
}

bool may_write(const char* path) {
  // A run refused by another run's claim may not write the file: runs share
  // reading only, and the holder keeps that refusal until it ends.
  if (refused_by_another_run()) return false;
  if (system_calls.access(path, W_OK) != 0) return false;
  struct stat st;
  return system_calls.stat(path, &st) != 0 || !is_read_only_file(st);
}

}  // namespace platform
