// A hardware exception raised while the faulting thread holds a lock that the
// reporting may need: the unit table's, a unit in use, standard error's, the
// traceback's, the C library's allocator and a C stream. Each run must still
// end with 157 and its message line, and must never hang.
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "runtime/diagnostics.h"
#include "runtime/startup.h"
#include "support/child.h"
#include "support/files.h"
#include "support/traceback_lines.h"
#include "units/units.h"

namespace {

std::atomic<int> armed_point{0};

// An address in the null page, through a volatile pointer: the compiler cannot
// drop the write, and it is no null pointer for the undefined-behaviour checks.
int* volatile null_page = reinterpret_cast<int*>(64);

[[gnu::noinline]] void fault_now() { *null_page = 1; }

}  // namespace

// The program's sections call this where a test may fault on purpose.
// Faults once: the report of the fault passes the same points again.
extern "C" void bswitch_fault_point(int where) {
  int expected = where;
  if (armed_point.compare_exchange_strong(expected, 0)) fault_now();
}

namespace {

constexpr const char* ACCESS_VIOLATION_LINE = "quorix: severe (157): Program Exception - access violation";

// A C stream whose every write faults: stands in for a stream that a fault
// interrupts while its lock is held.
ssize_t faulting_write(void*, const char*, std::size_t) {
  fault_now();
  return -1;
}

// The C library's malloc_stats prints to stderr while it holds the
// allocator's lock: with stderr faulting, the fault comes with the allocator's
// and the stream's locks held.
void fault_in_the_allocator() {
  cookie_io_functions_t functions{nullptr, faulting_write, nullptr, nullptr};
  FILE* faulting = fopencookie(nullptr, "w", functions);
  if (faulting == nullptr) _exit(98);
  setvbuf(faulting, nullptr, _IOFBF, 1 << 16);
  stderr = faulting;
  malloc_stats();
  // A sanitizer's allocator prints its statistics without the C stream: the
  // stream's own flush faults then, with only its lock held.
  std::fputs("statistics\n", faulting);
  std::fflush(faulting);
}

struct SectionCase {
  const char* name;
  platform::FaultPoint point;          // armed point; ignored by the allocator case
  void (*enter)();           // reaches the section
  bool traceback;            // the 157 block carries a traceback
};

void open_the_trajectory_file() { open_unit(UNIT_TRAJECTORY, "trajecto.dat", "replace", ""); }

void enter_unit_table() { acquire_unit(UNIT_DEFAULT_OUTPUT); }
void enter_unit_in_use() { acquire_unit(UNIT_TRAJECTORY); }
void enter_standard_error() { issue_diagnostic(MSG_PATH_OVER_260); }
void enter_traceback() { issue_diagnostic(MSG_ABORTING_EVENT, 0, "control-C"); }

TEST(FaultInsideALockedSection, EndsWith157AndNeverHangs) {
  const SectionCase cases[] = {
      {"unit table lock", platform::FaultPoint::unit_table, enter_unit_table, true},
      {"a unit in use by the faulting thread", platform::FaultPoint::unit_slot, enter_unit_in_use, true},
      {"standard error lock", platform::FaultPoint::standard_error, enter_standard_error, true},
      // Another traceback is under way: the 157 block goes without one.
      {"traceback lock", platform::FaultPoint::traceback, enter_traceback, false},
      {"allocator and C stream locks", platform::FaultPoint{}, fault_in_the_allocator, true},
  };
  for (const SectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir directory;
    ChildPlan plan;
    plan.timeout_ms = 10000;
    plan.body = [&] {
      if (chdir(directory.path().c_str()) != 0) _exit(97);
      runtime_start(close_all_units, close_units_not_in_use);
      open_the_trajectory_file();
      armed_point.store(static_cast<int>(c.point));
      c.enter();
      _exit(99);  // the section was left without a fault
    };
    const ChildResult outcome = run_child(plan);
    ASSERT_FALSE(outcome.timed_out) << outcome.error_output;
    EXPECT_EQ(outcome.status, 157) << outcome.error_output;
    // What the section itself had written before the fault comes first.
    const std::size_t at = outcome.error_output.find(ACCESS_VIOLATION_LINE);
    ASSERT_NE(at, std::string::npos) << outcome.error_output;
    const std::vector<std::string> lines = lines_of(outcome.error_output.substr(at));
    EXPECT_EQ(lines[0], ACCESS_VIOLATION_LINE);
    if (c.traceback) {
      ASSERT_GE(lines.size(), 3u) << outcome.error_output;
      EXPECT_EQ(lines[1], TRACEBACK_HEADER);
      for (std::size_t i = 2; i < lines.size(); ++i) EXPECT_TRUE(parse_frame_line(lines[i])) << lines[i];
    } else {
      EXPECT_EQ(lines.size(), 1u) << outcome.error_output;
    }
    // The header of the file was not written yet: the file is there, empty.
    EXPECT_EQ(read_whole_file(directory.file("trajecto.dat")), "");
  }
}

}  // namespace
