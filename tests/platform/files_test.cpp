#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cstring>
#include <thread>
#include <string>

#include "platform/platform.h"
#include "support/child.h"
#include "support/files.h"

using namespace platform;

namespace {

struct CreateCase {
  const char* label;
  std::string (*prepare)(const TempDir& dir);  // returns the path to open
  Access access;
  Disposition disposition;
  std::uint32_t reason;
};

std::string a_directory(const TempDir& dir) {
  mkdir(dir.file("trajecto.dat").c_str(), 0755);
  return dir.file("trajecto.dat");
}
std::string missing_directory(const TempDir& dir) { return dir.file("no/such/file"); }
std::string missing_file(const TempDir& dir) { return dir.file("absent"); }
std::string file_as_directory(const TempDir& dir) {
  write_whole_file(dir.file("plain"), "x");
  return dir.file("plain/child");
}
std::string component_too_long(const TempDir& dir) { return dir.file(std::string(300, 'n')); }

const CreateCase CREATE_FAILURES[] = {
    {"directory read-write", a_directory, Access::read_write, Disposition::open_always,
     WIN_ERROR_ACCESS_DENIED},
    {"directory read-only", a_directory, Access::read, Disposition::open_always,
     WIN_ERROR_ACCESS_DENIED},
    {"missing directory", missing_directory, Access::read_write, Disposition::open_always,
     WIN_ERROR_PATH_NOT_FOUND},
    {"missing file, truncate", missing_file, Access::write, Disposition::truncate_existing,
     WIN_ERROR_FILE_NOT_FOUND},
    {"file used as directory", file_as_directory, Access::read_write, Disposition::open_always,
     WIN_ERROR_PATH_NOT_FOUND},
    {"name component too long", component_too_long, Access::read_write, Disposition::open_always,
     WIN_ERROR_FILENAME_EXCED_RANGE},
};

TEST(CreateFile, FailuresMapToWindowsReasons) {
  for (const CreateCase& c : CREATE_FAILURES) {
    TempDir dir;
    const std::string path = c.prepare(dir);
    set_last_error(0);
    EXPECT_EQ(create_file(path.c_str(), c.access, Share::read, c.disposition), INVALID_HANDLE)
        << c.label;
    EXPECT_EQ(last_error(), c.reason) << c.label;
  }
}

TEST(CreateFile, ReadOnlyFileIsDeniedForWritingButOpensForReading) {
  TempDir dir;
  const std::string path = dir.file("ro.dat");
  write_whole_file(path, "old");
  chmod(path.c_str(), 0444);
  const auto result = run_child([&] {
    become_nobody();
    if (create_file(path.c_str(), Access::read_write, Share::read, Disposition::open_always) !=
        INVALID_HANDLE) _exit(1);
    if (last_error() != WIN_ERROR_ACCESS_DENIED) _exit(2);
    if (may_write(path.c_str())) _exit(3);
    const Handle h = create_file(path.c_str(), Access::read, Share::read, Disposition::open_always);
    if (h == INVALID_HANDLE) _exit(4);
    if (set_end_of_file(h) || last_error() != WIN_ERROR_ACCESS_DENIED) _exit(5);
  });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_whole_file(path), "old");
}

TEST(CreateFile, TooManyOpenFiles) {
  TempDir dir;
  const std::string path = dir.file("f");
  const auto result = run_child([&] {
    rlimit limit{3, 3};
    setrlimit(RLIMIT_NOFILE, &limit);
    if (create_file(path.c_str(), Access::read_write, Share::read, Disposition::open_always) !=
        INVALID_HANDLE) _exit(1);
    if (last_error() != WIN_ERROR_TOO_MANY_OPEN_FILES) _exit(2);
  });
  EXPECT_EQ(result.status, 0);
}

