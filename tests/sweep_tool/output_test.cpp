// bistable-switch-sweep's output and job size, the tool run as a black box:
// what -o names is followed and kept what it is (links, devices, FIFOs, hard
// links, descriptors, mode and owner), signals leave no temporary behind, and
// jobs that cannot be done are refused before any work.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/output_file.h"
#include "support/child.h"
#include "support/files.h"
#include "support/process.h"
#include "sweep_tool/grid.h"

// The address sanitizer reserves terabytes of shadow memory: a tool built with
// it cannot start under an address-space limit.
#if defined(__SANITIZE_ADDRESS__)
#define SWEEP_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SWEEP_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef SWEEP_ADDRESS_SANITIZER
#define SWEEP_ADDRESS_SANITIZER 0
#endif

namespace {

// The tool under test: $BSWITCH_SWEEP_PROGRAM when set (another build of it),
// otherwise the one of this build.
std::string sweep_program() {
  const char* chosen = std::getenv("BSWITCH_SWEEP_PROGRAM");
  return chosen && *chosen ? chosen : BSWITCH_SWEEP_BINARY;
}

RunResult sweep(std::vector<std::string> args, const std::string& directory = {}) {
  RunOptions options;
  options.program = sweep_program();
  options.args = std::move(args);
  options.directory = directory;
  return run_program(options);
}

// A command line through /bin/sh, where $1 is the tool.
RunResult sweep_in_shell(const std::string& command, const std::string& directory) {
  RunOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", command, "sh", sweep_program()};
  options.directory = directory;
  return run_program(options);
}

// The tool, opened while the child can still reach it: a child that drops to
// nobody runs it through this descriptor, because nobody may not be allowed to
// enter the folder of the build (a checkout under /root).
int open_sweep_program() { return open(sweep_program().c_str(), O_PATH | O_CLOEXEC); }

// Runs the tool in this child: through program_fd when it is open, else by
// name; every terminating signal at its default and not blocked, whatever the
// test program was started with, and no core file for those that dump one.
[[noreturn]] void exec_sweep(const std::vector<std::string>& args, int program_fd = -1) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : platform::terminating_signals()) {
    signal(signal_number, SIG_DFL);
    sigaddset(&set, signal_number);
  }
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  const std::string program = sweep_program();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  if (program_fd >= 0) {
    fexecve(program_fd, argv.data(), environ);
  } else {
    execv(program.c_str(), argv.data());
  }
  _exit(127);
}

