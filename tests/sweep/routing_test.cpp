// The sweep reaches only the calls that go through the table of system calls:
// a call made directly by a file of the Linux layer would escape it.
#include <filesystem>
#include <regex>
#include <string>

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

// Calls that can fail and so belong in the table; a bare call of one of these
// names (not a member of the table, not part of a longer name) is a bypass.
const std::regex DIRECT_CALL(
    R"((^|[^.\w:>])(::)?(open|openat|read|write|pread|pwrite|lseek|ftruncate|close|fcntl|fstat|stat|)"
    R"(lstat|access|getcwd|realpath|readlink|unlink|poll|isatty|ioctl|tcgetattr|pipe|pipe2|tee|malloc|)"
    R"(calloc|realloc|)"
    R"(strdup|strndup|mmap|sigaction|sigaltstack|pthread_sigmask|pthread_create|sigwait|sigpending|)"
    R"(_Unwind_Backtrace|dladdr)\s*\()");

TEST(SystemCallRouting, NoFileOfTheLinuxLayerCallsTheSystemDirectly) {
  const std::filesystem::path folder = std::filesystem::path(BSWITCH_SOURCE_DIR) / "src/platform/linux";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".cpp" || name == "system_calls.cpp") continue;
    ++files;
    const std::string code = code_only(read_whole_file(entry.path().string()));
    std::smatch found;
    std::string::const_iterator from = code.begin();
    while (std::regex_search(from, code.end(), found, DIRECT_CALL)) {
      ADD_FAILURE() << name << ": " << found[3] << "( is called past the table";
      from = found[0].second;
    }
  }
  EXPECT_GE(files, 5);
}

}  // namespace
