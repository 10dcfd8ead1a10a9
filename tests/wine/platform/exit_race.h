// The child mode of the Windows test program that races two threads to end
// the process (exit_test.cpp); main() dispatches to it.
#pragma once

inline constexpr const char* EXIT_RACE_ARGUMENT = "--exit-race-child";

// Starts two threads that call exit_process at once; does not return normally.
int exit_race_child();
