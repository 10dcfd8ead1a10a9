// Unit lookup, CLOSE, REWIND and the closing of every unit.
#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/platform.h"
#include "runtime/diagnostics.h"
#include "units/unit_table.h"

namespace {

constexpr int SLOT_COUNT = 8;

// A record's trip through the table reads its slot: the requested names live
// apart so that a slot stays within a few cache lines.
static_assert(sizeof(UnitSlot) <= 256);

struct UnitTable {
  std::mutex lock;
  std::condition_variable changed;
  std::atomic<int> waiting{0};  // threads waiting on changed: only they need a notify
  UnitSlot slots[SLOT_COUNT];
  // Set by close_all_units: the run is ending, and threads other than the one
  // that closed the units wait instead of connecting a unit again.
  bool closed_down = false;
  std::thread::id closer;
};

// Requested names, one room per slot. Never cleared as a whole: a slot leaves
// the table only with an empty name, so a slot taken anew finds its room empty.
char requested_names[SLOT_COUNT][UNIT_NAME_LIMIT + 1];

UnitTable* make_table(void* storage) {
  UnitTable* t = new (storage) UnitTable;
  for (int i = 0; i < SLOT_COUNT; ++i) t->slots[i].requested_name = requested_names[i];
  return t;
}

// Built on first use in storage that is never destroyed: another thread may
// still be inside a unit operation while the process runs its exit handlers.
UnitTable& table() {
  alignas(UnitTable) static unsigned char storage[sizeof(UnitTable)];
  static UnitTable* const instance = make_table(storage);
  return *instance;
}

// Waits under guard until ready() holds. The waiter counts itself before it
// looks again, so that a slot let go without the lock (let_go_slot) either is
// seen free here or sees the waiter and wakes it.
template <typename Ready>
void wait_for(std::unique_lock<std::mutex>& guard, Ready ready) {
  if (ready()) return;
  UnitTable& t = table();
  ++t.waiting;
  while (!ready()) t.changed.wait(guard);
  --t.waiting;
}

// True when a thread waits for a change; asked with the lock held.
bool anyone_waiting() { return table().waiting > 0; }

void wait_until_open(std::unique_lock<std::mutex>& guard) {
  UnitTable& t = table();
  const std::thread::id self = std::this_thread::get_id();
  wait_for(guard, [&] { return !t.closed_down || t.closer == self; });
  t.closed_down = false;
}

// Once the slot is free or already this thread's, nothing else changes it
// under the lock or without it (let_go_slot's unlocked path is the holder's
// own), so relaxed stores do: a record's trip through the table then makes no
// locked instruction beyond the lock's own and the one let_go_slot needs.
void wait_until_free(std::unique_lock<std::mutex>& guard, UnitSlot* slot) {
  const std::thread::id self = std::this_thread::get_id();
  wait_for(guard, [&] { return slot->users == 0 || slot->owner == self; });
  slot->owner.store(self, std::memory_order_relaxed);
  slot->users.store(slot->users.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

UnitSlot* find_slot(int unit) {
  for (UnitSlot& slot : table().slots) {
    if (slot.in_table && slot.unit == unit) return &slot;
  }
  return nullptr;
}

UnitSlot* slot_of(const UnitConnection* connection) {
  for (UnitSlot& slot : table().slots) {
    if (&slot.connection == connection) return &slot;
  }
  return nullptr;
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

UnitSlot* hold_slot(int unit) {
  UnitTable& t = table();
  std::unique_lock<std::mutex> guard(t.lock);
  platform::at_fault_point(platform::FaultPoint::unit_table);
  wait_until_open(guard);
  UnitSlot* slot = find_slot(unit);
  if (slot == nullptr) {
    for (UnitSlot& candidate : t.slots) {
      if (!candidate.in_table) {
        slot = &candidate;
        slot->in_table = true;
        slot->unit = unit;
        break;
      }
    }
    if (slot == nullptr) return nullptr;
  }
  wait_until_free(guard, slot);
  return slot;
}

void let_go_slot(UnitSlot* slot) {
  UnitTable& t = table();
  // The last hold of a connected slot ends without the lock: while the slot is
  // held only its holder changes it, and nothing else about the table changes.
  if (slot->connected && slot->users.load(std::memory_order_relaxed) == 1) {
    // Only this thread compares the owner with itself while users is not 0.
    slot->owner.store(std::thread::id(), std::memory_order_relaxed);
    // The one full barrier: the slot is seen free before waiting is read, as a
    // waiter counts itself before it reads users (wait_for).
    slot->users.store(0);
    if (t.waiting.load() == 0) return;
    // A waiter counted itself before looking: it may be about to wait. Taking
    // the lock lets it get there, so the notify reaches it.
    { std::lock_guard<std::mutex> guard(t.lock); }
    t.changed.notify_all();
    return;
  }
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    if (--slot->users == 0) {
      slot->owner = std::thread::id();
      // A unit number that is neither connected nor remembers a name gives its
      // slot back.
      if (!slot->connected && slot->requested_name[0] == '\0') slot->in_table = false;
    }
    wake = anyone_waiting();
  }
  if (wake) t.changed.notify_all();
}

void mark_connected(UnitSlot* slot) {
  std::lock_guard<std::mutex> guard(table().lock);
  slot->connected = true;
}

void mark_disconnected(UnitSlot* slot) {
  std::lock_guard<std::mutex> guard(table().lock);
  slot->connected = false;
  reset_connection(slot->connection);
}

void connect_default_unit(UnitSlot* slot) {
  UnitConnection& c = slot->connection;
  const bool output = slot->unit == UNIT_DEFAULT_OUTPUT;
  const char* name = output ? "CONOUT$" : "CONIN$";
  c.unit = slot->unit;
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
  mark_connected(slot);
}

void disconnect(UnitSlot* slot) {
  // The default units stay connected until the process ends, and their
  // standard handles are never closed.
  if (is_default_unit(slot->unit)) return;
  const platform::Handle handle = slot->connection.handle;
  const int unit = slot->unit;
  // The name outlives the connection long enough for the message; moved, not
  // copied.
  const std::string name = std::move(slot->connection.name);
  const bool closed = platform::close_handle(handle);
  mark_disconnected(slot);
  if (!closed) {
    report_io_error(MSG_CLOSE_ERROR, unit, std::string_view(name).substr(0, UNIT_NAME_LIMIT));
  }
}

UnitConnection* acquire_unit(int unit) {
  UnitSlot* slot = hold_slot(unit);
  if (slot == nullptr) {
    report_io_error(MSG_NO_VIRTUAL_MEMORY, unit, "");
    return nullptr;
  }
  if (!slot->connected && is_default_unit(unit)) connect_default_unit(slot);
  if (!slot->connected) {
    let_go_slot(slot);
    return nullptr;
  }
  platform::at_fault_point(platform::FaultPoint::unit_slot);
  return &slot->connection;
}

void release_unit(UnitConnection* connection) {
  if (connection == nullptr) return;
  UnitSlot* slot = slot_of(connection);
  if (slot != nullptr) let_go_slot(slot);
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
  UnitSlot* slot = hold_slot(unit);
  if (slot == nullptr) return;
  if (slot->connected) disconnect(slot);
  let_go_slot(slot);
}

void close_all_units() {
  UnitTable& t = table();
  const std::thread::id self = std::this_thread::get_id();
  for (;;) {
    UnitSlot* slot = nullptr;
    {
      std::unique_lock<std::mutex> guard(t.lock);
      t.closed_down = true;
      t.closer = self;
      for (UnitSlot& candidate : t.slots) {
        if (candidate.in_table && candidate.connected && !is_default_unit(candidate.unit)) {
          slot = &candidate;
          break;
        }
      }
      if (slot == nullptr) break;
      wait_until_free(guard, slot);
    }
    // Another thread may have closed it while this one waited.
    if (slot->connected) disconnect(slot);
    // Every hold of this thread goes, also that of a unit operation that a
    // severe error interrupted: the operation will not go on, and another
    // thread that closes the units must not wait for it.
    std::lock_guard<std::mutex> guard(t.lock);
    slot->users = 0;
    slot->owner = std::thread::id();
    if (slot->requested_name[0] == '\0') slot->in_table = false;
  }
  std::lock_guard<std::mutex> guard(t.lock);
  if (anyone_waiting()) t.changed.notify_all();
}

void close_units_not_in_use() {
  UnitTable& t = table();
  // The interrupted code may hold the table's lock itself: never wait for it.
  std::unique_lock<std::mutex> guard(t.lock, std::try_to_lock);
  if (!guard.owns_lock()) return;
  t.closed_down = true;
  t.closer = std::this_thread::get_id();
  for (UnitSlot& slot : t.slots) {
    if (!slot.in_table || !slot.connected || slot.users != 0 || is_default_unit(slot.unit)) continue;
    // A failure to close is not reported: another message is under way. The
    // connection keeps its name's storage, so nothing is freed here.
    platform::close_handle(slot.connection.handle);
    slot.connected = false;
    reset_connection(slot.connection);
  }
}

void report_unconnected_output(int unit) {
  UnitSlot* slot = hold_slot(unit);
  const char* name = slot != nullptr ? slot->requested_name : "";
  report_io_error(MSG_WRITE_ERROR, unit, name);
  if (slot != nullptr) let_go_slot(slot);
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
