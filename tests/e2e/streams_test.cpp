// The built program on standard streams that a parent left non-blocking, and on
// an endless line: consoles and pipes block, so a stream that is not ready is
// waited for, never an error; a line beyond any answer ends the run with 98.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/process.h"
#include "support/traceback_lines.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int TIMEOUT_MS = 60000;
constexpr const char* DIALOGUE =
    " Velmora - biochemical switch\r\n Computes individual trajectory\r\n Degradation r\r\n"
    " Stimulus concentration s\r\n Initial value of x\r\n";

struct Streams {
  int in_read = -1, in_write = -1;    // standard input of the program
  int out_read = -1, out_write = -1;  // standard output
  int err_read = -1, err_write = -1;  // standard error
};

Streams make_streams() {
  Streams s;
  int p[2];
  EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
  s.in_read = p[0], s.in_write = p[1];
  EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
  s.out_read = p[0], s.out_write = p[1];
  EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
  s.err_read = p[0], s.err_write = p[1];
  return s;
}

void set_non_blocking(int fd) { ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0); }

bool is_non_blocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// Starts the program in directory on the program's ends of s, and closes them
// in the parent.
pid_t start(Streams& s, const std::string& directory) {
  const std::string program = program_under_test();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(s.in_read, 0);
    dup2(s.out_write, 1);
    dup2(s.err_write, 2);
    if (chdir(directory.c_str()) != 0) _exit(126);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(s.in_read);
  close(s.out_write);
  close(s.err_write);
  return pid;
}

int wait_for_exit(pid_t pid) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(TIMEOUT_MS);
  int raw = 0;
  while (waitpid(pid, &raw, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &raw, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// Reads fd (blocking or not) until text has arrived in all; false at its end
// or at the time limit.
bool read_until(int fd, std::string& all, const std::string& text) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(TIMEOUT_MS);
  while (all.find(text) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) < 0 || Clock::now() > deadline) return false;
    char chunk[4096];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got == 0) return false;
    if (got > 0) all.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

// Standard input left non-blocking by the parent, the answers typed late: the
// program waits for them, and the parent's flag is left as it was.
TEST(NonBlockingStreams, StandardInputWaitsForAnswersThatComeLater) {
  const std::string directory = make_temp_dir();
  Streams s = make_streams();
  set_non_blocking(s.in_read);
  const int parents_view = dup(s.in_read);  // the same open file description
  const pid_t pid = start(s, directory);
  std::string out;
  const char* answers[] = {"1\n", "0.1\n", "0.5\n"};
  const char* prompts[] = {" Degradation r\r\n", " Stimulus concentration s\r\n", " Initial value of x\r\n"};
  for (int i = 0; i < 3; ++i) {
    // The prompt shows that the program is at (or about to start) its read.
    ASSERT_TRUE(read_until(s.out_read, out, prompts[i])) << out;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    write_all(s.in_write, answers[i]);
  }
  close(s.in_write);
  read_until(s.out_read, out, "\x01");  // to the end
  EXPECT_EQ(wait_for_exit(pid), 0);
  EXPECT_EQ(out, DIALOGUE);
  EXPECT_EQ(drain(s.err_read), "");
  EXPECT_EQ(read_whole_file(directory + "/trajecto.dat").size(), 30267u);
  EXPECT_TRUE(is_non_blocking(parents_view));
  close(parents_view);
  close(s.out_read);
  close(s.err_read);
}

struct SlowReaderCase {
  const char* name;
  bool standard_error;     // the slow, non-blocking stream; else standard output
  const char* input;
  int status;
};