std::set<std::string> names_in(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

struct stat status_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

std::string link_text(const std::string& path) {
  std::error_code error;
  return std::filesystem::read_symlink(path, error).string();
}

const std::vector<std::string> SMALL = {"-r", "0.45,0.6", "-s", "0:0.1:5", "--x0", "0,3"};

// The CSV of the small grid, on standard output.
std::string small_csv() {
  const RunResult run = sweep(SMALL);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_GT(run.out.size(), 100u);
  return run.out;
}

std::vector<std::string> small_to(const std::string& output) {
  std::vector<std::string> args = SMALL;
  args.insert(args.end(), {"-o", output});
  return args;
}

// 10^12 triples: within the limit, and hours of work. A test that gives it
// expects a refusal before any work, and would time out otherwise.
const std::vector<std::string> HOURS = {"-r", "0.3:0.8:1000", "-s", "0:0.3:1000", "--x0", "0:3:1000000"};

// ---------------------------------------------------------------------------
// Sizes.

TEST(SweepSize, AxisCountsFromTheTextAlone) {
  struct Case {
    const char* text;
    std::uint64_t count;
  };
  const Case cases[] = {{"0.45", 1}, {"1,2,3", 3}, {"0:1:5", 5}, {"log:1:2:7", 7}, {"0:1:134217728", 134217728},
                        {"0:1:134217729", 0}, {"0:1:0", 0}, {"0:1", 0}, {"", 0}, {"lin:0:1:3", 0}, {"0:1:x", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(axis_count(c.text), c.count) << c.text;
    if (c.count != 0 && c.count < 1000) {
      EXPECT_EQ(parse_axis(c.text).values.size(), c.count) << c.text;
    } else if (c.count == 0) {
      EXPECT_NE(parse_axis(c.text).error, "") << c.text;
    }
  }
}

// The 2^81-point grid is refused from its counts, under an address-space
// limit that its axes (3 GiB) could not fit in; so is the 10^15 grid, which
// would otherwise start writing 29 GB.
TEST(SweepSize, HugeGridsAreRefusedBeforeAnythingIsMade) {
  TempDir dir;
  struct Case {
    const char* axes;
    const char* count;
  };
  const Case cases[] = {
      {"-r 0:1:134217728 -s 0:1:134217728 --x0 0:1:134217728", "2417851639229258349412352"},
      {"-r 0:1:100000 -s 0:1:100000 --x0 0:1:100000", "1000000000000000"},
      {"-r 0:1:1048577 -s 0:1:1048576 --x0 0.5", "1099512676352"},
  };
  for (const Case& c : cases) {
    for (const char* output : {"", " -o big.npy", " -o big.csv", " --count"}) {
      const std::string limit = SWEEP_ADDRESS_SANITIZER ? "" : "ulimit -v 262144; ";
      const std::string command = limit + "\"$1\" " + c.axes + output;
      const RunResult run = sweep_in_shell(command, dir.path());
      EXPECT_EQ(run.status, 2) << command;
      EXPECT_EQ(run.err, std::string("bistable-switch-sweep: the job has ") + c.count +
                             " triples, more than the limit of 2^40 (1099511627776)\n")
          << command;
      EXPECT_EQ(run.out, "") << command;
      EXPECT_TRUE(names_in(dir.path()).empty()) << command;
    }
  }
  // The triples within their limit, the steps of all the runs over theirs.
  const RunResult run = sweep({"-r", "0:1:1048576", "-s", "0:1:1048576", "--x0", "0.5", "--steps", "2000"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "bistable-switch-sweep: the job has 1099511627776 triples of 2000 steps, 2199023255552000 "
                     "steps in all, more than the limit of 2^50 (1125899906842624)\n");
}

TEST(SweepSize, CountGivesTheTriplesAndTheBytesWithoutComputing) {
  TempDir dir;
  write_whole_file(dir.file("in.csv"), "r,s,x0\n0.45,0,3\n0.6,0.03,0\n-1e-300,1e300,0.1\n");
  const std::vector<std::vector<std::string>> jobs = {
      {"-r", "0.4:0.8:5", "-s", "log:0.001:0.3:23", "--x0", "0,0.5,3"},
      {"-r", "0.45", "-s", "0.02", "--x0", "3"},
      {"-r", "0.45", "-s", "0.02,0.03", "--x0", "3", "--steps", "1500"},
      {"--triples", dir.file("in.csv")},
  };
  for (const auto& job : jobs) {
    for (const char* shard : {"1/1", "2/3"}) {
      for (const char* name : {"out.csv", "out.npy"}) {
        std::vector<std::string> args = job;
        args.insert(args.end(), {"--shard", shard, "-o", dir.file(name)});
        std::vector<std::string> counting = args;
        counting.push_back("--count");
        const RunResult counted = sweep(counting);
        ASSERT_EQ(counted.status, 0) << counted.err;
        EXPECT_FALSE(file_exists(dir.file(name)));
        ASSERT_EQ(sweep(args).status, 0);
        const std::string written = read_whole_file(dir.file(name));
        std::filesystem::remove(dir.file(name));
        const bool npy = std::string(name) == "out.npy";
        std::size_t rows = split_lines(written).size();
        if (npy) rows = written.size() / (8 * (job.back() == "1500" ? 1504 : 1004));
        if (!npy && std::string(shard).front() == '1') --rows;  // the header line
        unsigned long long triples = 0, bytes = 0;
        const char* form = npy ? "%llu triples, %llu bytes\n" : "%llu triples, at most %llu bytes\n";
        ASSERT_EQ(std::sscanf(counted.out.c_str(), form, &triples, &bytes), 2) << counted.out;
        EXPECT_EQ(triples, rows) << counted.out << " " << shard << " " << name;
        if (npy) {
          EXPECT_EQ(bytes, written.size()) << shard;
        } else {
          EXPECT_GE(bytes, written.size()) << shard;
          EXPECT_LE(bytes, 2 * written.size() + 100) << shard;
        }
      }
    }
  }
  // Hours of work are counted at once.
  std::vector<std::string> args = HOURS;
  args.push_back("--count");
  const RunResult big = sweep(args);
  EXPECT_FALSE(big.timed_out);
  EXPECT_EQ(big.status, 0) << big.err;
  EXPECT_EQ(big.out.rfind("1000000000000 triples, at most ", 0), 0u) << big.out;
}

// ---------------------------------------------------------------------------
// Triples files.

TEST(SweepTriples, FolderUnreadableOrMalformedFirstLineIsRefused) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("folder"));
  write_whole_file(dir.file("secret.csv"), "0.45,0,3\n");
  chmod(dir.file("secret.csv").c_str(), 0000);
  write_whole_file(dir.file("short.csv"), "1,2\n3,4,5\n");
  write_whole_file(dir.file("words.csv"), "a,b,c\n3,4,5\n");
  struct Case {
    std::string file;
    int status;
    std::string message;
    bool as_nobody;
  };
  const Case cases[] = {
      {dir.file("folder"), 1, "cannot read " + dir.file("folder") + ": Is a directory", false},
      {dir.file("secret.csv"), 1, "cannot read " + dir.file("secret.csv") + ": Permission denied", true},
      {dir.file("short.csv"), 2,
       dir.file("short.csv") + ": line 1: expected three finite numbers r,s,x0 or the header r,s,x0", false},
      {dir.file("words.csv"), 2,
       dir.file("words.csv") + ": line 1: expected three finite numbers r,s,x0 or the header r,s,x0", false},
  };
  for (const Case& c : cases) {
    ChildPlan plan;
    plan.body = [&] {
      const int program = open_sweep_program();
      if (c.as_nobody && geteuid() == 0) become_nobody();
      exec_sweep({"--triples", c.file}, program);
    };
    const ChildResult run = run_child(plan);
    EXPECT_EQ(run.status, c.status) << c.file;
    EXPECT_EQ(run.output, "") << c.file;
    EXPECT_EQ(run.error_output.substr(0, run.error_output.find('\n')), "bistable-switch-sweep: " + c.message);
  }
  write_whole_file(dir.file("header.csv"), " r , s , x0\r\n0.45,0,3\n");
  const RunResult run = sweep({"--triples", dir.file("header.csv")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(split_lines(run.out).size(), 2u);
}

// ---------------------------------------------------------------------------
// What -o names.

TEST(SweepOutput, LinksAreFollowedAndStayLinks) {
  TempDir dir;
  const std::string expected = small_csv();
  std::filesystem::create_directory(dir.file("sub"));
  write_whole_file(dir.file("real.csv"), "old\n");
  symlink("../real.csv", dir.file("sub/to-file.csv").c_str());
  symlink("made.csv", dir.file("dangling.csv").c_str());
  symlink("sub/to-file.csv", dir.file("chain.csv").c_str());
  const struct {
    const char* name;
    const char* link_target;
    const char* written;
  } cases[] = {
      {"sub/to-file.csv", "../real.csv", "real.csv"},
      {"dangling.csv", "made.csv", "made.csv"},
      {"chain.csv", "sub/to-file.csv", "real.csv"},
  };
  for (const auto& c : cases) {
    const RunResult run = sweep(small_to(dir.file(c.name)));
    ASSERT_EQ(run.status, 0) << c.name << run.err;
    EXPECT_EQ(link_text(dir.file(c.name)), c.link_target) << c.name;
    EXPECT_EQ(read_whole_file(dir.file(c.written)), expected) << c.name;
    std::filesystem::remove(dir.file(c.written));
    write_whole_file(dir.file("real.csv"), "old\n");
  }
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"sub", "real.csv", "dangling.csv", "chain.csv"}));
  EXPECT_EQ(names_in(dir.file("sub")), (std::set<std::string>{"to-file.csv"}));
}

