// bistable-switch: one trajectory of a bistable biochemical switch, written to trajecto.dat.
#include "runtime/startup.h"
#include "switch/main_program.h"
#include "units/units.h"

int main() {
  runtime_start(close_all_units, close_units_not_in_use);
  main_program();
  return runtime_finish();
}
