// Console control events as signals: Ctrl-C (SIGINT), Ctrl-Break (SIGQUIT) and
// the console closing (SIGHUP), taken by a thread of their own; and the wait of a
// failed console read for the event that caused it.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "input/list_directed_input.h"
#include "platform/platform.h"
#include "runtime/startup.h"
#include "units/units.h"
#include "support/child.h"
#include "support/files.h"
#include "support/thread_state.h"
#include "support/traceback_lines.h"

namespace {

// Sends sig to the child once its main thread is blocked in one of the system
// calls given (in any call when none is given). A child that never gets there
// is signalled after 20 s all the same, so that the test fails instead of
// hanging.
std::function<void(pid_t)> send_when_blocked(int sig, std::vector<long> calls = {}) {
  return [sig, calls](pid_t pid) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
      const long call = blocked_system_call(pid, pid);
      if (call >= 0 && (calls.empty() || std::find(calls.begin(), calls.end(), call) != calls.end())) break;
      sched_yield();
    }
    kill(pid, sig);
  };
}

// A read of standard input from a pipe waits in read.
const std::vector<long> STANDARD_INPUT_READ = {SYS_read};

struct EventCase {
  int signal;
  const char* word;
  int status;
};

constexpr EventCase EVENT_CASES[] = {
    {SIGINT, "control-C", 130},
    {SIGQUIT, "control-BREAK", 1},
    {SIGHUP, "window-CLOSE", 2},
};

// A run ended by the event: its status, then message 200 and a whole traceback
// on standard error.
void expect_ended_by(const ChildResult& outcome, const EventCase& c) {
  EXPECT_EQ(outcome.status, c.status);
  const std::vector<std::string> lines = lines_of(outcome.error_output);
  ASSERT_GE(lines.size(), 3u) << outcome.error_output;
  EXPECT_EQ(lines[0], std::string("quorix: error (200): program aborting due to ") + c.word + " event");
  EXPECT_EQ(lines[1], TRACEBACK_HEADER);
  for (std::size_t i = 2; i < lines.size(); ++i) {
    EXPECT_TRUE(parse_frame_line(lines[i])) << "line " << i << ": " << lines[i];
  }
}

TEST(ConsoleEvent, DuringABlockedReadEndsTheRunWithItsMessageAndStatusAlone) {
  for (const EventCase& c : EVENT_CASES) {
    SCOPED_TRACE(c.word);
    const ChildResult outcome = run_child({[] {
                                              runtime_start(close_all_units);
                                              double value = 0.0;
                                              child_ready();
                                              // Standard input is a pipe that stays open and silent.
                                              read_list_directed(value);
                                              _exit(99);
                                            },
                                            send_when_blocked(c.signal, STANDARD_INPUT_READ)});
    ASSERT_TRUE(outcome.became_ready);
    ASSERT_FALSE(outcome.timed_out);
    expect_ended_by(outcome, c);
  }
}

TEST(ConsoleEvent, WithoutAReadInProgressEndsTheRunToo) {
  for (const EventCase& c : EVENT_CASES) {
    SCOPED_TRACE(c.word);
    const ChildResult outcome = run_child({[] {
                                              runtime_start(close_all_units);
                                              child_ready();
                                              for (;;) pause();
                                            },
                                            send_when_blocked(c.signal)});
    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.error_output.rfind(std::string("quorix: error (200): program aborting due to ") + c.word +
                                    " event\r\n",
                                0),
              0u)
        << outcome.error_output;
  }
}

// The handler's report of its own thread: it is never run inside a signal
// handler on the interrupted thread.
TEST(ConsoleEvent, HandlerRunsOnAThreadOfItsOwn) {
  static pid_t main_thread = 0;
  const ChildResult outcome = run_child({[] {
                                            main_thread = static_cast<pid_t>(syscall(SYS_gettid));
                                            platform::install_console_event_handler([](std::uint32_t event) {
                                              const bool own = syscall(SYS_gettid) != main_thread;
                                              _exit(own ? 40 + static_cast<int>(event) : 30);
                                              return true;
                                            });
                                            child_ready();
                                            for (;;) pause();
                                          },
                                          send_when_blocked(SIGQUIT)});
  ASSERT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.status, 40 + static_cast<int>(platform::CONSOLE_EVENT_CONTROL_BREAK));
}

