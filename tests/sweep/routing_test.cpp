// The sweep reaches only the calls that go through the table of system calls:
// a call made directly by a file of the Linux layer would escape it.
#include <filesystem>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"

namespace {

// The source without comments and string or character literals.
std::string code_only(const std::string& source) {
  std::string code;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source.compare(i, 2, "//") == 0) {
      i = source.find('\n', i);
      if (i == std::string::npos) break;
      code += '\n';
    } else if (source.compare(i, 2, "/*") == 0) {
      i = source.find("*/", i + 2);
      if (i == std::string::npos) break;
      ++i;
    } else if (source[i] == '"' || source[i] == '\'') {
      const char quote = source[i];
      for (++i; i < source.size() && source[i] != quote; ++i) {
        if (source[i] == '\\') ++i;
      }
      code += "\"\"";
    } else {
      code += source[i];
    }
  }
  return code;
}

// Calls that can fail and so belong in the table.
const std::set<std::string> ROUTED_CALLS = {
    "open",  "openat",   "read",   "write",    "pread",     "pwrite",       "lseek",
    "ftruncate", "close", "fcntl", "fstat",    "stat",      "lstat",        "access",
    "getcwd", "realpath", "readlink", "unlink", "poll",     "isatty",       "ioctl",
    "tcgetattr", "pipe", "pipe2",  "tee",      "malloc",    "calloc",       "realloc",
    "strdup", "strndup", "mmap",   "sigaction", "sigaltstack", "pthread_sigmask",
    "pthread_create", "sigwait", "sigpending", "sched_getaffinity", "sched_setaffinity", "sched_getcpu",
    "_Unwind_Backtrace", "dladdr", "dl_iterate_phdr", "fstatat", "unlinkat", "renameat", "renameat2", "fsync",
    "fdatasync", "fchmod", "fchown", "fpathconf", "writev", "fallocate", "copy_file_range", "getrandom",
};

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The routed calls that code makes by name, not through a member of the table
// (a plain, std:: or :: qualified call counts; a.read( and a->read( do not).
std::vector<std::string> direct_calls(const std::string& code) {
  std::vector<std::string> found;
  for (std::size_t i = 0; i < code.size();) {
    if (!is_name_char(code[i]) || (i > 0 && is_name_char(code[i - 1]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < code.size() && is_name_char(code[end])) ++end;
    const std::string name = code.substr(i, end - i);
    std::size_t next = end;
    while (next < code.size() && std::isspace(static_cast<unsigned char>(code[next]))) ++next;
    const bool member = (i >= 1 && code[i - 1] == '.') || (i >= 2 && code.compare(i - 2, 2, "->") == 0);
    if (next < code.size() && code[next] == '(' && !member && ROUTED_CALLS.count(name) != 0) {
      found.push_back(name);
    }
    i = end;
  }
  return found;
}

TEST(SystemCallRouting, NoFileOfTheLinuxLayerCallsTheSystemDirectly) {
  const std::filesystem::path folder = std::filesystem::path(BSWITCH_SOURCE_DIR) / "src/platform/linux";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".cpp" || name == "system_calls.cpp") continue;
    ++files;
    const std::string code = code_only(read_whole_file(entry.path().string()));
    for (const std::string& call : direct_calls(code)) {
      ADD_FAILURE() << name << ": " << call << "( is called past the table";
    }
  }
  EXPECT_GE(files, 5);
}

// The sweep tool reaches the system only through the layer: no header of the
// system, no call of the table's kinds.
TEST(SystemCallRouting, TheSweepToolCallsTheSystemOnlyThroughTheLayer) {
  const std::filesystem::path folder = std::filesystem::path(BSWITCH_SOURCE_DIR) / "src/sweep_tool";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    ++files;
    const std::string source = read_whole_file(entry.path().string());
    for (const char* header : {"<unistd.h>", "<fcntl.h>", "<signal.h>", "<csignal>", "<sys/", "<poll.h>",
                               "<termios.h>", "<pthread.h>"}) {
      EXPECT_EQ(source.find(std::string("#include ") + header), std::string::npos) << name << " includes " << header;
    }
    for (const std::string& call : direct_calls(code_only(source))) {
      ADD_FAILURE() << name << ": " << call << "( is called past the layer";
    }
  }
  EXPECT_GE(files, 5);
}

}  // namespace
