// The units shared by two threads: lookup, waiting, closing everything.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "runtime/diagnostics.h"
#include "support/child.h"
#include "support/files.h"
#include "support/thread_state.h"
#include "units/units.h"


namespace {

void enter(const std::string& directory) {
  if (chdir(directory.c_str()) != 0) _exit(200);
}

pid_t this_thread_id() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Waits until thread tid of this process is blocked in system call number, or
// until stop() holds; true in the first case.
template <class Stop>
bool await_blocked(pid_t tid, long number, Stop stop) {
  for (;;) {
    if (blocked_system_call(getpid(), tid) == number) return true;
    if (stop()) return false;
    sched_yield();
  }
}

TEST(UnitTable, UnconnectedUnitsAndDefaultUnits) {
  TempDir dir;
  const auto result = run_child([&] {
    enter(dir.path());
    if (acquire_unit(UNIT_TRAJECTORY) != nullptr) _exit(1);
    rewind_unit(UNIT_TRAJECTORY);  // nothing to do
    close_unit(UNIT_TRAJECTORY);
    close_unit(7);
    UnitConnection* in = acquire_unit(UNIT_DEFAULT_INPUT);
    if (in == nullptr || in->name != "CONIN$" || in->handle != STDIN_FILENO || in->unit != -4)
      _exit(2);
    release_unit(in);
    UnitConnection* out = acquire_unit(UNIT_DEFAULT_OUTPUT);
    if (out == nullptr || out->name != "CONOUT$" || out->handle != STDOUT_FILENO || out->unit != -1)
      _exit(3);
    release_unit(out);
    // The default units stay connected through CLOSE and the closing of all units.
    close_unit(UNIT_DEFAULT_OUTPUT);
    close_all_units();
    if (acquire_unit(UNIT_DEFAULT_OUTPUT) != out) _exit(4);
    release_unit(out);
    if (fcntl(STDOUT_FILENO, F_GETFD) < 0 || fcntl(STDIN_FILENO, F_GETFD) < 0) _exit(5);
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.error_output, "");
  EXPECT_FALSE(std::filesystem::exists(dir.file("trajecto.dat")));
}

// close_all_units waits until the thread using unit 3 lets go of it: the
// record written meanwhile reaches the file, and the unit is closed after. The
// user writes only once the closing thread is blocked waiting for it, so a
// closing that did not wait would return before the user let go.
TEST(UnitTable, CloseAllWaitsForAUnitInUse) {
  TempDir dir;
  const auto result = run_child([&] {
    alarm(10);  // a deadlock ends the child by a signal
    enter(dir.path());
    open_unit(UNIT_TRAJECTORY, "trajecto.dat", "replace", "");
    const pid_t closer = this_thread_id();
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
    std::atomic<bool> closing_returned{false};
    std::thread user([&] {
      UnitConnection* c = acquire_unit(UNIT_TRAJECTORY);
      held = true;
      await_blocked(closer, SYS_futex, [&] { return closing_returned.load(); });
      write_record(*c, "written while held");
      released = true;
      release_unit(c);
    });
    while (!held) sched_yield();
    close_all_units();
    const bool user_let_go_first = released;
    closing_returned = true;
    user.join();
    if (!user_let_go_first) _exit(2);
    if (acquire_unit(UNIT_TRAJECTORY) != nullptr) _exit(1);
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.error_output, "");
  EXPECT_EQ(read_whole_file(dir.file("trajecto.dat")), "written while held\r\n");
}

// A thread blocked for ever in a read on the default input unit must not keep
// the closing of all units from finishing.
TEST(UnitTable, CloseAllDoesNotWaitForABlockedConsoleRead) {
  TempDir dir;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const auto result = run_child([&] {
    alarm(10);  // a deadlock ends the child by a signal
    enter(dir.path());
    dup2(fds[0], STDIN_FILENO);
    open_unit(UNIT_TRAJECTORY, "trajecto.dat", "replace", "");
    std::atomic<pid_t> reader_id{0};
    std::thread reader([&] {
      UnitConnection* c = acquire_unit(UNIT_DEFAULT_INPUT);
      reader_id = this_thread_id();
      char byte;
      std::uint32_t n = 0;
      platform::read_file(c->handle, &byte, 1, &n);  // never returns: the writer stays open
      release_unit(c);
    });
    while (reader_id == 0) sched_yield();
    await_blocked(reader_id, SYS_read, [] { return false; });
    close_all_units();
    platform::exit_process(0);
  });
  close(fds[0]);
  close(fds[1]);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
}

// Once another thread has claimed the end of the run, an OPEN opens nothing:
// the thread waits for that end, and the directory stays as it was.
TEST(UnitTable, NothingIsOpenedOnceAnotherThreadEndsTheRun) {
  TempDir dir;
  const auto result = run_child([&] {
    alarm(10);
    enter(dir.path());
    if (platform::claim_process_end(5) != platform::EndClaim::made) _exit(1);
    std::atomic<pid_t> other_id{0};
    std::thread other([&] {
      other_id = this_thread_id();
      open_unit(UNIT_TRAJECTORY, "trajecto.dat", "replace", "");
      _exit(2);
    });
    while (other_id == 0) sched_yield();
    if (!await_blocked(other_id, SYS_pause, [] { return false; })) _exit(3);
    if (std::filesystem::exists("trajecto.dat")) _exit(4);
    platform::exit_process(5);
  });
  EXPECT_EQ(result.status, 5);
  EXPECT_FALSE(std::filesystem::exists(dir.file("trajecto.dat")));
}

// A severe error on the thread that holds unit 3 closes it and ends the run;
// nothing waits for itself.
TEST(UnitTable, SevereErrorWhileHoldingTheUnit) {
  TempDir dir;
  const auto result = run_child([&] {
    alarm(10);
    enter(dir.path());
    open_unit(UNIT_TRAJECTORY, "trajecto.dat", "replace", "");
    UnitConnection* c = acquire_unit(UNIT_TRAJECTORY);
    write_record(*c, "before");
    report_io_error(38, UNIT_TRAJECTORY, c->name);
    _exit(100);
  });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 38);
  EXPECT_EQ(read_whole_file(dir.file("trajecto.dat")), "before\r\n");
}

// Two threads taking turns on unit 3 as fast as they can: never both inside,
// and the one waiting always gets its turn (a lost wake-up would hang the
// child until it is killed).
TEST(UnitTable, TwoThreadsTakingTurnsOnAUnitNeverOverlapNorHang) {
  constexpr int TURNS = 20000;
  TempDir dir;
  const auto result = run_child([&] {
    enter(dir.path());
    open_unit(UNIT_TRAJECTORY, "/dev/null", "unknown", "");
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    auto take_turns = [&] {
      for (int i = 0; i < TURNS; ++i) {
        UnitConnection* c = acquire_unit(UNIT_TRAJECTORY);
        if (c == nullptr) _exit(1);
        if (inside.fetch_add(1) != 0) overlapped = true;
        if (i % 64 == 0) std::this_thread::yield();  // now and then the other one waits
        inside.fetch_sub(1);
        release_unit(c);
      }
    };
    std::thread other(take_turns);
    take_turns();
    other.join();
    if (overlapped) _exit(2);
    close_all_units();
    if (acquire_unit(UNIT_TRAJECTORY) != nullptr) _exit(3);
  });
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.error_output, "");
}

}  // namespace
