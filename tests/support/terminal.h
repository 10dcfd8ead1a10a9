// The built program on a pseudo-terminal, as a person would use it: what the
// terminal shows, keys typed, and how the run ended.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

struct TerminalRun {
  pid_t pid = -1;
  int master = -1;
  std::string screen;  // everything the terminal showed
};

struct TerminalPlan {
  std::string directory;                 // working directory of the program
  std::string stderr_path;               // standard error goes here when not empty
  bool raw_output = true;                // no output processing: the program's bytes as written
  std::function<void()> before_exec = {};  // runs in the child just before the program starts
};

// Starts the program on a new terminal; pid is -1 when that failed.
TerminalRun start_on_terminal(const TerminalPlan& plan);

// Reads what the terminal shows until text has appeared; false when the
// terminal closes or the time is up first.
bool wait_for_text(TerminalRun& run, const std::string& text);

// Reads until the program's side of the terminal is closed (or the time is up).
void read_to_end(TerminalRun& run);

// Types keys on the terminal.
void type_keys(TerminalRun& run, const std::string& keys);

// The exit status, or 128 + signal; -1 after killing a program that did not end in time.
int wait_for_exit(pid_t pid);
