// Sharing between opens of one file, the read-only file for every user, and
// no created file left behind when opening fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/child.h"
#include "support/files.h"

using namespace platform;

namespace {

struct OpenKind {
  const char* label;
  Access access;
  Share share;
};

const OpenKind KINDS[] = {
    {"read/share read", Access::read, Share::read},
    {"read/share read+write", Access::read, Share::read_write},
    {"read+write/share read", Access::read_write, Share::read},
    {"read+write/share read+write", Access::read_write, Share::read_write},
};
constexpr int KIND_COUNT = 4;
const OpenKind& EXCLUSIVE_WRITER = KINDS[2];

// ALLOWED[first][second]: whether a second open may join a first one that is
// still open. Worked out by hand from the two Windows checks: the second's
// access against the first's sharing, and the first's access against the
// second's sharing.
const char* const ALLOWED[] = {
    "YYNN",  // read/share read: others may only read
    "YYYY",  // read/share read+write: anyone may join
    "NYNN",  // read+write/share read: only a reader that shares writing
    "NYNY",  // read+write/share read+write: anyone who shares writing
};

Handle open_kind(const std::string& path, const OpenKind& kind) {
  return create_file(path.c_str(), kind.access, kind.share);
}

off_t size_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(Sharing, EveryPairOfOpensInBothOrders) {
  TempDir dir;
  const std::string path = dir.file("shared.dat");
  const std::string content = "content that no lock may change\r\n";
  write_whole_file(path, content);
  for (int first = 0; first < KIND_COUNT; ++first) {
    for (int second = 0; second < KIND_COUNT; ++second) {
      SCOPED_TRACE(std::string(KINDS[first].label) + " then " + KINDS[second].label);
      const Handle a = open_kind(path, KINDS[first]);
      ASSERT_NE(a, INVALID_HANDLE);
      set_last_error(0);
      const Handle b = open_kind(path, KINDS[second]);
      if (ALLOWED[first][second] == 'Y') {
        EXPECT_NE(b, INVALID_HANDLE);
      } else {
        EXPECT_EQ(b, INVALID_HANDLE);
        EXPECT_EQ(last_error(), WIN_ERROR_SHARING_VIOLATION);
      }
      EXPECT_EQ(size_of(path), static_cast<off_t>(content.size()));
      if (b != INVALID_HANDLE) {
        EXPECT_TRUE(close_handle(b));
      }
      EXPECT_TRUE(close_handle(a));
    }
  }
  EXPECT_EQ(read_whole_file(path), content);
}

TEST(Sharing, ClosingReleasesTheFile) {
  TempDir dir;
  const std::string path = dir.file("f.dat");
  const Handle a = open_kind(path, EXCLUSIVE_WRITER);
  ASSERT_NE(a, INVALID_HANDLE);
  EXPECT_EQ(open_kind(path, EXCLUSIVE_WRITER), INVALID_HANDLE);
  ASSERT_TRUE(close_handle(a));
  const Handle b = open_kind(path, EXCLUSIVE_WRITER);
  EXPECT_NE(b, INVALID_HANDLE);
  if (b != INVALID_HANDLE) close_handle(b);
}

// The file is freed by the death of the process that held it, however it died.
TEST(Sharing, AKilledHolderFreesTheFile) {
  TempDir dir;
  const std::string path = dir.file("f.dat");
  bool refused_while_alive = false;
  ChildPlan plan;
  plan.body = [&] {
    if (open_kind(path, EXCLUSIVE_WRITER) == INVALID_HANDLE) _exit(1);
    child_ready();
    pause();
  };
  plan.when_ready = [&](pid_t pid) {
    const Handle h = open_kind(path, EXCLUSIVE_WRITER);
    refused_while_alive = h == INVALID_HANDLE && last_error() == WIN_ERROR_SHARING_VIOLATION;
    if (h != INVALID_HANDLE) close_handle(h);
    kill(pid, SIGKILL);
  };
  const ChildResult child = run_child(plan);
  EXPECT_TRUE(child.became_ready);
  EXPECT_EQ(child.signal, SIGKILL);
  EXPECT_TRUE(refused_while_alive);
  const Handle after = open_kind(path, EXCLUSIVE_WRITER);
  EXPECT_NE(after, INVALID_HANDLE);
  if (after != INVALID_HANDLE) close_handle(after);
}

// Consoles and other devices are not shared through files.
TEST(Sharing, DevicesAreNotAffected) {
  const Handle a = create_file("/dev/null", Access::read_write, Share::read);
  const Handle b = create_file("/dev/null", Access::read_write, Share::read);
  EXPECT_NE(a, INVALID_HANDLE);
  EXPECT_NE(b, INVALID_HANDLE);
  for (Handle h : {a, b}) {
    if (h != INVALID_HANDLE) close_handle(h);
  }
}

// Root may write any file, but a file without any write permission bit is the
// read-only file: writing it is refused to everyone, reading it is not.
TEST(ReadOnlyFile, RefusedForWritingAlsoToRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  struct ModeCase {
    mode_t mode;
    bool writable;
  };
  const ModeCase cases[] = {{0444, false}, {0000, false}, {0555, false},
                            {0644, true},  {0200, true},  {0004 | 0020, true}};
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string path = dir.file("m" + std::to_string(c.mode));
    write_whole_file(path, "keep\r\n");
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    EXPECT_EQ(may_write(path.c_str()), c.writable);
    const Handle h = create_file(path.c_str(), Access::read_write, Share::read);
    EXPECT_EQ(h != INVALID_HANDLE, c.writable);
    if (h == INVALID_HANDLE) {
      EXPECT_EQ(last_error(), WIN_ERROR_ACCESS_DENIED);
    } else {
      close_handle(h);
    }
    EXPECT_EQ(read_whole_file(path), "keep\r\n");
    const Handle reader = create_file(path.c_str(), Access::read, Share::read);
    EXPECT_NE(reader, INVALID_HANDLE);
    if (reader != INVALID_HANDLE) close_handle(reader);
  }
  // A directory keeps answering the access test as before.
  EXPECT_TRUE(may_write(dir.path().c_str()));
}

