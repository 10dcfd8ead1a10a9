// Finished records to bytes: terminator, the write, pending truncation.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "runtime/diagnostics.h"
#include "units/unit_table.h"
#include "units/units.h"

namespace {

// Largest piece handed to the operating system in one call.
constexpr std::size_t LARGEST_WRITE = 131072;

// Room for one record and its terminator: on the stack for records of the
// usual length, obtained for the one record when longer.
struct RecordRoom {
  char local[256];
  char* bytes = local;
  ~RecordRoom() {
    if (bytes != local) std::free(bytes);
  }
};

// False when the memory cannot be obtained.
bool make_room(RecordRoom& room, std::size_t needed) {
  if (needed <= sizeof room.local) return true;
  room.bytes = static_cast<char*>(std::malloc(needed));
  return room.bytes != nullptr;
}

// The default output unit on an interactive console goes through the text-mode
// write of standard output; everything else is written unchanged.
bool is_console_output(const UnitConnection& connection) {
  return connection.device == platform::FileType::character &&
         connection.handle == platform::std_handle(platform::StdStream::output);
}

// The text-mode descriptor 1 can be unusable (closed, or never opened by the
// run-time) while the standard output handle still works, so a console write
// that sent nothing is made on the handle instead. Once part of a piece has gone
// out the device itself has failed: nothing is sent twice and its reason stands.
bool write_piece(const UnitConnection& connection, const char* bytes, std::uint32_t count) {
  if (is_console_output(connection)) {
    const long sent = platform::console_write(bytes, count);
    if (sent == static_cast<long>(count)) return true;
    if (sent > 0) return false;
  }
  std::uint32_t written = 0;
  transfer_begins(connection);
  const bool done = platform::write_file(connection.handle, bytes, count, &written);
  transfer_ends(connection);
  return done;
}

}  // namespace

void write_record(UnitConnection& connection, std::string_view record) {
  const std::size_t n = record.size();
  RecordRoom room;
  if (n > SIZE_MAX - 2 || !make_room(room, n + 2)) {
    report_io_error(MSG_RECORD_OVERFLOW, connection.unit, connection.name);
    return;
  }
  std::memcpy(room.bytes, record.data(), n);
  room.bytes[n] = '\r';
  room.bytes[n + 1] = '\n';

  for (std::size_t done = 0; done < n + 2;) {
    const std::size_t piece = std::min(n + 2 - done, LARGEST_WRITE);
    if (!write_piece(connection, room.bytes + done, static_cast<std::uint32_t>(piece))) {
      // Console output of a process without a usable standard output is lost
      // without a message.
      if (connection.name == "CONOUT$" &&
          platform::last_error() == platform::WIN_ERROR_INVALID_HANDLE) {
        return;
      }
      report_io_error(MSG_WRITE_ERROR, connection.unit, connection.name);
      return;
    }
    done += piece;
  }

  if (connection.pending_truncation) {
    connection.pending_truncation = false;
    if (!platform::set_end_of_file(connection.handle)) {
      report_io_error(MSG_WRITE_ERROR, connection.unit, connection.name);
    }
  }
}
