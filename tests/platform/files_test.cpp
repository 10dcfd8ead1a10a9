#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <string>

#include "platform/platform.h"
#include "support/child.h"
#include "support/files.h"

using namespace platform;

namespace {

// Kept out of the shared contract: wine run by root opens such a file for writing.
TEST(CreateFile, AFileWithoutWritePermissionIsNotOpenedForWriting) {
  TempDir dir;
  const std::string path = dir.file("ro.dat");
  write_whole_file(path, "old");
  chmod(path.c_str(), 0444);
  const auto result = run_child([&] {
    become_nobody();
    if (create_file(path.c_str(), Access::read_write, Share::read) !=
        INVALID_HANDLE) _exit(1);
    if (last_error() != WIN_ERROR_ACCESS_DENIED) _exit(2);
  });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_whole_file(path), "old");
}

TEST(CreateFile, NeverTakesOverAClosedStandardDescriptor) {
  TempDir dir;
  const std::string path = dir.file("out.dat");
  const auto result = run_child([&] {
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    const Handle h = create_file(path.c_str(), Access::read_write, Share::read);
    if (h <= 2) _exit(1);
    if ((fcntl(static_cast<int>(h), F_GETFD) & FD_CLOEXEC) == 0) _exit(2);
    std::uint32_t n = 0;
    if (!write_file(h, "abc", 3, &n) || n != 3) _exit(3);
    // The closed standard output stays unusable.
    if (write_file(std_handle(StdStream::output), "x", 1, &n)) _exit(4);
    if (last_error() != WIN_ERROR_INVALID_HANDLE) _exit(5);
    if (file_type(std_handle(StdStream::output)) != FileType::unknown) _exit(6);
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_whole_file(path), "abc");
}

// Linux's own kinds of handles: a socket counts as a pipe, a directory as unknown.
TEST(FileType, SocketsAndDirectories) {
  TempDir dir;
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  const int dir_fd = open(dir.path().c_str(), O_RDONLY);
  EXPECT_EQ(file_type(sockets[0]), FileType::pipe);
  EXPECT_EQ(file_type(dir_fd), FileType::unknown);
  for (int fd : {sockets[0], sockets[1], dir_fd}) close(fd);
}

TEST(ReadWrite, PipeEndsAndFailures) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::uint32_t n = 0;
  ASSERT_TRUE(write_file(fds[1], "ab", 2, &n));
  close(fds[1]);
  char buffer[8];
  ASSERT_TRUE(read_file(fds[0], buffer, sizeof buffer, &n));
  EXPECT_EQ(n, 2u);
  // The writer is gone: end of input, reported as success with no bytes.
  ASSERT_TRUE(read_file(fds[0], buffer, sizeof buffer, &n));
  EXPECT_EQ(n, 0u);
  close(fds[0]);

  // A pipe without reader fails the write instead of ending the process.
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  EXPECT_FALSE(write_file(fds[1], "ab", 2, &n));
  EXPECT_EQ(last_error(), WIN_ERROR_HANDLE_EOF);
  close(fds[1]);

  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  EXPECT_FALSE(write_file(full, "ab", 2, &n));
  EXPECT_NE(last_error(), WIN_ERROR_SUCCESS);
  EXPECT_NE(last_error(), WIN_ERROR_INVALID_HANDLE);
  close(full);
}

// Resource limits, each met in a child of its own: the child sets the limit,
// then its steps exit with the number of the first that went otherwise than
// expected (0 when all went as expected).
struct LimitCase {
  const char* name;
  int resource;
  rlim_t limit;
  int (*steps)(const std::string& path);
  const char* file_after;  // what the file holds once the child has ended
};

const LimitCase LIMIT_CASES[] = {
    // Three descriptors are taken by the standard streams: no room for a fourth.
    {"TooManyOpenFiles", RLIMIT_NOFILE, 3,
     [](const std::string& path) {
       if (create_file(path.c_str(), Access::read_write, Share::read) !=
           INVALID_HANDLE) return 1;
       if (last_error() != WIN_ERROR_TOO_MANY_OPEN_FILES) return 2;
       return 0;
     },
     ""},
    // A write beyond the file size limit fails; what fitted stays.
    {"FileSizeLimitFailsTheWrite", RLIMIT_FSIZE, 10,
     [](const std::string& path) {
       const Handle h = create_file(path.c_str(), Access::read_write, Share::read);
       std::uint32_t n = 0;
       if (!write_file(h, "0123456789", 10, &n)) return 1;
       if (write_file(h, "x", 1, &n)) return 2;
       return 0;
     },
     "0123456789"},
};

TEST(ResourceLimits, EachFailsItsCallWithTheExpectedReason) {
  for (const LimitCase& c : LIMIT_CASES) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("f");
    const auto result = run_child([&] {
      const rlimit limit{c.limit, c.limit};
      setrlimit(c.resource, &limit);
      _exit(c.steps(path));
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_whole_file(path), c.file_after);
  }
}

}  // namespace
