// Reason codes kept per thread, and the one place where errno becomes a reason.
#include <cerrno>

#include "platform/linux/linux_internal.h"
#include "platform/platform.h"

namespace platform {

namespace {
thread_local std::uint32_t current_reason = WIN_ERROR_SUCCESS;
}  // namespace

std::uint32_t last_error() { return current_reason; }

void set_last_error(std::uint32_t reason) { current_reason = reason; }

std::uint32_t reason_from_errno(int err) {
  switch (err) {
    case 0: return WIN_ERROR_SUCCESS;
    case EACCES:
    case EPERM:
    case EISDIR: return WIN_ERROR_ACCESS_DENIED;
    case EROFS: return WIN_ERROR_WRITE_PROTECT;
    case ENOENT: return WIN_ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return WIN_ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return WIN_ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return WIN_ERROR_INVALID_HANDLE;
    case ENOMEM: return WIN_ERROR_NOT_ENOUGH_MEMORY;
    case ENXIO:
    case ENODEV: return WIN_ERROR_BAD_UNIT;
    // A running executable cannot be opened for writing: the nearest Windows
    // reason is another process holding the file.
    case ETXTBSY: return WIN_ERROR_SHARING_VIOLATION;
    case EPIPE: return WIN_ERROR_HANDLE_EOF;
    case EEXIST: return WIN_ERROR_FILE_EXISTS;
    case ENAMETOOLONG: return WIN_ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return WIN_ERROR_DISK_FULL;
    case EIO: return WIN_ERROR_IO_DEVICE;
    case EINTR: return WIN_ERROR_OPERATION_ABORTED;
    case ESPIPE: return WIN_ERROR_INVALID_FUNCTION;
    case ELOOP: return WIN_ERROR_CANT_RESOLVE_FILENAME;
    default: return WIN_ERROR_INVALID_PARAMETER;
  }
}

}  // namespace platform
