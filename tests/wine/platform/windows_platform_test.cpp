// The Win32 platform layer on its own: what only Windows has (the reason of a
// successful open, sharing, text-mode standard output and error, the stack walk
// and the hardware-exception handler). What every platform layer promises is in
// platform/contract_test.cpp, which is built into this program too.
#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_runs.h"
#include "platform/windows/windows_internal.h"
#include "runtime/startup.h"
#include "units/units.h"

#include "support/os_shim.h"

using namespace platform;
using os_shim::ScratchDir;

namespace {

std::string file_bytes(const std::string& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, got);
    std::fclose(f);
  }
  return bytes;
}

// The system tells a created file (success) from an opened one.
TEST(Opening, OpenAlwaysReportsWhetherTheFileExisted) {
  ScratchDir dir;
  const std::string path = dir.file("trajecto.dat");
  set_last_error(1234);
  Handle h = create_file(path.c_str(), Access::read_write, Share::read);
  ASSERT_NE(h, INVALID_HANDLE);
  EXPECT_EQ(last_error(), WIN_ERROR_SUCCESS);
  std::uint32_t put = 0;
  ASSERT_TRUE(write_file(h, "abc", 3, &put));
  ASSERT_TRUE(close_handle(h));

  h = create_file(path.c_str(), Access::read_write, Share::read);
  ASSERT_NE(h, INVALID_HANDLE);
  EXPECT_EQ(last_error(), WIN_ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(close_handle(h));
  EXPECT_EQ(file_bytes(path), "abc");
}

// The sharing that the trajectory file's opening and its fallback depend on:
// read sharing refuses a second writer; a reader that allows others to write
// gets in beside a writer that allows reading.
TEST(Opening, SharingIsExactlyAsAsked) {
  ScratchDir dir;
  const std::string path = dir.file("trajecto.dat");
  const Handle holder = create_file(path.c_str(), Access::read_write, Share::read);
  ASSERT_NE(holder, INVALID_HANDLE);

  EXPECT_EQ(create_file(path.c_str(), Access::read_write, Share::read),
            INVALID_HANDLE);
  EXPECT_EQ(last_error(), WIN_ERROR_SHARING_VIOLATION);
  EXPECT_EQ(create_file(path.c_str(), Access::read, Share::read),
            INVALID_HANDLE);
  EXPECT_EQ(last_error(), WIN_ERROR_SHARING_VIOLATION);

  const Handle reader = create_file(path.c_str(), Access::read, Share::read_write);
  EXPECT_NE(reader, INVALID_HANDLE);
  if (reader != INVALID_HANDLE) close_handle(reader);
  close_handle(holder);
}

// Another program holding the file: may_write says no while the holder does
// not share writing, and yes while it does; asking neither cuts nor keeps the
// file open.
TEST(Opening, MayWriteAsksAnotherProgramsHolderWithoutCuttingTheFile) {
  ScratchDir dir;
  const std::string path = dir.file("held.dat");
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("keep me\r\n", f);
    std::fclose(f);
  }
  EXPECT_TRUE(may_write(path.c_str()));
  for (const DWORD share : {DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
    SCOPED_TRACE(share);
    const HANDLE holder = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(may_write(path.c_str()), (share & FILE_SHARE_WRITE) != 0);
    CloseHandle(holder);
    EXPECT_EQ(file_bytes(path), "keep me\r\n");
  }
  // Nothing of the question stays open: the file can be opened without sharing.
  const HANDLE alone = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(alone, INVALID_HANDLE_VALUE);
  if (alone != INVALID_HANDLE_VALUE) CloseHandle(alone);
}

TEST(Handles, WritingToAMissingStandardHandleFailsAsInvalid) {
  std::uint32_t put = 5;
  EXPECT_FALSE(write_file(0, "x", 1, &put));
  EXPECT_EQ(last_error(), WIN_ERROR_INVALID_HANDLE);
}

// Points descriptor fd at a fresh file while body runs; returns what reached it.
template <typename Body>
std::string capture_descriptor(int fd, Body body) {
  ScratchDir dir;
  const std::string path = dir.file("captured.txt");
  std::fflush(nullptr);
  const int saved = _dup(fd);
  // Opened in the mode the run-time gives the standard descriptors at start-up.
  const int target = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT, 0600);
  _dup2(target, fd);
  _close(target);
  // Standard error's handle follows its descriptor only through the CRT.
  const HANDLE saved_std = GetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  SetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE,
               reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
  body();
  SetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, saved_std);
  _dup2(saved, fd);
  _close(saved);
  return file_bytes(path);
}

