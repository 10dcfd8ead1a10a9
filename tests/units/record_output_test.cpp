// Records on the default output unit and on unit 3, as bytes, and the ways
// their writes fail. Each case runs in a child.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>

#include <string>
#include <vector>

#include "format/list_directed.h"
#include "format/row.h"
#include "support/child.h"
#include "support/files.h"
#include "support/traceback_lines.h"
#include "units/units.h"


// A failed allocation must come back as null under AddressSanitizer too.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

void say(std::string_view record) {
  UnitConnection* c = acquire_unit(UNIT_DEFAULT_OUTPUT);
  if (c == nullptr) _exit(201);
  write_record(*c, record);
  release_unit(c);
}

void use_as_standard_output(int fd) {
  if (dup2(fd, STDOUT_FILENO) != STDOUT_FILENO) _exit(202);
  close(fd);
}

TEST(ConsoleOutput, RedirectedToAFileGetsCrLfAndIsCutAfterTheFirstRecord) {
  TempDir dir;
  const std::string path = dir.file("out.txt");
  write_whole_file(path, std::string(100, 'o'));
  const auto result = run_child([&] {
    use_as_standard_output(open(path.c_str(), O_WRONLY));  // no truncation by the shell
    UnitConnection* c = acquire_unit(UNIT_DEFAULT_OUTPUT);
    if (c == nullptr || c->name != "CONOUT$" || c->handle != STDOUT_FILENO ||
        c->device != platform::FileType::disk || !c->pending_truncation)
      _exit(1);
    release_unit(c);
    say("first");
    say("second");
    // Only the first record cuts the file: going back and writing again
    // overwrites in place.
    lseek(STDOUT_FILENO, 0, SEEK_SET);
    say("ab");
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.error_output, "");
  EXPECT_EQ(read_whole_file(path), "ab\r\nt\r\nsecond\r\n");
}

TEST(ConsoleOutput, ToAPipeTheBytesAreUnchanged) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const auto result = run_child([&] {
    close(fds[0]);
    use_as_standard_output(fds[1]);
    UnitConnection* c = acquire_unit(UNIT_DEFAULT_OUTPUT);
    if (c == nullptr || c->device != platform::FileType::pipe || c->pending_truncation) _exit(1);
    release_unit(c);
    say("one");
    say("");
    say(std::string(200, 'w'));
  });
  close(fds[1]);
  const std::string bytes = drain(fds[0]);
  close(fds[0]);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(bytes, "one\r\n\r\n" + std::string(200, 'w') + "\r\n");
}

