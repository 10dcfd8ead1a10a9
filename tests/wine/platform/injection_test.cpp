// Failures that a test cannot provoke for real, made by replacing an entry of
// the Windows layer's table of services.
#include <gtest/gtest.h>

#include "platform/windows/system_calls.h"
#include "units/units.h"

using namespace platform;

namespace {

DWORD planned_reason = ERROR_SUCCESS;
int write_attempts = 0;

BOOL WINAPI failing_write_file(HANDLE, LPCVOID, DWORD, LPDWORD put, LPOVERLAPPED) {
  ++write_attempts;
  if (put) *put = 0;
  SetLastError(planned_reason);
  return FALSE;
}

// Puts the real services back at the end of a test.
struct RealServicesAfter {
  ~RealServicesAfter() { system_calls = REAL_SYSTEM_CALLS; }
};

TEST(Injection, WriteFailureGivesItsReason) {
  RealServicesAfter restore;
  system_calls.write_file = failing_write_file;
  planned_reason = ERROR_DISK_FULL;
  std::uint32_t put = 7;
  EXPECT_FALSE(write_file(std_handle(StdStream::output), "x", 1, &put));
  EXPECT_EQ(last_error(), static_cast<std::uint32_t>(ERROR_DISK_FULL));
  EXPECT_EQ(put, 0u);
}

// The default output unit drops a record whose write meets an invalid handle,
// and the statement goes on: no message, no end of the process (a report
// would have ended this test program).
TEST(Injection, ConsoleRecordOnAnInvalidHandleIsDropped) {
  RealServicesAfter restore;
  UnitConnection console;
  console.unit = UNIT_DEFAULT_OUTPUT;
  console.name = "CONOUT$";
  console.handle = std_handle(StdStream::output);
  console.device = FileType::pipe;
  system_calls.write_file = failing_write_file;
  planned_reason = ERROR_INVALID_HANDLE;
  write_attempts = 0;
  write_record(console, "dropped");
  EXPECT_EQ(write_attempts, 1);
}

}  // namespace