// A device of its own where the test may make one (as root); /dev/null otherwise,
// which a user without root could not replace anyway.
TEST(SweepOutput, DevicesAndLinksToThemAreWrittenNotReplaced) {
  TempDir dir;
  std::string device = dir.file("null");
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    ASSERT_NE(geteuid(), 0u) << "root could not make a device";
    device = "/dev/null";
  }
  ASSERT_EQ(symlink(device.c_str(), dir.file("to-device").c_str()), 0);
  ASSERT_EQ(symlink(device.c_str(), dir.file("to-device.npy").c_str()), 0);
  for (const std::string& output : {device, dir.file("to-device"), dir.file("to-device.npy")}) {
    const RunResult run = sweep(small_to(output));
    EXPECT_EQ(run.status, 0) << output << run.err;
    EXPECT_TRUE(S_ISCHR(status_of(device).st_mode)) << output;
    EXPECT_EQ(status_of(device).st_rdev, makedev(1, 3));
  }
  EXPECT_EQ(link_text(dir.file("to-device")), device);
  EXPECT_EQ(link_text(dir.file("to-device.npy")), device);
}

// The tool writes into a FIFO that a reader holds open; the FIFO stays one.
TEST(SweepOutput, FifoWithAReaderGetsTheRows) {
  TempDir dir;
  const std::string expected = small_csv();
  const std::string fifo = dir.file("rows");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opened before the tool starts, without waiting for a writer.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::string received;
  ChildPlan plan;
  plan.when_ready = [&](pid_t) {
    // POLLHUP comes only once a writer has opened the FIFO and closed it.
    for (;;) {
      pollfd p{reader, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) break;
      char block[4096];
      const ssize_t got = read(reader, block, sizeof block);
      if (got > 0) received.append(block, static_cast<std::size_t>(got));
      if (got == 0 || (got < 0 && errno != EAGAIN)) break;
    }
  };
  plan.body = [&] {
    child_ready();
    exec_sweep(small_to(fifo));
  };
  const ChildResult run = run_child(plan);
  close(reader);
  EXPECT_EQ(run.status, 0) << run.error_output;
  EXPECT_EQ(received, expected);
  EXPECT_TRUE(S_ISFIFO(status_of(fifo).st_mode));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"rows"}));
}

