// One list-directed input statement with a single binary64 item.
#pragma once

#include <cstdint>

struct UnitConnection;

// Reads one value from the default input unit into variable, or leaves it
// unchanged for a null value or a slash. Every failure is severe: it is reported
// with unit -4 and "CONIN$" and the call does not return.
void read_list_directed(double& variable);

// The statement on connection: reads a fresh record and the value in it.
// Returns 0, or the message number of the failure (24, 39, 59, 64, 98) without
// reporting it.
std::uint32_t read_list_directed_value(UnitConnection& connection, double& variable);
