// Runs a piece of code in a forked child and reports how it ended: exit status
// or signal, what reached its standard output and standard error, optionally
// within a time limit and with an action of the parent once the child says it
// is ready.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

enum class ChildInput {
  inherited,  // the test program's own standard input
  held_pipe,  // a pipe whose writing end the parent keeps open: a read on it blocks
};

struct ChildPlan {
  std::function<void()> body;                  // runs in the child; returning means exit 0
  std::function<void(pid_t)> when_ready = {};  // runs in the parent after child_ready()
  int timeout_ms = 20000;                      // then the child is killed; 0 = no limit
  ChildInput input = ChildInput::held_pipe;
};

struct ChildResult {
  bool exited = false;       // ended through exit, not a signal
  int status = -1;           // exit status, or 128 + signal number
  int signal = 0;            // the signal that ended it, if one did
  bool timed_out = false;    // killed at the time limit
  bool became_ready = false; // called child_ready() (with when_ready only)
  std::string output;        // what reached the standard output file
  std::string error_output;  // what reached the standard error file
};

// Standard output and standard error of the child go to files that are read
// back once it has ended (body may redirect them elsewhere).
ChildResult run_child(const ChildPlan& plan);

// Runs body in a child with the test program's standard input and no time limit.
template <class Body, class = std::enable_if_t<std::is_invocable_v<Body&>>>
ChildResult run_child(Body&& body) {
  return run_child(ChildPlan{std::function<void()>(std::forward<Body>(body)), {}, 0, ChildInput::inherited});
}

// Called in the child: tells the parent that when_ready may run now.
void child_ready();

// Drops root in a forked child so that permission checks are real.
void become_nobody();
