#include <string>

#include "input/list_directed_input.h"
#include "runtime/diagnostics.h"
#include "units/units.h"

void read_list_directed(double& variable) {
  UnitConnection* connection = acquire_unit(UNIT_DEFAULT_INPUT);
  if (connection == nullptr) return;
  const std::uint32_t error = read_list_directed_value(*connection, variable);
  if (error == 0) {
    release_unit(connection);
    return;
  }
  // The unit is released first, so that closing all units on the way out
  // never waits for this thread.
  const int unit = connection->unit;
  const std::string name = connection->name;
  release_unit(connection);
  report_io_error(error, unit, name);
}
