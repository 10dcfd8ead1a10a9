// Runs the built program (or any command) as a black box: standard input from a
// pipe or a regular file, standard output and standard error captured, a fresh
// working directory, a bounded wait.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"

enum class InputKind { pipe, file };

// The program the black-box tests run: $BSWITCH_PROGRAM when set (for example a
// wrapper that runs another build of it), otherwise the program of this build.
inline std::string program_under_test() {
  const char* chosen = std::getenv("BSWITCH_PROGRAM");
  return chosen && *chosen ? chosen : BSWITCH_BINARY;
}

struct RunOptions {
  std::string input;                 // bytes offered on standard input
  InputKind input_kind = InputKind::pipe;
  std::string directory;             // working directory; empty = a fresh temporary one
  std::vector<std::string> args;     // after argv[0]
  std::string program = program_under_test();
  int timeout_ms = 30000;
};

struct RunResult {
  int status = -1;        // exit status, or 128 + signal number
  bool timed_out = false;
  std::string out;        // standard output
  std::string err;        // standard error
  std::string directory;  // where it ran
};

RunResult run_program(const RunOptions& options);

// Options for a run of the program with the given standard input.
inline RunOptions with_input(std::string input, InputKind kind = InputKind::pipe,
                             std::string directory = {}) {
  RunOptions options;
  options.input = std::move(input);
  options.input_kind = kind;
  options.directory = std::move(directory);
  return options;
}

// A run of the program started in the background, for tests that let several
// runs meet: standard input is a pipe the test feeds when it likes, standard
// output a pipe the test reads, standard error goes to a temporary file.
struct StartedRun {
  pid_t pid = -1;
  int input = -1;       // writing end of the standard input pipe
  int output = -1;      // reading end of the standard output pipe
  int error_file = -1;  // unlinked temporary file holding standard error
  std::string out;      // standard output read so far
  std::string directory;
};

StartedRun start_program(const std::string& directory, const std::string& program = program_under_test());

// Reads standard output until it contains text; false at its end or after timeout_ms.
bool await_output(StartedRun& run, const std::string& text, int timeout_ms = 30000);

// Writes bytes to standard input without waiting for the run, then closes it.
void feed_and_close(StartedRun& run, const std::string& bytes);

// Reads standard output to its end and waits for the run (killed after
// timeout_ms); the run's resources are released.
RunResult finish_program(StartedRun& run, int timeout_ms = 30000);
