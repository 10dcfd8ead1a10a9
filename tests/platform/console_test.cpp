/*
 * Checks the Linux console side of the platform layer: text-mode writes that turn each line feed
 * into a carriage return and line feed, failure codes on a closed or full standard output, and the
 * console names that open the controlling terminal. Anything that changes descriptors or the
 * session runs in a forked child, either through capture, which gathers standard output and error
 * from pipes, or through run_child, whose exit status and signal the test reads. Pseudo-terminals
 * from openpty give a terminal whose master side reads back what was written.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <string>

#include "platform/platform.h"
#include "support/child.h"
#include "support/files.h"

using namespace platform;

namespace {

// Runs body in a child whose standard output and standard error go into pipes;
// returns what arrived on each.
struct Captured {
  std::string out, err;
  int status;
};

Captured capture(void (*body)()) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]); close(out[1]); close(err[0]); close(err[1]);
    body();
    _exit(0);
  }
  // The parent closes its own write ends first, so each drain ends once the child has exited; with
  // a write end still open here, drain would never see the end of input.
  close(out[1]);
  close(err[1]);
  Captured c;
  c.out = drain(out[0]);
  c.err = drain(err[0]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Each child body reports failure by calling _exit with a distinct nonzero code that names the
  // failed step, and reaches _exit(0) otherwise.
  c.status = WEXITSTATUS(status);
  return c;
}

TEST(TextMode, EveryLineFeedLeavesAsCarriageReturnLineFeed) {
  const Captured c = capture([] {
    if (console_write("abc\r\n", 5) != 5) _exit(1);
    if (console_write("\n\nx", 3) != 3) _exit(2);
    if (console_write("", 0) != 0) _exit(3);
    write_standard_error("one\ntwo\n", 8);
  });
  EXPECT_EQ(c.status, 0);
  // Only line feeds are translated, so "abc\r\n" gains a second carriage return and comes out as
  // "abc\r\r\n", while the empty write returns 0 and adds nothing.
  EXPECT_EQ(c.out, "abc\r\r\n\r\n\r\nx");
  EXPECT_EQ(c.err, "one\r\ntwo\r\n");
}

TEST(TextMode, LongTextIsTranslatedWhole) {
  const Captured c = capture([] {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "line\n";
    console_write(text.data(), static_cast<std::uint32_t>(text.size()));
    write_standard_error(text.data(), text.size());
  });
  std::string expected;
  for (int i = 0; i < 5000; ++i) expected += "line\r\n";
  EXPECT_EQ(c.out, expected);
  EXPECT_EQ(c.err, expected);
}

TEST(TextMode, ConsoleWriteFailsOnAClosedOrFullOutput) {
  const auto result = run_child([] {
    close(STDOUT_FILENO);
    if (console_write("x\n", 2) != -1) _exit(1);
    if (last_error() != WIN_ERROR_INVALID_HANDLE) _exit(2);
    // After the close, open returns the lowest free descriptor, so /dev/full lands on standard
    // output and the next write there fails.
    if (open("/dev/full", O_WRONLY) != STDOUT_FILENO) _exit(3);
    if (console_write("x\n", 2) != -1) _exit(4);
  });
  EXPECT_EQ(result.status, 0);
}

TEST(TextMode, ATerminalThatAddsCarriageReturnsGetsTheBytesUnchanged) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios mode{};
  tcgetattr(slave, &mode);
  cfmakeraw(&mode);
  // ONLCR makes the terminal itself add the carriage return: "ab\r\n" arriving as "ab\r\r\n" shows
  // console_write passed the bytes on untranslated.
  mode.c_oflag |= OPOST | ONLCR;
  tcsetattr(slave, TCSANOW, &mode);
  const auto result = run_child([&] {
    dup2(slave, STDOUT_FILENO);
    if (console_write("ab\r\n", 4) != 4) _exit(1);
  });
  close(slave);
  char buffer[16];
  const ssize_t n = read(master, buffer, sizeof buffer);
  close(master);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0u), "ab\r\r\n");
}

TEST(ConsoleNames, OpenTheControllingTerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const auto result = run_child([&] {
    // setsid leaves the child without a controlling terminal, so TIOCSCTTY can make the slave its
    // terminal; the handle must also be a new descriptor above 2.
    setsid();
    if (ioctl(slave, TIOCSCTTY, 0) != 0) _exit(1);
    const Handle h = create_file("CONOUT$", Access::read_write, Share::read);
    if (h == INVALID_HANDLE || h <= 2) _exit(2);
    if (file_type(h) != FileType::character) _exit(3);
    std::uint32_t n = 0;
    if (!write_file(h, "tty", 3, &n)) _exit(4);
  });
  close(slave);
  EXPECT_EQ(result.status, 0);
  char buffer[16];
  const ssize_t n = read(master, buffer, sizeof buffer);
  close(master);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0u), "tty");
}

// A terminal that has hung up ends the input, as a pipe whose writer has gone.
TEST(ConsoleNames, HungUpTerminalReadsAsEndOfInput) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // Closing the master hangs up the slave, and n starts at 7 so that the read must visibly store
  // the zero count.
  close(master);
  char byte;
  std::uint32_t n = 7;
  EXPECT_TRUE(read_file(slave, &byte, 1, &n));
  EXPECT_EQ(n, 0u);
  close(slave);
}

TEST(ConsoleNames, WithoutATerminalTheOpenFails) {
  const auto result = run_child([] {
    setsid();  // no controlling terminal any more
    if (create_file("conin$", Access::read, Share::read) != INVALID_HANDLE)
      _exit(1);
  });
  EXPECT_EQ(result.status, 0);
}

}  // namespace