TEST(SweepOutput, HardLinkedFileIsWrittenInPlace) {
  TempDir dir;
  const std::string expected = small_csv();
  write_whole_file(dir.file("a.csv"), std::string(100000, 'x'));
  ASSERT_EQ(link(dir.file("a.csv").c_str(), dir.file("b.csv").c_str()), 0);
  const ino_t inode = status_of(dir.file("a.csv")).st_ino;
  const RunResult run = sweep(small_to(dir.file("a.csv")));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(status_of(dir.file("a.csv")).st_ino, inode);
  EXPECT_EQ(status_of(dir.file("b.csv")).st_ino, inode);
  EXPECT_EQ(status_of(dir.file("a.csv")).st_nlink, 2u);
  EXPECT_EQ(read_whole_file(dir.file("b.csv")), expected);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.csv", "b.csv"}));
}

// A hard-linked file that may be written in a folder that may not: its
// temporary goes to $TMPDIR, and is gone once the file holds the output.
TEST(SweepOutput, HardLinkedFileInAFolderThatCannotBeWrittenTakesItsTemporaryElsewhere) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as nobody in a folder of root's";
  TempDir dir;
  TempDir temporaries;
  const std::string expected = small_csv();
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(temporaries.path().c_str(), 01777), 0);
  write_whole_file(dir.file("a.csv"), "old\n");
  ASSERT_EQ(chmod(dir.file("a.csv").c_str(), 0666), 0);
  ASSERT_EQ(link(dir.file("a.csv").c_str(), dir.file("b.csv").c_str()), 0);
  ChildPlan plan;
  plan.body = [&] {
    const int program = open_sweep_program();
    setenv("TMPDIR", temporaries.path().c_str(), 1);
    become_nobody();
    exec_sweep(small_to(dir.file("a.csv")), program);
  };
  const ChildResult run = run_child(plan);
  EXPECT_EQ(run.status, 0) << run.error_output;
  EXPECT_EQ(read_whole_file(dir.file("b.csv")), expected);
  EXPECT_EQ(status_of(dir.file("a.csv")).st_ino, status_of(dir.file("b.csv")).st_ino);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.csv", "b.csv"}));
  EXPECT_TRUE(names_in(temporaries.path()).empty());
}

