// Ending the process on Windows: two threads that end it at the same moment.
// The first ends it with its status; the other waits; C streams are flushed;
// no exit handler runs; nothing hangs.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "exit_race.h"
#include "platform/windows/windows_internal.h"

using namespace platform;

namespace {

HANDLE start_signal = nullptr;

DWORD WINAPI end_with(void* status) {
  WaitForSingleObject(start_signal, INFINITE);
  exit_process(static_cast<int>(reinterpret_cast<std::intptr_t>(status)));
}

std::string read_all(HANDLE handle) {
  std::string text;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(handle, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
  return text;
}

}  // namespace

int exit_race_child() {
  std::atexit([] {
    std::fputs("exit handler ran\n", stdout);
    std::fflush(stdout);
  });
  // Held in the C stream's buffer until the process ends: standard output is a pipe.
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
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  std::string command = std::string("\"") + self + "\" " + EXIT_RACE_ARGUMENT;
  for (int trial = 0; trial < 10; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION child{};
    const bool started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &child);
    CloseHandle(write_end);
    ASSERT_TRUE(started);
    const std::string output = read_all(read_end);
    CloseHandle(read_end);
    ASSERT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
    DWORD status = 0;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    EXPECT_TRUE(status == 3 || status == 4) << status;
    EXPECT_EQ(output, "buffered text\r\n");
  }
}

}  // namespace
