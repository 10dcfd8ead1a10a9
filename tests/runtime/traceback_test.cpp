#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/diagnostics.h"
#include "support/files.h"
#include "support/traceback_lines.h"

namespace {

constexpr const char* TEST_NAME = "Traceback.RemovedExecutableIsNamedAsItWas";
constexpr const char* COPY_ROLE = "BSWITCH_REMOVED_COPY";

// The part of the test that a copy of this program runs: it says it has
// started, waits until the copy has been removed, and reports.
[[noreturn]] void report_once_removed() {
  (void)!write(STDOUT_FILENO, "started\n", 8);
  char byte = 0;
  (void)!read(STDIN_FILENO, &byte, 1);
  report_io_error(MSG_WRITE_ERROR, 3, "trajecto.dat");
  _exit(99);  // not reached: a severe message ends the run
}

// Reads from fd until text has arrived (true) or the stream ends or stays
// silent for 20 seconds (false).
bool await_text(int fd, const std::string& text) {
  std::string seen;
  while (seen.find(text) == std::string::npos) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 20000) != 1) return false;
    char bytes[4096];
    const ssize_t n = read(fd, bytes, sizeof bytes);
    if (n <= 0) return false;
    seen.append(bytes, static_cast<std::size_t>(n));
  }
  return true;
}

// The kernel marks the link to a removed executable with " (deleted)"; the
// Image column shows the file name the program had.
TEST(Traceback, RemovedExecutableIsNamedAsItWas) {
  if (std::getenv(COPY_ROLE) != nullptr) report_once_removed();

  // The copy sits beside this program, where programs may run.
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  const std::string self_path(self, static_cast<std::size_t>(length));
  const std::string name = "removed-" + std::to_string(getpid());
  const std::string copy = self_path.substr(0, self_path.rfind('/') + 1) + name;
  write_whole_file(copy, read_whole_file(self_path));
  ASSERT_EQ(chmod(copy.c_str(), 0755), 0);

  int input[2], output[2], error[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  ASSERT_EQ(pipe(error), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    dup2(error[1], STDERR_FILENO);
    for (int fd : {input[0], input[1], output[0], output[1], error[0], error[1]}) close(fd);
    setenv(COPY_ROLE, "1", 1);
    const std::string filter = std::string("--gtest_filter=") + TEST_NAME;
    execl(copy.c_str(), name.c_str(), filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(input[0]);
  close(output[1]);
  close(error[1]);
  const bool started = await_text(output[0], "started\n");
  const int removed = unlink(copy.c_str());
  close(input[1]);  // lets the copy report
  const std::string reported = drain(error[0]);
  close(output[0]);
  close(error[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(started);
  ASSERT_EQ(removed, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 38);

  const auto lines = split_lines(reported, "\r\n");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "quorix: severe (38): error during write, unit 3, file trajecto.dat");
  EXPECT_EQ(lines[1], TRACEBACK_HEADER);
  // The first frame is this test's, in the removed copy.
  FrameLine frame;
  ASSERT_TRUE(parse_frame_line(lines[2], &frame)) << lines[2];
  EXPECT_EQ(frame.image, name + std::string(17 - name.size(), ' '));
}

}  // namespace
