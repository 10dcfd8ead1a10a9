// Console events under tight limits: an address space too small for a thread
// with the usual stack, and no process left to the user, so that no thread can
// start at all. Ctrl-C, Ctrl-\ and the terminal hanging up still end the run
// with exactly one message 200 block and the event's status.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/process.h"
#include "support/terminal.h"
#include "support/traceback_lines.h"

namespace {

constexpr uid_t NOBODY = 65534;

enum class Limit { address_space, no_processes };

// A sanitizer's shadow memory alone is far beyond 12 MiB of address space: a
// sanitizer build of the program cannot start under that limit at all.
#if defined(__has_feature)
#define BSWITCH_CLANG_SANITIZER (__has_feature(address_sanitizer) || __has_feature(thread_sanitizer))
#else
#define BSWITCH_CLANG_SANITIZER 0
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || BSWITCH_CLANG_SANITIZER
constexpr bool SANITIZER = true;
#else
constexpr bool SANITIZER = false;
#endif

// Runs in the child before the program starts.
void apply(Limit limit) {
  if (limit == Limit::address_space) {
    const rlimit twelve_mib{12u << 20, 12u << 20};
    if (setrlimit(RLIMIT_AS, &twelve_mib) != 0) _exit(125);
    return;
  }
  // Root may start threads whatever the limit says. The limit is set after the
  // change of user, which would otherwise refuse to run the program at all.
  if (geteuid() == 0 && (setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) _exit(125);
  const rlimit none{0, 0};
  if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(125);
}

// A copy of the program that the user the test changes to can start: the build
// tree may lie below a directory that only root may enter.
std::string program_everyone_can_start(const TempDir& directory) {
  const std::string copy = directory.file("bistable-switch");
  write_whole_file(copy, read_whole_file(program_under_test()));
  if (chmod(directory.path().c_str(), 0755) != 0 || chmod(copy.c_str(), 0755) != 0) return {};
  return copy;
}

struct EventCase {
  const char* name;
  const char* key;  // typed at the second prompt; null: the terminal hangs up
  const char* word;
  int status;
};

// Each event reports message 200 and ends the run with the event's status.
void check_events_under(Limit limit) {
  const EventCase events[] = {
      {"Ctrl-C", "\x03", "control-C", 130},
      {"Ctrl-\\", "\x1c", "control-BREAK", 1},
      {"hang-up", nullptr, "window-CLOSE", 2},
  };
  for (const EventCase& e : events) {
    SCOPED_TRACE(std::string(e.name) +
                 (limit == Limit::address_space ? ", 12 MiB address space" : ", no process left"));
    TempDir directory;
    TempDir error_directory;
    TempDir program_directory;
    TerminalPlan plan;
    if (limit == Limit::no_processes) {
      plan.program = program_everyone_can_start(program_directory);
      ASSERT_FALSE(plan.program.empty());
    }
    plan.directory = directory.path();
    plan.stderr_path = error_directory.file("stderr.txt");
    plan.before_exec = [limit] { apply(limit); };
    TerminalRun run = start_on_terminal(plan);
    ASSERT_GT(run.pid, 0);
    EXPECT_TRUE(wait_for_text(run, " Degradation r\r\r\n")) << run.screen;
    type_keys(run, "1\r");
    EXPECT_TRUE(wait_for_text(run, " Stimulus concentration s\r\r\n")) << run.screen;
    if (e.key != nullptr) {
      type_keys(run, e.key);
    } else {
      kill(run.pid, SIGHUP);
    }
    read_to_end(run);
    EXPECT_EQ(wait_for_exit(run.pid), e.status);
    close(run.master);
    const std::vector<std::string> lines = lines_of(read_whole_file(plan.stderr_path), "\r\n");
    ASSERT_GE(lines.size(), 3u) << (lines.empty() ? "" : lines[0]);
    EXPECT_EQ(lines[0], std::string("quorix: error (200): program aborting due to ") + e.word + " event");
    EXPECT_EQ(lines[1], TRACEBACK_HEADER);
    for (std::size_t i = 2; i < lines.size(); ++i) {
      EXPECT_TRUE(parse_frame_line(lines[i])) << "line " << i << ": " << lines[i];
    }
    EXPECT_FALSE(file_exists(directory.file("trajecto.dat")));
  }
}

// Another build run through a wrapper runs under an emulator, which needs more
// than the program itself.
bool under_an_emulator() { return program_under_test() != BSWITCH_BINARY; }

TEST(EventsUnderLimits, SmallAddressSpace) {
  if (SANITIZER) GTEST_SKIP() << "a sanitizer build cannot start in 12 MiB of address space";
  if (under_an_emulator()) GTEST_SKIP() << "the emulator behind the wrapper cannot start in 12 MiB";
  check_events_under(Limit::address_space);
}

TEST(EventsUnderLimits, NoProcessLeft) {
  if (under_an_emulator()) GTEST_SKIP() << "the emulator behind the wrapper starts threads of its own";
  check_events_under(Limit::no_processes);
}

}  // namespace
