// The built program as a black box: the dialogue, trajecto.dat, standard error
// and the exit status, with standard input from a pipe and from a regular file.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/dialogue.h"
#include "support/process.h"
#include "support/traceback_lines.h"

namespace {

constexpr std::size_t FILE_SIZE = 30267;
constexpr std::size_t RECORD_COUNT = 1006;

// The image column of the program's own traceback frames: its file name cut or
// padded to 17. Another build run through BSWITCH_PROGRAM names its own file in
// BSWITCH_PROGRAM_IMAGE (bistable-switch.exe for the Windows build).
std::string expected_image_field() {
  const char* image = std::getenv("BSWITCH_PROGRAM_IMAGE");
  std::string field = image && *image ? image : "bistable-switch";
  field.resize(17, ' ');
  return field;
}

std::string trajectory_path(const RunResult& run) { return run.directory + "/trajecto.dat"; }

// The records of the file, each without its CR LF; fails the test when a record
// does not end with CR LF.
std::vector<std::string> records_of(const std::string& bytes) {
  std::vector<std::string> records;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t lf = bytes.find('\n', start);
    EXPECT_NE(lf, std::string::npos) << "unterminated last record";
    if (lf == std::string::npos) break;
    EXPECT_TRUE(lf > start && bytes[lf - 1] == '\r') << "record " << records.size() + 1 << " lacks CR";
    records.push_back(bytes.substr(start, lf - start - 1));
    start = lf + 1;
  }
  return records;
}

void expect_layout(const std::vector<std::string>& records) {
  ASSERT_EQ(records.size(), RECORD_COUNT);
  const std::size_t header_lengths[] = {20, 61, 65, 69, 12};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(records[i].size(), header_lengths[i]) << "record " << i + 1;
  EXPECT_EQ(records[0], " # Velmora - Tandrel");
  EXPECT_EQ(records[2], " # tmin=   0.000000000000000E+000  tmax=    100.000000000000     ");
  EXPECT_EQ(records[3], " # " + std::string(66, '='));
  EXPECT_EQ(records[4], " # it  t   x");
  for (std::size_t i = 5; i < records.size(); ++i) {
    ASSERT_EQ(records[i].size(), 28u) << "record " << i + 1;
  }
}

std::string row_prefix(int it) {
  char text[32];
  std::snprintf(text, sizeof text, "%6d %8.4f", it, it / 10.0);
  return text;
}

struct NormalRun {
  const char* input;
  const char* record2;
  const char* first_row;
  const char* last_row;
};

class NormalRuns : public testing::TestWithParam<InputKind> {};

