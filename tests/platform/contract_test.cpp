// What every platform layer promises the rest of the program, checked the same
// way on each operating system: this source is built into the Linux and the
// Windows platform test programs, and only the helpers of support/os_shim.h
// differ between them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "support/os_shim.h"

using namespace platform;
using os_shim::ScratchDir;
using os_shim::SEPARATOR;

namespace {

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A trajecto.dat in dir that holds bytes; returns its path.
std::string trajectory_file(const ScratchDir& dir, const std::string& bytes) {
  const std::string path = dir.file("trajecto.dat");
  put_bytes(path, bytes);
  return path;
}

Handle open_file(const std::string& path, Access access = Access::read_write) {
  return create_file(path.c_str(), access, Share::read);
}

// Reads from handle until the end of its input (a read of nothing, or a pipe's end).
std::string read_to_end(Handle handle) {
  std::string bytes;
  char chunk[4096];
  std::uint32_t got = 0;
  while (read_file(handle, chunk, sizeof chunk, &got) && got > 0) bytes.append(chunk, got);
  return bytes;
}

// Runs a test with the current directory moved into a scratch directory.
class InScratchDirectory {
 public:
  InScratchDirectory() : saved_(os_shim::current_directory()) {
    EXPECT_TRUE(os_shim::change_directory(dir_.path()));
    here_ = os_shim::current_directory();
  }
  ~InScratchDirectory() { os_shim::change_directory(saved_); }
  const ScratchDir& dir() const { return dir_; }
  const std::string& here() const { return here_; }  // as the system names it

 private:
  ScratchDir dir_;
  std::string saved_;
  std::string here_;
};

// ---------------------------------------------------------------------------
// Opening: dispositions and the reasons of a refusal.

TEST(ContractOpening, OpenAlwaysCreatesAMissingFileAndOpensAnExistingOneAsItIs) {
  ScratchDir dir;
  const std::string path = dir.file("trajecto.dat");
  Handle h = open_file(path);
  ASSERT_NE(h, INVALID_HANDLE);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(file_type(h), FileType::disk);
  std::uint32_t n = 0;
  ASSERT_TRUE(write_file(h, "hello world", 11, &n));
  EXPECT_EQ(n, 11u);
  ASSERT_TRUE(close_handle(h));

  h = open_file(path);
  ASSERT_NE(h, INVALID_HANDLE);
  EXPECT_EQ(read_to_end(h), "hello world");
  ASSERT_TRUE(close_handle(h));
  EXPECT_EQ(file_bytes(path), "hello world");
}

struct RefusalCase {
  const char* label;
  std::string (*prepare)(const ScratchDir& dir);  // returns the path to open
  Access access;
  std::uint32_t reason;
};

std::string missing_directory(const ScratchDir& dir) {
  return dir.file(std::string("no-such-dir") + SEPARATOR + "trajecto.dat");
}
std::string missing_directories(const ScratchDir& dir) {
  return dir.file(std::string("no") + SEPARATOR + "such" + SEPARATOR + "file");
}
std::string a_directory(const ScratchDir& dir) {
  os_shim::make_directory(dir.file("trajecto.dat"));
  return dir.file("trajecto.dat");
}
std::string file_as_directory(const ScratchDir& dir) {
  put_bytes(dir.file("plain"), "x");
  return dir.file(std::string("plain") + SEPARATOR + "child");
}
std::string component_too_long(const ScratchDir& dir) { return dir.file(std::string(300, 'n')); }

const RefusalCase REFUSALS[] = {
    {"missing directory", missing_directory, Access::read_write, WIN_ERROR_PATH_NOT_FOUND},
    {"missing directories", missing_directories, Access::read_write, WIN_ERROR_PATH_NOT_FOUND},
    {"directory read-write", a_directory, Access::read_write, WIN_ERROR_ACCESS_DENIED},
    {"directory read-only", a_directory, Access::read, WIN_ERROR_ACCESS_DENIED},
    {"file used as directory", file_as_directory, Access::read_write, WIN_ERROR_PATH_NOT_FOUND},
    {"name component too long", component_too_long, Access::read_write, WIN_ERROR_FILENAME_EXCED_RANGE},
};

TEST(ContractOpening, RefusalsLeaveTheWindowsReason) {
  for (const RefusalCase& c : REFUSALS) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    const std::string path = c.prepare(dir);
    set_last_error(WIN_ERROR_SUCCESS);
    EXPECT_EQ(create_file(path.c_str(), c.access, Share::read), INVALID_HANDLE);
    EXPECT_EQ(last_error(), c.reason);
  }
}