// The mode of descriptor 1 when the program started.
int initial_stdout_mode = -1;

TEST(ConsoleWrite, DescriptorOneStartsInTextMode) { EXPECT_EQ(initial_stdout_mode, _O_TEXT); }

TEST(ConsoleWrite, DescriptorOneTurnsEveryLineFeedIntoCrLf) {
  long taken = 0;
  const std::string out = capture_descriptor(1, [&] { taken = console_write(" Degradation r\r\n", 16); });
  EXPECT_EQ(taken, 16);
  EXPECT_EQ(out, " Degradation r\r\r\n");
}

TEST(StandardError, TextModeAndOneWholeBlock) {
  std::string block;
  for (int i = 0; i < 400; ++i) block += "frame line of some length, number " + std::to_string(i) + "\n";
  std::string expected;
  for (char c : block) {
    if (c == '\n') expected += '\r';
    expected += c;
  }
  const std::string err = capture_descriptor(2, [&] {
    write_standard_error("quorix: severe (24): x\n", 23);
    write_standard_error(block.data(), block.size());
  });
  EXPECT_EQ(err, "quorix: severe (24): x\r\n" + expected);
}

TEST(FloatingPoint, FlushToZeroKeepsTheOtherControlBits) {
  const std::uint32_t saved = fp_control();
  set_fp_control(0x1F80 | 0x2000);  // all exceptions masked, round down
  enable_flush_to_zero();
  EXPECT_EQ(fp_control(), 0x1F80u | 0x2000u | 0x8040u);
  set_fp_control(saved);
  EXPECT_EQ(fp_control(), saved);
}

std::string image_of(std::uintptr_t pc) {
  char name[64];
  return module_file_name(pc, name, sizeof name) ? name : "?";
}

__attribute__((noinline)) int walk_here(std::uintptr_t* pcs, int capacity, int skip) {
  const int count = capture_stack(pcs, capacity, skip, nullptr);
  asm volatile("");  // keeps the call from becoming a tail call
  return count;
}

TEST(StackWalk, FromTheCallerToTheThreadStart) {
  std::uintptr_t pcs[128];
  const int count = walk_here(pcs, 128, 0);
  ASSERT_GE(count, 4);
  // The first frame is the caller of capture_stack.
  EXPECT_GT(pcs[0], reinterpret_cast<std::uintptr_t>(&walk_here));
  EXPECT_LT(pcs[0], reinterpret_cast<std::uintptr_t>(&walk_here) + 128);
  EXPECT_EQ(image_of(pcs[0]), "windows_platform_tests.exe");
  EXPECT_EQ(image_of(pcs[count - 2]), "kernel32.dll");
  EXPECT_EQ(image_of(pcs[count - 1]), "ntdll.dll");

  std::uintptr_t skipped[128];
  const int fewer = walk_here(skipped, 128, 2);
  ASSERT_EQ(fewer, count - 2);
  for (int i = 0; i < fewer; ++i) EXPECT_EQ(skipped[i], pcs[i + 2]) << "frame " << i;

  std::uintptr_t few[3];
  EXPECT_EQ(walk_here(few, 3, 0), 3);
}

