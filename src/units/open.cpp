// OPEN of a unit on a named file.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "runtime/diagnostics.h"
#include "units/unit_table.h"

namespace {

// Positions of the connection after OPEN.
enum class Position { asis, rewind, append };

// A name of at most UNIT_NAME_LIMIT characters and its terminating NUL.
struct FileName {
  char text[UNIT_NAME_LIMIT + 1];
  std::size_t length;
};

// Leading blanks skipped, trailing blanks and NULs dropped, at most
// UNIT_NAME_LIMIT characters kept.
void trim_file_name(std::string_view file, FileName& name) {
  while (!file.empty() && file.front() == ' ') file.remove_prefix(1);
  while (!file.empty() && (file.back() == ' ' || file.back() == '\0')) file.remove_suffix(1);
  name.length = std::min(file.size(), UNIT_NAME_LIMIT);
  std::memcpy(name.text, file.data(), name.length);
  name.text[name.length] = '\0';
}

void remember_requested_name(const FileName& name) { requested_file_name().assign(name.text, name.length); }

std::uint32_t open_failure_message(std::uint32_t reason) {
  switch (reason) {
    case platform::WIN_ERROR_FILE_NOT_FOUND:
    case platform::WIN_ERROR_PATH_NOT_FOUND: return MSG_FILE_NOT_FOUND;
    case platform::WIN_ERROR_ACCESS_DENIED:
    case platform::WIN_ERROR_WRITE_PROTECT: return MSG_PERMISSION_DENIED;
    case platform::WIN_ERROR_INVALID_DRIVE:
    case platform::WIN_ERROR_BAD_UNIT: return MSG_NO_SUCH_DEVICE;
    case platform::WIN_ERROR_FILE_EXISTS:
    case platform::WIN_ERROR_ALREADY_EXISTS: return MSG_CANNOT_OVERWRITE;
    case platform::WIN_ERROR_INVALID_NAME:
    case platform::WIN_ERROR_BAD_PATHNAME: return MSG_FILE_NAME_ERROR;
    case platform::WIN_ERROR_FILENAME_EXCED_RANGE: return MSG_PATH_OVER_260;
    default: return MSG_OPEN_FAILURE;  // too many open files, sharing violation, others
  }
}

// What the read-write opening or its fallback achieved.
struct Opened {
  platform::Handle handle;
  platform::Access access;
};

// Read-write first; after a refusal of write access, or a sharing violation,
// once more for reading alone (the statement names no ACTION, which allows it).
Opened open_connection(const char* name, std::uint32_t* reason) {
  Opened opened{platform::create_file(name, platform::Access::read_write, platform::Share::read),
                platform::Access::read_write};
  if (opened.handle != platform::INVALID_HANDLE) return opened;
  *reason = platform::last_error();
  if (*reason == platform::WIN_ERROR_ACCESS_DENIED || *reason == platform::WIN_ERROR_WRITE_PROTECT) {
    opened = {platform::create_file(name, platform::Access::read, platform::Share::read), platform::Access::read};
  } else if (*reason == platform::WIN_ERROR_SHARING_VIOLATION) {
    opened = {platform::create_file(name, platform::Access::read, platform::Share::read_write),
              platform::Access::read};
  }
  if (opened.handle == platform::INVALID_HANDLE) *reason = platform::last_error();
  return opened;
}

// STATUS='replace': the file is emptied in place, keeping its identity. Returns
// 0 or the message number.
//
// A read-only connection (the fallback after a refusal) never empties the
// file: the file belongs to whoever holds it, or held it a moment ago and may
// have finished it since. A file that may not be written fails here, with the
// error of a write opening that is refused: so does one that another run holds,
// since runs share reading only. Any other is left as it is, and the first
// record written fails.
std::uint32_t empty_file(const char* name, const Opened& opened) {
  if (opened.access == platform::Access::read_write) {
    return platform::set_end_of_file(opened.handle) ? 0u : std::uint32_t{MSG_WRITE_ERROR};
  }
  return platform::may_write(name) ? 0u : std::uint32_t{MSG_WRITE_ERROR};
}

// True when a read at the current position finds no byte.
bool nothing_to_read(platform::Handle handle) {
  char byte;
  std::uint32_t got = 0;
  return platform::read_file(handle, &byte, 1, &got) && got == 0;
}

// POSITION='append' on a disk file. Returns 0 or the message number.
std::uint32_t move_to_end(platform::Handle handle) {
  if (platform::set_file_pointer(handle, 0, platform::SeekOrigin::end, nullptr)) return 0;
  // Going on at position 0 is appending only to an empty file: in any other,
  // the records would be written over the ones it holds.
  std::int64_t position = -1;
  if (platform::set_file_pointer(handle, 0, platform::SeekOrigin::current, &position) &&
      position == 0 && nothing_to_read(handle)) {
    return 0;
  }
  return MSG_NEEDS_SEEK;
}

// Runs the connection steps for unit 3, held and unconnected. A failure is
// reported; only a warning comes back here, leaving the unit unconnected.
void connect_file(const FileName& requested, bool replace, Position position) {
  const int unit = UNIT_TRAJECTORY;
  // Absolute path, by text against the current directory.
  remember_requested_name(requested);
  FileName name;
  const std::size_t length = platform::full_path_name(requested.text, name.text, sizeof name.text);
  if (length == 0) {
    name = requested;
  } else if (length > UNIT_NAME_LIMIT) {
    report_io_error(MSG_PATH_OVER_4096, unit, requested.text);
    return;
  } else {
    name.length = length;
    remember_requested_name(name);
  }
  if (name.length > 260) {
    report_io_error(MSG_PATH_OVER_260, unit, name.text);
    return;
  }

  std::uint32_t reason = 0;
  Opened opened = open_connection(name.text, &reason);
  if (opened.handle == platform::INVALID_HANDLE) {
    const std::uint32_t message = open_failure_message(reason);
    report_io_error(message, unit, name.text);
    return;
  }
  UnitConnection& c = file_unit();
  c.unit = unit;
  c.handle = opened.handle;
  c.read_only = opened.access == platform::Access::read;
  platform::set_last_error(platform::WIN_ERROR_SUCCESS);
  c.device = platform::file_type(c.handle);
  if (c.device == platform::FileType::unknown && platform::last_error() != platform::WIN_ERROR_SUCCESS) {
    // A file taken for a device would be neither positioned nor cut: its
    // records would be written over the ones it holds.
    platform::close_handle(c.handle);
    c.handle = platform::INVALID_HANDLE;
    report_io_error(MSG_OPEN_FAILURE, unit, name.text);
    return;
  }
  try {
    c.name.assign(name.text, name.length);
  } catch (const std::bad_alloc&) {
    platform::close_handle(c.handle);
    c.handle = platform::INVALID_HANDLE;
    report_io_error(MSG_NO_VIRTUAL_MEMORY, unit, name.text);
    return;
  }

  std::uint32_t failure = 0;
  if (replace) failure = empty_file(name.text, opened);
  if (failure == 0 && position == Position::append && c.device == platform::FileType::disk) {
    failure = move_to_end(c.handle);
  }
  if (failure != 0) {
    if (c.handle != platform::INVALID_HANDLE) platform::close_handle(c.handle);
    c.handle = platform::INVALID_HANDLE;
    report_io_error(failure, unit, name.text);
    return;
  }
  c.pending_truncation = c.device == platform::FileType::disk;
  mark_file_unit_connected();
}

}  // namespace

