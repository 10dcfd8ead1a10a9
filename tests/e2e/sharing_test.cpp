// Runs that meet over one trajecto.dat: several runs released together, a run
// started while another holds the file, the read-only file, and a failed OPEN
// that must not leave an empty file behind.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child.h"
#include "support/files.h"
#include "support/dialogue.h"
#include "support/process.h"

namespace {

constexpr const char* ANSWERS = "1\n0.1\n0.5\n";
constexpr const char* FIRST_PROMPT = " Degradation r\r\n";
constexpr off_t HEADER_SIZE = 237;  // the five header records
constexpr off_t FILE_SIZE = 30267;

bool under_another_build() { return program_under_test() != BSWITCH_BINARY; }

// The address sanitizer's start-up loops forever when it finds a standard
// descriptor closed and no room for a new one.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool ADDRESS_SANITIZER = true;
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif

// Whole-run trials are slow under wine; fewer of them still show the classes.
int trials(int here, int elsewhere) { return under_another_build() ? elsewhere : here; }

// The whole output of a run on its own with the given answers.
std::string whole_output_for(const std::string& answers) {
  static std::map<std::string, std::string> made;
  auto found = made.find(answers);
  if (found == made.end()) {
    const RunResult run = run_program(with_input(answers));
    EXPECT_EQ(run.status, 0);
    found = made.emplace(answers, read_whole_file(run.directory + "/trajecto.dat")).first;
  }
  return found->second;
}

const std::string& whole_output() {
  static const std::string bytes = whole_output_for(ANSWERS);
  return bytes;
}

const std::map<int, std::string> REFUSALS = {
    {30, "open failure"},
    {38, "error during write"},
    {47, "write to READONLY file"},
};

// A run either succeeds silently or ends with one of the refusals of OPEN on
// unit 3: one message block, the status equal to the number on its line.
// Returns the status.
int check_outcome(const RunResult& run) {
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.out, DIALOGUE);
  if (run.status == 0) {
    EXPECT_EQ(run.err, "");
    return 0;
  }
  const auto refusal = REFUSALS.find(run.status);
  EXPECT_NE(refusal, REFUSALS.end()) << "status " << run.status << "\n" << run.err;
  if (refusal == REFUSALS.end()) return run.status;
  const std::vector<std::string> lines = split_lines(run.err);
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return run.status;
  const std::string head = "quorix: severe (" + std::to_string(run.status) + "): " + refusal->second +
                           ", unit 3, file ";
  EXPECT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
  const std::string tail = "trajecto.dat\r";
  EXPECT_TRUE(lines[0].size() >= tail.size() &&
              lines[0].compare(lines[0].size() - tail.size(), tail.size(), tail) == 0)
      << lines[0];
  int blocks = 0;
  for (const auto& line : lines) blocks += line.rfind("quorix:", 0) == 0 ? 1 : 0;
  EXPECT_EQ(blocks, 1) << run.err;
  return run.status;
}

// Answers that differ in r, so that every header and every block of rows in
// the file tells which run wrote it.
std::string answers_of(int run) { return std::to_string(run + 1) + "\n0.1\n0.5\n"; }

// Whether bytes are made of whole pieces of the runs' outputs: at most one
// header, then whole blocks of rows. A run's claim keeps every other run out
// from its first OPEN until it ends, so a file that a run finished is that
// run's whole output.
bool made_of_whole_phases(const std::string& bytes, int count) {
  std::size_t at = 0;
  for (int run = 0; run < count && at == 0; ++run) {
    const std::string header = whole_output_for(answers_of(run)).substr(0, HEADER_SIZE);
    if (bytes.compare(0, header.size(), header) == 0) at = header.size();
  }
  while (at < bytes.size()) {
    bool matched = false;
    for (int run = 0; run < count && !matched; ++run) {
      const std::string rows = whole_output_for(answers_of(run)).substr(HEADER_SIZE);
      if (bytes.compare(at, rows.size(), rows) == 0) {
        at += rows.size();
        matched = true;
      }
    }
    if (!matched) return false;
  }
  return true;
}

bool is_one_runs_output(const std::string& bytes, int count) {
  for (int run = 0; run < count; ++run) {
    if (bytes == whole_output_for(answers_of(run))) return true;
  }
  return false;
}

