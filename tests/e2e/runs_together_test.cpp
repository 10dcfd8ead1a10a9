// Two things at once: a run beside another run in the same directory, a console
// event during the rows, and runs where the file locks fail or belong to
// another program. Each situation is brought about deterministically: the
// program runs in a forked child whose system calls the test intercepts to
// stop it at the moment that matters, until the test lets it go on.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/system_calls.h"
#include "runtime/startup.h"
#include "support/dialogue.h"
#include "support/files.h"
#include "support/process.h"
#include "support/thread_state.h"
#include "support/traceback_lines.h"
#include "switch/main_program.h"
#include "units/units.h"

namespace {

constexpr off_t HEADER_SIZE = 237;
constexpr int WAIT_MS = 30000;

bool under_another_build() { return program_under_test() != BSWITCH_BINARY; }

std::string answers_of(int run) { return std::to_string(run + 1) + "\n0.1\n0.5\n"; }

// The whole trajecto.dat of a run on its own with the given answers.
std::string whole_output_for(const std::string& answers) {
  const RunResult run = run_program(with_input(answers));
  EXPECT_EQ(run.status, 0);
  return read_whole_file(run.directory + "/trajecto.dat");
}

off_t size_of(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 ? st.st_size : -1;
}

bool names_trajectory(const char* path) {
  const std::size_t n = std::strlen(path);
  return n >= 12 && std::strcmp(path + n - 12, "trajecto.dat") == 0;
}

// ---------------------------------------------------------------------------
// The program in a forked child, stopped by a handshake.

// A pair of pipes between the test and its child: the child says it has
// stopped, and waits until the test lets it go on.
struct Handshake {
  int stopped[2] = {-1, -1};
  int go_on[2] = {-1, -1};
};
Handshake handshake;  // the child's copy is the one it uses

// A fresh pair for the next child, which keeps its copy; the test keeps the
// returned one to speak with that child once another child has its own.
Handshake make_handshake() {
  Handshake made;
  EXPECT_EQ(pipe2(made.stopped, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(made.go_on, O_CLOEXEC), 0);
  handshake = made;
  return made;
}

// In the child: tells the test it has stopped and waits for its word.
void stop_here() {
  const char byte = 's';
  if (write(handshake.stopped[1], &byte, 1) != 1) _exit(101);
  char answer;
  if (read(handshake.go_on[0], &answer, 1) != 1) _exit(102);
}

// In the test: whether child pid stopped (false when it ended first, or did
// not get there in time).
bool child_stopped(pid_t pid) {
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pollfd p[2] = {{handshake.stopped[0], POLLIN, 0}, {ended, POLLIN, 0}};
  const int ready = poll(p, ended >= 0 ? 2 : 1, WAIT_MS);
  if (ended >= 0) close(ended);
  if (ready <= 0 || (p[0].revents & POLLIN) == 0) return false;
  char byte;
  return read(handshake.stopped[0], &byte, 1) == 1;
}

void let_child_go_on() {
  const char byte = 'g';
  ASSERT_EQ(write(handshake.go_on[1], &byte, 1), 1);
}

void close_handshake(Handshake& h) {
  for (int* ends : {h.stopped, h.go_on}) {
    for (int i = 0; i < 2; ++i) {
      if (ends[i] >= 0) close(ends[i]);
      ends[i] = -1;
    }
  }
}

void close_handshake() { close_handshake(handshake); }

struct Streams {
  int input = -1;   // a regular file holding the answers
  int output = -1;  // a regular file
  int error = -1;   // a regular file, or a pipe the test gives
};

// Runs the whole program (as its entry point does) in a child in directory,
// after intercept has replaced entries of the system-call table.
pid_t start_in_child(const std::string& directory, const Streams& streams, const std::function<void()>& intercept) {
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(streams.input, STDIN_FILENO);
    dup2(streams.output, STDOUT_FILENO);
    dup2(streams.error, STDERR_FILENO);
    if (chdir(directory.c_str()) != 0) _exit(103);
    intercept();
    runtime_start(close_all_units, close_units_not_in_use);
    main_program();
    _exit(runtime_finish());
  }
  return pid;
}

int status_of(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

int wait_for(pid_t pid) {
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status_of(raw);
}

// The status of a child that ends within ms; HUNG after killing one that
// does not.
constexpr int HUNG = -2;
int wait_at_most(pid_t pid, int ms) {
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pollfd p{ended, POLLIN, 0};
  const bool in_time = ended >= 0 && poll(&p, 1, ms) == 1;
  if (ended >= 0) close(ended);
  if (in_time) return wait_for(pid);
  kill(pid, SIGKILL);
  wait_for(pid);
  return HUNG;
}

// A pipe whose buffer is full, so that a write to it waits until the test
// reads: a standard error that nobody reads. Returns the bytes put in.
std::size_t make_full_pipe(int ends[2]) {
  EXPECT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  const std::string filler(4096, 'f');
  std::size_t filled = 0;
  for (;;) {
    const ssize_t n = write(ends[1], filler.data(), filler.size());
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(fcntl(ends[0], F_SETFL, 0), 0);
  EXPECT_EQ(fcntl(ends[1], F_SETFL, 0), 0);
  return filled;
}

// A thread of process pid other than its main thread blocked in system call
// number; 0 when there is none.
pid_t other_thread_blocked_in(pid_t pid, long number) {
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    const pid_t tid = std::stoi(task.path().filename().string());
    if (tid != pid && blocked_system_call(pid, tid) == number) return tid;
  }
  return 0;
}

// Waits until check() holds, or the child has ended; true in the first case.
template <class Check>
bool await_in_child(pid_t pid, Check check) {
  for (;;) {
    if (check()) return true;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      return false;
    }
    std::this_thread::yield();
  }
}

// A scratch file for one stream: answers for input, empty for output.
int scratch_file(const TempDir& dir, const std::string& name, const std::string& bytes = {}) {
  write_whole_file(dir.file(name), bytes);
  return open(dir.file(name).c_str(), O_RDWR | O_CLOEXEC);
}

Streams file_streams(const TempDir& scratch, const std::string& answers) {
  return {scratch_file(scratch, "in", answers), scratch_file(scratch, "out"), scratch_file(scratch, "err")};
}

// Streams whose input is a pipe that no answer ever comes through, so that the
// run waits at its first prompt; the pipe's write end goes to writer, for the
// test to close.
Streams waiting_streams(const TempDir& scratch, int& writer) {
  Streams streams = file_streams(scratch, "");
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
  close(streams.input);
  streams.input = ends[0];
  writer = ends[1];
  return streams;
}

void close_streams(const Streams& s) {
  for (int fd : {s.input, s.output, s.error}) {
    if (fd >= 0) close(fd);
  }
}

std::string contents(int fd) {
  std::string bytes;
  char chunk[4096];
  ssize_t n;
  off_t at = 0;
  while ((n = pread(fd, chunk, sizeof chunk, at)) > 0) {
    bytes.append(chunk, static_cast<std::size_t>(n));
    at += n;
  }
  return bytes;
}

// The child's interceptions (set in the child after the fork).
int (*real_open)(const char*, int, mode_t) = nullptr;
ssize_t (*real_read)(int, void*, std::size_t) = nullptr;
ssize_t (*real_write)(int, const void*, std::size_t) = nullptr;
int (*real_close)(int) = nullptr;
int (*real_sigwait)(const sigset_t*, int*) = nullptr;

// Stops before the run opens trajecto.dat while it holds the header alone:
// the OPEN for the rows, with nothing held since the header's CLOSE.
int open_stopping_in_the_gap(const char* path, int flags, mode_t mode) {
  static bool stopped = false;
  if (!stopped && names_trajectory(path) && size_of(path) == HEADER_SIZE) {
    stopped = true;
    stop_here();
  }
  return real_open(path, flags, mode);
}

// Stops before an opening of trajecto.dat for writing alone: where a
// read-only connection would empty the file through a separate opening.
int open_stopping_before_write_only(const char* path, int flags, mode_t mode) {
  static bool stopped = false;
  if (!stopped && names_trajectory(path) && (flags & O_ACCMODE) == O_WRONLY) {
    stopped = true;
    stop_here();
  }
  return real_open(path, flags, mode);
}

// Stops at the first read of standard input.
ssize_t read_stopping_at_the_first(int fd, void* buffer, std::size_t count) {
  static bool stopped = false;
  if (fd == STDIN_FILENO && !stopped) {
    stopped = true;
    stop_here();
  }
  return real_read(fd, buffer, count);
}

// Waits until another thread of this process is blocked in a write: the
// event's report, held up by a full standard error. A run that only notes the
// event makes no such write; it is let go on after a while.
void await_report_under_way() {
  const pid_t self = getpid();
  const pid_t me = static_cast<pid_t>(syscall(SYS_gettid));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < give_up) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      const pid_t tid = std::stoi(task.path().filename().string());
      if (tid != me && blocked_system_call(self, tid) == SYS_write) return;
    }
    std::this_thread::yield();
  }
}

