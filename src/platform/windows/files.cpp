// Files and devices through the Win32 file services.
#include <io.h>

#include <limits>
#include <string.h>

#include "platform/windows/system_calls.h"
#include "platform/windows/windows_internal.h"

namespace platform {

namespace {

DWORD native_access(Access access) {
  switch (access) {
    case Access::read: return GENERIC_READ;
    case Access::read_write: return GENERIC_READ | GENERIC_WRITE;
  }
  return 0;
}

DWORD native_share(Share share) {
  return share == Share::read ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
}

DWORD native_origin(SeekOrigin origin) {
  switch (origin) {
    case SeekOrigin::begin: return FILE_BEGIN;
    case SeekOrigin::current: return FILE_CURRENT;
    case SeekOrigin::end: return FILE_END;
  }
  return FILE_BEGIN;
}

// The run's claim on the file it writes: an exclusive lock on one byte far
// beyond any data, through a handle of its own that stays open until the
// process ends, so that it outlasts the CLOSE of the unit. The claim handle is
// opened first, for reading and with every sharing, so that it never stands in
// another open's way; only once the claim is taken does the run open the file
// with the sharing mode that keeps other writers out.
constexpr ULONGLONG CLAIM_OFFSET = 0x7FFFFFFFFFFF0000ull;
HANDLE claim_handle = INVALID_HANDLE_VALUE;
BY_HANDLE_FILE_INFORMATION claim_identity{};

// Set once another run's claim has refused this run.
bool refused_by_a_run = false;

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// False only when another run holds the claim on the file at path; where no
// claim can be taken, the open goes on without one. *created tells whether
// the claim's open made the file.
bool take_claim(const char* path, bool* created) {
  const HANDLE own = system_calls.create_file(path, GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (own == INVALID_HANDLE_VALUE) return true;
  *created = GetLastError() != ERROR_ALREADY_EXISTS;
  BY_HANDLE_FILE_INFORMATION identity{};
  if (system_calls.get_file_type(own) != FILE_TYPE_DISK || !system_calls.get_file_information(own, &identity) ||
      (claim_handle != INVALID_HANDLE_VALUE && same_file(identity, claim_identity))) {
    system_calls.close_handle(own);
    return true;
  }
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(CLAIM_OFFSET);
  where.OffsetHigh = static_cast<DWORD>(CLAIM_OFFSET >> 32);
  if (system_calls.lock_file(own, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
    if (claim_handle != INVALID_HANDLE_VALUE) system_calls.close_handle(claim_handle);
    claim_handle = own;
    claim_identity = identity;
    return true;
  }
  const bool held_by_another_run = GetLastError() == ERROR_LOCK_VIOLATION;
  system_calls.close_handle(own);
  if (held_by_another_run) refused_by_a_run = true;
  return !held_by_another_run;
}

bool is_console_name(const char* path) { return _stricmp(path, "CONOUT$") == 0 || _stricmp(path, "CONIN$") == 0; }

}  // namespace

Handle std_handle(StdStream stream) {
  const DWORD which = stream == StdStream::input    ? STD_INPUT_HANDLE
                      : stream == StdStream::output ? STD_OUTPUT_HANDLE
                                                    : STD_ERROR_HANDLE;
  return from_native(system_calls.get_std_handle(which));
}

FileType file_type(Handle handle) {
  switch (system_calls.get_file_type(to_native(handle))) {
    case FILE_TYPE_DISK: return FileType::disk;
    case FILE_TYPE_CHAR: return FileType::character;
    case FILE_TYPE_PIPE: return FileType::pipe;
    default: return FileType::unknown;
  }
}

std::size_t full_path_name(const char* name, char* buffer, std::size_t capacity) {
  // A capacity beyond what the service can take is offered as its largest value.
  const DWORD room = capacity > std::numeric_limits<DWORD>::max()
                         ? std::numeric_limits<DWORD>::max()
                         : static_cast<DWORD>(capacity);
  return system_calls.get_full_path_name(name, room, buffer, nullptr);
}

Handle create_file(const char* path, Access access, Share share) {
  // The claim comes first: a run refused by another's claim has opened
  // nothing that could refuse the holder.
  bool created = false;
  if (access == Access::read_write && !is_console_name(path) && !take_claim(path, &created)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE;
  }
  const HANDLE opened = system_calls.create_file(path, native_access(access), native_share(share), nullptr,
                                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // OPEN_ALWAYS reports a file that was there already; one that the claim's
  // open made a moment before is this call's.
  if (opened != INVALID_HANDLE_VALUE && created && GetLastError() == ERROR_ALREADY_EXISTS) {
    SetLastError(ERROR_SUCCESS);
  }
  return from_native(opened);
}

bool read_file(Handle handle, void* buffer, std::uint32_t count, std::uint32_t* transferred) {
  DWORD got = 0;
  const BOOL ok = system_calls.read_file(to_native(handle), buffer, count, &got, nullptr);
  // A console read cut short by Ctrl-C or Ctrl-Break: let the event's handler
  // end the run with its own report first.
  if (got == 0) await_console_event(handle);
  if (transferred) *transferred = got;
  return ok != FALSE;
}

bool write_file(Handle handle, const void* bytes, std::uint32_t count, std::uint32_t* transferred) {
  DWORD put = 0;
  const BOOL ok = system_calls.write_file(to_native(handle), bytes, count, &put, nullptr);
  if (transferred) *transferred = put;
  return ok != FALSE;
}

bool set_file_pointer(Handle handle, std::int64_t distance, SeekOrigin origin,
                      std::int64_t* new_position) {
  LARGE_INTEGER move;
  move.QuadPart = distance;
  LARGE_INTEGER now;
  now.QuadPart = 0;
  const BOOL ok = system_calls.set_file_pointer(to_native(handle), move, &now, native_origin(origin));
  if (ok && new_position) *new_position = now.QuadPart;
  return ok != FALSE;
}

bool set_end_of_file(Handle handle) { return system_calls.set_end_of_file(to_native(handle)) != FALSE; }

bool close_handle(Handle handle) { return system_calls.close_handle(to_native(handle)) != FALSE; }

bool may_write(const char* path) {
  // Runs share reading only: a run refused by another run's claim may not
  // write the file, and the holder keeps that refusal until it ends.
  if (refused_by_a_run || system_calls.access(path, 2) != 0) return false;
  // Another program holding the file open without sharing writing refuses a
  // write opening. It is asked with an opening that neither creates nor cuts,
  // and is closed again at once: a read-only connection never empties the file.
  const HANDLE probe = system_calls.create_file(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return GetLastError() != ERROR_SHARING_VIOLATION;
  system_calls.close_handle(probe);
  return true;
}

}  // namespace platform
