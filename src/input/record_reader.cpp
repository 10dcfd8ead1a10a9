#include "input/record_reader.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "runtime/diagnostics.h"
#include "units/units.h"

namespace {

constexpr std::size_t INITIAL_CAPACITY = 1024;
constexpr std::size_t LARGEST_READ = std::size_t{1} << 30;  // one ReadFile count
// The largest buffer one record may take. A line longer than this is no answer
// but a runaway producer (or an endless device); it is refused as memory that
// cannot be had, before it can take the machine's memory from everyone.
constexpr std::size_t RECORD_CAPACITY_LIMIT = std::size_t{256} << 20;
constexpr char LINE_FEED = '\n';
constexpr char CARRIAGE_RETURN = '\r';
constexpr char END_OF_INPUT_MARK = 0x1A;

// How much each read asks for, from the kind of handle.
enum class ReadSize {
  available,  // a console, or a handle other than standard input: what fits
  block,      // standard input redirected from a disk file: a block, then move back
  line,       // standard input from a pipe: one byte at a time, never beyond the line feed
};

ReadSize read_size_for(const UnitConnection& connection) {
  const bool standard_input =
      connection.handle == platform::std_handle(platform::StdStream::input);
  if (!standard_input || connection.device == platform::FileType::character) {
    return ReadSize::available;
  }
  return connection.device == platform::FileType::disk ? ReadSize::block : ReadSize::line;
}

// Doubles the buffer (or gives it its first capacity); false when out of memory
// or at the limit of one record.
bool grow(RecordReader& reader) {
  if (reader.capacity >= RECORD_CAPACITY_LIMIT) return false;
  const std::size_t capacity = reader.capacity == 0 ? INITIAL_CAPACITY : reader.capacity * 2;
  void* bigger = platform::resize_memory(reader.buffer, capacity);
  if (bigger == nullptr) return false;
  reader.buffer = static_cast<char*>(bigger);
  reader.capacity = capacity;
  return true;
}

// Makes [start, end) the current record without its trailing carriage returns.
std::uint32_t make_current(RecordReader& reader, std::size_t start, std::size_t end) {
  while (end > start && reader.buffer[end - 1] == CARRIAGE_RETURN) --end;
  reader.record_start = start;
  reader.record_end = end;
  reader.cursor = start;
  if (end - start == 1 && reader.buffer[start] == END_OF_INPUT_MARK) return MSG_END_OF_FILE;
  return 0;
}

std::size_t find_line_feed(const RecordReader& reader, std::size_t from, std::size_t to) {
  const void* found = std::memchr(reader.buffer + from, LINE_FEED, to - from);
  return found == nullptr ? to : static_cast<std::size_t>(static_cast<const char*>(found) - reader.buffer);
}

// The message number for a failed read with reason code reason.
std::uint32_t read_failure(std::uint32_t reason, bool standard_input) {
  if (reason == platform::WIN_ERROR_HANDLE_EOF) return MSG_END_OF_FILE;
  if (reason == platform::WIN_ERROR_BROKEN_PIPE && standard_input) return MSG_END_OF_FILE;
  return MSG_READ_ERROR;
}

}  // namespace

std::uint32_t read_record(UnitConnection& connection) {
  RecordReader& reader = connection.reader;

  // A complete line among the bytes already read is the next record.
  if (reader.pending_start < reader.pending_end) {
    const std::size_t line_feed = find_line_feed(reader, reader.pending_start, reader.pending_end);
    if (line_feed < reader.pending_end) {
      const std::size_t start = reader.pending_start;
      reader.pending_start = line_feed + 1;
      return make_current(reader, start, line_feed);
    }
  }

  // Otherwise the incomplete line moves to the front and more is read after it.
  std::size_t held = reader.pending_end - reader.pending_start;
  if (held != 0) std::memmove(reader.buffer, reader.buffer + reader.pending_start, held);
  reader.pending_start = reader.pending_end = 0;
  reader.record_start = reader.record_end = reader.cursor = 0;

  const ReadSize size = read_size_for(connection);
  const bool standard_input =
      connection.handle == platform::std_handle(platform::StdStream::input);
  for (;;) {
    if (held == reader.capacity && !grow(reader)) return MSG_NO_BUFFER_MEMORY;
    std::size_t room = reader.capacity - held;
    if (room > LARGEST_READ) room = LARGEST_READ;
    // A pipe cannot give back what was read too far: whatever follows the line
    // feed stays in it for whoever reads standard input next.
    const auto request = size == ReadSize::line ? std::uint32_t{1} : static_cast<std::uint32_t>(room);

    platform::set_last_error(platform::WIN_ERROR_SUCCESS);
    std::uint32_t got = 0;
    const bool ok = platform::read_file(connection.handle, reader.buffer + held, request, &got);
    if (platform::last_error() == platform::WIN_ERROR_OPERATION_ABORTED) {
      // A console event interrupted the read; its handler may end the process now.
      platform::yield_processor();
      // An interrupted read hands over no data, as an interrupted console read
      // does, and fails as at the end of input: also in the middle of a line,
      // whose first part must not pass for a whole record.
      return MSG_END_OF_FILE;
    }
    if (!ok) return read_failure(platform::last_error(), standard_input);
    if (got == 0 && held == 0) return MSG_END_OF_FILE;

    const std::size_t fresh = held;
    held += got;
    const std::size_t from_handle = held;
    // The last line of the input needs no line feed. There is room for one:
    // this read returned less than the free space. A line read that stops
    // short has only taken what has arrived so far.
    if (got == 0 ||
        (size != ReadSize::line && got < request && reader.buffer[held - 1] != LINE_FEED)) {
      reader.buffer[held++] = LINE_FEED;
    }

    const std::size_t line_feed = find_line_feed(reader, fresh, held);
    if (line_feed == held) continue;  // no line end yet: read on, growing when full

    if (size == ReadSize::block && line_feed + 1 < from_handle) {
      // Hand the bytes after the line feed back to the file, so that whoever
      // reads standard input next starts on the next line.
      const auto beyond = static_cast<std::int64_t>(from_handle - (line_feed + 1));
      if (!platform::set_file_pointer(connection.handle, -beyond, platform::SeekOrigin::current,
                                      nullptr)) {
        return MSG_READ_ERROR;
      }
      held = line_feed + 1;
    }
    reader.pending_start = line_feed + 1;
    reader.pending_end = held;
    return make_current(reader, 0, line_feed);
  }
}
