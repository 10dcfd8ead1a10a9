// Finished records to bytes: terminator, the write, pending truncation.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "runtime/diagnostics.h"
#include "units/units.h"

namespace {

// Largest piece handed to the operating system in one call.
constexpr std::size_t LARGEST_WRITE = 131072;

// Room for one record and its terminator. It only grows, so rows of a fixed
// length cost no allocation after the first one.
struct RecordRoom {
  char* bytes = nullptr;
  std::size_t capacity = 0;
  ~RecordRoom() { platform::release_memory(bytes); }
};

thread_local RecordRoom room;

// At least 512 bytes more each time; false when the memory cannot be obtained.
bool make_room(std::size_t needed) {
  if (needed <= room.capacity) return true;
  std::size_t capacity = room.capacity + 512;
  if (capacity < needed) capacity = needed;
  char* bytes = static_cast<char*>(platform::resize_memory(room.bytes, capacity));
  if (bytes == nullptr) return false;
  room.bytes = bytes;
  room.capacity = capacity;
  return true;
}

// The default output unit on an interactive console goes through the text-mode
// write of standard output; everything else is written unchanged.
bool is_console_output(const UnitConnection& connection) {
  return connection.device == platform::FileType::character &&
         connection.handle == platform::std_handle(platform::StdStream::output);
}

bool write_piece(const UnitConnection& connection, const char* bytes, std::uint32_t count) {
  if (is_console_output(connection) && platform::console_write(bytes, count) != -1) return true;
  std::uint32_t written = 0;
  return platform::write_file(connection.handle, bytes, count, &written);
}

}  // namespace

void write_record(UnitConnection& connection, std::string_view record) {
  const std::size_t n = record.size();
  if (n > SIZE_MAX - 2 || !make_room(n + 2)) {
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