// The console names stand for the console device: opening one gives a
// character device or, in a process without a console, fails; it never makes a
// file of that name in the current directory.
TEST(ContractOpening, ConsoleNamesOpenTheConsoleNeverAFile) {
  InScratchDirectory scratch;
  const struct {
    const char* name;
    Access access;
  } names[] = {{"CONOUT$", Access::read_write}, {"CONIN$", Access::read}, {"conout$", Access::read_write}};
  for (const auto& c : names) {
    SCOPED_TRACE(c.name);
    set_last_error(WIN_ERROR_SUCCESS);
    const Handle h = create_file(c.name, c.access, Share::read_write);
    if (h != INVALID_HANDLE) {
      EXPECT_EQ(file_type(h), FileType::character);
      EXPECT_TRUE(close_handle(h));
    } else {
      EXPECT_NE(last_error(), WIN_ERROR_SUCCESS);
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(scratch.dir().path()));
}

// ---------------------------------------------------------------------------
// Positioning, the end of a file and truncation.

TEST(ContractPositioning, SeekTruncateAndReadToTheEnd) {
  ScratchDir dir;
  const std::string path = trajectory_file(dir, "0123456789");
  const Handle h = open_file(path);
  ASSERT_NE(h, INVALID_HANDLE);
  std::int64_t at = -1;
  ASSERT_TRUE(set_file_pointer(h, 0, SeekOrigin::end, &at));
  EXPECT_EQ(at, 10);
  ASSERT_TRUE(set_file_pointer(h, -4, SeekOrigin::current, &at));
  EXPECT_EQ(at, 6);
  ASSERT_TRUE(set_file_pointer(h, 3, SeekOrigin::begin, nullptr));
  ASSERT_TRUE(set_end_of_file(h));
  ASSERT_TRUE(set_file_pointer(h, 0, SeekOrigin::end, &at));
  EXPECT_EQ(at, 3);

  // A move before the start fails and leaves the position where it was.
  EXPECT_FALSE(set_file_pointer(h, -1, SeekOrigin::begin, &at));
  EXPECT_EQ(last_error(), WIN_ERROR_NEGATIVE_SEEK);
  EXPECT_FALSE(set_file_pointer(h, -10, SeekOrigin::current, nullptr));
  EXPECT_EQ(last_error(), WIN_ERROR_NEGATIVE_SEEK);
  ASSERT_TRUE(set_file_pointer(h, 0, SeekOrigin::current, &at));
  EXPECT_EQ(at, 3);

  ASSERT_TRUE(set_file_pointer(h, 0, SeekOrigin::begin, nullptr));
  char buffer[16];
  std::uint32_t got = 99;
  ASSERT_TRUE(read_file(h, buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "012");
  // At the end of a disk file a read succeeds with nothing.
  got = 99;
  ASSERT_TRUE(read_file(h, buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0u);
  ASSERT_TRUE(close_handle(h));
  EXPECT_EQ(file_bytes(path), "012");
}

// What the first OPEN of the trajectory file does: cut right after opening.
TEST(ContractTruncation, AtPositionZeroEmptiesTheFileInPlace) {
  ScratchDir dir;
  const std::string path = trajectory_file(dir, "an old trajectory\r\n");
  const Handle h = open_file(path);
  ASSERT_NE(h, INVALID_HANDLE);
  ASSERT_TRUE(set_end_of_file(h));
  std::uint32_t n = 0;
  ASSERT_TRUE(write_file(h, "new\r\n", 5, &n));
  ASSERT_TRUE(close_handle(h));
  EXPECT_EQ(file_bytes(path), "new\r\n");
}

TEST(ContractTruncation, IsRefusedOnAHandleOpenedForReading) {
  ScratchDir dir;
  const std::string path = trajectory_file(dir, "kept");
  const Handle h = open_file(path, Access::read);
  ASSERT_NE(h, INVALID_HANDLE);
  EXPECT_FALSE(set_end_of_file(h));
  // Windows refuses the handle; wine passes on its own system's refusal of the
  // read-only descriptor as an invalid parameter.
  EXPECT_EQ(last_error(), os_shim::under_wine() ? WIN_ERROR_INVALID_PARAMETER : WIN_ERROR_ACCESS_DENIED);
  ASSERT_TRUE(close_handle(h));
  EXPECT_EQ(file_bytes(path), "kept");
}

// ---------------------------------------------------------------------------
// Handles: kinds, pipes, closing.

TEST(ContractFileType, DiskPipeCharacterDeviceAndNoHandle) {
  ScratchDir dir;
  const Handle disk = open_file(dir.file("trajecto.dat"));
  ASSERT_NE(disk, INVALID_HANDLE);
  EXPECT_EQ(file_type(disk), FileType::disk);
  close_handle(disk);

  Handle read_end = INVALID_HANDLE, write_end = INVALID_HANDLE;
  ASSERT_TRUE(os_shim::make_pipe(&read_end, &write_end));
  EXPECT_EQ(file_type(read_end), FileType::pipe);
  EXPECT_EQ(file_type(write_end), FileType::pipe);
  close_handle(read_end);
  close_handle(write_end);

  const Handle device =
      create_file(os_shim::CHARACTER_DEVICE, Access::read_write, Share::read_write);
  ASSERT_NE(device, INVALID_HANDLE);
  EXPECT_EQ(file_type(device), FileType::character);
  std::uint32_t n = 0;
  EXPECT_TRUE(write_file(device, "x", 1, &n));
  EXPECT_EQ(n, 1u);
  close_handle(device);

  EXPECT_EQ(file_type(INVALID_HANDLE), FileType::unknown);
}

// Windows reports the end of a pipe as ERROR_BROKEN_PIPE, and some systems
// as a successful read of nothing: both are the end of the input.
TEST(ContractPipes, EndWhenTheWriterCloses) {
  Handle read_end = INVALID_HANDLE, write_end = INVALID_HANDLE;
  ASSERT_TRUE(os_shim::make_pipe(&read_end, &write_end));
  std::uint32_t count = 0;
  ASSERT_TRUE(write_file(write_end, "7\n", 2, &count));
  EXPECT_EQ(count, 2u);
  ASSERT_TRUE(close_handle(write_end));
  char buffer[8];
  ASSERT_TRUE(read_file(read_end, buffer, sizeof buffer, &count));
  EXPECT_EQ(std::string(buffer, count), "7\n");
  count = 99;
  if (read_file(read_end, buffer, sizeof buffer, &count)) {
    EXPECT_EQ(count, 0u);
  } else {
    EXPECT_EQ(last_error(), WIN_ERROR_BROKEN_PIPE);
  }
  ASSERT_TRUE(close_handle(read_end));
}

TEST(ContractPipes, ALargeWriteArrivesWhole) {
  Handle read_end = INVALID_HANDLE, write_end = INVALID_HANDLE;
  ASSERT_TRUE(os_shim::make_pipe(&read_end, &write_end));
  std::string bytes(300000, 'q');
  for (std::size_t i = 0; i < bytes.size(); i += 977) bytes[i] = static_cast<char>('a' + i % 26);
  std::string received;
  std::thread reader([&] { received = read_to_end(read_end); });
  std::uint32_t n = 0;
  EXPECT_TRUE(write_file(write_end, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &n));
  EXPECT_EQ(n, bytes.size());
  close_handle(write_end);
  reader.join();
  close_handle(read_end);
  EXPECT_EQ(received, bytes);
}

TEST(ContractHandles, AClosedHandleIsInvalid) {
  Handle read_end = INVALID_HANDLE, write_end = INVALID_HANDLE;
  ASSERT_TRUE(os_shim::make_pipe(&read_end, &write_end));
  ASSERT_TRUE(close_handle(write_end));
  ASSERT_TRUE(close_handle(read_end));
  char buffer[8];
  std::uint32_t count = 0;
  EXPECT_FALSE(read_file(read_end, buffer, sizeof buffer, &count));
  EXPECT_EQ(last_error(), WIN_ERROR_INVALID_HANDLE);
  EXPECT_FALSE(close_handle(read_end));
  EXPECT_EQ(last_error(), WIN_ERROR_INVALID_HANDLE);
}

// ---------------------------------------------------------------------------
// The absolute form of a name.

TEST(ContractFullPathName, ResolvesAgainstTheCurrentDirectoryAsText) {
  InScratchDirectory scratch;
  const std::string here = scratch.here();
  char buffer[4097];
  const std::string expected = here + SEPARATOR + "trajecto.dat";
  EXPECT_EQ(full_path_name("trajecto.dat", buffer, sizeof buffer), expected.size());
  EXPECT_EQ(std::string(buffer), expected);

  const std::string dotted = std::string("..") + SEPARATOR + "x" + SEPARATOR + "." + SEPARATOR + "y.dat";
  const std::string parent = here.substr(0, here.rfind(SEPARATOR));
  const std::string resolved = parent + SEPARATOR + "x" + SEPARATOR + "y.dat";
  EXPECT_EQ(full_path_name(dotted.c_str(), buffer, sizeof buffer), resolved.size());
  EXPECT_EQ(std::string(buffer), resolved);

  // Too small: the room needed, terminating NUL included.
  char small[8] = "unset";
  EXPECT_EQ(full_path_name("trajecto.dat", small, sizeof small), expected.size() + 1);
}

TEST(ContractFullPathName, CapacityConvention) {
  ScratchDir dir;
  const std::string name = dir.file("trajecto.dat");  // already absolute
  const std::size_t length = name.size();
  char buffer[4097];
  EXPECT_EQ(full_path_name(name.c_str(), buffer, length + 1), length);  // fits with its NUL
  EXPECT_EQ(std::string(buffer), name);

  // One short: the capacity needed, and nothing stored.
  for (const std::size_t capacity : {length, std::size_t{1}}) {
    SCOPED_TRACE(capacity);
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(full_path_name(name.c_str(), buffer, capacity), length + 1);
    EXPECT_EQ(std::string(buffer, length + 1), std::string(length + 1, '#'));
  }
  EXPECT_EQ(full_path_name("", buffer, sizeof buffer), 0u);
}

// ---------------------------------------------------------------------------
// Children: what must run in a process of its own.

// Prints the first failed check of a child body; its exit status names it.
int failed(int status, const char* what) {
  std::printf("check %d failed: %s\n", status, what);
  std::fflush(stdout);
  return status;
}

// A file without write permission, for a user whom permissions bind, may not
// be written but opens for reading. (That opening it for writing is refused too
// is checked on Linux only: wine run by root opens such a file for writing.)
int read_only_file_child(const std::string& path) {
  if (may_write(path.c_str())) return failed(1, "may_write");
  const Handle h = create_file(path.c_str(), Access::read, Share::read);
  if (h == INVALID_HANDLE) return failed(2, "opened for reading");
  close_handle(h);
  return 0;
}

// Two threads end the process at the same moment with different statuses.
int two_exits_child(const std::string&) {
  std::atomic<bool> go{false};
  std::thread other([&] {
    while (!go.load()) {
    }
    exit_process(7);
  });
  go.store(true);
  exit_process(9);
}

int buffered_output_child(const std::string&) {
  std::printf("buffered");
  exit_process(3);
}

const os_shim::ChildCase READ_ONLY_FILE{"read-only-file", read_only_file_child};
const os_shim::ChildCase TWO_EXITS{"two-exits", two_exits_child};
const os_shim::ChildCase BUFFERED_OUTPUT{"buffered-output", buffered_output_child};
const os_shim::ChildCase* const CHILDREN[] = {&READ_ONLY_FILE, &TWO_EXITS, &BUFFERED_OUTPUT};

TEST(ContractMayWrite, AWritableFileAndAMissingOne) {
  ScratchDir dir;
  const std::string path = trajectory_file(dir, "x");
  EXPECT_TRUE(may_write(path.c_str()));
  EXPECT_FALSE(may_write(dir.file("missing.dat").c_str()));
}

TEST(ContractMayWrite, AFileWithoutWritePermissionIsReadOnly) {
  ScratchDir dir;
  const std::string path = trajectory_file(dir, "old");
  ASSERT_TRUE(os_shim::make_read_only(path));
  const os_shim::ChildEnd end = os_shim::run_child(READ_ONLY_FILE, path, os_shim::ChildUser::unprivileged);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0) << end.output;
  EXPECT_EQ(file_bytes(path), "old");
}

TEST(ContractExitProcess, TwoThreadsEndingAtOnceGiveOneOfTheirStatuses) {
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    const os_shim::ChildEnd end = os_shim::run_child(TWO_EXITS, "");
    ASSERT_TRUE(end.exited) << end.output;
    EXPECT_TRUE(end.status == 7 || end.status == 9) << end.status;
  }
}

TEST(ContractExitProcess, FlushesCStreams) {
  const os_shim::ChildEnd end = os_shim::run_child(BUFFERED_OUTPUT, "");
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 3);
  EXPECT_EQ(end.output, "buffered");
}

}  // namespace

bool os_shim::run_contract_child(int argc, char** argv, int* status) {
  if (argc < 3 || std::strcmp(argv[1], os_shim::CHILD_ARGUMENT) != 0) return false;
  for (const os_shim::ChildCase* child : CHILDREN) {
    if (std::strcmp(argv[2], child->name) == 0) {
      *status = child->body(argc > 3 ? argv[3] : "");
      return true;
    }
  }
  *status = 126;
  return true;
}