TEST(CreateFile, NeverTakesOverAClosedStandardDescriptor) {
  TempDir dir;
  const std::string path = dir.file("out.dat");
  const auto result = run_child([&] {
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    const Handle h = create_file(path.c_str(), Access::read_write, Share::read, Disposition::open_always);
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

TEST(CreateFile, OpenAlwaysCreatesAndKeepsContent) {
  TempDir dir;
  const std::string path = dir.file("keep.dat");
  Handle h = create_file(path.c_str(), Access::read_write, Share::read, Disposition::open_always);
  ASSERT_NE(h, INVALID_HANDLE);
  std::uint32_t n = 0;
  ASSERT_TRUE(write_file(h, "hello world", 11, &n));
  ASSERT_TRUE(close_handle(h));
  h = create_file(path.c_str(), Access::read_write, Share::read, Disposition::open_always);
  ASSERT_NE(h, INVALID_HANDLE);
  EXPECT_EQ(file_type(h), FileType::disk);
  char buffer[32] = {};
  ASSERT_TRUE(read_file(h, buffer, sizeof buffer, &n));
  EXPECT_EQ(std::string(buffer, n), "hello world");
  ASSERT_TRUE(read_file(h, buffer, sizeof buffer, &n));  // end of file: success, no bytes
  EXPECT_EQ(n, 0u);
  std::int64_t position = -1;
  ASSERT_TRUE(set_file_pointer(h, 5, SeekOrigin::begin, &position));
  EXPECT_EQ(position, 5);
  ASSERT_TRUE(set_end_of_file(h));
  ASSERT_TRUE(set_file_pointer(h, 0, SeekOrigin::end, &position));
  EXPECT_EQ(position, 5);
  EXPECT_FALSE(set_file_pointer(h, -10, SeekOrigin::current, nullptr));
  EXPECT_EQ(last_error(), WIN_ERROR_NEGATIVE_SEEK);
  ASSERT_TRUE(close_handle(h));
  EXPECT_EQ(read_whole_file(path), "hello");
  h = create_file(path.c_str(), Access::write, Share::read, Disposition::truncate_existing);
  ASSERT_NE(h, INVALID_HANDLE);
  ASSERT_TRUE(close_handle(h));
  EXPECT_EQ(read_whole_file(path), "");
  EXPECT_FALSE(close_handle(h));
  EXPECT_EQ(last_error(), WIN_ERROR_INVALID_HANDLE);
}

TEST(FileType, KindsOfHandles) {
  TempDir dir;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  const int null_fd = open("/dev/null", O_RDWR);
  const int dir_fd = open(dir.path().c_str(), O_RDONLY);
  EXPECT_EQ(file_type(fds[0]), FileType::pipe);
  EXPECT_EQ(file_type(sockets[0]), FileType::pipe);
  EXPECT_EQ(file_type(null_fd), FileType::character);
  EXPECT_EQ(file_type(dir_fd), FileType::unknown);
  EXPECT_EQ(file_type(INVALID_HANDLE), FileType::unknown);
  for (int fd : {fds[0], fds[1], sockets[0], sockets[1], null_fd, dir_fd}) close(fd);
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
  EXPECT_FALSE(read_file(fds[0], buffer, sizeof buffer, &n));
  EXPECT_EQ(last_error(), WIN_ERROR_INVALID_HANDLE);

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

TEST(ReadWrite, LargeWriteToAPipeArrivesWhole) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string bytes(300000, 'q');
  for (std::size_t i = 0; i < bytes.size(); i += 977) bytes[i] = static_cast<char>('a' + i % 26);
  std::string received;
  std::thread reader([&] { received = drain(fds[0]); });
  std::uint32_t n = 0;
  EXPECT_TRUE(write_file(fds[1], bytes.data(), static_cast<std::uint32_t>(bytes.size()), &n));
  EXPECT_EQ(n, bytes.size());
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(received, bytes);
}

TEST(ReadWrite, FileSizeLimitFailsTheWrite) {
  TempDir dir;
  const std::string path = dir.file("big.dat");
  const auto result = run_child([&] {
    rlimit limit{10, 10};
    setrlimit(RLIMIT_FSIZE, &limit);
    const Handle h = create_file(path.c_str(), Access::read_write, Share::read, Disposition::open_always);
    std::uint32_t n = 0;
    if (!write_file(h, "0123456789", 10, &n)) _exit(1);
    if (write_file(h, "x", 1, &n)) _exit(2);
  });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_whole_file(path), "0123456789");
}

}  // namespace
