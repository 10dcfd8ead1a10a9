// The claim that orders runs over one file, locks of other programs, the
// read-only file for every user, and no created file left behind when opening
// fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/child.h"
#include "support/files.h"

using namespace platform;

namespace {

// The byte a run locks to claim its file.
constexpr off_t CLAIM_BYTE = INT64_MAX - 0xffff + 2;

Handle open_writer(const std::string& path) { return create_file(path.c_str(), Access::read_write, Share::read); }

Handle open_reader(const std::string& path) { return create_file(path.c_str(), Access::read, Share::read_write); }

// What opens in this process meet while a child holds path: the child opens it
// for writing (claiming it), optionally closes it again, and waits.
struct Refusals {
  bool writer_refused = false;
  bool reader_refused = false;
  bool child_ready = false;
};

Refusals while_child_claims(const std::string& path, bool child_closes) {
  Refusals seen;
  ChildPlan plan;
  plan.body = [&] {
    const Handle h = open_writer(path);
    if (h == INVALID_HANDLE) _exit(1);
    if (child_closes && !close_handle(h)) _exit(2);
    child_ready();
    pause();
  };
  plan.when_ready = [&](pid_t pid) {
    set_last_error(0);
    const Handle writer = open_writer(path);
    seen.writer_refused = writer == INVALID_HANDLE && last_error() == WIN_ERROR_SHARING_VIOLATION;
    if (writer != INVALID_HANDLE) close_handle(writer);
    const Handle reader = open_reader(path);
    seen.reader_refused = reader == INVALID_HANDLE;
    if (reader != INVALID_HANDLE) close_handle(reader);
    kill(pid, SIGKILL);
  };
  seen.child_ready = run_child(plan).became_ready;
  return seen;
}

// Another process's claim refuses a writer and no reader, also once its unit
// is closed; its death frees the file; the refused opens change nothing.
TEST(Claim, RefusesAnotherProcessesWriterUntilTheHolderEnds) {
  for (bool child_closes : {false, true}) {
    SCOPED_TRACE(child_closes ? "holder closed its open" : "holder's open still open");
    TempDir dir;
    const std::string path = dir.file("claimed.dat");
    const std::string content = "content that no refused open may change\r\n";
    write_whole_file(path, content);
    const Refusals seen = while_child_claims(path, child_closes);
    EXPECT_TRUE(seen.child_ready);
    EXPECT_TRUE(seen.writer_refused);
    EXPECT_FALSE(seen.reader_refused);
    EXPECT_EQ(read_whole_file(path), content);
    const Handle after = open_writer(path);
    EXPECT_NE(after, INVALID_HANDLE);
    if (after != INVALID_HANDLE) close_handle(after);
  }
}

// Opens of one process never refuse each other: the claim is the process's.
TEST(Claim, TheHoldersOwnOpensAreNeverRefused) {
  TempDir dir;
  const std::string path = dir.file("own.dat");
  const auto result = run_child([&] {
    const Handle first = open_writer(path);
    if (first == INVALID_HANDLE) _exit(1);
    const Handle beside = open_writer(path);
    if (beside == INVALID_HANDLE) _exit(2);
    close_handle(beside);
    close_handle(first);
    const Handle again = open_writer(path);
    if (again == INVALID_HANDLE) _exit(3);
    close_handle(again);
  });
  EXPECT_EQ(result.status, 0);
}

// Only a lock of an open file description on the claim byte alone can be a
// run's. Another program's traditional lock, on the claim byte or on the whole
// file, refuses no open (where it covers the claim byte the open goes on
// without a claim); an open-file-description lock on the claim byte alone is
// taken for a run's.
TEST(Claim, OnlyARunsLockRefuses) {
  struct LockCase {
    const char* label;
    int command;
    off_t start, length;
    bool refuses;
  };
  const LockCase cases[] = {
      {"traditional, claim byte", F_SETLK, CLAIM_BYTE, 1, false},
      {"traditional, reserved bytes", F_SETLK, CLAIM_BYTE - 2, 3, false},
      {"traditional, whole file", F_SETLK, 0, 0, false},
      {"open file description, whole file", F_OFD_SETLK, 0, 0, false},
      {"open file description, claim byte", F_OFD_SETLK, CLAIM_BYTE, 1, true},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string path = dir.file("locked.dat");
    write_whole_file(path, "data\r\n");
    bool refused = false;
    ChildPlan plan;
    plan.body = [&] {
      const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = c.start;
      lock.l_len = c.length;
      if (fd < 0 || fcntl(fd, c.command, &lock) != 0) _exit(1);
      child_ready();
      pause();
    };
    plan.when_ready = [&](pid_t pid) {
      set_last_error(0);
      const Handle h = open_writer(path);
      refused = h == INVALID_HANDLE && last_error() == WIN_ERROR_SHARING_VIOLATION;
      if (h != INVALID_HANDLE) close_handle(h);
      kill(pid, SIGKILL);
    };
    EXPECT_TRUE(run_child(plan).became_ready);
    EXPECT_EQ(refused, c.refuses);
    EXPECT_EQ(read_whole_file(path), "data\r\n");
  }
}

// Consoles and other devices are never claimed.
TEST(Claim, DevicesAreNotAffected) {
  const Handle a = open_writer("/dev/null");
  const Handle b = open_writer("/dev/null");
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

// A refused open never takes the file away, also when the holder made it a
// moment before: the refusal comes from the holder's claim.
TEST(CreateFailure, ARefusedOpenKeepsTheHoldersFile) {
  TempDir dir;
  const std::string path = dir.file("held.dat");
  const Refusals seen = while_child_claims(path, false);
  EXPECT_TRUE(seen.writer_refused);
  EXPECT_TRUE(file_exists(path));
}

// A file this process created and claimed under a mask without write
// permission: a later open for writing by name is refused by the permission
// bits, and goes through the claim's own descriptor instead. Another process
// meets a read-only file.
TEST(ReadOnlyFile, TheClaimedFileStaysWritableToItsCreator) {
  for (mode_t mask : {mode_t{0222}, mode_t{0277}, mode_t{0777}}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    const std::string path = dir.file("masked.dat");
    const auto result = run_child([&] {
      umask(mask);
      const Handle first = open_writer(path);
      std::uint32_t n = 0;
      if (first == INVALID_HANDLE || !write_file(first, "head\r\n", 6, &n) || !close_handle(first)) _exit(1);
      const Handle second = open_writer(path);
      if (second == INVALID_HANDLE) _exit(2);
      if (!set_file_pointer(second, 0, SeekOrigin::end, nullptr) || !write_file(second, "rows\r\n", 6, &n)) _exit(3);
      if (!close_handle(second)) _exit(4);
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_whole_file(path), "head\r\nrows\r\n");
    const Handle later = open_writer(path);
    EXPECT_EQ(later, INVALID_HANDLE);
    EXPECT_EQ(last_error(), WIN_ERROR_ACCESS_DENIED);
    if (later != INVALID_HANDLE) close_handle(later);
  }
}

}  // namespace