struct Tally {
  std::map<std::string, int> classes;  // sorted statuses of a trial, "0+38"
  int mixed_with_two_successes = 0;
};

// count runs with different answers wait at their first prompt in one
// directory that holds a finished file of another run; then all answers go
// out at once.
void released_together(int count, Tally& tally) {
  const std::string dir = make_temp_dir();
  for (int run = 0; run <= count; ++run) whole_output_for(answers_of(run));
  const std::string finished = whole_output_for(answers_of(count));
  write_whole_file(dir + "/trajecto.dat", finished);
  std::vector<StartedRun> runs;
  for (int run = 0; run < count; ++run) runs.push_back(start_program(dir));
  for (auto& run : runs) EXPECT_TRUE(await_output(run, FIRST_PROMPT)) << run.out;
  for (int run = 0; run < count; ++run) feed_and_close(runs[static_cast<std::size_t>(run)], answers_of(run));
  std::vector<int> statuses;
  int successes = 0;
  for (auto& run : runs) {
    statuses.push_back(check_outcome(finish_program(run)));
    successes += statuses.back() == 0 ? 1 : 0;
  }
  const std::string bytes = read_whole_file(dir + "/trajecto.dat");
  EXPECT_TRUE(made_of_whole_phases(bytes, count + 1)) << "records of runs mixed within a phase";
  if (successes >= 2 && !is_one_runs_output(bytes, count)) ++tally.mixed_with_two_successes;
  // Runs that meet over one file: one of them succeeds, and a run that failed
  // never alters the file of one that succeeded.
  EXPECT_GE(successes, 1) << "no run succeeded";
  if (successes >= 1) {
    EXPECT_TRUE(is_one_runs_output(bytes, count)) << "a finished run's file was altered";
  } else {
    EXPECT_TRUE(bytes == finished) << "failed runs altered the finished file";
  }
  std::sort(statuses.begin(), statuses.end());
  std::string classes;
  for (int s : statuses) classes += (classes.empty() ? "" : "+") + std::to_string(s);
  ++tally.classes[classes];
}

void run_released_trials(int count, int trial_count) {
  Tally tally;
  for (int trial = 0; trial < trial_count; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    released_together(count, tally);
    if (testing::Test::HasFailure()) break;
  }
  std::string summary;
  for (const auto& [classes, times] : tally.classes) summary += " " + classes + " x" + std::to_string(times);
  std::printf("%d runs released together, statuses:%s; two successes over a file of whole phases "
              "of different runs: %d\n",
              count, summary.c_str(), tally.mixed_with_two_successes);
  EXPECT_EQ(tally.mixed_with_two_successes, 0);
}

TEST(SharedDirectory, TwoRunsReleasedTogether) { run_released_trials(2, trials(40, 6)); }

TEST(SharedDirectory, FourRunsReleasedTogether) { run_released_trials(4, trials(40, 4)); }

off_t size_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// True when the run has ended (it stays waitable).
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Stops the run while the size of its file shows that it is inside a phase
// with unit 3 open: some but not all header records written, or some but not
// all rows. A size seen again once the run is stopped for sure cannot change
// until it goes on. False when the run slipped past the phase.
bool stop_inside(StartedRun& run, const std::string& file, off_t low, off_t high) {
  for (;;) {
    const off_t size = size_of(file);
    if (size > low && size < high) break;
    if (has_ended(run.pid)) return false;
  }
  kill(run.pid, SIGSTOP);
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(run.pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
      info.si_code != CLD_STOPPED) {
    return false;
  }
  const off_t size = size_of(file);
  if (size > low && size < high) return true;
  kill(run.pid, SIGCONT);
  return false;
}

struct Phase {
  const char* name;
  off_t low, high;  // the file size lies strictly between while unit 3 is open
};

