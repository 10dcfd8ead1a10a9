/*
 * Prompts on the default output unit for the degradation rate, the stimulus and the initial state,
 * and reads each as a list-directed value. It then writes the trajectory file's header, integrates
 * the trajectory and appends its rows.
 */
#include "switch/main_program.h"

#include <string_view>

#include "format/list_directed.h"
#include "input/list_directed_input.h"
#include "platform/platform.h"
#include "model/model.h"
#include "switch/trajectory_file.h"
#include "units/units.h"

namespace {

void say(std::string_view line) {
  const ListItem item = ListItem::of(line);
  write_list_directed(UNIT_DEFAULT_OUTPUT, std::span<const ListItem>(&item, 1));
}

}  // namespace

void main_program() {
  platform::enable_flush_to_zero();
  // An answer that assigns nothing keeps the initial value.
  double rate = INITIAL_RATE;
  double stimulus = INITIAL_STIMULUS;
  double initial_state = INITIAL_STATE;
  say("Velmora - biochemical switch");
  say("Computes individual trajectory");
  say("Degradation r");
  read_list_directed(rate);
  say("Stimulus concentration s");
  read_list_directed(stimulus);
  say("Initial value of x");
  read_list_directed(initial_state);
  // write_header replaces the file and write_rows appends to it, so this order keeps the header
  // first.
  write_header(rate, stimulus);
  Trajectory trajectory;
  integrate(rate, stimulus, initial_state, trajectory);
  write_rows(trajectory);
}
