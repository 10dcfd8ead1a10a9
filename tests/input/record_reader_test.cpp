#include "input/record_reader.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <termios.h>

#include <string>
#include <vector>

#include "input/list_directed_input.h"
#include "input_test_support.h"
#include "support/child.h"
#include "support/fp_mode.h"

// Under AddressSanitizer a failed allocation must come back as null, as it does
// without it, so that running out of memory can be tested.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using input_test::connection_on;
using input_test::Pipe;
using input_test::StdinSwap;

std::string current_record(const UnitConnection& c) {
  return std::string(c.reader.buffer + c.reader.record_start, c.reader.record_end - c.reader.record_start);
}

std::vector<double> read_values(UnitConnection& connection, int count) {
  std::vector<double> values;
  for (int i = 0; i < count; ++i) {
    double v = -1.0;
    EXPECT_EQ(read_list_directed_value(connection, v), 0u) << "statement " << i;
    values.push_back(v);
  }
  return values;
}

off_t stdin_position() { return lseek(STDIN_FILENO, 0, SEEK_CUR); }

TEST(ReadRecord, RecordsWithoutTheirLineEnd) {
  TempFile file("one\r\ntwo\r\r\n\r\nthree\rfour\n\x1A" "x\nlast");
  const int fd = file.open_read();
  UnitConnection c = connection_on(fd);
  const std::vector<std::string> expected = {"one", "two", "", "three\rfour", "\x1Ax", "last"};
  for (const std::string& e : expected) {
    ASSERT_EQ(read_record(c), 0u);
    EXPECT_EQ(current_record(c), e);
    EXPECT_EQ(c.reader.cursor, c.reader.record_start);
  }
  EXPECT_EQ(read_record(c), 24u);
  close(fd);
}

// Type-ahead of three lines on a pipe: one byte per read, so nothing after the
// line feed of the record is taken from the pipe.
TEST(ReadRecord, StandardInputPipeIsReadUpToTheLineFeedOnly) {
  Pipe pipe("1\n2\n3\n", true);
  StdinSwap swap(pipe.read_end);
  UnitConnection c = connection_on(STDIN_FILENO);
  ASSERT_EQ(c.device, platform::FileType::pipe);
  EXPECT_EQ(read_values(c, 1), std::vector<double>{1.0});
  char rest[16];
  EXPECT_EQ(read(STDIN_FILENO, rest, sizeof rest), 4);  // "2\n3\n" still in the pipe
  EXPECT_EQ(std::string(rest, 4), "2\n3\n");
}

TEST(ReadRecord, StandardInputPipeTypeAhead) {
  Pipe pipe("1\n2\n3\n");
  StdinSwap swap(pipe.read_end);
  UnitConnection c = connection_on(STDIN_FILENO);
  EXPECT_EQ(read_values(c, 3), (std::vector<double>{1.0, 2.0, 3.0}));
}

// From a redirected file the position ends right after each consumed line, so
// that a process inheriting standard input reads on from the next line.
TEST(ReadRecord, StandardInputFilePositionEndsAfterEachLine) {
  const std::string input = "1\n  2.5 extra\n\n3\n4";
  TempFile file(input);
  const int fd = file.open_read();
  StdinSwap swap(fd);
  close(fd);
  UnitConnection c = connection_on(STDIN_FILENO);
  ASSERT_EQ(c.device, platform::FileType::disk);
  const double values[] = {1.0, 2.5, 3.0, 4.0};
  const off_t positions[] = {2, 14, 17, 18};
  for (int i = 0; i < 4; ++i) {
    double v = 0.0;
    ASSERT_EQ(read_list_directed_value(c, v), 0u);
    EXPECT_EQ(v, values[i]);
    EXPECT_EQ(stdin_position(), positions[i]) << "after value " << values[i];
    EXPECT_EQ(c.reader.pending_start, c.reader.pending_end);
  }
  double v = 0.0;
  EXPECT_EQ(read_list_directed_value(c, v), 24u);
}

// A handle other than standard input is read as far as there is room; the
// lines after the record stay pending for the next statements.
TEST(ReadRecord, PendingBytesServeTheNextStatements) {
  Pipe pipe("1\n2\n3\n");
  UnitConnection c = connection_on(pipe.read_end);
  EXPECT_EQ(read_values(c, 1), std::vector<double>{1.0});
  EXPECT_EQ(std::string(c.reader.buffer + c.reader.pending_start,
                        c.reader.pending_end - c.reader.pending_start),
            "2\n3\n");
  EXPECT_EQ(read_values(c, 2), (std::vector<double>{2.0, 3.0}));
}