// A run started while another holds trajecto.dat for its header or its rows,
// or has claimed it between them, is refused by the first OPEN:
// the read-only retry succeeds, and a read-only connection may not empty a
// file that another run holds (runs share reading only): message 38. The
// holder's file is not touched and the holder then ends normally.
TEST(SharedDirectory, RunStartedWhileAnotherHoldsTheFile) {
  // Stopped with the header written and no row yet, the holder may still hold
  // the file for its header, or be between its phases, or hold it for its
  // rows: its claim refuses the late run in each.
  const Phase phases[] = {{"header", 0, HEADER_SIZE},
                          {"between header and rows", HEADER_SIZE - 1, HEADER_SIZE + 1},
                          {"rows", HEADER_SIZE, FILE_SIZE}};
  for (const Phase& phase : phases) {
    SCOPED_TRACE(phase.name);
    int frozen = 0;
    for (int attempt = 0; attempt < 400 && frozen < trials(3, 1); ++attempt) {
      const std::string dir = make_temp_dir();
      const std::string file = dir + "/trajecto.dat";
      StartedRun holder = start_program(dir);
      ASSERT_TRUE(await_output(holder, FIRST_PROMPT));
      feed_and_close(holder, ANSWERS);
      if (!stop_inside(holder, file, phase.low, phase.high)) {
        EXPECT_EQ(check_outcome(finish_program(holder)), 0);
        continue;
      }
      ++frozen;
      const std::string before = read_whole_file(file);
      StartedRun late = start_program(dir);
      ASSERT_TRUE(await_output(late, FIRST_PROMPT));
      feed_and_close(late, ANSWERS);
      EXPECT_EQ(check_outcome(finish_program(late)), 38);
      EXPECT_TRUE(read_whole_file(file) == before) << "the refused run changed the file";
      kill(holder.pid, SIGCONT);
      EXPECT_EQ(check_outcome(finish_program(holder)), 0);
      EXPECT_TRUE(read_whole_file(file) == whole_output());
    }
    EXPECT_GT(frozen, 0) << "never caught a run inside the " << phase.name << " phase";
  }
}

// Root may write any file, but not one without a write permission bit: the
// first OPEN falls back to reading, may not empty the file, message 38, and
// the file keeps its bytes.
TEST(ReadOnlyFile, KeptAlsoWhenRootRuns) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // Wine run by root opens such a file for writing; Windows itself refuses
  // a read-only file to every user.
  if (under_another_build()) GTEST_SKIP() << "permission bits as root belong to the Linux build";
  for (mode_t mode : {mode_t{0444}, mode_t{0000}}) {
    SCOPED_TRACE(mode);
    const std::string dir = make_temp_dir();
    const std::string file = dir + "/trajecto.dat";
    const std::string old_content = "old content\r\n";
    write_whole_file(file, old_content);
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
    const RunResult run = run_program(with_input(ANSWERS, InputKind::pipe, dir));
    EXPECT_EQ(check_outcome(run), 38);
    EXPECT_TRUE(read_whole_file(file) == old_content) << "the read-only file was changed";
  }
}

// A first OPEN that fails after creating trajecto.dat takes it away again:
// with standard output closed the new descriptor would be 1, and the limit of
// three descriptors leaves no room above the standard ones.
TEST(FailedOpen, LeavesNoEmptyFileBehind) {
  if (under_another_build()) GTEST_SKIP() << "descriptor limits of the Linux build";
  if (ADDRESS_SANITIZER) GTEST_SKIP() << "the sanitizer's start-up cannot run under this limit";
  const std::string dir = make_temp_dir();
  TempFile answers(ANSWERS);
  const std::string program = program_under_test();
  ChildPlan plan;
  plan.input = ChildInput::inherited;
  plan.body = [&] {
    const int input = answers.open_read();
    if (input < 0 || dup2(input, STDIN_FILENO) < 0 || chdir(dir.c_str()) != 0) _exit(120);
    close(input);
    close(STDOUT_FILENO);
    rlimit limit{3, 3};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(121);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    execv(argv[0], argv);
    _exit(122);
  };
  const ChildResult child = run_child(plan);
  EXPECT_FALSE(child.timed_out);
  EXPECT_EQ(child.status, 30);
  const std::vector<std::string> lines = split_lines(child.error_output);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "quorix: severe (30): open failure, unit 3, file " + dir + "/trajecto.dat\r");
  EXPECT_FALSE(file_exists(dir + "/trajecto.dat"));
}

}  // namespace
