// The table of unit connections, shared by the files of the units folder.
//
// A slot holds one unit number and, while the unit is connected, its
// connection. A thread that works on a unit holds the slot (users > 0, owner =
// that thread); other threads wait until it lets go. Slots live in storage that
// is never destroyed, so a thread still blocked in a read on the default input
// unit never meets freed memory, whatever happens at the end of the run.
#pragma once

#include <atomic>
#include <string_view>
#include <thread>

#include "units/units.h"

// Longest file name a unit keeps, in characters.
inline constexpr std::size_t UNIT_NAME_LIMIT = 4096;

struct UnitSlot {
  int unit = 0;
  bool in_table = false;  // the slot belongs to unit
  bool connected = false;
  // Changed under the table's lock, except when the only hold of a connected
  // slot ends (let_go_slot).
  std::atomic<int> users{0};  // nested holds by owner
  std::atomic<std::thread::id> owner{};
  UnitConnection connection;
  // The name the last OPEN of this unit asked for, to name the unit in a message
  // about an output statement after that OPEN failed with a warning. Room for
  // UNIT_NAME_LIMIT characters and a NUL, kept apart from the slot so that the
  // table stays small and the room is only touched by an OPEN.
  char* requested_name = nullptr;
};

// True for the default output and input units, which are connected on their
// first use and stay connected until the process ends.
inline bool is_default_unit(int unit) {
  return unit == UNIT_DEFAULT_OUTPUT || unit == UNIT_DEFAULT_INPUT;
}

// Holds the slot of unit for the calling thread, making one if needed; waits
// while another thread holds it. Null when the table has no room.
UnitSlot* hold_slot(int unit);

// Lets go of a slot held with hold_slot.
void let_go_slot(UnitSlot* slot);

// Marks a held slot as connected (its connection filled in) or disconnected
// (its connection reset).
void mark_connected(UnitSlot* slot);
void mark_disconnected(UnitSlot* slot);

// Closes the connection of a held, connected slot as CLOSE does.
void disconnect(UnitSlot* slot);

// Connects a held slot of a default unit to its standard handle.
void connect_default_unit(UnitSlot* slot);

// Reports an output statement on a unit that is not connected: error 38 naming
// the file the unit's last OPEN asked for.
void report_unconnected_output(int unit);

// Case-blind comparison of a keyword value with trailing blanks ignored.
bool keyword_matches(std::string_view value, std::string_view keyword);
