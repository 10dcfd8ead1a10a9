// Ending the process on Windows: two threads that end it at the same moment.
// The first ends it with its status; the other waits; C streams are flushed;
// no exit handler runs; nothing hangs.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "child_runs.h"
#include "platform/windows/windows_internal.h"

using namespace platform;

namespace {

HANDLE start_signal = nullptr;

DWORD WINAPI end_with(void* status) {
  WaitForSingleObject(start_signal, INFINITE);
  exit_process(static_cast<int>(reinterpret_cast<std::intptr_t>(status)));
}

}  // namespace

int exit_race_child() {
  std::atexit([] {
    std::fputs("exit handler ran\n", stdout);
    std::fflush(stdout);
  });
  // Held in the C stream's buffer until the process ends: standard output is a file.
  std::fputs("buffered text\n", stdout);
  start_signal = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE first = CreateThread(nullptr, 0, end_with, reinterpret_cast<void*>(3), 0, nullptr);
  HANDLE second = CreateThread(nullptr, 0, end_with, reinterpret_cast<void*>(4), 0, nullptr);
  if (first == nullptr || second == nullptr) return 98;
  SetEvent(start_signal);
  Sleep(30000);
  return 99;  // neither thread ended the process
}

namespace {

TEST(ExitProcess, TwoThreadsAtOnceEndTheProcessOnceWithOneOfTheirStatuses) {
  for (int trial = 0; trial < 10; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const ChildRun run = run_child(EXIT_RACE_ARGUMENT);
    EXPECT_TRUE(run.status == 3 || run.status == 4) << run.status;
    EXPECT_EQ(run.lines, std::vector<std::string>{"buffered text"});
  }
}

}  // namespace
