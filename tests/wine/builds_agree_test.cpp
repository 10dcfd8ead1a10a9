// The Windows build under wine against the Linux build of the same sources:
// the same dialogue and trajecto.dat byte for byte, the same first message line
// and status, the Windows path of trajecto.dat in messages and a traceback from
// the Windows stack walk.
//
// Runs only when BSWITCH_WINE_PROGRAM names a command that runs the .exe (for
// example tests/wine/run-exe); the CI's Windows stage sets it.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/traceback_lines.h"

namespace {

std::string wine_program() {
  const char* chosen = std::getenv("BSWITCH_WINE_PROGRAM");
  return chosen && *chosen ? chosen : "";
}

#define REQUIRE_WINE()                                                                   \
  if (wine_program().empty()) {                                                          \
    GTEST_SKIP() << "BSWITCH_WINE_PROGRAM is not set, so there is no Windows build to run"; \
  }

RunResult run_linux(const std::string& input, const std::string& directory = {}) {
  RunOptions options = with_input(input, InputKind::pipe, directory);
  options.program = BSWITCH_BINARY;
  return run_program(options);
}

RunResult run_windows(const std::string& input, const std::string& directory = {}) {
  RunOptions options = with_input(input, InputKind::pipe, directory);
  options.program = wine_program();
  options.timeout_ms = 120000;
  return run_program(options);
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The path under which the Windows build sees a Linux path: drive Z: is the root.
std::string windows_path(const std::string& linux_path) {
  std::string path = "Z:" + linux_path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// Inputs whose runs must agree: ordinary values, null values, the number
// syntax, overflow to infinities and NaN, flush-to-zero, failing reads.
std::vector<std::string> agreed_inputs() {
  std::vector<std::string> inputs = {
      "1\n0.1\n0.5\n",
      "1.0\n0.5\n0.5\n",
      "0.45\n0\n0\n",
      ",\n/\n,\n",
      "1 7 9\n0.1,3\n0.5/\n",
      "\n   \n1\n\n0.1\n0.5",
      "10\n0\n0.5\n",                   // rows flush to zero
      "1\n0\n1.7e308\n",                // overflow to infinity
      "0\n1e308\n0\n",
      "-1e308\n0\n-1e300\n",            // infinity minus infinity: NaN rows
      "1\n0\n4.9e-324\n",               // a subnormal initial value
      "2.5e-310\n1e-310\n1e-300\n",
      "inf\n-infinity\nnan\n",
      "0x1.8p1\n0X.4P-2\n-0x10\n",
      "1d0\n2.5q-1\n+.5e+1\n",
      "2*\n3*0.25\n1*\n",
      "0.1000000000000000055511151231257827\n0.30000000000000004\n1e23\n",
      "abc\n",
      "1\n0.1\n",
      "",
      "1\n1e400\n0.5\n",
      "1\n0.1\nT\n",
      "\x1a\n",
      "1\n0.1\r\r\n0.5\r\n",
  };
  // A fixed seed: the same random parameters on every run.
  std::mt19937_64 random(20240611);
  std::uniform_real_distribution<double> rate(-2.0, 12.0), stimulus(-1.0, 3.0), state(-5.0, 50.0);
  for (int i = 0; i < 16; ++i) {
    char line[128];
    std::snprintf(line, sizeof line, "%.17g\n%.17g\n%.17g\n", rate(random), stimulus(random),
                  state(random));
    inputs.push_back(line);
  }
  return inputs;
}

TEST(WindowsBuild, AgreesWithTheLinuxBuildByteForByte) {
  REQUIRE_WINE();
  for (const std::string& input : agreed_inputs()) {
    SCOPED_TRACE("input: " + input);
    const RunResult linux_run = run_linux(input);
    const RunResult windows_run = run_windows(input);
    ASSERT_FALSE(windows_run.timed_out);
    // Only the low 8 bits of a Windows exit status reach a Linux parent.
    EXPECT_EQ(windows_run.status, linux_run.status & 0xFF);
    EXPECT_EQ(windows_run.out, linux_run.out);
    EXPECT_EQ(first_line(windows_run.err), first_line(linux_run.err));
    const std::string linux_file = read_whole_file(linux_run.directory + "/trajecto.dat");
    EXPECT_EQ(file_exists(windows_run.directory + "/trajecto.dat"),
              file_exists(linux_run.directory + "/trajecto.dat"));
    EXPECT_TRUE(read_whole_file(windows_run.directory + "/trajecto.dat") == linux_file)
        << "trajecto.dat differs";
  }
}

// Messages about unit 3 name the file by its absolute Windows path, in full.
TEST(WindowsBuild, TrajectoryMessagesShowTheWindowsPath) {
  REQUIRE_WINE();
  // A directory in the way of trajecto.dat refuses both kinds of opening.
  std::string dir = make_temp_dir();
  // Deep enough for a path of well over 200 characters, short of the 260 limit.
  while (dir.size() < 220) {
    dir += "/deeper-directory";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  }
  ASSERT_EQ(mkdir((dir + "/trajecto.dat").c_str(), 0700), 0);
  const RunResult run = run_windows("1\n0.1\n0.5\n", dir);
  EXPECT_EQ(run.status, 9);
  const std::string path = windows_path(dir + "/trajecto.dat");
  ASSERT_GT(path.size(), 220u);
  EXPECT_EQ(first_line(run.err),
            "quorix: severe (9): permission to access file denied, unit 3, file " + path + "\r");
}

// The traceback comes from the Windows stack walk: the program's frames, then
// the system's thread start in kernel32.dll and ntdll.dll.
TEST(WindowsBuild, TracebackNamesTheExeAndTheSystemModules) {
  REQUIRE_WINE();
  const RunResult run = run_windows("");
  ASSERT_EQ(run.status, 24);
  const auto lines = lines_of(run.err);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[1], TRACEBACK_HEADER);
  std::vector<std::string> images;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    FrameLine frame;
    ASSERT_TRUE(parse_frame_line(lines[i], &frame)) << lines[i];
    images.push_back(frame.image);
  }
  ASSERT_GE(images.size(), 3u);
  EXPECT_EQ(images[images.size() - 1], "ntdll.dll        ");
  EXPECT_EQ(images[images.size() - 2], "kernel32.dll     ");
  for (std::size_t i = 0; i + 2 < images.size(); ++i) {
    EXPECT_EQ(images[i], "bistable-switch.e") << "frame " << i;
  }
}

}  // namespace