TEST_P(NormalRuns, WriteTheDialogueAndTheWholeFile) {
  const NormalRun runs[] = {
      {"1\n0.1\n0.5\n", " # s=     0.100000000000000       r=    1.00000000000000     ",
       "     0   0.0000 0.500000E+00", "  1000 100.0000 0.112498E+00"},
      {"1.0\n0.5\n0.5\n", " # s=     0.500000000000000       r=    1.00000000000000     ",
       "     0   0.0000 0.500000E+00", nullptr},
      {"0.45\n0\n0\n", " # s=     0.000000000000000E+000  r=   0.450000000000000     ",
       "     0   0.0000 0.000000E+00", "  1000 100.0000 0.000000E+00"},
      // Null answers keep the initial values 1.0, 0.0 and 0.5.
      {",\n/\n,\n", " # s=     0.000000000000000E+000  r=    1.00000000000000     ",
       "     0   0.0000 0.500000E+00", "  1000 100.0000 0.340514E-43"},
      // Only the first value of a line counts; the next read takes a new line.
      {"1 7 9\n0.1,3\n0.5/\n", " # s=     0.100000000000000       r=    1.00000000000000     ",
       "     0   0.0000 0.500000E+00", "  1000 100.0000 0.112498E+00"},
      // Blank lines are passed over, and the last line needs no line feed.
      {"\n   \n1\n\n0.1\n0.5", " # s=     0.100000000000000       r=    1.00000000000000     ",
       "     0   0.0000 0.500000E+00", "  1000 100.0000 0.112498E+00"},
  };
  for (const auto& c : runs) {
    SCOPED_TRACE(c.input);
    const RunResult run = run_program(with_input(c.input, GetParam()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, DIALOGUE);
    EXPECT_EQ(run.err, "");
    const std::string bytes = read_whole_file(trajectory_path(run));
    EXPECT_EQ(bytes.size(), FILE_SIZE);
    const auto records = records_of(bytes);
    expect_layout(records);
    if (records.size() != RECORD_COUNT) continue;
    EXPECT_EQ(records[1], c.record2);
    EXPECT_EQ(records[5], c.first_row);
    if (c.last_row) {
      EXPECT_EQ(records[1005], c.last_row);
    }
    for (int it = 0; it <= 1000; ++it) {
      const std::string& row = records[5 + static_cast<std::size_t>(it)];
      ASSERT_EQ(row.substr(0, 15), row_prefix(it)) << "row " << it;
      ASSERT_EQ(row[15], ' ');
    }
  }
}

INSTANTIATE_TEST_SUITE_P(StandardInput, NormalRuns, testing::Values(InputKind::pipe, InputKind::file),
                         [](const auto& param_info) { return param_info.param == InputKind::pipe ? "Pipe" : "File"; });

TEST(WholeRun, ReferenceRowsAndByteIdenticalRerun) {
  const RunResult first = run_program(with_input("1\n0.1\n0.5\n"));
  ASSERT_EQ(first.status, 0);
  const std::string bytes = read_whole_file(trajectory_path(first));
  const auto records = records_of(bytes);
  ASSERT_EQ(records.size(), RECORD_COUNT);
  EXPECT_EQ(records[6], "     1   0.1000 0.480357E+00");
  EXPECT_EQ(records[15], "    10   1.0000 0.334016E+00");
  EXPECT_EQ(records[1005], "  1000 100.0000 0.112498E+00");

  // A rerun in the same directory replaces the file with the same bytes.
  const RunResult again = run_program(with_input("1\n0.1\n0.5\n", InputKind::pipe, first.directory));
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(read_whole_file(trajectory_path(again)), bytes);
}

TEST(WholeRun, CommandLineArgumentsChangeNothing) {
  const RunResult plain = run_program(with_input("2\n0.05\n1.5\n"));
  RunOptions options = with_input("2\n0.05\n1.5\n");
  options.args = {"-h", "--version", "trajecto.dat", "/", "3", "x=1"};
  const RunResult junk = run_program(options);
  EXPECT_EQ(junk.status, plain.status);
  EXPECT_EQ(junk.out, plain.out);
  EXPECT_EQ(junk.err, plain.err);
  EXPECT_EQ(read_whole_file(trajectory_path(junk)), read_whole_file(trajectory_path(plain)));
}

TEST(WholeRun, ExistingLongerFileIsEmptiedNotAppended) {
  const std::string dir = make_temp_dir();
  write_whole_file(dir + "/trajecto.dat", std::string(100000, 'Z'));
  const RunResult run = run_program(with_input("1\n0.1\n0.5\n", InputKind::pipe, dir));
  ASSERT_EQ(run.status, 0);
  const std::string bytes = read_whole_file(trajectory_path(run));
  EXPECT_EQ(bytes.size(), FILE_SIZE);
  EXPECT_EQ(bytes.find('Z'), std::string::npos);
}

TEST(WholeRun, FlushToZeroShowsInTheRows) {
  const RunResult run = run_program(with_input("10\n0\n0.5\n"));
  ASSERT_EQ(run.status, 0);
  const auto records = records_of(read_whole_file(trajectory_path(run)));
  ASSERT_EQ(records.size(), RECORD_COUNT);
  EXPECT_EQ(records[5 + 721], "   721  72.1000 0.392493-307");
  for (std::size_t it = 722; it <= 1000; ++it) {
    ASSERT_EQ(records[5 + it].substr(16), "0.000000E+00") << "row " << it;
  }
}

TEST(WholeRun, OverflowGivesInfinityAndNanRowsAndStatusZero) {
  const char* inputs[] = {"1\n0\n1.7e308\n", "0\n1e308\n0\n", "-1e308\n0\n-1e300\n"};
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    const RunResult run = run_program(with_input(input));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const auto records = records_of(read_whole_file(trajectory_path(run)));
    expect_layout(records);
    bool special = false;
    for (std::size_t i = 5; i < records.size(); ++i) {
      const std::string x = records[i].substr(16);
      special = special || x == "    Infinity" || x == "   -Infinity" || x == "         NaN";
    }
    EXPECT_TRUE(special);
  }
}

