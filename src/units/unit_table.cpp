// The three units, their lookup, CLOSE, REWIND and the closing of every unit.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>

#include "platform/platform.h"
#include "runtime/diagnostics.h"
#include "units/unit_table.h"

namespace {

// How long an ending waits for a statement on unit 3 that is blocked in the
// kernel (a write to a FIFO or a full pipe that nobody drains), and how often
// it looks again.
constexpr std::chrono::milliseconds BLOCKED_STATEMENT_LIMIT{2000};
constexpr std::chrono::milliseconds LOOK_AGAIN{10};

struct Units {
  // Held by the thread working on unit 3 for the whole statement, and for a
  // moment by the thread that connects a default unit.
  std::timed_mutex lock;
  // While a call hands bytes of unit 3 to the operating system, its number
  // (counted by the holder); 0 between such calls.
  std::atomic<std::uint32_t> transfer{0};
  std::uint32_t transfers = 0;
  // The thread holding lock for unit 3, so that it never waits for itself.
  std::atomic<std::thread::id> file_user{};
  bool file_connected = false;
  std::atomic<bool> output_connected{false};
  std::atomic<bool> input_connected{false};
  UnitConnection output;
  UnitConnection input;
  UnitConnection file;
  std::string requested_name;
};

// Built on first use in storage that is never destroyed: another thread may
// still be inside a unit operation, or blocked in a read of standard input,
// while the process ends.
Units& units() {
  alignas(Units) static unsigned char storage[sizeof(Units)];
  static Units* const instance = new (storage) Units;
  return *instance;
}

bool holds_file_unit(const Units& u) { return u.file_user.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

void connect_default_unit(UnitConnection& c, int unit) {
  const bool output = unit == UNIT_DEFAULT_OUTPUT;
  const char* name = output ? "CONOUT$" : "CONIN$";
  c.unit = unit;
  c.name = name;
  c.handle = platform::std_handle(output ? platform::StdStream::output : platform::StdStream::input);
  if (c.handle == platform::INVALID_HANDLE) {
    c.handle = platform::create_file(name, platform::Access::read_write, platform::Share::read_write);
  }
  c.device = platform::file_type(c.handle);
  c.read_only = false;
  // Standard output redirected to a file: the first record written also ends
  // the file, as for a file opened by OPEN.
  c.pending_truncation = c.device == platform::FileType::disk;
}

UnitConnection* default_unit(int unit) {
  Units& u = units();
  const bool output = unit == UNIT_DEFAULT_OUTPUT;
  std::atomic<bool>& connected = output ? u.output_connected : u.input_connected;
  UnitConnection& c = output ? u.output : u.input;
  if (!connected.load(std::memory_order_acquire)) {
    const bool held = holds_file_unit(u);
    if (!held) hold_file_unit();
    if (!connected.load(std::memory_order_relaxed)) {
      connect_default_unit(c, unit);
      connected.store(true, std::memory_order_release);
    }
    if (!held) let_go_file_unit();
  }
  return &c;
}

void reset_connection(UnitConnection& connection) {
  connection.unit = 0;
  connection.name.clear();
  connection.handle = platform::INVALID_HANDLE;
  connection.device = platform::FileType::unknown;
  connection.read_only = false;
  connection.pending_truncation = false;
}

}  // namespace

void hold_file_unit() {
  Units& u = units();
  if (holds_file_unit(u)) return;
  u.lock.lock();
  u.file_user.store(std::this_thread::get_id(), std::memory_order_relaxed);
  platform::at_fault_point(platform::FaultPoint::unit_table);
}

void let_go_file_unit() {
  Units& u = units();
  // A severe error met inside the statement may have let go already.
  if (!holds_file_unit(u)) return;
  u.file_user.store(std::thread::id(), std::memory_order_relaxed);
  u.lock.unlock();
}

UnitConnection& file_unit() { return units().file; }

bool file_unit_connected() { return units().file_connected; }

void mark_file_unit_connected() { units().file_connected = true; }

std::string& requested_file_name() { return units().requested_name; }

void disconnect_file_unit() {
  Units& u = units();
  const platform::Handle handle = u.file.handle;
  // The name outlives the connection long enough for the message.
  const std::string name = std::move(u.file.name);
  const bool closed = platform::close_handle(handle);
  u.file_connected = false;
  reset_connection(u.file);
  if (!closed) report_io_error(MSG_CLOSE_ERROR, UNIT_TRAJECTORY, name);
}

UnitConnection* acquire_unit(int unit) {
  if (unit == UNIT_DEFAULT_OUTPUT || unit == UNIT_DEFAULT_INPUT) return default_unit(unit);
  if (unit != UNIT_TRAJECTORY) return nullptr;
  hold_file_unit();
  if (!file_unit_connected()) {
    let_go_file_unit();
    return nullptr;
  }
  platform::at_fault_point(platform::FaultPoint::unit_slot);
  return &units().file;
}

void release_unit(UnitConnection* connection) {
  if (connection == &units().file) let_go_file_unit();
}

void rewind_unit(int unit) {
  UnitConnection* connection = acquire_unit(unit);
  if (connection == nullptr) return;
  // Nothing is held back for a unit, so there is nothing to hand over first.
  if (!platform::set_file_pointer(connection->handle, 0, platform::SeekOrigin::begin, nullptr)) {
    report_io_error(MSG_REWIND_ERROR, unit, connection->name);
  } else if (connection->device == platform::FileType::disk) {
    connection->pending_truncation = true;
  }
  release_unit(connection);
}

void close_unit(int unit) {
  // The default units stay connected until the process ends; other numbers
  // are never connected.
  if (unit != UNIT_TRAJECTORY) return;
  hold_file_unit();
  if (file_unit_connected()) disconnect_file_unit();
  let_go_file_unit();
}

void transfer_begins(const UnitConnection& connection) {
  Units& u = units();
  if (&connection != &u.file) return;
  if (++u.transfers == 0) u.transfers = 1;  // 0 stands for none
  u.transfer.store(u.transfers, std::memory_order_relaxed);
}

void transfer_ends(const UnitConnection& connection) {
  Units& u = units();
  if (&connection == &u.file) u.transfer.store(0, std::memory_order_relaxed);
}

namespace {

// Holds unit 3 for an ending: waits while another thread's statement on it
// works or is between system calls, but stops waiting once one transfer of
// that statement has been under way for BLOCKED_STATEMENT_LIMIT. Such a
// statement is blocked in the kernel and may never return; the process's end
// releases the unit instead. False when it stopped waiting.
bool hold_file_unit_for_the_end() {
  Units& u = units();
  if (holds_file_unit(u)) return true;
  using Clock = std::chrono::steady_clock;
  std::uint32_t seen = 0;
  Clock::time_point since = Clock::now();
  while (!u.lock.try_lock_for(LOOK_AGAIN)) {
    const std::uint32_t now_in = u.transfer.load(std::memory_order_relaxed);
    if (now_in == 0 || now_in != seen) {
      seen = now_in;
      since = Clock::now();
    } else if (Clock::now() - since >= BLOCKED_STATEMENT_LIMIT) {
      return false;
    }
  }
  u.file_user.store(std::this_thread::get_id(), std::memory_order_relaxed);
  platform::at_fault_point(platform::FaultPoint::unit_table);
  return true;
}

}  // namespace

void close_all_units() {
  // Waits only while another thread is inside a statement on unit 3, and not
  // for one blocked in the kernel; lets go of unit 3 also when this thread's
  // own statement was cut short by a severe error, so that an ending on
  // another thread never waits for it.
  if (!hold_file_unit_for_the_end()) return;
  if (file_unit_connected()) disconnect_file_unit();
  let_go_file_unit();
}

void close_units_not_in_use() {
  Units& u = units();
  // The interrupted code may be inside a statement on unit 3, or hold the lock
  // for a moment: never wait for it. The process's end closes the descriptor.
  if (holds_file_unit(u) || !u.lock.try_lock()) return;
  if (u.file_connected) {
    // A failure to close is not reported: another message is under way. The
    // name keeps its storage, so nothing is freed here.
    platform::close_handle(u.file.handle);
    u.file_connected = false;
    u.file.handle = platform::INVALID_HANDLE;
  }
  u.lock.unlock();
}

void report_unconnected_output(int unit) {
  if (unit != UNIT_TRAJECTORY) {
    report_io_error(MSG_WRITE_ERROR, unit, "");
    return;
  }
  hold_file_unit();
  const std::string name = requested_file_name();
  let_go_file_unit();
  report_io_error(MSG_WRITE_ERROR, unit, name);
}

bool keyword_matches(std::string_view value, std::string_view keyword) {
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  if (value.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != keyword[i]) return false;
  }
  return true;
}