// Sends the process an interrupt as the rows begin (the first write to
// trajecto.dat of a whole row) and goes on once the event's report is under way.
ssize_t write_interrupting_the_rows(int fd, const void* bytes, std::size_t count) {
  static bool sent = false;
  if (!sent && fd > STDERR_FILENO && count == 30) {
    sent = true;
    kill(getpid(), SIGINT);
    await_report_under_way();
  }
  return real_write(fd, bytes, count);
}

// Stops while the rows are being written: before the tenth row.
ssize_t write_stopping_in_the_rows(int fd, const void* bytes, std::size_t count) {
  static int rows = 0;
  if (fd > STDERR_FILENO && count == 30 && ++rows == 10) stop_here();
  return real_write(fd, bytes, count);
}

// Stops before the second open of trajecto.dat that creates nothing: a run
// that meets another run's claim has made its open for writing by then.
int open_stopping_at_the_second_plain_open(const char* path, int flags, mode_t mode) {
  static int plain = 0;
  if (names_trajectory(path) && (flags & O_CREAT) == 0 && ++plain == 2) stop_here();
  return real_open(path, flags, mode);
}

// The descriptor of the run's first open of trajecto.dat: unit 3's.
int unit_descriptor = -1;
int open_noting_the_unit(const char* path, int flags, mode_t mode) {
  const int fd = real_open(path, flags, mode);
  if (unit_descriptor < 0 && fd >= 0 && names_trajectory(path)) unit_descriptor = fd;
  return fd;
}

// Waits until another thread of this process is blocked in system call
// number, or the process is ending; gives up after a while (a run that does
// not get there fails its test by its outcome).
void await_other_thread_in(long number) {
  const pid_t self = getpid();
  const pid_t me = static_cast<pid_t>(syscall(SYS_gettid));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < give_up) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      const pid_t tid = std::stoi(task.path().filename().string());
      if (tid != me && blocked_system_call(self, tid) == number) return;
    }
    std::this_thread::yield();
  }
}

// The CLOSE of unit 3 after the header is interrupted, and fails with EIO
// once the interrupt's ending waits for the unit.
int close_failing_under_an_interrupt(int fd) {
  static bool failed = false;
  if (!failed && fd == unit_descriptor) {
    failed = true;
    kill(getpid(), SIGINT);
    await_other_thread_in(SYS_futex);
    real_close(fd);
    errno = EIO;
    return -1;
  }
  return real_close(fd);
}

