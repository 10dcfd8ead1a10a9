/*
 * Checks the runtime's diagnostics by running each report in a forked child and reading back its
 * exit status and standard error, split into lines on CR LF. The tests cover the catalogue's
 * message lines and severity prefixes, and whether a severity ends the run or returns to the
 * caller. They also check the traceback that follows errors and severe errors, under a long file
 * name, a deep stack, a small thread stack and two threads reporting at once. The noinline
 * helpers, each followed by an empty asm statement, give frames whose addresses the traceback
 * tests compare with the program counters printed in frame lines.
 */
#include "runtime/diagnostics.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_internal.h"
#include "platform/platform.h"
#include "runtime/messages.h"
#include "support/child.h"
#include "support/files.h"
#include "support/traceback_lines.h"

namespace {

// A handful of messages from end to end: the line each one writes and what
// its severity does to the run. A severe message ends the run with its number;
// the others return to the caller, which here exits with RETURNED.
constexpr int RETURNED = 77;

// status is the exit status expected: the message number when a severe message ends the run, or
// RETURNED when issue_diagnostic comes back to the lambda.
struct MessageCase {
  std::uint32_t number;
  int unit;
  const char* argument;  // the file name, or the word of message 200
  const char* line;
  int status;
};

// The message line follows from the number alone: 41 and 157 show no unit or file even when given
// one, while 45 with an empty argument still ends in "file " with nothing after it.
const MessageCase MESSAGE_CASES[] = {
    {MSG_PERMISSION_DENIED, 3, "/home/u/trajecto.dat",
     "quorix: severe (9): permission to access file denied, unit 3, file /home/u/trajecto.dat", 9},
    {MSG_END_OF_FILE, -4, "CONIN$", "quorix: severe (24): end-of-file during read, unit -4, file CONIN$", 24},
    {MSG_NO_VIRTUAL_MEMORY, 3, "trajecto.dat", "quorix: severe (41): insufficient virtual memory", 41},
    {MSG_OPEN_KEYWORD_VALUE, 3, "",
     "quorix: severe (45): keyword value error in OPEN statement, unit 3, file ", 45},
    {MSG_NO_BUFFER_MEMORY, -4, "CONIN$",
     "quorix: severe (98): cannot allocate memory for the file buffer - out of memory, unit -4, file CONIN$",
     98},
    {MSG_NEEDS_SEEK, 3, "/dev/stdout", "quorix: severe (120): operation requires seek ability, unit 3, file /dev/stdout",
     120},
    {MSG_ACCESS_VIOLATION, 0, "", "quorix: severe (157): Program Exception - access violation", 157},
    {MSG_ABORTING_EVENT, 0, "window-CLOSE", "quorix: error (200): program aborting due to window-CLOSE event",
     RETURNED},
    {MSG_PATH_OVER_4096, 3, "/long", "quorix: warning (785): File-path is longer than the limit of 4096 characters",
     RETURNED},
};

TEST(Catalogue, MessageLinesAndWhatTheirSeverityDoes) {
  for (const MessageCase& c : MESSAGE_CASES) {
    SCOPED_TRACE(c.number);
    // If issue_diagnostic returns, the child exits with 77, so the status tells a message that
    // ended the run from one that did not.
    const auto result = run_child([&] {
      issue_diagnostic(c.number, c.unit, c.argument);
      _exit(RETURNED);
    });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.output, "");
    const auto lines = split_lines(result.error_output, "\r\n");
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.line);
    // Errors and severe errors carry a traceback, warnings none.
    const bool warning = c.number == MSG_PATH_OVER_4096;
    // A warning writes exactly one line; every other case here must write more, and its second
    // line must be the traceback header.
    EXPECT_EQ(lines.size() == 1, warning);
    if (!warning) {
      EXPECT_EQ(lines.at(1), TRACEBACK_HEADER);
    }
  }
  // Numbers 0 and 31 have no entry in the catalogue.
  EXPECT_EQ(find_message(0), nullptr);
  EXPECT_EQ(find_message(31), nullptr);
}

