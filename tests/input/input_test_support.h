// Helpers for the input tests: sources of standard input, connections on them,
// forked children.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "units/units.h"

namespace input_test {

// A temporary file holding bytes, removed at the end.
class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    char pattern[] = "/tmp/bswitch-input-XXXXXX";
    const int fd = mkstemp(pattern);
    path_ = pattern;
    write_all(fd, bytes);
    close(fd);
  }
  ~TempFile() { unlink(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }
  int open_read() const { return open(path_.c_str(), O_RDONLY | O_CLOEXEC); }

  static void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  std::string path_;
};

// Puts fd on descriptor 0 for the scope, so that it is the process's standard input.
class StdinSwap {
 public:
  explicit StdinSwap(int fd) : saved_(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
  ~StdinSwap() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  StdinSwap(const StdinSwap&) = delete;
  StdinSwap& operator=(const StdinSwap&) = delete;

 private:
  int saved_;
};

// A pipe already holding bytes, its writing end closed (or kept open).
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  explicit Pipe(const std::string& bytes, bool keep_writer = false) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    read_end = fds[0];
    write_end = fds[1];
    TempFile::write_all(write_end, bytes);
    if (!keep_writer) close_writer();
  }
  ~Pipe() {
    close(read_end);
    close_writer();
  }
  void close_writer() {
    if (write_end >= 0) close(write_end);
    write_end = -1;
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

// The default input unit's connection as the unit layer makes it.
inline UnitConnection connection_on(platform::Handle handle) {
  UnitConnection c;
  c.unit = UNIT_DEFAULT_INPUT;
  c.name = "CONIN$";
  c.handle = handle;
  c.device = platform::file_type(handle);
  return c;
}

struct ChildResult {
  int status = -1;  // exit status; -1 when ended by a signal
  std::string error_output;
};

// Runs body in a forked child, standard error captured; the child ends with
// status 0 when body returns.
inline ChildResult run_child(const std::function<void()>& body) {
  char pattern[] = "/tmp/bswitch-input-stderr-XXXXXX";
  const int err_fd = mkstemp(pattern);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(err_fd, STDERR_FILENO);
    body();
    _exit(0);
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  ChildResult result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  std::string text;
  lseek(err_fd, 0, SEEK_SET);
  char chunk[4096];
  ssize_t n;
  while ((n = read(err_fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
  close(err_fd);
  unlink(pattern);
  result.error_output = text;
  return result;
}

}  // namespace input_test
