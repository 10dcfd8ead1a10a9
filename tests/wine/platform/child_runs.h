// Child runs of the Windows test program: it starts itself again with an
// argument that main() dispatches on.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct ChildRun {
  DWORD status = 0;
  std::vector<std::string> lines;  // standard output and error, split at CR LF
};

// Runs this program again with argument, both output streams into one file.
ChildRun run_child(const char* argument);

inline constexpr const char* EXIT_RACE_ARGUMENT = "--exit-race-child";

// Starts two threads that call exit_process at once; does not return normally.
int exit_race_child();