// The first write to standard error (a hardware exception's report) brings a
// console event, and goes on once the event's thread waits or has ended the
// process.
ssize_t write_interrupting_the_first_report(int fd, const void* bytes, std::size_t count) {
  static bool sent = false;
  if (!sent && fd == STDERR_FILENO) {
    sent = true;
    kill(getpid(), SIGINT);
    await_other_thread_in(SYS_futex);
  }
  return real_write(fd, bytes, count);
}

// The first write to standard error (the first event's report) brings a
// second event just before its bytes go out.
int second_event = 0;
ssize_t write_bringing_a_second_event(int fd, const void* bytes, std::size_t count) {
  static bool sent = false;
  if (!sent && fd == STDERR_FILENO) {
    sent = true;
    kill(getpid(), second_event);
  }
  return real_write(fd, bytes, count);
}

// The waiting thread's first wait: the test hears of it and lets it wait.
int sigwait_stopping_before_the_first(const sigset_t* set, int* sig) {
  static bool stopped = false;
  if (!stopped) {
    stopped = true;
    stop_here();
  }
  return real_sigwait(set, sig);
}

// The waiting thread's first wait: the test hears of it before and after.
int sigwait_reporting_the_first(const sigset_t* set, int* sig) {
  static bool reported = false;
  if (reported) return real_sigwait(set, sig);
  reported = true;
  const char byte = 'w';
  if (write(handshake.stopped[1], &byte, 1) != 1) _exit(104);
  const int rc = real_sigwait(set, sig);
  stop_here();
  return rc;
}

// Stops before the first and the third lock call on the file: before the
// run asks for the claim, and before it asks again once refused.
int (*real_fcntl_lock)(int, int, struct flock*) = nullptr;
int lock_stopping_at_the_first_and_third(int fd, int command, struct flock* lock) {
  static int calls = 0;
  ++calls;
  if (calls == 1 || calls == 3) stop_here();
  return real_fcntl_lock(fd, command, lock);
}

// An opening of trajecto.dat for writing alone ends the run with 99: a run
// refused by another's claim is never to make one.
int open_refusing_write_only(const char* path, int flags, mode_t mode) {
  if (names_trajectory(path) && (flags & O_ACCMODE) == O_WRONLY) _exit(99);
  return real_open(path, flags, mode);
}

int lock_failure = 0;
int failing_lock(int, int, struct flock*) {
  errno = lock_failure;
  return -1;
}

// ---------------------------------------------------------------------------
// Runs of the program beside each other.

// A run that starts between another run's header and its rows meets that
// run's claim on the file: it is refused, and the first run's file is its own
// whole output.
TEST(RunsTogether, ARunStartedBetweenTheHeaderAndTheRowsIsRefused) {
  if (under_another_build()) GTEST_SKIP() << "stops a run of this build's code";
  const std::string first_output = whole_output_for(answers_of(0));
  const TempDir dir, scratch;
  make_handshake();
  const Streams streams = file_streams(scratch, answers_of(0));
  const pid_t first = start_in_child(dir.path(), streams, [] {
    real_open = platform::system_calls.open;
    platform::system_calls.open = open_stopping_in_the_gap;
  });
  ASSERT_TRUE(child_stopped(first)) << "the first run never reached its second OPEN";
  const RunResult second = run_program(with_input(answers_of(1), InputKind::pipe, dir.path()));
  let_child_go_on();
  EXPECT_EQ(wait_for(first), 0) << contents(streams.error);
  EXPECT_EQ(second.status, 38) << second.err;
  EXPECT_TRUE(read_whole_file(dir.file("trajecto.dat")) == first_output)
      << "size " << read_whole_file(dir.file("trajecto.dat")).size();
  close_streams(streams);
  close_handshake();
}

// A run refused by another's hold falls back to reading; it never empties the
// file, also when the holder has finished meanwhile, and ends with 38.
TEST(RunsTogether, AReadOnlyConnectionNeverEmptiesTheFile) {
  if (under_another_build()) GTEST_SKIP() << "stops runs of this build's code";
  const std::string holder_output = whole_output_for(answers_of(0));
  const TempDir dir, scratch_holder, scratch_late;
  make_handshake();
  const Streams holder_streams = file_streams(scratch_holder, answers_of(0));
  const pid_t holder = start_in_child(dir.path(), holder_streams, [] {
    real_write = platform::system_calls.write;
    platform::system_calls.write = write_stopping_in_the_rows;
  });
  ASSERT_TRUE(child_stopped(holder)) << "the holder never reached its rows";
  // The late run stops where it would open the file to empty it; by then the
  // holder is let go and finishes.
  const Streams late_streams = file_streams(scratch_late, answers_of(1));
  const pid_t late = start_in_child(dir.path(), late_streams, [] {
    real_open = platform::system_calls.open;
    platform::system_calls.open = open_stopping_before_write_only;
  });
  const bool late_stopped = child_stopped(late);
  let_child_go_on();  // the holder
  EXPECT_EQ(wait_for(holder), 0) << contents(holder_streams.error);
  if (late_stopped) let_child_go_on();
  const int late_status = wait_for(late);
  EXPECT_EQ(late_status, 38) << contents(late_streams.error);
  EXPECT_TRUE(read_whole_file(dir.file("trajecto.dat")) == holder_output)
      << "size " << read_whole_file(dir.file("trajecto.dat")).size();
  close_streams(holder_streams);
  close_streams(late_streams);
  close_handshake();
}

