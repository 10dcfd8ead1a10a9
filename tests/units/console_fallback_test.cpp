// A console write that fails: before sending anything it is made again on the
// standard output handle; after sending part of the record nothing is sent a
// second time and the write is an error. The fault comes from a seam in front
// of the C library's write() that this test program puts in place.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "runtime/diagnostics.h"
#include "support/child.h"
#include "units/units.h"

namespace {

// The seam: armed, the next write on descriptor 1 takes at most accepted bytes
// (none: it fails), and the write after a partial one fails; then writes are
// real again.
struct WriteFault {
  bool armed = false;
  bool fail_next = false;
  std::size_t accepted = 0;
};
WriteFault fault;

ssize_t real_write(int fd, const void* bytes, std::size_t count) {
  return static_cast<ssize_t>(syscall(SYS_write, fd, bytes, count));
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, std::size_t count) {
  if (fd == STDOUT_FILENO && (fault.armed || fault.fail_next)) {
    if (fault.fail_next || fault.accepted == 0) {
      fault.armed = fault.fail_next = false;
      errno = EIO;
      return -1;
    }
    fault.armed = false;
    fault.fail_next = true;
    return real_write(fd, bytes, count < fault.accepted ? count : fault.accepted);
  }
  return real_write(fd, bytes, count);
}

namespace {

TEST(ConsoleFallback, ResendsNothingThatTheConsoleTook) {
  struct Case {
    std::size_t accepted;
    const char* output;  // what reaches standard output
    int status;
  };
  const Case cases[] = {
      // Nothing went out: the handle takes the record, untranslated.
      {0, "record\r\n", 0},
      // Part went out in text mode: that part only, then error 38.
      {3, "rec", MSG_WRITE_ERROR},
      {7, "record\r", MSG_WRITE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accepted);
    const auto result = run_child([&] {
      UnitConnection* connection = acquire_unit(UNIT_DEFAULT_OUTPUT);
      if (connection == nullptr) _exit(201);
      // Standard output as the console: the record goes through the text-mode write.
      connection->device = platform::FileType::character;
      connection->pending_truncation = false;
      fault = {true, false, c.accepted};
      write_record(*connection, "record");
      release_unit(connection);
    });
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.output, c.output);
    if (c.status != 0) {
      EXPECT_NE(result.error_output.find("error during write, unit -1, file CONOUT$"), std::string::npos)
          << result.error_output;
    } else {
      EXPECT_EQ(result.error_output, "");
    }
  }
}

}  // namespace
