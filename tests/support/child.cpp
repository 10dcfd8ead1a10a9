/*
 * Forks a child to run a plan's body with standard output and standard error redirected into
 * unlinked temporary files, waits for it (optionally within a deadline), then reads both files
 * back into a ChildResult. A close-on-exec pipe carries one byte from child_ready() in the child
 * to the parent, which then runs when_ready with the child's pid. With held_pipe input, the parent
 * keeps the pipe's writing end until the child has ended, so a read on the child's standard input
 * blocks instead of seeing end of file.
 */
#include "support/child.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "support/files.h"

namespace {

// Stays -1 in the parent. There, a call to child_ready() fails its write and ends the process with
// 125.
int ready_fd = -1;  // in the child: where child_ready() writes

// A temporary file for one output stream of the child, already unlinked.
int unnamed_temp_file(const char* stream) {
  std::string pattern = temp_base() + "/bswitch-" + stream + "-XXXXXX";
  // The unlink right after creation leaves the file reachable only through fd, so nothing is left
  // behind. O_CLOEXEC does not carry over to the dup2 copies the child makes.
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) unlink(pattern.c_str());
  return fd;
}

std::string contents_of(int fd) {
  // The child's descriptors share this open file's offset, which the child's writes leave at the
  // end. Without the rewind, drain would read nothing.
  lseek(fd, 0, SEEK_SET);
  return drain(fd);
}

}  // namespace

void child_ready() {
  const char byte = 'R';
  if (write(ready_fd, &byte, 1) != 1) _exit(125);
}

void become_nobody() {
  // Groups go first, then the group id, then the user id, because once the user id is dropped the
  // process may no longer change its groups. Any failure ends the child with 250 rather than
  // running on with its old rights.
  if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(250);
}

ChildResult run_child(const ChildPlan& plan) {
  ChildResult result;
  int in_pipe[2] = {-1, -1};
  int ready_pipe[2] = {-1, -1};
  const int out_fd = unnamed_temp_file("stdout");
  const int err_fd = unnamed_temp_file("stderr");
  const auto close_all = [&] {
    for (const int fd : {out_fd, err_fd, in_pipe[0], in_pipe[1], ready_pipe[0], ready_pipe[1]}) {
      if (fd >= 0) close(fd);
    }
  };
  // Any setup failure returns the default result: not exited, status -1. With inherited input,
  // in_pipe stays at -1 and the child keeps the test program's standard input.
  if (out_fd < 0 || err_fd < 0 || pipe2(ready_pipe, O_CLOEXEC) != 0 ||
      (plan.input == ChildInput::held_pipe && pipe2(in_pipe, O_CLOEXEC) != 0)) {
    close_all();
    return result;
  }
  // Buffered C stream output would otherwise be copied into the child and written twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close_all();
    return result;
  }
  if (pid == 0) {
    if (in_pipe[0] >= 0) dup2(in_pipe[0], STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    close(out_fd);
    close(err_fd);
    close(ready_pipe[0]);
    ready_fd = ready_pipe[1];
    plan.body();
    // _exit skips atexit handlers and the flushing of stream buffers inherited from the parent.
    _exit(0);
  }
  if (in_pipe[0] >= 0) close(in_pipe[0]);
  // Without the parent's copy of the writing end, a child that ends without calling child_ready
  // makes poll report hang-up. The read then returns 0, so became_ready stays false.
  close(ready_pipe[1]);

  const bool limited = plan.timeout_ms > 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(plan.timeout_ms);
  const auto left_ms = [&] {
    if (!limited) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Clamped at 0 once the deadline has passed; -1 makes poll wait with no limit.
    return static_cast<int>(left.count() > 0 ? left.count() : 0);
  };
  if (plan.when_ready) {
    pollfd ready{ready_pipe[0], POLLIN, 0};
    char byte = 0;
    int polled;
    while ((polled = poll(&ready, 1, left_ms())) < 0 && errno == EINTR) {
    }
    if (polled == 1 && read(ready_pipe[0], &byte, 1) == 1) {
      result.became_ready = true;
      plan.when_ready(pid);
    }
  }
  int raw = 0;
  if (limited) {
    // Poll for the end of the child until the deadline, then kill it.
    for (;;) {
      const pid_t ended = waitpid(pid, &raw, WNOHANG);
      if (ended == pid || (ended < 0 && errno != EINTR)) break;
      if (left_ms() == 0) {
        result.timed_out = true;
        // A killed child is reaped by the blocking wait, so it reports status 137 (128 + SIGKILL)
        // along with timed_out.
        kill(pid, SIGKILL);
        while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } else {
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
  }
  // Held open until here, so a read in the child blocked until it ended.
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  close(ready_pipe[0]);
  result.exited = WIFEXITED(raw);
  if (WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) {
    result.signal = WTERMSIG(raw);
    // For example, a child ended by SIGSEGV (11) gets status 139.
    result.status = 128 + result.signal;
  }
  result.output = contents_of(out_fd);
  result.error_output = contents_of(err_fd);
  close(out_fd);
  close(err_fd);
  return result;
}
