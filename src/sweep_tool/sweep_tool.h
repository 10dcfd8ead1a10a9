// The whole of bistable-switch-sweep, as its entry point runs it: a test runs
// it in a child process of its own as well.
#pragma once

// Runs the tool with the command line argv[0..argc); returns the exit status,
// or ends the process itself on a failure.
int sweep_tool_main(int argc, char** argv);