// A pseudo-terminal as standard input: type-ahead, then a last line ended by
// the end-of-file key instead of Enter.
TEST(ReadRecord, TerminalTypeAheadAndUnterminatedLastLine) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios mode{};
  tcgetattr(slave, &mode);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(slave, TCSANOW, &mode);
  const char eof_key = static_cast<char>(mode.c_cc[VEOF]);
  const std::string typed = std::string("1\n2\n3\n2.5") + eof_key;
  ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  {
    StdinSwap swap(slave);
    UnitConnection c = connection_on(STDIN_FILENO);
    ASSERT_EQ(c.device, platform::FileType::character);
    EXPECT_EQ(read_values(c, 4), (std::vector<double>{1.0, 2.0, 3.0, 2.5}));
    // The end-of-file key on an empty line: end of input.
    const char again = eof_key;
    ASSERT_EQ(write(master, &again, 1), 1);
    double v = 0.0;
    EXPECT_EQ(read_list_directed_value(c, v), 24u);
  }
  close(slave);
  close(master);
}

// Lines far beyond the first capacity, through each read strategy.
TEST(ReadRecord, LongLinesGrowTheBuffer) {
  const std::string digits = "0." + std::string(300000, '0') + "15e300001";
  const std::string input = digits + "\n" + std::string(100000, ' ') + "7\n";
  {
    TempFile file(input);
    const int fd = file.open_read();
    UnitConnection c = connection_on(fd);
    EXPECT_EQ(read_values(c, 2), (std::vector<double>{1.5, 7.0}));
    EXPECT_GE(c.reader.capacity, digits.size());
    close(fd);
  }
  {
    TempFile file(input);
    const int fd = file.open_read();
    StdinSwap swap(fd);
    close(fd);
    UnitConnection c = connection_on(STDIN_FILENO);
    EXPECT_EQ(read_values(c, 2), (std::vector<double>{1.5, 7.0}));
    EXPECT_EQ(stdin_position(), static_cast<off_t>(input.size()));
  }
  {
    const std::string line = std::string(30000, ' ') + "2.5\n";
    Pipe pipe(line);
    StdinSwap swap(pipe.read_end);
    UnitConnection c = connection_on(STDIN_FILENO);
    EXPECT_EQ(read_values(c, 1), std::vector<double>{2.5});
  }
}

// Real read failures: a directory and a descriptor open only for writing.
TEST(ReadRecord, ReadFailuresAreError39) {
  const int directory = open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  UnitConnection on_directory = connection_on(directory);
  EXPECT_EQ(read_record(on_directory), 39u);
  close(directory);

  TempFile file("1\n");
  const int write_only = open(file.path().c_str(), O_WRONLY | O_CLOEXEC);
  UnitConnection on_write_only = connection_on(write_only);
  double v = 0.0;
  EXPECT_EQ(read_list_directed_value(on_write_only, v), 39u);
  close(write_only);
}

// Standard input that the connection takes for a disk file but that cannot be
// positioned: moving back over the bytes after the line feed fails.
TEST(ReadRecord, FailedMoveBackIsError39) {
  Pipe pipe("1\n2\n");
  StdinSwap swap(pipe.read_end);
  UnitConnection c = connection_on(STDIN_FILENO);
  c.device = platform::FileType::disk;
  EXPECT_EQ(read_record(c), 39u);
}

void on_alarm(int) {}

// A read interrupted by a signal hands over no data and fails as at the end of
// input: with nothing held, and in the middle of a line (the first read fills
// the buffer without a line feed), whose first part must not pass for a record.
TEST(ReadRecord, InterruptedReadIsEndOfInput) {
  for (const std::size_t held : {std::size_t{0}, std::size_t{1024}}) {
    SCOPED_TRACE(held);
    const auto result = run_child([held] {
      struct sigaction action {};
      action.sa_handler = on_alarm;  // no SA_RESTART: the read returns EINTR
      sigaction(SIGALRM, &action, nullptr);
      Pipe pipe(std::string(held, '1'), true);  // a writer that sends no more
      UnitConnection c = connection_on(pipe.read_end);
      // Every millisecond: whenever the read blocks, the next tick interrupts it.
      itimerval every_millisecond{{0, 1000}, {0, 1000}};
      setitimer(ITIMER_REAL, &every_millisecond, nullptr);
      _exit(static_cast<int>(read_record(c)));
    });
    EXPECT_EQ(result.status, 24);
  }
}

// The buffer cannot grow: a line longer than the memory the process may have.
TEST(ReadRecord, NoMemoryForTheBufferIsError98) {
  const std::string line = std::string(64 << 20, '1') + "\n";
  TempFile file(line);
  const auto result = run_child([&] {
    const int fd = file.open_read();
    UnitConnection c = connection_on(fd);
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    // Room for what is mapped now plus a little: the doubling buffer runs out.
    FILE* status = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (status == nullptr || std::fscanf(status, "%lu", &pages) != 1) _exit(200);
    std::fclose(status);
    limit.rlim_cur = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (16 << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(201);
    _exit(static_cast<int>(read_record(c)));
  });
  EXPECT_EQ(result.status, 98);
}

}  // namespace
