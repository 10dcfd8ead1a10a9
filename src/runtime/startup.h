// What surrounds the main program: start-up, the console control handler and
// hardware exceptions, and the normal finish.
#pragma once

#include "runtime/diagnostics.h"

// Prepares error reporting and registers the console control handler and the
// hardware-exception handler. end_of_run runs before every ending of the run
// (normal, severe error, console event): it closes the units. interrupted_end
// runs instead when a handler interrupted the code that may hold the units: it
// closes only those that no thread is using.
void runtime_start(EndOfRunHook end_of_run, InterruptedEndHook interrupted_end = nullptr);

// Runs the end-of-run hook (closing every unit still connected) and returns the exit status of a normal end (0).
int runtime_finish();
