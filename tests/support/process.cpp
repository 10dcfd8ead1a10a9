/*
 * Runs a program under test in a child process and collects its output streams and exit status.
 * run_program does this in one go: it feeds standard input from a pipe or an unlinked file, polls
 * to drain both outputs until they close or the timeout passes, then reaps and decodes the status.
 * start_program, await_output, feed_and_close and finish_program split the same work into steps
 * for interactive tests, in that order. Standard error of a started run goes to an unlinked
 * temporary file that finish_program reads back before it resets the StartedRun.
 */
#include "support/process.h"

#include "support/files.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

void fail(const char* what) {
  // Reads errno, so it must run straight after the call that failed.
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  // A death by signal maps to 128 plus the signal number, so SIGKILL (9) gives 137; any other
  // state gives -1.
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

RunResult run_program(const RunOptions& options) {
  RunResult result;
  result.directory = options.directory.empty() ? make_temp_dir() : options.directory;

  int in_pipe[2] = {-1, -1};
  int input_file = -1;
  if (options.input_kind == InputKind::pipe) {
    if (pipe2(in_pipe, O_CLOEXEC) != 0) fail("pipe");
  } else {
    // The input file lives outside the working directory so that it is never
    // mistaken for the program's own output.
    const std::string input_dir = make_temp_dir();
    const std::string input_path = input_dir + "/input.txt";
    write_whole_file(input_path, options.input);
    // Opened before the unlink and rmdir: the descriptor keeps the contents readable while nothing
    // is left on disk.
    input_file = open(input_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (input_file < 0) fail("open input");
    unlink(input_path.c_str());
    rmdir(input_dir.c_str());
  }
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) fail("pipe");

  std::vector<std::string> argv_text{options.program};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    // dup2 clears close-on-exec on the copy, so only descriptors 0, 1 and 2 survive execv.
    dup2(options.input_kind == InputKind::pipe ? in_pipe[0] : input_file, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Exit codes 126 and 127 mark a failed chdir or exec.
    if (chdir(result.directory.c_str()) != 0) _exit(126);
    // The parent ignores SIGPIPE below, and an ignored signal stays ignored across exec, so the
    // child restores the default.
    signal(SIGPIPE, SIG_DFL);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (in_pipe[0] >= 0) close(in_pipe[0]);
  if (input_file >= 0) close(input_file);
  // The parent's copies of the write ends must be closed, or reads would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);

  // Feed standard input and drain both outputs together, so that neither side
  // can block the other.
  std::size_t fed = 0;
  int in_fd = in_pipe[1];
  // Non-blocking, so a large write takes what fits instead of stalling while the child's output
  // fills up.
  if (in_fd >= 0) fcntl(in_fd, F_SETFL, O_NONBLOCK);
  // Empty input is closed at once so that the child sees end of file immediately.
  if (in_fd >= 0 && options.input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int open_outputs = 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
  signal(SIGPIPE, SIG_IGN);
  while (open_outputs > 0) {
    pollfd fds[3];
    int n = 0;
    fds[n++] = {out_pipe[0], POLLIN, 0};
    fds[n++] = {err_pipe[0], POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    // After EINTR every revents stays 0 from the initialisers, so nothing is read and the loop
    // polls again.
    if (poll(fds, static_cast<nfds_t>(n), static_cast<int>(left)) < 0 && errno != EINTR) fail("poll");
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR also lead to a read, whose 0 or error then closes that stream; poll
      // ignores a slot whose fd is -1.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char chunk[65536];
      const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        (i == 0 ? result.out : result.err).append(chunk, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        (i == 0 ? out_pipe[0] : err_pipe[0]) = -1;
        --open_outputs;
      }
    }
    if (in_fd >= 0 && n == 3 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t put = write(in_fd, options.input.data() + fed, options.input.size() - fed);
      if (put > 0) fed += static_cast<std::size_t>(put);
      // Any other error, such as EPIPE after the child closed its input, counts the input as fed,
      // so the pipe is closed and only draining goes on.
      if (put < 0 && errno != EAGAIN && errno != EINTR) fed = options.input.size();
      if (fed == options.input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (out_pipe[0] >= 0) close(out_pipe[0]);
  if (err_pipe[0] >= 0) close(err_pipe[0]);
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  result.status = decode_status(raw);
  return result;
}

namespace {

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
  // Clamped to 0 so that poll returns at once; a negative timeout would wait forever.
  return left > 0 ? static_cast<int>(left) : 0;
}

// One read of standard output within the deadline: false at its end, on a
// failure or when the deadline has passed.
bool read_some_output(StartedRun& run, std::chrono::steady_clock::time_point deadline) {
  pollfd fd{run.output, POLLIN, 0};
  for (;;) {
    const int polled = poll(&fd, 1, remaining_ms(deadline));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    char chunk[4096];
    const ssize_t got = read(run.output, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    run.out.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
}

}  // namespace

StartedRun start_program(const std::string& directory, const std::string& program) {
  StartedRun run;
  run.directory = directory;
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) fail("pipe");
  std::string pattern = temp_base() + "/bswitch-stderr-XXXXXX";
  // Standard error goes to a file, not a pipe, so unread errors never fill a pipe and block the
  // child; the unlinked file lives on through the descriptor.
  run.error_file = mkostemp(pattern.data(), O_CLOEXEC);
  if (run.error_file < 0) fail("mkostemp");
  unlink(pattern.c_str());
  std::string program_text = program;
  char* argv[] = {program_text.data(), nullptr};
  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(run.error_file, 2);
    if (chdir(directory.c_str()) != 0) _exit(126);
    signal(SIGPIPE, SIG_DFL);
    execv(argv[0], argv);
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  run.pid = pid;
  run.input = in_pipe[1];
  run.output = out_pipe[0];
  return run;
}

bool await_output(StartedRun& run, const std::string& text, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Searches everything read so far, so text that arrived earlier also matches.
  while (run.out.find(text) == std::string::npos) {
    if (!read_some_output(run, deadline)) return false;
  }
  return true;
}

void feed_and_close(StartedRun& run, const std::string& bytes) {
  // The input is -1 once it has been fed or finished, so a second call does nothing.
  if (run.input < 0) return;
  // The answers are far smaller than a pipe holds, so this never waits.
  signal(SIGPIPE, SIG_IGN);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(run.input, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A failed write, such as EPIPE from a child that has ended, stops feeding, but the input is
    // still closed.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(run.input);
  run.input = -1;
}

RunResult finish_program(StartedRun& run, int timeout_ms) {
  RunResult result;
  result.directory = run.directory;
  // Closing the input first lets a child that is waiting for more input see end of file and
  // finish.
  if (run.input >= 0) close(run.input);
  run.input = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (read_some_output(run, deadline)) {
  }
  if (remaining_ms(deadline) == 0) {
    result.timed_out = true;
    kill(run.pid, SIGKILL);
  }
  int raw = 0;
  while (waitpid(run.pid, &raw, 0) < 0 && errno == EINTR) {
  }
  result.status = decode_status(raw);
  result.out = run.out;
  // The child's writes moved the file offset it shares with this descriptor, so it is rewound
  // before reading.
  lseek(run.error_file, 0, SEEK_SET);
  result.err = drain(run.error_file);
  close(run.output);
  close(run.error_file);
  // Reset so that the run no longer holds descriptors that are now closed.
  run = StartedRun{};
  return result;
}
