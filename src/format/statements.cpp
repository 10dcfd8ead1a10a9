// The output statements: list-directed records and rows of the trajectory file,
// handed to the units as finished records.
#include "format/list_directed.h"
#include "format/row.h"
#include "runtime/diagnostics.h"
#include "units/unit_table.h"

namespace {

// The connection of an output statement's unit, or null after a reported
// failure. A unit left unconnected by an OPEN that failed with a warning is an
// error: its records would otherwise be lost while the run ends normally.
UnitConnection* output_connection(int unit) {
  UnitConnection* connection = acquire_unit(unit);
  if (connection == nullptr) {
    report_unconnected_output(unit);
    return nullptr;
  }
  if (connection->read_only) {
    report_io_error(MSG_WRITE_READONLY, unit, connection->name);
    release_unit(connection);
    return nullptr;
  }
  return connection;
}

void write_to_connection(void* context, std::string_view record) {
  write_record(*static_cast<UnitConnection*>(context), record);
}

}  // namespace

void write_list_directed(int unit, std::span<const ListItem> items) {
  UnitConnection* connection = output_connection(unit);
  if (connection == nullptr) return;
  build_list_directed(items, write_to_connection, connection);
  release_unit(connection);
}

void write_row(int unit, int it, double t, double x) {
  UnitConnection* connection = output_connection(unit);
  if (connection == nullptr) return;
  char record[ROW_LENGTH];
  build_row(it, t, x, record);
  write_record(*connection, std::string_view(record, ROW_LENGTH));
  release_unit(connection);
}