TEST(SweepOutput, ReplacedFileKeepsItsModeAndOwner) {
  TempDir dir;
  const std::string expected = small_csv();
  const bool root = geteuid() == 0;
  for (const mode_t mode : {mode_t{0640}, mode_t{0604}, mode_t{0600}}) {
    for (const char* name : {"kept.csv", "kept.npy"}) {
      const std::string path = dir.file(name);
      write_whole_file(path, "old\n");
      ASSERT_EQ(chmod(path.c_str(), mode), 0);
      // Owner and group changed when the test may (as root).
      if (root) {
        ASSERT_EQ(chown(path.c_str(), 4321, 8765), 0);
      }
      const struct stat before = status_of(path);
      const RunResult run = sweep(small_to(path));
      ASSERT_EQ(run.status, 0) << run.err;
      const struct stat after = status_of(path);
      EXPECT_NE(after.st_ino, before.st_ino) << "replaced through a temporary";
      EXPECT_EQ(after.st_mode & 07777, mode) << name;
      EXPECT_EQ(after.st_uid, before.st_uid) << name;
      EXPECT_EQ(after.st_gid, before.st_gid) << name;
      if (std::string(name) == "kept.csv") {
        EXPECT_EQ(read_whole_file(path), expected);
      }
    }
  }
  // A new file gets what a shell redirection would give it.
  const mode_t mask = umask(0);
  umask(mask);
  ASSERT_EQ(sweep(small_to(dir.file("new.csv"))).status, 0);
  EXPECT_EQ(status_of(dir.file("new.csv")).st_mode & 07777, 0666 & ~mask);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"kept.csv", "kept.npy", "new.csv"}));
}

// The system's /dev/stdout comes last, once a link of the test's own made the
// same way has passed: a tool that replaced links would, as root, replace the
// system's.
TEST(SweepOutput, StandardOutputByNameIsTheDescriptorAsItIs) {
  TempDir dir;
  const std::string expected = small_csv();
  const std::string grid = "-r 0.45,0.6 -s 0:0.1:5 --x0 0,3";
  ASSERT_EQ(symlink("/proc/self/fd/1", dir.file("stdout").c_str()), 0);
  for (const char* name : {"stdout", "/dev/fd/1", "/proc/self/fd/1", "/dev/stdout"}) {
    write_whole_file(dir.file("log"), "before\n");
    const std::string command = "\"$1\" " + grid + " -o " + name + " >> log";
    const RunResult run = sweep_in_shell(command, dir.path());
    EXPECT_EQ(run.status, 0) << command << run.err;
    ASSERT_EQ(read_whole_file(dir.file("log")), "before\n" + expected) << command;
    ASSERT_EQ(link_text(dir.file("stdout")), "/proc/self/fd/1");
  }
  EXPECT_TRUE(S_ISLNK(status_of("/dev/stdout").st_mode));
  // Standard input, open for reading only, is no output.
  ASSERT_EQ(symlink("/proc/self/fd/0", dir.file("stdin").c_str()), 0);
  const RunResult run = sweep_in_shell("\"$1\" " + grid + " -o stdin < log", dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "bistable-switch-sweep: cannot write stdin: Bad file descriptor\n");
  EXPECT_EQ(link_text(dir.file("stdin")), "/proc/self/fd/0");
}

TEST(SweepOutput, NamesUpToTheSystemsLimit) {
  TempDir dir;
  const std::string expected = small_csv();
  // NAME_MAX bytes in all, some of them two-byte characters.
  const std::string names[] = {std::string(NAME_MAX - 4, 'a') + ".csv",
                               std::string(NAME_MAX - 4 - 240, 'b') + [] {
                                 std::string accents;
                                 for (int i = 0; i < 120; ++i) accents += "\xc3\xa9";
                                 return accents;
                               }() + ".csv"};
  for (const std::string& name : names) {
    ASSERT_EQ(name.size(), static_cast<std::size_t>(NAME_MAX));
    const RunResult run = sweep(small_to(dir.file(name)));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_whole_file(dir.file(name)), expected);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{name});
    std::filesystem::remove(dir.file(name));
  }
}