// Two runs over a finished file: the first stopped at its OPEN for the rows,
// holding the claim; the second stopped after meeting the claim. The first
// goes on: nothing the second did refuses it, and it ends with its whole
// output; the second changed nothing and ends refused.
TEST(RunsTogether, TheClaimHolderIsNeverRefused) {
  if (under_another_build()) GTEST_SKIP() << "stops runs of this build's code";
  const std::string holder_output = whole_output_for(answers_of(0));
  const TempDir dir, scratch_holder, scratch_late;
  write_whole_file(dir.file("trajecto.dat"), whole_output_for(answers_of(2)));
  Handshake holder_handshake = make_handshake();
  const Streams holder_streams = file_streams(scratch_holder, answers_of(0));
  const pid_t holder = start_in_child(dir.path(), holder_streams, [] {
    real_open = platform::system_calls.open;
    platform::system_calls.open = open_stopping_in_the_gap;
  });
  ASSERT_TRUE(child_stopped(holder)) << "the holder never reached its second OPEN";
  Handshake late_handshake = make_handshake();
  const Streams late_streams = file_streams(scratch_late, answers_of(1));
  const pid_t late = start_in_child(dir.path(), late_streams, [] {
    real_open = platform::system_calls.open;
    platform::system_calls.open = open_stopping_at_the_second_plain_open;
  });
  const bool late_stopped = child_stopped(late);
  handshake = holder_handshake;
  let_child_go_on();
  EXPECT_EQ(wait_at_most(holder, WAIT_MS), 0) << contents(holder_streams.error);
  handshake = late_handshake;
  if (late_stopped) let_child_go_on();
  EXPECT_EQ(wait_at_most(late, WAIT_MS), 38) << contents(late_streams.error);
  EXPECT_TRUE(read_whole_file(dir.file("trajecto.dat")) == holder_output)
      << "size " << read_whole_file(dir.file("trajecto.dat")).size();
  close_streams(holder_streams);
  close_streams(late_streams);
  close_handshake(holder_handshake);
  close_handshake(late_handshake);
}

// A run refused by another run's claim, while the holder writes its rows or
// between its two phases: the refused run's read-only connection is not
// allowed to empty the file (runs share reading only), so its first OPEN ends
// with 38 without an opening for writing alone, and the holder's file is its
// own whole output.
TEST(RunsTogether, ARunRefusedByAnotherRunsClaimEndsWith38) {
  if (under_another_build()) GTEST_SKIP() << "stops runs of this build's code";
  const std::string holder_output = whole_output_for(answers_of(0));
  struct HolderStop {
    const char* label;
    void (*intercept)();
  };
  const HolderStop stops[] = {
      {"holder in its rows",
       [] {
         real_write = platform::system_calls.write;
         platform::system_calls.write = write_stopping_in_the_rows;
       }},
      {"holder between its phases",
       [] {
         real_open = platform::system_calls.open;
         platform::system_calls.open = open_stopping_in_the_gap;
       }},
  };
  for (const HolderStop& stop : stops) {
    SCOPED_TRACE(stop.label);
    const TempDir dir, scratch_holder, scratch_late;
    write_whole_file(dir.file("trajecto.dat"), whole_output_for(answers_of(2)));
    make_handshake();
    const Streams holder_streams = file_streams(scratch_holder, answers_of(0));
    const pid_t holder = start_in_child(dir.path(), holder_streams, stop.intercept);
    ASSERT_TRUE(child_stopped(holder));
    const Streams late_streams = file_streams(scratch_late, answers_of(1));
    const pid_t late = start_in_child(dir.path(), late_streams, [] {
      real_open = platform::system_calls.open;
      platform::system_calls.open = open_refusing_write_only;
    });
    EXPECT_EQ(wait_at_most(late, WAIT_MS), 38);
    const std::vector<std::string> lines = split_lines(contents(late_streams.error));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "quorix: severe (38): error during write, unit 3, file " + dir.file("trajecto.dat") + "\r");
    let_child_go_on();
    EXPECT_EQ(wait_at_most(holder, WAIT_MS), 0) << contents(holder_streams.error);
    EXPECT_TRUE(read_whole_file(dir.file("trajecto.dat")) == holder_output)
        << "size " << read_whole_file(dir.file("trajecto.dat")).size();
    close_streams(holder_streams);
    close_streams(late_streams);
    close_handshake();
  }
}

// A run creates trajecto.dat, and another run claims it before the first has
// asked for the claim. The first is refused; the holder then finishes and
// lets go before the refused run cleans up after itself. The refused run never
// takes the file away (it is no longer empty), never empties it and ends with
// 38; the holder's whole output stays.
TEST(RunsTogether, ARefusedRunNeverTakesAwayTheHoldersFile) {
  if (under_another_build()) GTEST_SKIP() << "stops runs of this build's code";
  const std::string holder_output = whole_output_for(answers_of(0));
  const TempDir dir, scratch_holder, scratch_creator;
  Handshake creator_handshake = make_handshake();
  const Streams creator_streams = file_streams(scratch_creator, answers_of(1));
  const pid_t creator = start_in_child(dir.path(), creator_streams, [] {
    real_fcntl_lock = platform::system_calls.fcntl_lock;
    platform::system_calls.fcntl_lock = lock_stopping_at_the_first_and_third;
  });
  ASSERT_TRUE(child_stopped(creator)) << "the creating run never asked for the claim";
  ASSERT_TRUE(file_exists(dir.file("trajecto.dat")));
  Handshake holder_handshake = make_handshake();
  const Streams holder_streams = file_streams(scratch_holder, answers_of(0));
  const pid_t holder = start_in_child(dir.path(), holder_streams, [] {
    real_write = platform::system_calls.write;
    platform::system_calls.write = write_stopping_in_the_rows;
  });
  ASSERT_TRUE(child_stopped(holder)) << "the holder never reached its rows";
  // The creator is refused, and stops again where it asks for the claim once
  // more; meanwhile the holder finishes.
  handshake = creator_handshake;
  let_child_go_on();
  const bool creator_stopped = child_stopped(creator);
  handshake = holder_handshake;
  let_child_go_on();
  EXPECT_EQ(wait_at_most(holder, WAIT_MS), 0) << contents(holder_streams.error);
  handshake = creator_handshake;
  if (creator_stopped) let_child_go_on();
  EXPECT_EQ(wait_at_most(creator, WAIT_MS), 38) << contents(creator_streams.error);
  EXPECT_TRUE(read_whole_file(dir.file("trajecto.dat")) == holder_output)
      << "size " << read_whole_file(dir.file("trajecto.dat")).size();
  close_streams(holder_streams);
  close_streams(creator_streams);
  close_handshake(holder_handshake);
  close_handshake(creator_handshake);
}