void open_unit(int unit, std::string_view file, std::string_view status,
               std::string_view position) {
  // Once another thread ends the run, nothing is opened any more: the file
  // stays as that ending leaves it.
  if (platform::end_taken_by_other()) platform::wait_for_the_end();
  FileName requested;
  trim_file_name(file, requested);
  if (unit != UNIT_TRAJECTORY) {
    report_io_error(MSG_OPEN_KEYWORD_VALUE, unit, requested.text);
    return;
  }
  hold_file_unit();
  // OPEN of a connected unit closes the old connection first.
  if (file_unit_connected()) disconnect_file_unit();

  const bool replace = keyword_matches(status, "replace");
  const bool status_known = replace || status.empty() || keyword_matches(status, "unknown");
  Position where = Position::asis;
  bool position_known = position.empty() || keyword_matches(position, "asis");
  if (keyword_matches(position, "rewind")) {
    where = Position::rewind;
    position_known = true;
  } else if (keyword_matches(position, "append")) {
    where = Position::append;
    position_known = true;
  }
  if (!status_known || !position_known) {
    remember_requested_name(requested);
    report_io_error(MSG_OPEN_KEYWORD_VALUE, unit, requested.text);
  } else {
    connect_file(requested, replace, where);
  }
  let_go_file_unit();
}
