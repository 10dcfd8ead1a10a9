/*
 * Writes the trajectory file in two phases, each opening and closing the trajectory unit itself.
 * write_header replaces the file and writes five comment records. write_rows reopens the file for
 * appending and writes one row per trajectory point.
 */
#include "switch/trajectory_file.h"

#include <string>

#include "format/list_directed.h"
#include "format/row.h"
#include "units/units.h"

namespace {

void write_items(std::initializer_list<ListItem> items) {
  write_list_directed(UNIT_TRAJECTORY, std::span<const ListItem>(items.begin(), items.size()));
}

}  // namespace

void write_header(double r, double s) {
  open_unit(UNIT_TRAJECTORY, TRAJECTORY_FILE_NAME, "replace", "");
  rewind_unit(UNIT_TRAJECTORY);
  static const std::string rule = "# " + std::string(66, '=');
  write_items({ListItem::of("# Velmora - Tandrel")});
  // The header gives s before r, the reverse of the parameter order.
  write_items({ListItem::of("# s=   "), ListItem::of(s), ListItem::of(" r= "), ListItem::of(r)});
  write_items({ListItem::of("# tmin= "), ListItem::of(0.0), ListItem::of(" tmax= "),
               ListItem::of(END_TIME)});
  write_items({ListItem::of(rule)});
  write_items({ListItem::of("# it  t   x")});
  close_unit(UNIT_TRAJECTORY);
}

void write_rows(const Trajectory& points) {
  open_unit(UNIT_TRAJECTORY, TRAJECTORY_FILE_NAME, "unknown", "append");
  // it runs from 0 to TRAJECTORY_STEPS inclusive, giving 1001 rows, one for each trajectory
  // element.
  for (int it = 0; it <= TRAJECTORY_STEPS; ++it) {
    const double t = step_time(static_cast<std::size_t>(it));
    write_row(UNIT_TRAJECTORY, it, t, points[static_cast<std::size_t>(it)]);
  }
  close_unit(UNIT_TRAJECTORY);
}