// Each of these would take hours if the tool started computing.
TEST(SweepOutput, OutputThatCannotBeMadeFailsBeforeAnyWork) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("folder"));
  std::filesystem::create_directory(dir.file("locked"));
  chmod(dir.file("locked").c_str(), 0555);
  write_whole_file(dir.file("read-only.csv"), "old\n");
  chmod(dir.file("read-only.csv").c_str(), 0444);
  struct Case {
    std::string name;
    int status;
    std::string message;
    bool as_nobody;
  };
  const Case cases[] = {
      {dir.file("folder/"), 1, "cannot write " + dir.file("folder/") + ": Is a directory", false},
      {dir.file("folder"), 1, "cannot write " + dir.file("folder") + ": Is a directory", false},
      {dir.file("read-only.csv/"), 1, "cannot write " + dir.file("read-only.csv/") + ": Not a directory", false},
      {dir.file("none/out.csv"), 1, "cannot write " + dir.file("none/out.csv") + ": No such file or directory",
       false},
      {dir.file("locked/out.csv"), 1, "cannot write " + dir.file("locked/out.csv") + ": Permission denied", true},
      {dir.file("read-only.csv"), 1, "cannot write " + dir.file("read-only.csv") + ": Permission denied", true},
      {dir.file("out.parquet"), 2, "-o " + dir.file("out.parquet") + ": unknown suffix '.parquet' (.csv, .npy or none)",
       false},
  };
  for (const Case& c : cases) {
    ChildPlan plan;
    plan.timeout_ms = 30000;
    plan.body = [&] {
      const int program = open_sweep_program();
      if (c.as_nobody && geteuid() == 0) become_nobody();
      std::vector<std::string> args = HOURS;
      args.insert(args.end(), {"-o", c.name});
      exec_sweep(args, program);
    };
    const ChildResult run = run_child(plan);
    EXPECT_FALSE(run.timed_out) << c.name;
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.error_output.substr(0, run.error_output.find('\n')), "bistable-switch-sweep: " + c.message);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"folder", "locked", "read-only.csv"})) << c.name;
    EXPECT_TRUE(names_in(dir.file("locked")).empty());
    EXPECT_EQ(read_whole_file(dir.file("read-only.csv")), "old\n");
  }
}

// Waits (at most 30 s) until a name starting with prefix is created in the
// folder watch looks at, or, with written, until such a file is first written.
bool wait_for_temporary(int watch, const std::string& prefix, bool written) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    pollfd p{watch, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    alignas(inotify_event) char events[4096];
    const ssize_t got = read(watch, events, sizeof events);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      const bool wanted = written ? (event->mask & IN_MODIFY) != 0 : (event->mask & IN_CREATE) != 0;
      if (wanted && event->len > 0 && std::string(event->name).rfind(prefix, 0) == 0) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

struct Stopped {
  ChildResult run;
  bool temporary_seen = false;
};

// Runs hours of work into path (inside folder) and sends signal_number once
// its temporary exists (seen through inotify, no waiting for a time), or once
// it is first written.
Stopped stop_a_sweep(const std::string& folder, const std::string& path, int signal_number, bool written) {
  Stopped stopped;
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  EXPECT_GE(watch, 0);
  EXPECT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MODIFY), 0);
  ChildPlan plan;
  plan.body = [&] {
    child_ready();
    // Hours of work whose axes are made at once.
    exec_sweep({"-r", "0.3:0.8:1000", "-s", "0:0.3:1000", "--x0", "0:3:1000", "--jobs", "2", "-o", path});
  };
  plan.when_ready = [&](pid_t pid) {
    const std::string name = path.substr(path.rfind('/') + 1);
    stopped.temporary_seen = wait_for_temporary(watch, "." + name + ".", written);
    kill(pid, signal_number);
  };
  stopped.run = run_child(plan);
  close(watch);
  return stopped;
}

// Each signal of the tool's table whose default action ends a process, sent
// by another process once the temporary exists: the temporary is gone, the
// old file is untouched, and the tool ended by that signal. (A PIPE or XFSZ
// that the tool's own write raises is not taken: the write fails with its
// reason, which SweepTool.UnwritableOutput... shows.)
TEST(SweepOutput, EveryTerminatingSignalRemovesTheTemporaryAndEndsTheToolByItself) {
  const std::vector<int> signals = platform::terminating_signals();
  for (int named : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                    SIGXFSZ, SIGPIPE, SIGSEGV, SIGABRT, SIGRTMIN, SIGRTMAX}) {
    EXPECT_NE(std::find(signals.begin(), signals.end(), named), signals.end()) << strsignal(named);
  }
  for (std::size_t i = 0; i < signals.size(); ++i) {
    const int signal_number = signals[i];
    const char* name = i % 2 == 0 ? "out.csv" : "out.npy";
    TempDir dir;
    const std::string path = dir.file(name);
    write_whole_file(path, "old\n");
    const Stopped stopped = stop_a_sweep(dir.path(), path, signal_number, false);
    EXPECT_TRUE(stopped.temporary_seen) << strsignal(signal_number);
    EXPECT_FALSE(stopped.run.exited) << strsignal(signal_number) << " " << stopped.run.error_output;
    EXPECT_EQ(stopped.run.signal, signal_number) << strsignal(signal_number) << " " << stopped.run.error_output;
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{name}) << strsignal(signal_number);
    EXPECT_EQ(read_whole_file(path), "old\n") << strsignal(signal_number);
  }
}