// A file that the open itself creates under a mask that leaves no write bit
// is still the caller's to write.
TEST(ReadOnlyFile, AFileJustCreatedIsWritable) {
  TempDir dir;
  const std::string path = dir.file("new.dat");
  const auto result = run_child([&] {
    umask(0777);
    const Handle h = create_file(path.c_str(), Access::read_write, Share::read);
    if (h == INVALID_HANDLE) _exit(1);
    std::uint32_t n = 0;
    if (!write_file(h, "abc", 3, &n)) _exit(2);
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_whole_file(path), "abc");
}

// When the new descriptor cannot be moved above the standard ones, the file
// this open created goes again; a file that was there before stays.
TEST(CreateFailure, NoCreatedFileIsLeftBehind) {
  TempDir dir;
  const std::string created = dir.file("created.dat");
  const std::string existing = dir.file("existing.dat");
  write_whole_file(existing, "old\r\n");
  const auto result = run_child([&] {
    close(STDOUT_FILENO);
    rlimit limit{3, 3};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(9);
    for (const std::string* path : {&created, &existing}) {
      if (create_file(path->c_str(), Access::read_write, Share::read) !=
          INVALID_HANDLE) {
        _exit(1);
      }
      if (last_error() != WIN_ERROR_TOO_MANY_OPEN_FILES) _exit(2);
    }
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(file_exists(created));
  EXPECT_EQ(read_whole_file(existing), "old\r\n");
}

// A refused open of a file that someone else holds never takes the file away.
TEST(CreateFailure, ARefusedOpenKeepsTheHoldersFile) {
  TempDir dir;
  const std::string path = dir.file("held.dat");
  const Handle holder = open_kind(path, EXCLUSIVE_WRITER);
  ASSERT_NE(holder, INVALID_HANDLE);
  EXPECT_EQ(open_kind(path, EXCLUSIVE_WRITER), INVALID_HANDLE);
  EXPECT_TRUE(file_exists(path));
  close_handle(holder);
}

}  // namespace
