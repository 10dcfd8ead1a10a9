// read_record, which makes the next input record of the default input unit
// current.
#pragma once

#include <cstdint>

#include "units/units.h"

// Makes the next input record of connection current, cursor at its start.
// Returns 0 or the message number of the failure (24, 39, 98).
std::uint32_t read_record(UnitConnection& connection);
