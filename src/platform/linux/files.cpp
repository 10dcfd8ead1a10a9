// Files and devices: descriptors standing in for Windows handles.
#include <fcntl.h>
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

// A descriptor the program opens must never become a standard descriptor that
// the process was started without: output meant for a closed standard output
// would otherwise land in the file.
int move_above_standard(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = system_calls.fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int err = errno;
  system_calls.close(fd);
  if (moved < 0) errno = err;
  return moved;
}

bool is_character_device(Handle handle) {
  struct stat st;
  return system_calls.fstat(static_cast<int>(handle), &st) == 0 && S_ISCHR(st.st_mode);
}

int open_flags(Access access, Disposition disposition) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a partner; it is
  // cleared again right after.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (access) {
    case Access::read: flags |= O_RDONLY; break;
    case Access::write: flags |= O_WRONLY; break;
    case Access::read_write: flags |= O_RDWR; break;
  }
  flags |= disposition == Disposition::open_always ? O_CREAT : O_TRUNC;
  return flags;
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

Handle create_file(const char* path, Access access, Share share, Disposition disposition) {
  // Linux has no mandatory sharing modes: other processes may open the file for
  // writing while it is connected, whatever share asks for.
  (void)share;
  if (disposition == Disposition::truncate_existing && access == Access::read) {
    return fail_handle(WIN_ERROR_INVALID_PARAMETER);
  }
  // The console names open the controlling terminal.
  const char* target = is_console_name(path) ? "/dev/tty" : path;
  int fd;
  do {
    fd = system_calls.open(target, open_flags(access, disposition), 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    return fail_handle(err == ENOENT ? missing_reason(target) : reason_from_errno(err));
  }
  // Windows refuses to open a directory as a file, even for reading.
  struct stat st;
  if (system_calls.fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    system_calls.close(fd);
    return fail_handle(WIN_ERROR_ACCESS_DENIED);
  }
  fd = move_above_standard(fd);
  if (fd < 0) return fail_handle(reason_from_errno(errno));
  const int status = system_calls.fcntl(fd, F_GETFL, 0);
  if (status >= 0) system_calls.fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  set_last_error(WIN_ERROR_SUCCESS);
  return fd;
}

bool read_file(Handle handle, void* buffer, std::uint32_t count, std::uint32_t* transferred) {
  *transferred = 0;
  if (handle < 0) return fail_with_errno(EBADF);
  // End of a file and a pipe whose writer has gone both give 0 bytes: end of
  // input. So does a terminal that has hung up, which fails reads with EIO.
  const ssize_t n = system_calls.read(static_cast<int>(handle), buffer, count);
  // A terminal read that comes back empty may be the first sign of a console
  // event (a hang-up): let its handler end the run with its own report.
  if (n <= 0) await_console_event(handle);
  if (n < 0 && !(errno == EIO && is_character_device(handle))) return fail_with_errno(errno);
  *transferred = n < 0 ? 0 : static_cast<std::uint32_t>(n);
  set_last_error(WIN_ERROR_SUCCESS);
  return true;
}

bool write_file(Handle handle, const void* bytes, std::uint32_t count, std::uint32_t* transferred) {
  ensure_write_signals_ignored();
  *transferred = 0;
  if (handle < 0) return fail_with_errno(EBADF);
  const char* next = static_cast<const char*>(bytes);
  std::uint32_t left = count;
  // One logical write: the kernel may take fewer bytes than offered.
  while (left > 0) {
    const ssize_t n = system_calls.write(static_cast<int>(handle), next, left);
    if (n < 0) {
      if (errno == EINTR) continue;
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
  // Never retried: after EINTR the descriptor is already released.
  if (system_calls.close(static_cast<int>(handle)) != 0 && errno != EINTR) return fail_with_errno(errno);
  set_last_error(WIN_ERROR_SUCCESS);
  return true;
}

bool may_write(const char* path) { return system_calls.access(path, W_OK) == 0; }

}  // namespace platform