// SIGINT while the output of a hard-linked file is being written: the file,
// under both its names, keeps its old content, and no temporary is left.
TEST(SweepOutput, InterruptedSweepOntoAHardLinkedFileKeepsItsOldContent) {
  for (const char* name : {"a.npy", "a.csv"}) {
    TempDir dir;
    const std::string old(100000, 'x');
    write_whole_file(dir.file(name), old);
    ASSERT_EQ(link(dir.file(name).c_str(), dir.file("b").c_str()), 0);
    const Stopped stopped = stop_a_sweep(dir.path(), dir.file(name), SIGINT, true);
    EXPECT_TRUE(stopped.temporary_seen) << name;
    EXPECT_EQ(stopped.run.signal, SIGINT) << name << " " << stopped.run.error_output;
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{name, "b"})) << name;
    EXPECT_TRUE(read_whole_file(dir.file(name)) == old) << name;
    EXPECT_EQ(status_of(dir.file(name)).st_ino, status_of(dir.file("b")).st_ino);
  }
}

// A sweep started in a child with standard error to a file of its own.
pid_t start_sweep(const std::vector<std::string>& args, const std::string& error_file) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (err < 0 || null < 0 || dup2(err, STDERR_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0) _exit(126);
    exec_sweep(args);
  }
  return pid;
}

// Four sweeps at once onto one name of a hard-linked file, 50 times over: the
// file always ends as the whole output of one of them, the same under both
// names, and no temporary is left; a sweep that fails says so.
TEST(SweepOutput, ConcurrentSweepsOntoAHardLinkedFileNeverMixTheirOutputs) {
  TempDir dir;
  TempDir errors;
  constexpr int SWEEPS = 4;
  constexpr int TRIALS = 50;
  std::vector<std::string> expected;
  std::vector<std::vector<std::string>> grids;
  for (int k = 0; k < SWEEPS; ++k) {
    // Outputs of about the same size that differ in every row: each sweep's own x0.
    grids.push_back({"-r", "0.45", "-s", "0:0.3:5000", "--x0", std::to_string(0.5 + k), "--jobs", "1"});
    const RunResult run = sweep(grids.back());
    ASSERT_EQ(run.status, 0) << run.err;
    expected.push_back(run.out);
  }
  const std::string target = dir.file("a.csv");
  int all_succeeded = 0;
  for (int trial = 0; trial < TRIALS; ++trial) {
    write_whole_file(target, "old\n");
    std::filesystem::remove(dir.file("b.csv"));
    ASSERT_EQ(link(target.c_str(), dir.file("b.csv").c_str()), 0);
    pid_t pids[SWEEPS];
    for (int k = 0; k < SWEEPS; ++k) {
      std::vector<std::string> args = grids[static_cast<std::size_t>(k)];
      args.insert(args.end(), {"-o", target});
      pids[k] = start_sweep(args, errors.file("err" + std::to_string(k)));
      ASSERT_GT(pids[k], 0);
    }
    int succeeded = 0;
    for (int k = 0; k < SWEEPS; ++k) {
      int raw = 0;
      ASSERT_EQ(waitpid(pids[k], &raw, 0), pids[k]);
      const std::string err = read_whole_file(errors.file("err" + std::to_string(k)));
      ASSERT_TRUE(WIFEXITED(raw)) << "trial " << trial;
      if (WEXITSTATUS(raw) == 0) {
        ++succeeded;
        EXPECT_EQ(err, "") << "trial " << trial;
      } else {
        EXPECT_EQ(WEXITSTATUS(raw), 1) << "trial " << trial;
        EXPECT_EQ(err.rfind("bistable-switch-sweep: cannot write ", 0), 0u) << err;
      }
    }
    if (succeeded == SWEEPS) ++all_succeeded;
    const std::string result = read_whole_file(target);
    const bool one_of_them = std::find(expected.begin(), expected.end(), result) != expected.end();
    EXPECT_TRUE(one_of_them)
        << "trial " << trial << ": " << succeeded << " sweeps succeeded over a file of " << result.size()
        << " bytes that is none of their outputs";
    EXPECT_TRUE(read_whole_file(dir.file("b.csv")) == result) << "trial " << trial;
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.csv", "b.csv"})) << "trial " << trial;
  }
  std::printf("%d of %d trials: every sweep succeeded\n", all_succeeded, TRIALS);
}

}  // namespace