TEST(Catalogue, SeverityPrefixes) {
  // The prefixes are printf formats whose %i takes the message number; none alone has no number.
  EXPECT_STREQ(severity_prefix(Severity::none), "quorix: ");
  EXPECT_STREQ(severity_prefix(Severity::info), "quorix: info (%i): ");
  EXPECT_STREQ(severity_prefix(Severity::warning), "quorix: warning (%i): ");
  EXPECT_STREQ(severity_prefix(Severity::error), "quorix: error (%i): ");
  EXPECT_STREQ(severity_prefix(Severity::severe), "quorix: severe (%i): ");
}

// Checks the traceback lines that follow a message line: the header, then frame
// lines of the exact layout. Returns the number of frame lines.
int check_traceback(const std::vector<std::string>& lines, std::size_t first) {
  EXPECT_LT(first, lines.size());
  if (first >= lines.size()) return 0;
  EXPECT_EQ(lines[first], TRACEBACK_HEADER);
  int frames = 0;
  for (std::size_t i = first + 1; i < lines.size(); ++i, ++frames) {
    EXPECT_TRUE(parse_frame_line(lines[i])) << "[" << lines[i] << "]";
  }
  return frames;
}

// The empty asm after the call keeps the call out of tail position, so this function stays on the
// stack as a frame of its own while the report runs.
__attribute__((noinline)) void report_write_error_here() {
  report_io_error(MSG_WRITE_ERROR, 3, "/abs/path/trajecto.dat");
  asm volatile("" ::: "memory");
}

TEST(Diagnostic, SevereEndsTheRunWithItsNumber) {
  const auto result = run_child([] { report_write_error_here(); });
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 38);
  EXPECT_EQ(result.output, "");
  const auto lines = split_lines(result.error_output, "\r\n");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "quorix: severe (38): error during write, unit 3, file /abs/path/trajecto.dat");
  EXPECT_GE(check_traceback(lines, 1), 3);
  // The first frame is the routine that reported, in this test program.
  EXPECT_EQ(lines[2].substr(0, 19), "runtime_tests      ");
  EXPECT_EQ(result.error_output.substr(result.error_output.size() - 2), "\r\n");
}

__attribute__((noinline)) void issue_event_here() {
  issue_diagnostic(MSG_ABORTING_EVENT, 0, "control-C");
  asm volatile("" ::: "memory");
}

__attribute__((noinline)) void call_issue_event_here() {
  issue_event_here();
  asm volatile("" ::: "memory");
}

// The 16 hex digits after the module column are the frame's program counter, for example columns
// 19 to 34 of "runtime_tests      " followed by the address.
std::uintptr_t frame_pc(const std::string& line) {
  return static_cast<std::uintptr_t>(std::stoull(line.substr(19, 16), nullptr, 16));
}

// A forked child has the parent's layout, so its program counters can be
// placed among this program's functions.
TEST(Diagnostic, TracebackStartsAtTheRoutineThatReported) {
  const void* const ISSUE = reinterpret_cast<const void*>(&issue_event_here);
  const void* const CALLER = reinterpret_cast<const void*>(&call_issue_event_here);
  const void* const REPORT = reinterpret_cast<const void*>(&report_write_error_here);
  // Expected results are indices into this list: a pc inside issue_event_here gives 0, inside its
  // caller 1, inside report_write_error_here 2, so index 0 in the first frame means no frame of
  // issue_diagnostic itself comes first.
  const void* const TEST_BODY = reinterpret_cast<const void*>(&issue_diagnostic);

  auto result = run_child([] { call_issue_event_here(); });
  // Message 200 is an error, so it returns and the child ends normally.
  EXPECT_EQ(result.status, 0);
  auto lines = split_lines(result.error_output, "\r\n");
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "quorix: error (200): program aborting due to control-C event");
  EXPECT_EQ(owner_among(frame_pc(lines[2]), {ISSUE, CALLER, REPORT, TEST_BODY}), 0);
  EXPECT_EQ(owner_among(frame_pc(lines[3]), {ISSUE, CALLER, REPORT, TEST_BODY}), 1);

  result = run_child([] { report_write_error_here(); });
  lines = split_lines(result.error_output, "\r\n");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(owner_among(frame_pc(lines[2]), {ISSUE, CALLER, REPORT, TEST_BODY}), 2);
}