// Another process deletes, empties or replaces trajecto.dat between the
// run's phases: the second OPEN creates it anew or appends to what is there,
// and the run ends normally.
TEST(RunsTogether, AFileChangedBetweenThePhasesTakesTheRows) {
  if (under_another_build()) GTEST_SKIP() << "stops a run of this build's code";
  const std::string output = whole_output_for(answers_of(0));
  const std::string rows = output.substr(static_cast<std::size_t>(HEADER_SIZE));
  const std::string other = "another program's file\r\n";
  struct Change {
    const char* label;
    std::function<void(const std::string&)> make;
    std::string before_rows;
  };
  const Change changes[] = {
      {"deleted", [](const std::string& path) { unlink(path.c_str()); }, ""},
      {"emptied", [](const std::string& path) { truncate(path.c_str(), 0); }, ""},
      {"replaced",
       [&](const std::string& path) {
         write_whole_file(path + ".new", other);
         rename((path + ".new").c_str(), path.c_str());
       },
       other},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.label);
    const TempDir dir, scratch;
    make_handshake();
    const Streams streams = file_streams(scratch, answers_of(0));
    const pid_t pid = start_in_child(dir.path(), streams, [] {
      real_open = platform::system_calls.open;
      platform::system_calls.open = open_stopping_in_the_gap;
    });
    ASSERT_TRUE(child_stopped(pid));
    change.make(dir.file("trajecto.dat"));
    let_child_go_on();
    EXPECT_EQ(wait_at_most(pid, WAIT_MS), 0) << contents(streams.error);
    EXPECT_TRUE(read_whole_file(dir.file("trajecto.dat")) == change.before_rows + rows);
    close_streams(streams);
    close_handshake();
  }
}

