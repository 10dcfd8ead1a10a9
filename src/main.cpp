// bistable-switch: one trajectory of a bistable biochemical switch, written to trajecto.dat.
#include "runtime/startup.h"
#include "switch/main_program.h"

int main(int argc, char** argv) {
  runtime_start(argc, argv);
  run_main_program_guarded(main_program);
  return runtime_finish();
}