// A non-blocking output stream whose pipe is already full, emptied slowly by
// its reader: every byte still arrives, in order, and the status is the run's.
TEST(NonBlockingStreams, FullOutputPipeWithASlowReaderLosesNothing) {
  const SlowReaderCase cases[] = {
      {"standard output, whole run", false, "1\n0.1\n0.5\n", 0},
      {"standard error, end of input", true, "", 24},
  };
  for (const SlowReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string directory = make_temp_dir();
    Streams s = make_streams();
    const int slow_read = c.standard_error ? s.err_read : s.out_read;
    const int slow_write = c.standard_error ? s.err_write : s.out_write;
    // The smallest pipe, filled up before the program starts.
    const int size = fcntl(slow_write, F_SETPIPE_SZ, 4096);
    ASSERT_GT(size, 0);
    set_non_blocking(slow_write);
    const std::string filler(static_cast<std::size_t>(size), '#');
    ASSERT_EQ(write(slow_write, filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
    write_all(s.in_write, c.input);
    close(s.in_write);
    const pid_t pid = start(s, directory);
    // The other stream is drained as it comes, so only the slow one can block.
    const int other = c.standard_error ? s.out_read : s.err_read;
    std::string other_text;
    std::thread other_reader([&] { other_text = drain(other); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string slow;
    char byte[64];
    for (;;) {
      const ssize_t got = read(slow_read, byte, sizeof byte);
      if (got <= 0) break;
      slow.append(byte, static_cast<std::size_t>(got));
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    other_reader.join();
    EXPECT_EQ(wait_for_exit(pid), c.status);
    ASSERT_EQ(slow.compare(0, filler.size(), filler), 0);
    const std::string arrived = slow.substr(filler.size());
    if (c.standard_error) {
      EXPECT_EQ(other_text, " Velmora - biochemical switch\r\n Computes individual trajectory\r\n Degradation r\r\n");
      const std::vector<std::string> lines = lines_of(arrived, "\r\n");
      ASSERT_GE(lines.size(), 3u) << arrived;
      EXPECT_EQ(lines[0], "quorix: severe (24): end-of-file during read, unit -4, file CONIN$");
      EXPECT_EQ(lines[1], TRACEBACK_HEADER);
      for (std::size_t i = 2; i < lines.size(); ++i) EXPECT_TRUE(parse_frame_line(lines[i])) << lines[i];
    } else {
      EXPECT_EQ(arrived, DIALOGUE);
      EXPECT_EQ(other_text, "");
      EXPECT_EQ(read_whole_file(directory + "/trajecto.dat").size(), 30267u);
    }
    close(s.out_read);
    close(s.err_read);
  }
}

// A line far longer than any answer, from a producer that never ends it: the
// run stops at the record limit with 98 as when memory runs out, and writes
// no file.
// A line of 300 MiB without a line feed, from a file: reading it from a pipe
// would take one call per byte.
TEST(EndlessLine, StopsWithMessage98AndWritesNothing) {
  const std::string directory = make_temp_dir();
  const TempDir input_directory;
  const std::string input = input_directory.file("endless");
  const int input_fd = open(input.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(input_fd, 0);
  // Sparse: 300 MiB of NUL bytes, none of them a line feed, then one.
  constexpr off_t LENGTH = off_t{300} << 20;
  ASSERT_EQ(ftruncate(input_fd, LENGTH), 0);
  ASSERT_EQ(pwrite(input_fd, "\n", 1, LENGTH), 1);
  Streams s = make_streams();
  close(s.in_read);
  close(s.in_write);
  s.in_read = input_fd;
  // The parent keeps a descriptor of the same open file to learn how far the
  // program read.
  const int position_probe = dup(input_fd);
  ASSERT_GE(position_probe, 0);
  const pid_t pid = start(s, directory);
  std::string err_text;
  std::thread err_reader([&] { err_text = drain(s.err_read); });
  const std::string out_text = drain(s.out_read);
  const int status = wait_for_exit(pid);
  err_reader.join();
  const off_t read_so_far = lseek(position_probe, 0, SEEK_CUR);
  close(position_probe);
  EXPECT_EQ(status, 98);
  EXPECT_LT(read_so_far, LENGTH);
  EXPECT_GE(read_so_far, off_t{256} << 20);
  const std::vector<std::string> lines = lines_of(err_text, "\r\n");
  ASSERT_GE(lines.size(), 2u) << err_text;
  EXPECT_EQ(lines[0],
            "quorix: severe (98): cannot allocate memory for the file buffer - out of memory, unit -4, file CONIN$");
  EXPECT_EQ(lines[1], TRACEBACK_HEADER);
  EXPECT_EQ(out_text, " Velmora - biochemical switch\r\n Computes individual trajectory\r\n Degradation r\r\n");
  EXPECT_FALSE(file_exists(directory + "/trajecto.dat"));
  close(s.out_read);
  close(s.err_read);
}

}  // namespace