// A mask without write permission: the run's second OPEN by name is refused
// for permission, and the run writes through its own descriptor to the file it
// created; it ends normally with the whole file. A later run meets a read-only
// file and changes nothing.
TEST(RunsTogether, AMaskWithoutWritePermission) {
  if (under_another_build()) GTEST_SKIP() << "the Linux build's file modes";
  const std::string output = whole_output_for(answers_of(0));
  const std::string program = program_under_test();
  for (mode_t mask : {mode_t{0222}, mode_t{0277}, mode_t{0777}}) {
    SCOPED_TRACE(mask);
    const TempDir dir, scratch;
    for (int run = 0; run < 2; ++run) {
      const Streams streams = file_streams(scratch, answers_of(run));
      const pid_t pid = fork();
      if (pid == 0) {
        dup2(streams.input, STDIN_FILENO);
        dup2(streams.output, STDOUT_FILENO);
        dup2(streams.error, STDERR_FILENO);
        if (chdir(dir.path().c_str()) != 0) _exit(120);
        umask(mask);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(122);
      }
      const int status = wait_at_most(pid, WAIT_MS);
      if (run == 0) {
        EXPECT_EQ(status, 0) << contents(streams.error);
      } else {
        EXPECT_NE(status, 0);
        EXPECT_NE(status, HUNG);
      }
      EXPECT_TRUE(read_whole_file(dir.file("trajecto.dat")) == output);
      struct stat st {};
      EXPECT_EQ(stat(dir.file("trajecto.dat").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
      close_streams(streams);
    }
  }
}

// The same masks through a symbolic link to a file that does not exist yet:
// the run creates the file the link names, and writes its rows through its own
// descriptor as on a plain name; the link stays.
TEST(RunsTogether, AMaskWithoutWritePermissionThroughADanglingLink) {
  if (under_another_build()) GTEST_SKIP() << "the Linux build's file modes";
  const std::string output = whole_output_for(answers_of(0));
  const std::string program = program_under_test();
  for (mode_t mask : {mode_t{0222}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    const TempDir dir, scratch;
    ASSERT_EQ(symlink("nowhere.dat", dir.file("trajecto.dat").c_str()), 0);
    const Streams streams = file_streams(scratch, answers_of(0));
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(streams.input, STDIN_FILENO);
      dup2(streams.output, STDOUT_FILENO);
      dup2(streams.error, STDERR_FILENO);
      if (chdir(dir.path().c_str()) != 0) _exit(120);
      umask(mask);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(122);
    }
    EXPECT_EQ(wait_at_most(pid, WAIT_MS), 0) << contents(streams.error);
    EXPECT_TRUE(read_whole_file(dir.file("nowhere.dat")) == output);
    struct stat st {};
    ASSERT_EQ(lstat(dir.file("trajecto.dat").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(dir.file("nowhere.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    close_streams(streams);
  }
}

// ---------------------------------------------------------------------------
// Locks that fail, or belong to another program.

// A file system without working locks costs the sharing between runs, never a
// run: the run goes on as a program that takes no locks.
TEST(RunsTogether, LockCallsThatAreNotSupportedRefuseNoRun) {
  if (under_another_build()) GTEST_SKIP() << "fails the lock calls of this build's code";
  const std::string output = whole_output_for(answers_of(0));
  for (int reason : {EINVAL, ENOLCK, EOPNOTSUPP}) {
    SCOPED_TRACE(std::strerror(reason));
    const TempDir dir, scratch;
    const Streams streams = file_streams(scratch, answers_of(0));
    lock_failure = reason;
    const pid_t pid = start_in_child(dir.path(), streams, [] { platform::system_calls.fcntl_lock = failing_lock; });
    EXPECT_EQ(wait_for(pid), 0);
    EXPECT_EQ(contents(streams.error), "");
    EXPECT_TRUE(read_whole_file(dir.file("trajecto.dat")) == output);
    close_streams(streams);
  }
}

// Another program's traditional advisory lock refuses no run, shared or
// exclusive, over the whole file (as lockf takes it) or over the bytes far
// beyond the data that runs lock (where it keeps the run from claiming the
// file: the run goes on without a claim). Only the locks that runs of this
// program take count.
TEST(RunsTogether, AnotherProgramsLockRefusesNoRun) {
  if (under_another_build()) GTEST_SKIP() << "the Linux build's locks";
  const std::string output = whole_output_for(answers_of(0));
  constexpr off_t RESERVED_START = INT64_MAX - 0xffff;
  struct LockCase {
    const char* label;
    short type;
    off_t start, length;
  };
  const LockCase cases[] = {
      {"shared, whole file", F_RDLCK, 0, 0},
      {"exclusive, whole file", F_WRLCK, 0, 0},
      {"exclusive, the reserved bytes", F_WRLCK, RESERVED_START, 3},
      {"exclusive, the claim byte", F_WRLCK, RESERVED_START + 2, 1},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.label);
    const TempDir dir;
    const std::string path = dir.file("trajecto.dat");
    write_whole_file(path, "another program's data\r\n");
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = c.type;
    lock.l_whence = SEEK_SET;
    lock.l_start = c.start;
    lock.l_len = c.length;
    ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
    const RunResult run = run_program(with_input(answers_of(0), InputKind::pipe, dir.path()));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(read_whole_file(path) == output);
    close(fd);
  }
}

// Piped answers need no descriptor beyond the file's: with room for
// trajecto.dat alone the run succeeds, and with one more as well (the claim
// goes without a descriptor where there is none).
TEST(RunsTogether, PipedAnswersNeedNoDescriptorsOfTheirOwn) {
  if (under_another_build()) GTEST_SKIP() << "descriptor limits of the Linux build";
  const std::string output = whole_output_for(answers_of(0));
  const std::string program = program_under_test();
  for (rlim_t limit : {rlim_t{4}, rlim_t{5}}) {
    SCOPED_TRACE(limit);
    const TempDir dir;
    int answers[2];
    ASSERT_EQ(pipe2(answers, O_CLOEXEC), 0);
    write_all(answers[1], answers_of(0));
    close(answers[1]);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(answers[0], STDIN_FILENO);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      // Nothing but the standard descriptors: whatever the test runner left open
      // would take the room that the limit leaves.
      close_range(STDERR_FILENO + 1, ~0u, 0);
      if (chdir(dir.path().c_str()) != 0) _exit(120);
      const rlimit room{limit, limit};
      if (setrlimit(RLIMIT_NOFILE, &room) != 0) _exit(121);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(122);
    }
    close(answers[0]);
    EXPECT_EQ(wait_for(pid), 0);
    EXPECT_TRUE(read_whole_file(dir.file("trajecto.dat")) == output);
  }
}

// ---------------------------------------------------------------------------
// Console events.

// An interrupt during the rows whose report cannot reach standard error yet
// (a full pipe) still ends the run as the interrupt, never with status 0: the
// normal end waits for a report under way.
TEST(EventDuringTheRows, EndsTheRunAsTheEventWhileItsReportWaits) {
  if (under_another_build()) GTEST_SKIP() << "interrupts a run of this build's code";
  const TempDir dir, scratch;
  int error_pipe[2];
  ASSERT_EQ(pipe2(error_pipe, O_CLOEXEC | O_NONBLOCK), 0);
  // Full, so that the report's write waits for the test to read.
  const std::string filler(4096, 'f');
  std::size_t filled = 0;
  for (;;) {
    const ssize_t n = write(error_pipe[1], filler.data(), filler.size());
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ASSERT_EQ(fcntl(error_pipe[0], F_SETFL, 0), 0);
  ASSERT_EQ(fcntl(error_pipe[1], F_SETFL, 0), 0);
  Streams streams = file_streams(scratch, answers_of(0));
  close(streams.error);
  streams.error = error_pipe[1];
  const pid_t pid = start_in_child(dir.path(), streams, [] {
    real_write = platform::system_calls.write;
    platform::system_calls.write = write_interrupting_the_rows;
  });
  close(error_pipe[1]);
  streams.error = -1;
  // Wait until the run has ended by itself, or its main thread waits for the
  // end that the event's report is making.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
  int raw = 0;
  bool ended = false;
  while (std::chrono::steady_clock::now() < give_up) {
    if (waitpid(pid, &raw, WNOHANG) == pid) {
      ended = true;
      break;
    }
    if (blocked_system_call(pid, pid) == SYS_pause) break;
    std::this_thread::yield();
  }
  const std::string everything = drain(error_pipe[0]);
  ASSERT_GE(everything.size(), filled);
  const std::string error_output = everything.substr(filled);
  close(error_pipe[0]);
  const int status = ended ? status_of(raw) : wait_for(pid);
  EXPECT_EQ(status, 130);
  const std::vector<std::string> lines = split_lines(error_output);
  ASSERT_FALSE(lines.empty()) << "filled " << filled << ", read " << everything.size() << ": " << everything.substr(0, 80);
  EXPECT_EQ(lines[0], "quorix: error (200): program aborting due to control-C event\r");
  close_streams(streams);
}

// trajecto.dat is replaced between the phases by a FIFO whose buffer is full
// and that nobody reads: the rows block in the kernel. An interrupt then ends
// the run after its report; the ending stops waiting for the blocked
// statement on unit 3 after a bounded time instead of forever.
TEST(EventDuringTheRows, EndsAlsoWhenARowIsBlockedInTheKernel) {
  if (under_another_build()) GTEST_SKIP() << "interrupts a run of this build's code";
  const TempDir dir, scratch;
  make_handshake();
  const Streams streams = file_streams(scratch, answers_of(0));
  const pid_t pid = start_in_child(dir.path(), streams, [] {
    real_open = platform::system_calls.open;
    platform::system_calls.open = open_stopping_in_the_gap;
  });
  ASSERT_TRUE(child_stopped(pid)) << "the run never reached its second OPEN";
  const std::string path = dir.file("trajecto.dat");
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
  // Held open for reading and writing, so that the run's writes neither fail
  // nor find a reader; filled, so that the first row blocks.
  const int fifo = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  const std::string filler(4096, 'f');
  while (write(fifo, filler.data(), filler.size()) > 0) {
  }
  let_child_go_on();
  ASSERT_TRUE(await_in_child(pid, [&] { return blocked_system_call(pid, pid) == SYS_write; }));
  kill(pid, SIGINT);
  EXPECT_EQ(wait_at_most(pid, WAIT_MS), 130) << "HUNG is " << HUNG;
  const std::vector<std::string> lines = split_lines(contents(streams.error));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "quorix: error (200): program aborting due to control-C event\r");
  close(fifo);
  close_streams(streams);
  close_handshake();
}

// Two events in a burst: the first one ends the run, whatever their signal
// numbers (the hang-up's is lower than the interrupt's).
TEST(EventDuringTheRows, TheFirstOfTwoEventsWins) {
  if (under_another_build()) GTEST_SKIP() << "interrupts a run of this build's code";
  const TempDir dir, scratch;
  make_handshake();
  const Streams streams = file_streams(scratch, answers_of(0));
  const pid_t pid = start_in_child(dir.path(), streams, [] {
    real_read = platform::system_calls.read;
    platform::system_calls.read = read_stopping_at_the_first;
  });
  ASSERT_TRUE(child_stopped(pid));
  kill(pid, SIGINT);
  // The interrupt's report shows on standard error at once; a run that only
  // noted the event shows nothing, and then meets the hang-up as well.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (contents(streams.error).empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  kill(pid, SIGHUP);
  let_child_go_on();
  EXPECT_EQ(wait_for(pid), 130);
  const std::vector<std::string> lines = split_lines(contents(streams.error));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "quorix: error (200): program aborting due to control-C event\r");
  close_streams(streams);
  close_handshake();
}

// A CLOSE that fails while an interrupt ends the run: the ending waits for
// unit 3 only while the failing CLOSE runs; the CLOSE's error is not reported,
// and the run ends as the interrupt.
TEST(EventDuringAFailingClose, EndsAsTheEventAndNeverHangs) {
  if (under_another_build()) GTEST_SKIP() << "interrupts a run of this build's code";
  const TempDir dir, scratch;
  const Streams streams = file_streams(scratch, answers_of(0));
  const pid_t pid = start_in_child(dir.path(), streams, [] {
    real_open = platform::system_calls.open;
    platform::system_calls.open = open_noting_the_unit;
    real_close = platform::system_calls.close;
    platform::system_calls.close = close_failing_under_an_interrupt;
  });
  EXPECT_EQ(wait_at_most(pid, 10000), 130) << "HUNG is " << HUNG;
  const std::vector<std::string> lines = split_lines(contents(streams.error));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "quorix: error (200): program aborting due to control-C event\r");
  EXPECT_EQ(contents(streams.error).find("(28)"), std::string::npos);
  close_streams(streams);
}

// The report of an ending is stuck on a standard error that nobody reads: a
// console event ends the process at once, with the status of the ending that
// claimed first. The ending is a severe error (end of input at the first
// prompt, 24), or a first event (an interrupt at the first prompt, 130).
TEST(EventWhileAReportIsStuck, EndsTheRunAtOnceWithTheFirstEndingsStatus) {
  if (under_another_build()) GTEST_SKIP() << "interrupts a run of this build's code";
  struct StuckCase {
    const char* label;
    bool first_event;  // the stuck report is the first event's; else a severe error's
    int status;
  };
  for (const StuckCase& c : {StuckCase{"severe error", false, 24}, StuckCase{"first event", true, 130}}) {
    SCOPED_TRACE(c.label);
    const TempDir dir, scratch;
    int error_pipe[2];
    make_full_pipe(error_pipe);
    int writer = -1;
    Streams streams = c.first_event ? waiting_streams(scratch, writer) : file_streams(scratch, "");
    close(streams.error);
    streams.error = error_pipe[1];
    const pid_t pid = start_in_child(dir.path(), streams, [] {});
    if (c.first_event) {
      ASSERT_TRUE(await_in_child(pid, [&] { return blocked_system_call(pid, pid) == SYS_read; }));
      kill(pid, SIGINT);
      ASSERT_TRUE(await_in_child(pid, [&] { return other_thread_blocked_in(pid, SYS_write) != 0; }));
      kill(pid, SIGQUIT);
    } else {
      ASSERT_TRUE(await_in_child(pid, [&] { return blocked_system_call(pid, pid) == SYS_write; }));
      kill(pid, SIGINT);
    }
    EXPECT_EQ(wait_at_most(pid, 10000), c.status) << "HUNG is " << HUNG;
    for (int fd : {error_pipe[0], error_pipe[1], writer}) {
      if (fd >= 0) close(fd);
    }
    close_streams(streams);
  }
}

// A hardware exception's report and a console event at once: the exception
// claims the end before it writes a word, so the event is not reported as
// well, and the run ends with 157.
TEST(EventDuringAFaultReport, OnlyTheFaultEndsTheRun) {
  if (under_another_build()) GTEST_SKIP() << "interrupts a run of this build's code";
  const TempDir dir, scratch;
  make_handshake();
  int writer = -1;
  const Streams streams = waiting_streams(scratch, writer);
  const pid_t pid = start_in_child(dir.path(), streams, [] {
    real_read = platform::system_calls.read;
    platform::system_calls.read = read_stopping_at_the_first;
    real_write = platform::system_calls.write;
    platform::system_calls.write = write_interrupting_the_first_report;
  });
  ASSERT_TRUE(child_stopped(pid));
  // The main thread, stopped in the handshake, takes the fault.
  syscall(SYS_tgkill, pid, pid, SIGSEGV);
  EXPECT_EQ(wait_at_most(pid, 10000), 157);
  EXPECT_EQ(contents(streams.error).find("(200)"), std::string::npos) << contents(streams.error);
  close(writer);
  close_streams(streams);
  close_handshake();
}

// A second event comes as the first event's report is about to be written,
// whatever its kind: the report is written whole all the same, and the run
// ends as the first event.
TEST(EventBursts, ASecondEventAsTheReportIsWrittenLosesNoReport) {
  if (under_another_build()) GTEST_SKIP() << "interrupts a run of this build's code";
  for (int second : {SIGINT, SIGQUIT, SIGHUP}) {
    SCOPED_TRACE(second);
    const TempDir dir, scratch;
    int writer = -1;
    const Streams streams = waiting_streams(scratch, writer);
    second_event = second;
    const pid_t pid = start_in_child(dir.path(), streams, [] {
      real_write = platform::system_calls.write;
      platform::system_calls.write = write_bringing_a_second_event;
    });
    ASSERT_TRUE(await_in_child(pid, [&] { return blocked_system_call(pid, pid) == SYS_read; }));
    kill(pid, SIGINT);
    EXPECT_EQ(wait_at_most(pid, WAIT_MS), 130);
    const std::string report = contents(streams.error);
    const std::vector<std::string> lines = split_lines(report);
    ASSERT_GE(lines.size(), 3u) << report;
    EXPECT_EQ(lines[0], "quorix: error (200): program aborting due to control-C event\r");
    EXPECT_EQ(report.find("quorix", 1), std::string::npos) << report;
    EXPECT_EQ(report.back(), '\n');
    close(writer);
    close_streams(streams);
  }
}

// Bursts. Events that reach the waiting thread while it waits are taken in
// the order it sees them; two that are both pending before it wakes are taken
// lowest number first. The run waits at its first prompt throughout.
TEST(EventBursts, BothPendingBeforeTheThreadWakesTheLowerNumberWins) {
  if (under_another_build()) GTEST_SKIP() << "interrupts a run of this build's code";
  const TempDir dir, scratch;
  make_handshake();
  int writer = -1;
  const Streams streams = waiting_streams(scratch, writer);
  const pid_t pid = start_in_child(dir.path(), streams, [] {
    real_sigwait = platform::system_calls.sigwait;
    platform::system_calls.sigwait = sigwait_stopping_before_the_first;
  });
  ASSERT_TRUE(child_stopped(pid));
  kill(pid, SIGQUIT);
  kill(pid, SIGINT);
  ASSERT_TRUE(signal_pending(pid, SIGQUIT) && signal_pending(pid, SIGINT));
  let_child_go_on();
  EXPECT_EQ(wait_at_most(pid, WAIT_MS), 130);
  const std::vector<std::string> lines = split_lines(contents(streams.error));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "quorix: error (200): program aborting due to control-C event\r");
  EXPECT_EQ(contents(streams.error).find("control-BREAK"), std::string::npos);
  close(writer);
  close_streams(streams);
  close_handshake();
}

TEST(EventBursts, OneSeenWhileTheThreadWaitsWinsOverALowerNumberAfterIt) {
  if (under_another_build()) GTEST_SKIP() << "interrupts a run of this build's code";
  const TempDir dir, scratch;
  make_handshake();
  int writer = -1;
  const Streams streams = waiting_streams(scratch, writer);
  const pid_t pid = start_in_child(dir.path(), streams, [] {
    real_sigwait = platform::system_calls.sigwait;
    platform::system_calls.sigwait = sigwait_reporting_the_first;
  });
  char note = 0;
  ASSERT_EQ(read(handshake.stopped[0], &note, 1), 1);
  pid_t waiter = 0;
  ASSERT_TRUE(await_in_child(pid, [&] { return (waiter = other_thread_blocked_in(pid, SYS_rt_sigtimedwait)) != 0; }));
  kill(pid, SIGQUIT);
  ASSERT_TRUE(child_stopped(pid)) << "the waiting thread did not wake";
  kill(pid, SIGINT);
  ASSERT_TRUE(signal_pending(pid, SIGINT));
  let_child_go_on();
  EXPECT_EQ(wait_at_most(pid, WAIT_MS), 1);
  const std::vector<std::string> lines = split_lines(contents(streams.error));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "quorix: error (200): program aborting due to control-BREAK event\r");
  EXPECT_EQ(contents(streams.error).find("control-C"), std::string::npos);
  close(writer);
  close_streams(streams);
  close_handshake();
}

}  // namespace