TEST(Diagnostic, ErrorSeverityReturnsAndWarningHasNoTraceback) {
  const auto result = run_child([] {
    issue_diagnostic(MSG_ABORTING_EVENT, 0, "window-CLOSE");
    // Message 770's line carries no file, so the argument never appears in the output.
    report_io_error(MSG_PATH_OVER_260, 3, "ignored");
    report_io_error(MSG_PATH_OVER_4096, 3, "ignored");
    _exit(5);
  });
  EXPECT_EQ(result.status, 5);
  const auto lines = split_lines(result.error_output, "\r\n");
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "quorix: error (200): program aborting due to window-CLOSE event");
  const std::size_t last = lines.size() - 1;
  EXPECT_EQ(lines[last - 1], "quorix: warning (770): File-path is longer than Windows limit of 260");
  EXPECT_EQ(lines[last], std::string("quorix: warning (785): ") + find_message(785)->text);
  // The last two lines are the warnings, which carry no traceback; they are dropped so that they
  // are not checked as frames.
  std::vector<std::string> traceback(lines.begin(), lines.end() - 2);
  check_traceback(traceback, 1);
}

TEST(Diagnostic, LongFileNamesAreShownWhole) {
  for (std::size_t length : {301u, 4096u, 16300u, 40000u}) {
    std::string name = "/";
    while (name.size() < length) name += static_cast<char>('a' + name.size() % 26);
    const auto result = run_child([&] { report_io_error(MSG_FILE_NOT_FOUND, 3, name); });
    EXPECT_EQ(result.status, 29) << length;
    const auto lines = split_lines(result.error_output, "\r\n");
    ASSERT_GE(lines.size(), 1u) << length;
    // The message line holds the whole name even when the name alone is longer than the block.
    EXPECT_EQ(lines[0], "quorix: severe (29): file not found, unit 3, file " + name) << length;
    // Whatever room is left is used for the traceback or the overflow note.
    if (lines.size() > 1) {
      // After a long name, what follows may be only the overflow note instead of a traceback
      // header.
      const bool overflow = result.error_output.find(
          "\r\nStack trace buffer overflow; further frames not shown.\r\n") != std::string::npos;
      EXPECT_TRUE(overflow || lines[1] == TRACEBACK_HEADER) << length;
    }
  }
}

__attribute__((noinline)) int recurse_then_report(int depth) {
  if (depth == 0) {
    issue_diagnostic(MSG_ABORTING_EVENT, 0, "control-BREAK");
    return 0;
  }
  // The addition after the call keeps each level as a real frame, so 400 levels give more frames
  // than the block can hold.
  const int r = recurse_then_report(depth - 1);
  asm volatile("" ::: "memory");
  return r + 1;
}

TEST(Diagnostic, DeepStackEndsWithTheOverflowNote) {
  const auto result = run_child([] { recurse_then_report(400); });
  EXPECT_EQ(result.status, 0);
  const std::string note = "\r\nStack trace buffer overflow; further frames not shown.\r\n";
  ASSERT_GE(result.error_output.size(), note.size());
  EXPECT_EQ(result.error_output.substr(result.error_output.size() - note.size()), note);
  // The block held at most 16383 bytes before each line feed gained its CR.
  std::size_t line_feeds = 0;
  for (char c : result.error_output) line_feeds += c == '\n';
  EXPECT_LE(result.error_output.size() - line_feeds, 16383u);
  // The block must be filled to within 80 bytes of its limit, for example at least 16304 bytes, so
  // it was cut for lack of room and not for lack of frames.
  EXPECT_GT(result.error_output.size() - line_feeds, 16383u - 80u);
  const auto lines = split_lines(result.error_output.substr(0, result.error_output.size() - note.size()), "\r\n");
  EXPECT_GT(check_traceback(lines, 1), 150);
}

