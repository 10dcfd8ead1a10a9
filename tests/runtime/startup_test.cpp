// Start-up, the normal finish, and hardware exceptions caught around the main
// program. Every case runs in a forked child, since each one ends a process.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cfenv>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "runtime/startup.h"
#include "support/child.h"
#include "support/files.h"
#include "support/traceback_lines.h"
#include "support/process.h"
#include "units/units.h"

namespace {

constexpr const char* ACCESS_VIOLATION_LINE =
    "quorix: severe (157): Program Exception - access violation";

// Read at run time, so that the compiler cannot see the bad address and turn
// the access into a trap of its own. The null page is reached a little above
// address 0, so that a sanitizer's null check does not get there first.
int* volatile null_page_pointer = reinterpret_cast<int*>(64);
volatile int* volatile no_access_page = nullptr;
volatile char* volatile truncated_mapping = nullptr;
volatile int sink = 0;
volatile int recursion_start = 0;

__attribute__((noinline)) void write_into_null_page() { *null_page_pointer = 1; }

__attribute__((noinline)) void read_page_without_access() { sink = *no_access_page; }

// A page of a mapped file that has no bytes behind it.
__attribute__((noinline)) void read_past_end_of_mapped_file() { sink = truncated_mapping[0]; }

__attribute__((noinline)) int recurse(int depth) {
  volatile char frame[512];
  frame[depth % 512] = static_cast<char>(depth);
  if (depth < 0) return 0;
  return recurse(depth + 1) + frame[depth % 512];
}

void overflow_the_stack() { sink = recurse(recursion_start); }

void map_a_page_without_access() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) _exit(122);
  no_access_page = static_cast<volatile int*>(page);
}

void map_an_empty_file() {
  std::string path = temp_base() + "/bswitch-empty-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) _exit(120);
  unlink(path.c_str());
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  if (page == MAP_FAILED) _exit(121);
  truncated_mapping = static_cast<volatile char*>(page);
}

struct FaultCase {
  const char* name;
  void (*prepare)();
  void (*program)();
  bool fault_pc_in_program;  // the faulting instruction lies in program itself
};

// The image column for a frame of this test program.
std::string own_image_field() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string name = length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "";
  name = name.substr(name.find_last_of('/') + 1);
  name.resize(17, ' ');
  return name;
}

std::uintptr_t parse_pc(const std::string& hex) { return std::strtoull(hex.c_str(), nullptr, 16); }

TEST(HardwareException, IsReportedAsSevere157WithTracebackFromTheFaultingInstruction) {
  const FaultCase cases[] = {
      {"write into the null page", nullptr, write_into_null_page, true},
      {"read of a page without access", map_a_page_without_access, read_page_without_access, true},
      {"bus error on a mapped empty file", map_an_empty_file, read_past_end_of_mapped_file, true},
      {"stack overflow", nullptr, overflow_the_stack, false},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult outcome = run_child({[&] {
      if (c.prepare) c.prepare();
      runtime_start(close_all_units);
      c.program();
      _exit(99);  // the program came back: the fault went unnoticed
    }});
    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.status, 157);
    ASSERT_EQ(outcome.error_output.compare(0, std::string(ACCESS_VIOLATION_LINE).size() + 2,
                                  std::string(ACCESS_VIOLATION_LINE) + "\r\n"),
              0)
        << outcome.error_output;
    const std::vector<std::string> lines = lines_of(outcome.error_output);
    ASSERT_GE(lines.size(), 3u) << outcome.error_output;
    EXPECT_EQ(lines[1], TRACEBACK_HEADER);
    FrameLine frame;
    ASSERT_TRUE(parse_frame_line(lines[2], &frame)) << lines[2];
    EXPECT_EQ(frame.image, own_image_field());
    if (c.fault_pc_in_program) {
      // The function is a handful of instructions (more with sanitizers).
      const auto start = reinterpret_cast<std::uintptr_t>(c.program);
      const std::uintptr_t pc = parse_pc(frame.pc);
      EXPECT_GE(pc, start);
      EXPECT_LT(pc, start + 512) << std::hex << "pc " << pc << " function " << start;
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
      EXPECT_NE(lines[i].rfind("quorix:", 0), 0u) << "a second message: " << lines[i];
    }
  }
}

TEST(RuntimeStart, ClearsTheStatusFlagsAndKeepsTheFloatingPointControls) {
  const ChildResult outcome = run_child({[] {
    std::feraiseexcept(FE_ALL_EXCEPT);
    const std::uint32_t controls = platform::fp_control() & ~0x3Fu;
    runtime_start(close_all_units);
    if (std::fetestexcept(FE_ALL_EXCEPT) != 0) _exit(1);
    if ((platform::fp_control() & ~0x3Fu) != controls) _exit(2);
    _exit(runtime_finish());
  }});
  ASSERT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.error_output, "");
}

TEST(RuntimeFinish, ClosesEveryUnitAndReturnsZero) {
  const std::string directory = make_temp_dir();
  const ChildResult outcome = run_child({[&] {
    if (chdir(directory.c_str()) != 0) _exit(120);
    runtime_start(close_all_units);
    open_unit(UNIT_TRAJECTORY, "trajecto.dat", "replace", "");
    UnitConnection* connection = acquire_unit(UNIT_TRAJECTORY);
    if (connection == nullptr) _exit(3);
    write_record(*connection, "kept");
    release_unit(connection);
    const int status = runtime_finish();
    if (acquire_unit(UNIT_TRAJECTORY) != nullptr) _exit(4);
    _exit(status);
  }});
  ASSERT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.error_output, "");
  EXPECT_EQ(read_whole_file(directory + "/trajecto.dat"), "kept\r\n");
}

}  // namespace