struct FailingRun {
  const char* input;
  int status;
  const char* first_line;
};

class FailingRuns : public testing::TestWithParam<InputKind> {};

// A failed read ends the run before trajecto.dat is touched: a missing file is
// not created and an existing one keeps its bytes.
TEST_P(FailingRuns, ReportOnStandardErrorAndLeaveTheFileAlone) {
  const FailingRun runs[] = {
      {"abc\n", 59, "quorix: severe (59): list-directed I/O syntax error, unit -4, file CONIN$"},
      {"1\n0.1\n", 24, "quorix: severe (24): end-of-file during read, unit -4, file CONIN$"},
      {"", 24, "quorix: severe (24): end-of-file during read, unit -4, file CONIN$"},
      {"1\n1e400\n0.5\n", 64, "quorix: severe (64): input conversion error, unit -4, file CONIN$"},
      {"1\n0.1\nT\n", 64, "quorix: severe (64): input conversion error, unit -4, file CONIN$"},
      {"\x1a\n", 24, "quorix: severe (24): end-of-file during read, unit -4, file CONIN$"},
  };
  const std::string old_content = "old content\r\n";
  for (const auto& c : runs) {
    SCOPED_TRACE(c.input);
    for (bool existing : {false, true}) {
      const std::string dir = make_temp_dir();
      if (existing) write_whole_file(dir + "/trajecto.dat", old_content);
      const RunResult run = run_program(with_input(c.input, GetParam(), dir));
      EXPECT_EQ(run.status, c.status);
      const auto lines = split_lines(run.err);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0], std::string(c.first_line) + "\r");
      if (existing) {
        EXPECT_EQ(read_whole_file(dir + "/trajecto.dat"), old_content);
      } else {
        EXPECT_FALSE(file_exists(dir + "/trajecto.dat"));
      }
      // The dialogue up to the failing read, nothing else on standard output.
      EXPECT_EQ(std::string(DIALOGUE).rfind(run.out, 0), 0u) << run.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(StandardInput, FailingRuns, testing::Values(InputKind::pipe, InputKind::file),
                         [](const auto& param_info) { return param_info.param == InputKind::pipe ? "Pipe" : "File"; });

// Standard error carries the message line, the traceback header and frame
// lines in their fixed layouts, each ended by CR LF.
TEST(WholeRun, SevereMessageCarriesATraceback) {
  const RunResult run = run_program(with_input(""));
  ASSERT_EQ(run.status, 24);
  const auto lines = split_lines(run.err);
  ASSERT_GE(lines.size(), 3u);
  for (const auto& line : lines) ASSERT_TRUE(!line.empty() && line.back() == '\r') << line;
  EXPECT_EQ(lines[1], std::string(TRACEBACK_HEADER) + "\r");
  for (std::size_t i = 2; i < lines.size(); ++i) {
    EXPECT_TRUE(parse_frame_line(lines[i].substr(0, lines[i].size() - 1))) << lines[i];
  }
  EXPECT_EQ(lines[2].substr(0, 17), expected_image_field());
}

}  // namespace
