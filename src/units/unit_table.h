// The connections of the program's three units, shared by the files of the
// units folder.
//
// The default output unit (-1) and the default input unit (-4) are connected
// on their first use and stay connected until the process ends; nothing ever
// waits for them, so a read blocked at a prompt holds nobody up. Unit 3 is held
// by a thread for the whole of each statement on it, through the one lock:
// closing all units from another thread waits only for that statement.
#pragma once

#include <string>
#include <string_view>

#include "units/units.h"

// Longest file name a unit keeps, in characters.
inline constexpr std::size_t UNIT_NAME_LIMIT = 4096;

// The one lock, for a statement on unit 3 (or the connecting of a default
// unit) on the calling thread: waits while another thread holds it, and does
// nothing when this thread holds it already. Let go with let_go_file_unit.
void hold_file_unit();
void let_go_file_unit();

// The record of unit 3 and whether it is connected; only while held.
UnitConnection& file_unit();
bool file_unit_connected();
void mark_file_unit_connected();

// Around each call that hands bytes of a unit to the operating system: for
// unit 3, an ending waiting for the unit tells by it a statement blocked in
// the kernel from one that is working.
void transfer_begins(const UnitConnection& connection);
void transfer_ends(const UnitConnection& connection);

// Closes unit 3, held and connected, as CLOSE does.
void disconnect_file_unit();

// The name the last OPEN of unit 3 asked for, to name the unit in a message
// about an output statement after that OPEN failed with a warning; only while
// held.
std::string& requested_file_name();

// Reports an output statement on a unit that is not connected: error 38 naming
// the file the unit's last OPEN asked for.
void report_unconnected_output(int unit);

// Case-blind comparison of a keyword value with trailing blanks ignored.
bool keyword_matches(std::string_view value, std::string_view keyword);