// Whether the terminal turns LF into CR LF itself or not, each record shows
// as its characters followed by CR CR LF.
TEST(ConsoleOutput, OnATerminalEachRecordEndsWithCrCrLf) {
  for (const bool raw : {true, false}) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios mode{};
    tcgetattr(slave, &mode);
    if (raw) {
      cfmakeraw(&mode);
    } else {
      mode.c_oflag |= OPOST | ONLCR;
    }
    tcsetattr(slave, TCSANOW, &mode);
    const auto result = run_child([&] {
      close(master);
      use_as_standard_output(slave);
      UnitConnection* c = acquire_unit(UNIT_DEFAULT_OUTPUT);
      if (c == nullptr || c->device != platform::FileType::character) _exit(1);
      release_unit(c);
      say("abc");
      say("de");
    });
    close(slave);
    std::string bytes;
    char chunk[256];
    for (ssize_t n; (n = read(master, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(n));
    close(master);
    EXPECT_EQ(result.status, 0) << raw;
    EXPECT_EQ(bytes, "abc\r\r\nde\r\r\n") << raw;
  }
}

// Without a standard output the records are lost without a message, and a
// file opened afterwards never takes descriptor 1.
TEST(ConsoleOutput, ClosedStandardOutputDropsRecords) {
  TempDir dir;
  const auto result = run_child([&] {
    close(STDOUT_FILENO);
    if (chdir(dir.path().c_str()) != 0) _exit(1);
    say("lost");
    open_unit(UNIT_TRAJECTORY, "trajecto.dat", "replace", "");
    UnitConnection* c = acquire_unit(UNIT_TRAJECTORY);
    if (c == nullptr || c->handle <= 2) _exit(2);
    write_record(*c, "kept");
    release_unit(c);
    say("lost too");
    close_unit(UNIT_TRAJECTORY);
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.error_output, "");
  EXPECT_EQ(read_whole_file(dir.file("trajecto.dat")), "kept\r\n");
}

struct ConsoleFailure {
  const char* label;
  void (*setup)();
};

const ConsoleFailure CONSOLE_FAILURES[] = {
    {"full device", [] { use_as_standard_output(open("/dev/full", O_WRONLY)); }},
    {"pipe without reader",
     [] {
       int fds[2];
       if (pipe(fds) != 0) _exit(203);
       close(fds[0]);
       use_as_standard_output(fds[1]);
     }},
};

TEST(ConsoleOutput, FailedWritesAreSevere) {
  for (const ConsoleFailure& c : CONSOLE_FAILURES) {
    const auto result = run_child([&] {
      c.setup();
      say("x");
      _exit(100);
    });
    EXPECT_TRUE(result.exited) << c.label;
    EXPECT_EQ(result.status, 38) << c.label;
    const auto lines = split_lines(result.error_output, "\r\n");
    ASSERT_GE(lines.size(), 2u) << c.label;
    EXPECT_EQ(lines[0], "quorix: severe (38): error during write, unit -1, file CONOUT$") << c.label;
    EXPECT_EQ(lines[1], TRACEBACK_HEADER) << c.label;
  }
}

TEST(FileOutput, RecordsOfAnyLengthAreWrittenWhole) {
  TempDir dir;
  std::string huge(300000, 'h');
  for (std::size_t i = 0; i < huge.size(); i += 131) huge[i] = static_cast<char>('A' + i % 26);
  const auto result = run_child([&] {
    if (chdir(dir.path().c_str()) != 0) _exit(1);
    open_unit(UNIT_TRAJECTORY, "trajecto.dat", "replace", "");
    UnitConnection* c = acquire_unit(UNIT_TRAJECTORY);
    write_record(*c, "");
    write_record(*c, std::string(132, 'x'));
    write_record(*c, huge);
    write_record(*c, "end");
    release_unit(c);
    close_unit(UNIT_TRAJECTORY);
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_whole_file(dir.file("trajecto.dat")),
            "\r\n" + std::string(132, 'x') + "\r\n" + huge + "\r\nend\r\n");
}

// Room for a record that cannot be had is error 66, and nothing is written.
TEST(FileOutput, NoRoomForTheRecordOverflowsIt) {
  TempDir dir;
  const auto result = run_child([&] {
    if (chdir(dir.path().c_str()) != 0) _exit(1);
    open_unit(UNIT_TRAJECTORY, "trajecto.dat", "replace", "");
    UnitConnection* c = acquire_unit(UNIT_TRAJECTORY);
    write_record(*c, "fits");
    static const char some_bytes[16] = "never read";
    write_record(*c, std::string_view(some_bytes, std::size_t{1} << 62));
    _exit(100);
  });
  EXPECT_EQ(result.status, 66);
  // A sanitizer may note the failed allocation on a line of its own first.
  const std::string message = "quorix: severe (66): output statement overflows record, unit 3, file " +
                              dir.file("trajecto.dat") + "\r\n";
  const std::size_t at = result.error_output.find(message);
  ASSERT_NE(at, std::string::npos) << result.error_output;
  EXPECT_TRUE(at == 0 || result.error_output[at - 1] == '\n');
  EXPECT_EQ(read_whole_file(dir.file("trajecto.dat")), "fits\r\n");
}

std::string row_bytes(int it, double t, double x) {
  char record[ROW_LENGTH];
  build_row(it, t, x, record);
  return std::string(record, ROW_LENGTH) + "\r\n";
}

void header_statement(std::string* collected) {
  const ListItem items[] = {ListItem::of("# s=   "), ListItem::of(0.25), ListItem::of(" r= "),
                            ListItem::of(1.0)};
  if (collected == nullptr) {
    write_list_directed(UNIT_TRAJECTORY, items);
    return;
  }
  build_list_directed(
      items,
      [](void* context, std::string_view record) {
        *static_cast<std::string*>(context) += std::string(record) + "\r\n";
      },
      collected);
}

// The statements hand exactly the built records to the file, and a file size
// limit reached during the rows is a write error naming the absolute path;
// the file keeps the header and every row completed before.
TEST(FileOutput, SizeLimitDuringTheRows) {
  TempDir dir;
  std::string header;
  header_statement(&header);
  std::string rows;
  for (int it = 0; it < 10; ++it) rows += row_bytes(it, it * 0.1, 0.5 + it);
  const auto result = run_child([&] {
    if (chdir(dir.path().c_str()) != 0) _exit(1);
    const rlim_t size = header.size() + rows.size();
    rlimit limit{size, size};
    setrlimit(RLIMIT_FSIZE, &limit);
    open_unit(UNIT_TRAJECTORY, "trajecto.dat", "replace", "");
    header_statement(nullptr);
    close_unit(UNIT_TRAJECTORY);
    open_unit(UNIT_TRAJECTORY, "trajecto.dat", "unknown", "append");
    for (int it = 0; it <= 1000; ++it) write_row(UNIT_TRAJECTORY, it, it * 0.1, 0.5 + it);
    _exit(100);
  });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 38);
  EXPECT_EQ(result.output, "");
  const auto lines = split_lines(result.error_output, "\r\n");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "quorix: severe (38): error during write, unit 3, file " + dir.file("trajecto.dat"));
  EXPECT_EQ(lines[1], TRACEBACK_HEADER);
  EXPECT_EQ(read_whole_file(dir.file("trajecto.dat")), header + rows);
}

TEST(FileOutput, ConsoleStatementsWriteTheBuiltRecords) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const ListItem items[] = {ListItem::of("Degradation r")};
  std::string expected;
  build_list_directed(
      items,
      [](void* context, std::string_view record) {
        *static_cast<std::string*>(context) += std::string(record) + "\r\n";
      },
      &expected);
  const auto result = run_child([&] {
    close(fds[0]);
    use_as_standard_output(fds[1]);
    write_list_directed(UNIT_DEFAULT_OUTPUT, items);
    write_list_directed(UNIT_DEFAULT_OUTPUT, items);
  });
  close(fds[1]);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(drain(fds[0]), expected + expected);
  close(fds[0]);
}

// Records a few bytes either side of what fits the room kept on the stack, a
// long one between short ones, each distinct so that a stale byte would show.
TEST(FileOutput, RecordsAroundTheRoomOnTheStackAreWrittenWhole) {
  TempDir dir;
  const std::size_t lengths[] = {253, 254, 255, 256, 4000, 254, 0, 255};
  std::string expected;
  const auto result = run_child([&] {
    if (chdir(dir.path().c_str()) != 0) _exit(1);
    open_unit(UNIT_TRAJECTORY, "trajecto.dat", "replace", "");
    UnitConnection* c = acquire_unit(UNIT_TRAJECTORY);
    char fill = 'a';
    for (std::size_t length : lengths) write_record(*c, std::string(length, fill++));
    release_unit(c);
    close_unit(UNIT_TRAJECTORY);
  });
  char fill = 'a';
  for (std::size_t length : lengths) expected += std::string(length, fill++) + "\r\n";
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_whole_file(dir.file("trajecto.dat")), expected);
}

}  // namespace