TEST(Diagnostic, FaultContextStartsTheTracebackAtTheFaultingInstruction) {
  const auto result = run_child([] {
    struct Inner {
      __attribute__((noinline)) static void run() {
        platform::FaultContext fault;
        // The fault pc is the return address into the lambda, so the traceback's first frame must
        // show that address and not the chain of calls leading into issue_diagnostic.
        fault.pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
        set_fault_context(&fault);
        issue_diagnostic(MSG_ABORTING_EVENT, 0, "control-C");
        // The context is cleared at once so that later reports in this child are not started at
        // the stale pc.
        set_fault_context(nullptr);
        char text[32];
        // The pc goes to standard output in the same 16 uppercase hex digits as the frame column,
        // so the two compare as strings.
        const int n = std::snprintf(text, sizeof text, "%016llX",
                                    static_cast<unsigned long long>(fault.pc));
        (void)!write(STDOUT_FILENO, text, static_cast<std::size_t>(n));
      }
    };
    Inner::run();
    asm volatile("" ::: "memory");
  });
  EXPECT_EQ(result.status, 0);
  const auto lines = split_lines(result.error_output, "\r\n");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2].substr(19, 16), result.output);
}

// The block and the traceback are built on the reporting thread's stack: a
// thread with 64 KiB beyond the least a thread needs has room for both
// (sanitizers enlarge every frame). Running out would end the child by SIGSEGV.
TEST(Diagnostic, FitsTheStackOfASmallThread) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Under the address or thread sanitizer the room is 1 MiB, otherwise 64 KiB.
  constexpr std::size_t ROOM = std::size_t{1} << 20;
#else
  constexpr std::size_t ROOM = std::size_t{64} << 10;
#endif
  const auto result = run_child([] {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, static_cast<std::size_t>(PTHREAD_STACK_MIN) + ROOM);
    pthread_t thread;
    auto body = [](void*) -> void* {
      call_issue_event_here();
      return nullptr;
    };
    // Status 90 tells a thread that could not be created apart from a failed report.
    if (pthread_create(&thread, &attributes, body, nullptr) != 0) _exit(90);
    pthread_join(thread, nullptr);
    _exit(0);
  });
  // A child that died by a signal, such as SIGSEGV from an exhausted stack, has no exit status, so
  // the signal is shown instead.
  ASSERT_TRUE(result.exited) << "signal " << result.signal;
  EXPECT_EQ(result.status, 0);
  const auto lines = split_lines(result.error_output, "\r\n");
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "quorix: error (200): program aborting due to control-C event");
  EXPECT_GE(check_traceback(lines, 1), 3);
}

// Two threads reporting at once: every block arrives whole, and each block
// either carries a complete traceback or none.
TEST(Diagnostic, ConcurrentBlocksNeverInterleave) {
  // This test forks directly and sends the child's standard error to its own pipe, then drains it
  // until the child's end closes.
  constexpr int ROUNDS = 300;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDERR_FILENO);
    std::atomic<bool> go{false};
    auto reporter = [&](const char* word) {
      // Both threads spin until go is set, so their 300 reports each overlap as much as possible.
      while (!go.load()) {}
      for (int i = 0; i < ROUNDS; ++i) issue_diagnostic(MSG_ABORTING_EVENT, 0, word);
    };
    std::thread a(reporter, "control-C");
    std::thread b(reporter, "control-BREAK");
    go = true;
    a.join();
    b.join();
    _exit(0);
  }
  close(fds[1]);
  const std::string bytes = drain(fds[0]);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  const std::string c_line = "quorix: error (200): program aborting due to control-C event";
  const std::string break_line = "quorix: error (200): program aborting due to control-BREAK event";
  const auto lines = split_lines(bytes, "\r\n");
  int messages = 0, with_traceback = 0;
  for (std::size_t i = 0; i < lines.size();) {
    // Every block must begin with one of the two message lines; a line from another block breaking
    // in would fail here.
    ASSERT_TRUE(lines[i] == c_line || lines[i] == break_line) << "line " << i << ": " << lines[i];
    ++messages;
    ++i;
    // A traceback is optional per block, but when present its frames run until the first line that
    // does not parse as a frame.
    if (i < lines.size() && lines[i] == TRACEBACK_HEADER) {
      ++with_traceback;
      ++i;
      int frames = 0;
      for (; i < lines.size() && parse_frame_line(lines[i]); ++i) ++frames;
      EXPECT_GE(frames, 3);
    }
  }
  // Two threads of 300 reports each give 600 message lines, none lost or merged.
  EXPECT_EQ(messages, 2 * ROUNDS);
  EXPECT_GT(with_traceback, 0);
}

}  // namespace