TEST(StackWalk, ModuleNamesAreCutToTheRoomGiven) {
  char name[5];
  ASSERT_TRUE(module_file_name(reinterpret_cast<std::uintptr_t>(&walk_here), name, sizeof name));
  EXPECT_STREQ(name, "wind");
  EXPECT_FALSE(module_file_name(16, name, sizeof name));
}

// The hardware-exception test runs in a child process of this program.
constexpr const char* FAULT_ARGUMENT = "--fault-child";

__attribute__((noinline)) void store_through(volatile int* where) { *where = 157; }

void on_fault(FaultKind kind, const FaultContext* fault) {
  std::uintptr_t pcs[64];
  const int count = capture_stack(pcs, 64, 0, fault);
  std::printf("access violation %d\n", kind == FaultKind::access_violation);
  const auto site = reinterpret_cast<std::uintptr_t>(&store_through);
  std::printf("at store_through %d\n", count > 0 && pcs[0] >= site && pcs[0] < site + 32);
  for (int i = 0; i < count; ++i) std::printf("%s\n", image_of(pcs[i]).c_str());
  std::fflush(stdout);
  exit_process(157);
}

int fault_child() {
  install_fault_handler(on_fault);
  store_through(nullptr);
  return 0;
}

// The whole program's guard: start-up, then a main program that faults.
constexpr const char* GUARDED_FAULT_ARGUMENT = "--guarded-fault-child";

void faulting_main_program() { store_through(nullptr); }

int guarded_fault_child() {
  runtime_start(close_all_units, close_units_not_in_use);
  faulting_main_program();
  return runtime_finish();
}

}  // namespace

ChildRun run_child(const char* argument) {
  const os_shim::ChildEnd child = os_shim::run_this_program(argument);
  ChildRun run;
  run.status = static_cast<DWORD>(child.status);
  const std::string& text = child.output;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    run.lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return run;
}

namespace {

TEST(FaultHandler, ReportsAnAccessViolationFromTheFaultingInstruction) {
  const ChildRun run = run_child(FAULT_ARGUMENT);
  EXPECT_EQ(run.status, 157u);
  const auto& lines = run.lines;
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "access violation 1");
  EXPECT_EQ(lines[1], "at store_through 1");
  EXPECT_EQ(lines[2], "windows_platform_tests.exe");
  EXPECT_EQ(lines[lines.size() - 2], "kernel32.dll");
  EXPECT_EQ(lines[lines.size() - 1], "ntdll.dll");
}

// Through the program's own start-up and guard: message 157 with a traceback
// whose first frame is the faulting instruction, and exit status 157.
TEST(FaultHandler, GuardedMainProgramEndsWithMessage157) {
  const ChildRun run = run_child(GUARDED_FAULT_ARGUMENT);
  EXPECT_EQ(run.status, 157u);
  const auto& lines = run.lines;
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "quorix: severe (157): Program Exception - access violation");
  EXPECT_EQ(lines[1].substr(0, 5), "Image");
  const auto at = reinterpret_cast<std::uintptr_t>(&store_through);
  const unsigned long long pc = std::strtoull(lines[2].substr(19, 16).c_str(), nullptr, 16);
  EXPECT_EQ(lines[2].substr(0, 19), "windows_platform_  ");
  EXPECT_TRUE(pc >= at && pc < at + 32) << lines[2];
  EXPECT_EQ(lines[lines.size() - 2].substr(0, 17), "kernel32.dll     ");
  EXPECT_EQ(lines[lines.size() - 1].substr(0, 17), "ntdll.dll        ");
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  if (os_shim::run_contract_child(argc, argv, &status)) return status;
  if (argc > 1 && std::strcmp(argv[1], FAULT_ARGUMENT) == 0) return fault_child();
  if (argc > 1 && std::strcmp(argv[1], EXIT_RACE_ARGUMENT) == 0) return exit_race_child();
  if (argc > 1 && std::strcmp(argv[1], GUARDED_FAULT_ARGUMENT) == 0) return guarded_fault_child();
  initial_stdout_mode = _setmode(1, _O_TEXT);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
