// OPEN, REWIND and CLOSE of unit 3 against real files, each run in a child.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "format/list_directed.h"
#include "format/row.h"
#include "runtime/diagnostics.h"
#include "support/child.h"
#include "support/files.h"
#include "support/traceback_lines.h"
#include "units/units.h"


namespace {

// A failed chdir ends the child with status 200, apart from every status the tests expect, so
// relative names such as trajecto.dat always resolve inside the temporary directory.
void enter(const std::string& directory) {
  if (chdir(directory.c_str()) != 0) _exit(200);
}

// Writes one record on unit 3 without going through a formatter.
void put(std::string_view record) {
  // acquire_unit gives null for an unconnected unit; status 201 keeps that apart from a failure of
  // the code under test, and each acquire is paired with release_unit.
  UnitConnection* c = acquire_unit(UNIT_TRAJECTORY);
  if (c == nullptr) _exit(201);
  write_record(*c, record);
  release_unit(c);
}

// The stat result is unchecked, so a missing path yields the zeroed st_ino; comparing inodes
// before and after shows whether the file was kept or made anew.
ino_t inode_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_ino;
}

// The file starts with 5000 bytes so that an OPEN which did not truncate would leave old bytes
// behind; headers of 12 bytes each and rows of 7 give the 38 bytes expected.
TEST(Open, ReplaceEmptiesInPlaceThenAppendContinuesAtTheEnd) {
  TempDir dir;
  const std::string path = dir.file("trajecto.dat");
  write_whole_file(path, std::string(5000, 'o'));
  const ino_t before = inode_of(path);
  const auto result = run_child([&] {
    enter(dir.path());
    open_unit(UNIT_TRAJECTORY, "trajecto.dat", "replace", "");
    UnitConnection* c = acquire_unit(UNIT_TRAJECTORY);
    // OPEN got a relative name, yet the connection must hold the absolute path, be writable, use a
    // descriptor above the three standard ones and be classed as a disk file.
    if (c == nullptr || c->name != path || c->read_only || c->handle <= 2 ||
        c->device != platform::FileType::disk)
      _exit(1);
    release_unit(c);
    if (read_whole_file(path) != "") _exit(2);  // emptied by OPEN itself
    // REWIND on the emptied file moves to offset 0, so the headers start the file.
    rewind_unit(UNIT_TRAJECTORY);
    put("# header 1");
    put("# header 2");
    close_unit(UNIT_TRAJECTORY);
    // After CLOSE the unit is unconnected, so null comes back and nothing is released.
    if (acquire_unit(UNIT_TRAJECTORY) != nullptr) _exit(3);
    // With append the rows follow the two headers instead of overwriting them.
    open_unit(UNIT_TRAJECTORY, "trajecto.dat", "unknown", "append");
    put("row 1");
    put("row 2");
    close_unit(UNIT_TRAJECTORY);
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.error_output, "");
  EXPECT_EQ(read_whole_file(path), "# header 1\r\n# header 2\r\nrow 1\r\nrow 2\r\n");
  // Equal inodes show that neither replace nor append swapped in another file.
  EXPECT_EQ(inode_of(path), before);
}

TEST(Open, KeywordsIgnoreCaseAndTrailingBlanksAndTheNameIsTrimmed) {
  TempDir dir;
  const std::string path = dir.file("trajecto.dat");
  write_whole_file(path, "old content\r\n");
  const auto result = run_child([&] {
    enter(dir.path());
    // The name is 18 characters: two blanks, trajecto.dat, two blanks and two NUL bytes; the check
    // on c->name further down expects all of them stripped.
    open_unit(UNIT_TRAJECTORY, std::string_view("  trajecto.dat  \0\0", 18), "RePlAcE   ", "");
    put("new");
    close_unit(UNIT_TRAJECTORY);
    open_unit(UNIT_TRAJECTORY, "trajecto.dat", "UNKNOWN", "APPEND  ");
    put("more");
    close_unit(UNIT_TRAJECTORY);
    // An empty status with rewind as position must connect without altering the content, since
    // only the two records remain at the end.
    open_unit(UNIT_TRAJECTORY, "trajecto.dat", "", "rewind");
    UnitConnection* c = acquire_unit(UNIT_TRAJECTORY);
    if (c == nullptr || c->name != path) _exit(1);
    release_unit(c);
    close_unit(UNIT_TRAJECTORY);
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.error_output, "");
  EXPECT_EQ(read_whole_file(path), "new\r\nmore\r\n");
}

TEST(Open, SecondOpenCreatesAFileDeletedMeanwhile) {
  TempDir dir;
  const std::string path = dir.file("trajecto.dat");
  const auto result = run_child([&] {
    enter(dir.path());
    open_unit(UNIT_TRAJECTORY, "trajecto.dat", "replace", "");
    put("header");
    close_unit(UNIT_TRAJECTORY);
    // Removing the file between the OPENs means unknown with append must create it anew, so the
    // header is gone and only the row remains.
    unlink("trajecto.dat");
    open_unit(UNIT_TRAJECTORY, "trajecto.dat", "unknown", "append");
    put("row");
    close_unit(UNIT_TRAJECTORY);
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_whole_file(path), "row\r\n");
}

TEST(Open, RewindMakesTheNextRecordTheLast) {
  TempDir dir;
  const std::string path = dir.file("trajecto.dat");
  const auto result = run_child([&] {
    enter(dir.path());
    open_unit(UNIT_TRAJECTORY, "trajecto.dat", "replace", "");
    put("a long first record");
    put("second");
    // The record after REWIND becomes the last: without that cut, bytes of the longer first
    // records would follow next.
    rewind_unit(UNIT_TRAJECTORY);
    put("short");
    put("next");
    close_unit(UNIT_TRAJECTORY);
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_whole_file(path), "short\r\nnext\r\n");
}

// A failure that ends the run: its status, its message line, and what the
// file holds afterwards.
struct FailureCase {
  const char* label;
  // Runs in the parent before the child starts.
  void (*prepare)(const TempDir& dir);
  // When set, the child calls become_nobody before OPEN.
  bool as_nobody;
  const char* file;
  const char* status;
  const char* position;
  // The expected exit status, the same number the message carries.
  int number;
  const char* message;  // %s stands for the absolute path of file
};

void make_directory(const TempDir& dir) { mkdir(dir.file("trajecto.dat").c_str(), 0755); }
void make_read_only(const TempDir& dir) {
  write_whole_file(dir.file("trajecto.dat"), "keep me\r\n");
  // Mode 0444 leaves no write bit; replace by the changed user then fails with 38 and keep me must
  // survive.
  chmod(dir.file("trajecto.dat").c_str(), 0444);
}
void nothing(const TempDir&) {}

// The last two rows fail on a keyword value, and their message gives the name as written, not an
// absolute path.
const FailureCase OPEN_FAILURES[] = {
    {"directory", make_directory, false, "trajecto.dat", "replace", "", 9,
     "quorix: severe (9): permission to access file denied, unit 3, file %s"},
    {"directory as user", make_directory, true, "trajecto.dat", "unknown", "append", 9,
     "quorix: severe (9): permission to access file denied, unit 3, file %s"},
    {"read-only file replaced", make_read_only, true, "trajecto.dat", "replace", "", 38,
     "quorix: severe (38): error during write, unit 3, file %s"},
    {"missing directory", nothing, false, "no/such/trajecto.dat", "replace", "", 29,
     "quorix: severe (29): file not found, unit 3, file %s"},
    {"status value", nothing, false, "trajecto.dat", "old", "", 45,
     "quorix: severe (45): keyword value error in OPEN statement, unit 3, file trajecto.dat"},
    {"position value", nothing, false, "trajecto.dat", "unknown", "append it", 45,
     "quorix: severe (45): keyword value error in OPEN statement, unit 3, file trajecto.dat"},
};

TEST(Open, FailuresEndTheRunWithTheirNumber) {
  for (const FailureCase& c : OPEN_FAILURES) {
    TempDir dir;
    c.prepare(dir);
    // Taken before the child runs and compared after it, so a failed OPEN must leave the prepared
    // path as it was.
    const std::string before = read_whole_file(dir.file("trajecto.dat"));
    const auto result = run_child([&] {
      enter(dir.path());
      if (c.as_nobody) become_nobody();
      open_unit(UNIT_TRAJECTORY, c.file, c.status, c.position);
      // Reached only if OPEN returns; the expected status is the error number, so the failure
      // itself must end the child.
      _exit(100);
    });
    std::string message = c.message;
    const auto mark = message.find("%s");
    // Only the first %s is replaced, e.g. by the temporary directory followed by
    // /no/such/trajecto.dat.
    if (mark != std::string::npos) message.replace(mark, 2, dir.file(c.file));
    EXPECT_TRUE(result.exited) << c.label;
    EXPECT_EQ(result.status, c.number) << c.label;
    EXPECT_EQ(result.output, "") << c.label;
    // Lines end in CR LF: the message first, then the traceback header.
    const auto lines = split_lines(result.error_output, "\r\n");
    ASSERT_GE(lines.size(), 2u) << c.label;
    EXPECT_EQ(lines[0], message) << c.label;
    EXPECT_EQ(lines[1], TRACEBACK_HEADER) << c.label;
    EXPECT_EQ(read_whole_file(dir.file("trajecto.dat")), before) << c.label;
  }
}

TEST(Open, TooManyOpenFilesIsAnOpenFailure) {
  TempDir dir;
  const auto result = run_child([&] {
    enter(dir.path());
    // A limit of 3 descriptors leaves only 0, 1 and 2, so opening trajecto.dat gets no descriptor
    // and must end with error 30.
    rlimit limit{3, 3};
    setrlimit(RLIMIT_NOFILE, &limit);
    open_unit(UNIT_TRAJECTORY, "trajecto.dat", "replace", "");
    _exit(100);
  });
  EXPECT_EQ(result.status, 30);
  EXPECT_EQ(split_lines(result.error_output, "\r\n")[0],
            "quorix: severe (30): open failure, unit 3, file " + dir.file("trajecto.dat"));
}

// OPEN without replacement on a file the user may not write connects it for
// reading only; the first output statement then fails.
TEST(Open, ReadOnlyConnectionRefusesOutput) {
  TempDir dir;
  make_read_only(dir);
  const auto result = run_child([&] {
    enter(dir.path());
    become_nobody();
    // Without replacement no write access is needed: the file is connected and c->read_only must
    // be set.
    open_unit(UNIT_TRAJECTORY, "trajecto.dat", "unknown", "append");
    UnitConnection* c = acquire_unit(UNIT_TRAJECTORY);
    if (c == nullptr || !c->read_only) _exit(1);
    release_unit(c);
    // The first output must end the run with 47 before _exit(100), and keep me stays in the file.
    write_row(UNIT_TRAJECTORY, 0, 0.0, 0.5);
    _exit(100);
  });
  EXPECT_EQ(result.status, 47);
  EXPECT_EQ(split_lines(result.error_output, "\r\n")[0],
            "quorix: severe (47): write to READONLY file, unit 3, file " + dir.file("trajecto.dat"));
  EXPECT_EQ(read_whole_file(dir.file("trajecto.dat")), "keep me\r\n");
}

// A directory chain under dir whose absolute path plus "/trajecto.dat" has
// exactly total characters.
std::string directory_for_path_length(const TempDir& dir, std::size_t total) {
  std::string path = dir.path();
  // The 13 characters of /trajecto.dat are reserved, so total 260 gives wanted 247.
  const std::size_t wanted = total - std::string("/trajecto.dat").size();
  while (path.size() < wanted) {
    const std::size_t left = wanted - path.size() - 1;  // one for the '/'
    // Components are at most 200 characters; from a 20-character dir path, the first gets 200
    // (path 221), the next 25 (path 247).
    path += "/" + std::string(left > 200 ? 200 : left, 'd');
    // mkdir results are unchecked; a failure would show as the child's chdir status 200.
    mkdir(path.c_str(), 0755);
  }
  return path;
}

// 260 characters is the length accepted without a warning; the next test uses 261.
TEST(Open, PathOf260CharactersIsAccepted) {
  TempDir dir;
  const std::string deep = directory_for_path_length(dir, 260);
  const auto result = run_child([&] {
    enter(deep);
    open_unit(UNIT_TRAJECTORY, "trajecto.dat", "replace", "");
    put("ok");
    close_unit(UNIT_TRAJECTORY);
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.error_output, "");
  EXPECT_EQ(read_whole_file(deep + "/trajecto.dat"), "ok\r\n");
}

// After an over-long path the OPEN only warns and the unit stays unconnected:
// REWIND and CLOSE do nothing, but an output statement must not lose its
// records silently.
TEST(Open, OverLongPathWarnsAndTheFirstOutputFails) {
  TempDir dir;
  const std::string deep = directory_for_path_length(dir, 261);
  const auto result = run_child([&] {
    enter(deep);
    open_unit(UNIT_TRAJECTORY, "trajecto.dat", "replace", "");
    rewind_unit(UNIT_TRAJECTORY);
    close_unit(UNIT_TRAJECTORY);
    // Each OPEN warns once, giving two identical 770 lines; REWIND and CLOSE on the unconnected
    // unit add nothing.
    open_unit(UNIT_TRAJECTORY, "trajecto.dat", "replace", "");
    const ListItem item = ListItem::of("# header");
    // Output on the unit left unconnected must fail with 38, naming the absolute path given to
    // OPEN.
    write_list_directed(UNIT_TRAJECTORY, std::span<const ListItem>(&item, 1));
    _exit(100);
  });
  EXPECT_EQ(result.status, 38);
  const auto lines = split_lines(result.error_output, "\r\n");
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "quorix: warning (770): File-path is longer than Windows limit of 260");
  EXPECT_EQ(lines[1], "quorix: warning (770): File-path is longer than Windows limit of 260");
  EXPECT_EQ(lines[2], "quorix: severe (38): error during write, unit 3, file " + deep + "/trajecto.dat");
  EXPECT_EQ(lines[3], TRACEBACK_HEADER);
  // No file is created by an OPEN that only warned.
  EXPECT_FALSE(std::filesystem::exists(deep + "/trajecto.dat"));
}

TEST(Open, PathBeyond4096CharactersWarnsAndRowsFail) {
  TempDir dir;
  const auto result = run_child([&] {
    enter(dir.path());
    const std::string component(200, 'e');
    // 21 components of 200 characters plus slashes add 4221 characters, beyond 4096 before the
    // temporary directory is even counted.
    for (int i = 0; i < 21; ++i) {
      if (mkdir(component.c_str(), 0755) != 0 || chdir(component.c_str()) != 0) _exit(99);
    }
    open_unit(UNIT_TRAJECTORY, "trajecto.dat", "unknown", "append");
    write_row(UNIT_TRAJECTORY, 0, 0.0, 0.5);
    _exit(100);
  });
  EXPECT_EQ(result.status, 38);
  const auto lines = split_lines(result.error_output, "\r\n");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "quorix: warning (785): File-path is longer than the limit of 4096 characters");
  // Unlike the 770 case, the message names the file as given, not absolute.
  EXPECT_EQ(lines[1], "quorix: severe (38): error during write, unit 3, file trajecto.dat");
}

// A name whose one component is too long for the file system: Linux refuses
// it as a name too long, which is the over-long path warning.
TEST(Open, ComponentTooLongForTheFileSystemWarns) {
  TempDir dir;
  const auto result = run_child([&] {
    // One component of 256 characters; the unit must stay unconnected and the child must reach
    // _exit(100) with the warning as its only output on standard error.
    open_unit(UNIT_TRAJECTORY, "/" + std::string(256, 'c'), "replace", "");
    if (acquire_unit(UNIT_TRAJECTORY) != nullptr) _exit(1);
    _exit(100);
  });
  EXPECT_EQ(result.status, 100);
  EXPECT_EQ(result.error_output,
            "quorix: warning (770): File-path is longer than Windows limit of 260\r\n");
}

}  // namespace
