// What surrounds the main program: start-up, the console control handler and
// hardware exceptions, and the normal finish.
#pragma once

// Prepares error reporting and registers the console control handler. The
// command line is not consulted.
void runtime_start(int argc, char** argv);

// Closes every unit still connected and returns the exit status of a normal end (0).
int runtime_finish();

// Runs the main program with hardware exceptions caught and reported as severe
// messages (157 for an access violation).
void run_main_program_guarded(void (*program)());
