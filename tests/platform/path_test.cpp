/*
 * Tests full_path_name, which turns a name into an absolute path as text: relative names are
 * joined to the current directory, then ".", "..", and repeated slashes are collapsed without
 * asking the file system. So symbolic links are not followed, ".." above the root stays at the
 * root, and a trailing slash is kept. The result length is checked against the expected string.
 * When the absolute form outgrows the buffer, the function still reports a length beyond the
 * capacity.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "support/child.h"
#include "support/files.h"

using platform::full_path_name;

namespace {

// 4097 bytes hold a path of 4096 characters plus its terminator.
std::string current_directory() {
  char buffer[4097];
  return getcwd(buffer, sizeof buffer);
}

struct PathCase {
  const char* name;
  const char* expected;  // "<cwd>" stands for the current directory
};

const PathCase PATH_CASES[] = {
    {"trajecto.dat", "<cwd>/trajecto.dat"},
    {"./trajecto.dat", "<cwd>/trajecto.dat"},
    {"a//b/./c", "<cwd>/a/b/c"},
    {"a/../b", "<cwd>/b"},
    {"sub/", "<cwd>/sub/"},
    {"/x/y/../z", "/x/z"},
    {"/../../etc//passwd", "/etc/passwd"},
    {"/", "/"},
    {"//", "/"},
    {"/a/b/..", "/a"},
};

TEST(FullPathName, NormalisesAsText) {
  TempDir dir;
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const std::string cwd = current_directory();
  for (const PathCase& c : PATH_CASES) {
    std::string expected = c.expected;
    // "<cwd>" is five characters, so "<cwd>/b" becomes cwd + "/b".
    if (expected.rfind("<cwd>", 0) == 0) expected = cwd + expected.substr(5);
    char buffer[4097];
    // Compared with expected.size(), so the returned length leaves out the terminator.
    const std::size_t length = full_path_name(c.name, buffer, sizeof buffer);
    EXPECT_EQ(length, expected.size()) << c.name;
    EXPECT_EQ(std::string(buffer), expected) << c.name;
  }
  ASSERT_EQ(chdir("/"), 0);
}

TEST(FullPathName, DoesNotResolveSymbolicLinks) {
  TempDir dir;
  // "link/../x" read as text gives dir/x; following the link first would give /usr/x.
  ASSERT_EQ(symlink("/usr/lib", dir.file("link").c_str()), 0);
  const std::string name = dir.file("link/../x");
  char buffer[4097];
  ASSERT_GT(full_path_name(name.c_str(), buffer, sizeof buffer), 0u);
  EXPECT_EQ(std::string(buffer), dir.path() + "/x");
}

// A current directory deeper than 4096 characters still gives the length of
// the absolute form (or at least a length beyond the capacity).
TEST(FullPathName, VeryDeepCurrentDirectory) {
  TempDir dir;
  // In a child, so the deep chdir leaves this process's current directory alone.
  const auto result = run_child([&] {
    if (chdir(dir.path().c_str()) != 0) _exit(1);
    const std::string component(200, 'd');
    // Twenty-five components of 200 characters, plus their slashes, add 5025 characters below the
    // temporary directory.
    for (int i = 0; i < 25; ++i) {
      if (mkdir(component.c_str(), 0755) != 0 || chdir(component.c_str()) != 0) _exit(2);
    }
    char buffer[4097];
    if (full_path_name("trajecto.dat", buffer, sizeof buffer) <= 4097) _exit(3);
  });
  EXPECT_EQ(result.status, 0);
}

}  // namespace
