// Test helpers: temporary directories, forked children, file contents.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace test_support {

// A fresh directory under /tmp that any user may write, removed at the end.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/bswitch-test-XXXXXX";
    path_ = mkdtemp(pattern);
    chmod(path_.c_str(), 0777);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Reads everything from fd until end of file.
inline std::string drain(int fd) {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      bytes.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return bytes;
}

// Drops root in a forked child so that permission checks are real.
inline void become_nobody() {
  if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(250);
}

struct ChildResult {
  bool exited = false;  // ended through exit, not a signal
  int status = -1;      // exit status, or the signal number
  std::string error_output;
};

// Runs body in a forked child whose standard error goes to a file that is read
// back. The child ends with status 0 when body returns.
inline ChildResult run_child(const std::function<void()>& body) {
  char pattern[] = "/tmp/bswitch-stderr-XXXXXX";
  const int err_fd = mkstemp(pattern);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(err_fd, STDERR_FILENO);
    close(err_fd);
    body();
    _exit(0);
  }
  close(err_fd);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  ChildResult result;
  result.exited = WIFEXITED(wait_status);
  result.status = result.exited ? WEXITSTATUS(wait_status) : WTERMSIG(wait_status);
  result.error_output = read_bytes(pattern);
  unlink(pattern);
  return result;
}

}  // namespace test_support
