// Test helpers: temporary directories, forked children, file contents.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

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

// The bytes of a regular file; empty for anything else.
inline std::string read_bytes(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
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
  std::string output;        // what reached the standard output file
  std::string error_output;  // what reached the standard error file
};

// Runs body in a forked child whose standard output and standard error go to
// files that are read back (body may redirect them elsewhere). The child ends
// with status 0 when body returns.
inline ChildResult run_child(const std::function<void()>& body) {
  char out_name[] = "/tmp/bswitch-stdout-XXXXXX";
  char err_name[] = "/tmp/bswitch-stderr-XXXXXX";
  const int out_fd = mkstemp(out_name);
  const int err_fd = mkstemp(err_name);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    close(out_fd);
    close(err_fd);
    body();
    _exit(0);
  }
  close(out_fd);
  close(err_fd);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  ChildResult result;
  result.exited = WIFEXITED(wait_status);
  result.status = result.exited ? WEXITSTATUS(wait_status) : WTERMSIG(wait_status);
  result.output = read_bytes(out_name);
  result.error_output = read_bytes(err_name);
  unlink(out_name);
  unlink(err_name);
  return result;
}

// The lines of text-mode output: each must end with CR LF; a line feed without
// its carriage return is kept in the line, where a comparison will show it.
inline std::vector<std::string> crlf_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Which of the given functions holds pc: the one that starts closest below
// it, within max_size bytes. -1 when none does. (Functions of a test program
// have no dynamic symbols that dladdr could name.)
inline int owner_among(std::uintptr_t pc, std::initializer_list<const void*> functions,
                       std::uintptr_t max_size = 4096) {
  int best = -1;
  std::uintptr_t best_offset = max_size;
  int index = 0;
  for (const void* f : functions) {
    const auto start = reinterpret_cast<std::uintptr_t>(f);
    if (pc > start && pc - start < best_offset) {
      best_offset = pc - start;
      best = index;
    }
    ++index;
  }
  return best;
}

// The traceback column header and the layout of one frame line: image in 17,
// the program counter in 16 upper-case hex digits, "Unknown" left-aligned in 17,
// right-aligned in 10, and as the last field; two blanks between fields.
inline std::string traceback_header() {
  auto pad = [](std::string s, std::size_t width) {
    s.resize(width, ' ');
    return s;
  };
  return pad("Image", 19) + pad("PC", 18) + pad("Routine", 19) + pad("Line", 12) + pad("Source", 19);
}

inline bool is_frame_line(const std::string& line) {
  static const std::string tail = "  Unknown" + std::string(10, ' ') + "  " + std::string(3, ' ') +
                                  "Unknown  Unknown";
  if (line.size() != 17 + 2 + 16 + tail.size()) return false;
  for (std::size_t i = 0; i < 17; ++i) {
    if (line[i] == '\r' || line[i] == '\n') return false;
  }
  if (line.compare(17, 2, "  ") != 0) return false;
  for (std::size_t i = 19; i < 35; ++i) {
    const char c = line[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return line.compare(35, std::string::npos, tail) == 0;
}

}  // namespace test_support
