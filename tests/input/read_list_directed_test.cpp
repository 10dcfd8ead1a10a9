// The whole statement on the default input unit, in forked children: the unit
// is connected to the child's standard input, and a failure ends the child
// with the message number after the message line on standard error.
#include <gtest/gtest.h>

#include <string>

#include "input/list_directed_input.h"
#include "input_test_support.h"
#include "support/child.h"
#include "support/fp_mode.h"

namespace {

using input_test::Pipe;

// Runs three statements in a child whose standard input is fd; the child ends
// with 0 when they give expected, 1 when they give something else.
ChildResult run_statements(int fd, const double (&expected)[3]) {
  return run_child([&] {
    dup2(fd, STDIN_FILENO);
    platform::enable_flush_to_zero();
    double values[3] = {-1.0, -1.0, -1.0};
    for (double& v : values) read_list_directed(v);
    for (int i = 0; i < 3; ++i) {
      if (to_bits(values[i]) != to_bits(expected[i])) _exit(1);
    }
  });
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

TEST(ReadListDirectedStatement, ThreeValuesFromPipeAndFile) {
  const double expected[3] = {1.0, 2.0, 1e-320};
  const std::string input = "1\n 2 , 9\n1e-320";
  {
    Pipe pipe(input);
    const ChildResult r = run_statements(pipe.read_end, expected);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error_output, "");
  }
  {
    TempFile file(input);
    const int fd = file.open_read();
    const ChildResult r = run_statements(fd, expected);
    close(fd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error_output, "");
  }
}

struct FailureCase {
  std::string input;
  int number;
  std::string text;
};

TEST(ReadListDirectedStatement, FailuresEndTheProcessWithTheirNumber) {
  const FailureCase cases[] = {
      {"", 24, "end-of-file during read"},
      {"1\n", 24, "end-of-file during read"},  // the second statement finds no line
      {"\x1A\n", 24, "end-of-file during read"},
      {"abc\n", 59, "list-directed I/O syntax error"},
      {"(1.5)\n", 59, "list-directed I/O syntax error"},
      {"'abc\n", 59, "list-directed I/O syntax error"},
      {"1e400\n", 64, "input conversion error"},
      {".true.\n", 64, "input conversion error"},
      {"9999999999*1\n", 64, "input conversion error"},
  };
  for (const FailureCase& c : cases) {
    Pipe pipe(c.input);
    const double expected[3] = {1.0, 1.0, 1.0};
    const ChildResult r = run_statements(pipe.read_end, expected);
    EXPECT_EQ(r.status, c.number) << c.input;
    EXPECT_EQ(first_line(r.error_output), "quorix: severe (" + std::to_string(c.number) + "): " +
                                              c.text + ", unit -4, file CONIN$\r\n")
        << c.input;
  }
}

TEST(ReadListDirectedStatement, ReadFailureIsError39) {
  const int directory = open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const double expected[3] = {1.0, 1.0, 1.0};
  const ChildResult r = run_statements(directory, expected);
  close(directory);
  EXPECT_EQ(r.status, 39);
  EXPECT_EQ(first_line(r.error_output),
            "quorix: severe (39): error during read, unit -4, file CONIN$\r\n");
}

}  // namespace
