/*
 * Runs the program under test on a new pseudo-terminal made by forkpty, the way a person at a
 * terminal would. The parent keeps the master side in a TerminalRun and appends everything read
 * from it to screen. A test calls start_on_terminal, then wait_for_text and type_keys as its
 * dialogue needs, then read_to_end, and finally wait_for_exit with the pid. Each of these waiting
 * calls sets its own 20-second deadline from the moment it starts.
 */
#include "support/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counted anew by every call that waits, so two waits in a row may take up to twice this long.
constexpr int TIMEOUT_MS = 20000;

int milliseconds_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Takes what the terminal shows next; false when it has closed or the time is up.
bool take_screen(TerminalRun& run, Clock::time_point deadline) {
  pollfd p{run.master, POLLIN, 0};
  // After the deadline, poll gets a timeout of 0 and returns at once. When the program's side has
  // closed, the read that follows fails or returns nothing, which also ends reading.
  if (poll(&p, 1, milliseconds_left(deadline)) != 1) return false;
  char chunk[4096];
  const ssize_t got = read(run.master, chunk, sizeof chunk);
  if (got <= 0) return false;
  run.screen.append(chunk, static_cast<std::size_t>(got));
  return true;
}

}  // namespace

TerminalRun start_on_terminal(const TerminalPlan& plan) {
  TerminalRun run;
  const std::string program = program_under_test();
  // In the child, the standard streams are the slave side. A failed forkpty returns -1, which
  // stays in pid.
  run.pid = forkpty(&run.master, nullptr, nullptr, nullptr);
  if (run.pid == 0) {
    // Typing, echo and the control keys work as usual in both modes.
    termios modes;
    // Status 126 marks a setup failure in the child, and 127 a failed exec, so wait_for_exit can
    // tell them apart.
    if (tcgetattr(0, &modes) != 0) _exit(126);
    // Without OPOST the terminal no longer turns "\n" into "\r\n".
    if (plan.raw_output) modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (tcsetattr(0, TCSANOW, &modes) != 0) _exit(126);
    if (chdir(plan.directory.c_str()) != 0) _exit(126);
    if (!plan.stderr_path.empty()) {
      const int fd = open(plan.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd < 0 || dup2(fd, 2) < 0) _exit(126);
      close(fd);
    }
    if (plan.before_exec) plan.before_exec();
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return run;
}

bool wait_for_text(TerminalRun& run, const std::string& text) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(TIMEOUT_MS);
  while (run.screen.find(text) == std::string::npos) {
    if (!take_screen(run, deadline)) return false;
  }
  return true;
}

void read_to_end(TerminalRun& run) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(TIMEOUT_MS);
  while (take_screen(run, deadline)) {
  }
}

void type_keys(TerminalRun& run, const std::string& keys) {
  std::size_t done = 0;
  while (done < keys.size()) {
    const ssize_t n = write(run.master, keys.data() + done, keys.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

int wait_for_exit(pid_t pid) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(TIMEOUT_MS);
  int raw = 0;
  // Checks every 5 ms instead of blocking, so that the deadline can end the wait.
  while (waitpid(pid, &raw, WNOHANG) == 0) {
    if (milliseconds_left(deadline) == 0) {
      kill(pid, SIGKILL);
      // Reaps the killed child so it leaves no zombie behind.
      waitpid(pid, &raw, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}
