// Runs a piece of code in a forked child whose end is the thing under test:
// standard input on a pipe that the parent holds open (a read on it blocks),
// standard error captured, a bounded wait, and an optional action of the
// parent once the child says it is ready.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

struct ChildOutcome {
  int status = -1;  // exit status, or 128 + signal number
  bool timed_out = false;
  bool became_ready = false;
  std::string err;  // everything written to standard error
};

struct ChildPlan {
  std::function<void()> body;                  // runs in the child; returning means exit 0
  std::function<void(pid_t)> when_ready = {};  // runs in the parent after child_ready()
  int timeout_ms = 20000;
};

namespace child_detail {
inline int ready_fd = -1;
}

// Called in the child: tells the parent that when_ready may run now.
inline void child_ready() {
  const char byte = 'R';
  if (write(child_detail::ready_fd, &byte, 1) != 1) _exit(125);
}

inline ChildOutcome run_child(const ChildPlan& plan) {
  ChildOutcome outcome;
  int in_pipe[2], err_pipe[2], ready_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      pipe2(ready_pipe, O_CLOEXEC) != 0) {
    return outcome;
  }
  const pid_t pid = fork();
  if (pid < 0) return outcome;
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(err_pipe[1], 2);
    close(ready_pipe[0]);
    child_detail::ready_fd = ready_pipe[1];
    plan.body();
    _exit(0);
  }
  close(in_pipe[0]);
  close(err_pipe[1]);
  close(ready_pipe[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(plan.timeout_ms);
  const auto left_ms = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(left.count() > 0 ? left.count() : 0);
  };
  if (plan.when_ready) {
    pollfd ready{ready_pipe[0], POLLIN, 0};
    char byte = 0;
    if (poll(&ready, 1, left_ms()) == 1 && read(ready_pipe[0], &byte, 1) == 1) {
      outcome.became_ready = true;
      plan.when_ready(pid);
    }
  }
  // Standard error ends when the child and everything it started have gone.
  for (;;) {
    pollfd err{err_pipe[0], POLLIN, 0};
    const int remaining = left_ms();
    if (remaining == 0 || poll(&err, 1, remaining) == 0) {
      outcome.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    char chunk[4096];
    const ssize_t got = read(err_pipe[0], chunk, sizeof chunk);
    if (got <= 0) break;
    outcome.err.append(chunk, static_cast<std::size_t>(got));
  }
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0) {
  }
  close(in_pipe[1]);
  close(err_pipe[0]);
  close(ready_pipe[0]);
  if (WIFEXITED(raw)) outcome.status = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) outcome.status = 128 + WTERMSIG(raw);
  return outcome;
}
