// Unit connections: the default output unit (-1, standard output), the default
// input unit (-4, standard input) and unit 3, opened on a named file.
//
// Every failure is raised through report_io_error with the unit number and the
// connection's name; the severe ones end the process, so the operations return
// only on success or after a warning.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "units/input_record.h"
#include "platform/platform.h"

inline constexpr int UNIT_DEFAULT_OUTPUT = -1;
inline constexpr int UNIT_DEFAULT_INPUT = -4;
inline constexpr int UNIT_TRAJECTORY = 3;

// The state of one connected unit.
struct UnitConnection {
  int unit = 0;
  std::string name;  // shown after "file" in messages: absolute path, "CONOUT$" or "CONIN$"
  platform::Handle handle = platform::INVALID_HANDLE;
  platform::FileType device = platform::FileType::unknown;
  bool read_only = false;           // set by the read-only fallback of OPEN
  bool pending_truncation = false;  // the next record written also ends the file
  RecordReader reader;              // default input unit only
};

// The connection of unit, connecting the default units (-1, -4) on first use;
// null for a unit that is not connected. Unit 3 stays in use by the calling
// thread until release_unit, so that close_all_units on another thread waits.
UnitConnection* acquire_unit(int unit);
void release_unit(UnitConnection* connection);

// OPEN(unit, FILE=file, STATUS=status, POSITION=position); an empty position is
// an absent keyword.
void open_unit(int unit, std::string_view file, std::string_view status,
               std::string_view position);

// REWIND(unit).
void rewind_unit(int unit);

// CLOSE(unit) without keywords: the file is kept.
void close_unit(int unit);

// Closes every connected unit as CLOSE does: unit 3, waiting while another
// thread is inside a statement on it. The default units stay connected.
void close_all_units();

// Closes unit 3 when no thread is using it, without waiting for anything, for a
// handler that may have interrupted a unit operation.
void close_units_not_in_use();

// Appends CR LF to record and hands the bytes to the operating system at once,
// applying pending truncation.
void write_record(UnitConnection& connection, std::string_view record);