// Threads of the calling process.
int thread_count() {
  int count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Standard input and output as a run from files has them: regular files.
void give_regular_standard_streams(const std::string& directory) {
  const int input = open((directory + "/answers").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  const int output = open((directory + "/screen").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (input < 0 || output < 0 || dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0) _exit(90);
}

// The waiting thread runs from the start, whatever the standard streams are:
// an event is taken at once, never left pending for a later transfer.
TEST(ConsoleEvent, WaitingThreadRunsFromTheStartWhateverTheStreams) {
  const TempDir directory;
  static std::string where;
  where = directory.path();
  struct Case {
    const char* name;
    void (*streams)();
  };
  const Case cases[] = {
      {"input and output regular files", [] { give_regular_standard_streams(where); }},
      {"input a pipe", [] {
         give_regular_standard_streams(where);
         int ends[2];
         if (pipe(ends) != 0 || dup2(ends[0], STDIN_FILENO) < 0) _exit(91);
       }},
      {"output /dev/null", [] {
         give_regular_standard_streams(where);
         const int null = open("/dev/null", O_WRONLY);
         if (null < 0 || dup2(null, STDOUT_FILENO) < 0) _exit(91);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    static void (*streams)();
    streams = c.streams;
    const ChildResult outcome = run_child({[] {
      streams();
      runtime_start(close_all_units);
      _exit(thread_count());
    }});
    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.status, 2) << "threads after start-up";
  }
}

// With standard input and output regular files, an event ends the run at once,
// while the program does nothing that would give another mechanism a chance.
TEST(ConsoleEvent, EventWithStreamsFromFilesEndsTheRunAtOnce) {
  const TempDir directory;
  static std::string where;
  where = directory.path();
  for (const EventCase& c : EVENT_CASES) {
    SCOPED_TRACE(c.word);
    static int sig;
    sig = c.signal;
    const ChildResult outcome = run_child({[] {
      give_regular_standard_streams(where);
      runtime_start(close_all_units);
      // Sent to the process, as a terminal or another process sends it.
      kill(getpid(), sig);
      for (;;) pause();
    }});
    ASSERT_FALSE(outcome.timed_out);
    expect_ended_by(outcome, c);
  }
}

// A declined event, or one whose signal the program handles itself, takes the
// signal's own course.
TEST(ConsoleEvent, DeclinedOrProgramHandledSignalsTakeTheirOwnCourse) {
  struct Case {
    const char* name;
    int signal;
    bool program_handler;
    int status;
  };
  const Case cases[] = {
      {"declined hang-up: default action", SIGHUP, false, 128 + SIGHUP},
      {"declined interrupt: default action", SIGINT, false, 128 + SIGINT},
      {"interrupt with a program handler", SIGINT, true, 77},
      {"quit with a program handler", SIGQUIT, true, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult outcome = run_child({[&] {
                                              if (c.program_handler) {
                                                signal(c.signal, [](int) { _exit(77); });
                                              }
                                              platform::install_console_event_handler(
                                                  [](std::uint32_t event) {
                                                    // Handled events would end with 50 + event.
                                                    if (event == platform::CONSOLE_EVENT_CONTROL_BREAK) {
                                                      _exit(50 + static_cast<int>(event));
                                                    }
                                                    return false;
                                                  });
                                              child_ready();
                                              for (;;) pause();
                                            },
                                            send_when_blocked(c.signal)});
    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.status, c.status);
  }
}

// Started with the hang-up ignored (nohup), the program keeps ignoring it; the
// other events still reach the handler.
TEST(ConsoleEvent, SignalIgnoredAtStartStaysIgnored) {
  const ChildResult outcome = run_child({[] {
                                            signal(SIGHUP, SIG_IGN);
                                            platform::install_console_event_handler([](std::uint32_t event) {
                                              _exit(50 + static_cast<int>(event));
                                              return true;
                                            });
                                            child_ready();
                                            for (;;) pause();
                                          },
                                          [](pid_t pid) {
                                            send_when_blocked(SIGHUP)(pid);
                                            // Dropped, or taken by the handler thread: either way
                                            // it is dealt with before the second signal is sent.
                                            while (signal_pending(pid, SIGHUP)) sched_yield();
                                            kill(pid, SIGQUIT);
                                          }});
  ASSERT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.status, 50 + static_cast<int>(platform::CONSOLE_EVENT_CONTROL_BREAK));
}

// A terminal that hangs up fails the read at once, and its hang-up signal comes
// a moment later: the read must wait for the close event's handler, which ends
// the run.
TEST(AwaitConsoleEvent, WaitsForTheCloseEventOfAHungUpTerminal) {
  const ChildResult outcome = run_child({[] {
    // A session of its own whose controlling terminal is the pseudo-terminal,
    // so that closing the master hangs it up and signals this process.
    if (setsid() < 0) _exit(120);
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) _exit(121);
    if (ioctl(slave, TIOCSCTTY, 0) != 0) _exit(122);
    platform::install_console_event_handler([](std::uint32_t event) {
      _exit(event == platform::CONSOLE_EVENT_CLOSE ? 2 : 60);
      return true;
    });
    close(master);
    char byte;
    if (read(slave, &byte, 1) > 0) _exit(123);
    platform::await_console_event(slave);
    _exit(99);  // the failed read would have been reported
  }});
  ASSERT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.status, 2);
}

// End of input that no event goes with returns at once, with errno kept: the
// call runs on a thread of its own, which must end without ever being seen
// asleep in the grace wait for a hang-up signal.
TEST(AwaitConsoleEvent, ReturnsAtOnceWhenNoEventIsComing) {
  struct Case {
    const char* name;
    bool pipe_at_end;  // else a terminal that has not hung up
  };
  const Case cases[] = {{"pipe whose writer has gone", true}, {"terminal still up", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult outcome = run_child({[&] {
      platform::install_console_event_handler([](std::uint32_t) {
        _exit(60);
        return true;
      });
      int handle = -1;
      int fds[2];
      if (c.pipe_at_end) {
        if (pipe(fds) != 0) _exit(120);
        close(fds[1]);
        handle = fds[0];
      } else {
        if (openpty(&fds[0], &fds[1], nullptr, nullptr, nullptr) != 0) _exit(121);
        handle = fds[1];
      }
      std::atomic<pid_t> waiter_id{0};
      std::atomic<bool> done{false};
      std::atomic<bool> errno_kept{false};
      std::thread waiter([&] {
        waiter_id = static_cast<pid_t>(syscall(SYS_gettid));
        errno = EIO;  // the failed read's reason stays for its caller
        platform::await_console_event(handle);
        errno_kept = errno == EIO;
        done = true;
      });
      while (waiter_id == 0) sched_yield();
      bool slept = false;
      while (!done && !slept) {
        const long call = blocked_system_call(getpid(), waiter_id);
        slept = call == SYS_nanosleep || call == SYS_clock_nanosleep;
        sched_yield();
      }
      waiter.join();
      if (!errno_kept) _exit(2);
      _exit(slept ? 1 : 0);
    }});
    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.status, 0);
  }
}

}  // namespace
