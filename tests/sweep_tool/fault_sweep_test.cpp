// The sweep tool's fault sweep. The whole tool runs in forked children, one
// for each way the name given to -o can lead to a file (a new name, an
// existing file, a link, a hard-linked file, a FIFO, and a triples file read
// on the way). A first run of each counts the calls the tool makes through the
// platform layer's table; then each of them is made to fail in turn, with each
// reason it can meet, and every run is checked:
// - it ends by itself, by its exit, not by a signal;
// - status 0 only with nothing on standard error and the whole output under
//   the name (and the same file under each of its links);
// - otherwise status 1 and one line on standard error that names what failed,
//   with the old file untouched (or no file, for a new name): or, only when
//   the copy into a hard-linked file failed after its first byte changed, the
//   line that says so and where the whole output is kept, which holds it;
// - no temporary left, but where the failing call was its removal (after a
//   whole copy into a hard-linked file, the line says the file is complete).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/child.h"
#include "support/fault_injection.h"
#include "support/files.h"
#include "sweep_tool/sweep_tool.h"

namespace {

constexpr const char* OLD = "old content\n";
constexpr const char* TOOL = "bistable-switch-sweep: ";
constexpr const char* KEPT = " is incomplete, the whole output is kept in ";

enum class Target { new_name, existing, symbolic_link, hard_link, fifo };

struct PathCase {
  const char* name;
  Target target;
  const char* output;  // the name given to -o, in the run's folder
  bool triples;        // the triples come from a file
};

constexpr PathCase PATHS[] = {
    {"new name", Target::new_name, "out.csv", false},
    {"existing file", Target::existing, "out.csv", false},
    {"existing .npy", Target::existing, "out.npy", false},
    {"symbolic link", Target::symbolic_link, "link.csv", false},
    {"hard link", Target::hard_link, "out.csv", false},
    {"hard link .npy", Target::hard_link, "out.npy", true},
    {"FIFO", Target::fifo, "rows", false},
};

// The file that holds the output: the link's target for a link.
std::string written_name(const PathCase& path) {
  return path.target == Target::symbolic_link ? "real.csv" : path.output;
}

// Sets up a fresh folder for the path; the reading end of a FIFO is returned
// (opened before the tool, so that its open for writing finds a reader).
int prepare(const PathCase& path, const std::string& dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directory(dir);
  write_whole_file(dir + "/in.csv", "r,s,x0\n0.45,0,3\n0.6,0.03,0\n0.45,0.1,1\n");
  switch (path.target) {
    case Target::new_name: break;
    case Target::existing: write_whole_file(dir + "/" + path.output, OLD); break;
    case Target::symbolic_link:
      write_whole_file(dir + "/real.csv", OLD);
      if (symlink("real.csv", (dir + "/link.csv").c_str()) != 0) std::abort();
      break;
    case Target::hard_link:
      write_whole_file(dir + "/" + path.output, OLD);
      if (link((dir + "/" + path.output).c_str(), (dir + "/twin").c_str()) != 0) std::abort();
      break;
    case Target::fifo:
      if (mkfifo((dir + "/rows").c_str(), 0600) != 0) std::abort();
      return open((dir + "/rows").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  return -1;
}

std::vector<std::string> arguments(const PathCase& path) {
  std::vector<std::string> args = {"bistable-switch-sweep"};
  if (path.triples) {
    args.insert(args.end(), {"--triples", "in.csv"});
  } else {
    args.insert(args.end(), {"-r", "0.45,0.6", "-s", "0:0.1:5", "--x0", "0,3"});
  }
  args.insert(args.end(), {"--jobs", "1", "-o", path.output});
  return args;
}

struct Outcome {
  ChildResult run;
  std::string file;      // what the output's file holds (or what the FIFO passed on)
  bool exists = false;   // the output's file exists
  std::string twin;      // the hard link's other name
  std::set<std::string> names;
  bool struck = false;
  std::uint32_t calls[SYSTEM_CALL_KINDS] = {};
};

Outcome run_tool(const PathCase& path, const std::string& dir, FaultRecord* record, const FaultPlan& plan) {
  const int reader = prepare(path, dir);
  reset_fault_record(record, plan);
  ChildPlan child;
  child.timeout_ms = 20000;
  child.body = [&] {
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<std::string> args = arguments(path);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    install_fault_injection(record);
    platform::exit_process(sweep_tool_main(static_cast<int>(args.size()), argv.data()));
  };
  Outcome o;
  o.run = run_child(child);
  if (reader >= 0) {
    o.file = drain(reader);
    o.exists = true;
    close(reader);
  } else {
    const std::string file = dir + "/" + written_name(path);
    o.exists = file_exists(file);
    o.file = read_whole_file(file);
  }
  if (path.target == Target::hard_link) o.twin = read_whole_file(dir + "/twin");
  for (const auto& entry : std::filesystem::directory_iterator(dir)) o.names.insert(entry.path().filename().string());
  o.struck = record->struck.load();
  for (int k = 0; k < SYSTEM_CALL_KINDS; ++k) o.calls[k] = record->calls[k].load();
  return o;
}

// The names a folder holds before the run, and after a run that wrote its output.
std::set<std::string> names_before(const PathCase& path) {
  std::set<std::string> names = {"in.csv"};
  switch (path.target) {
    case Target::new_name: break;
    case Target::existing: names.insert(path.output); break;
    case Target::symbolic_link: names.insert({"real.csv", "link.csv"}); break;
    case Target::hard_link: names.insert({path.output, "twin"}); break;
    case Target::fifo: names.insert("rows"); break;
  }
  return names;
}

bool is_temporary(const std::string& name) {
  return name.size() > 6 && name.front() == '.' && name.compare(name.size() - 5, 5, ".part") == 0;
}

// Every broken invariant of one run, or an empty text.
std::string check(const PathCase& path, const std::string& dir, const std::string& expected, const FaultPlan& plan,
                  const Outcome& o) {
  std::ostringstream problems;
  if (o.run.timed_out) return "did not end within the time limit";
  if (!o.run.exited) return "ended by signal " + std::to_string(o.run.signal);
  std::set<std::string> names = names_before(path);
  std::vector<std::string> left;
  for (const std::string& name : o.names) {
    if (is_temporary(name)) left.push_back(name);
  }
  const std::string& err = o.run.error_output;
  const bool one_line = err.rfind(TOOL, 0) == 0 && err.find('\n') == err.size() - 1;
  const bool kept = o.run.status == 1 && one_line && err.find(KEPT) != std::string::npos;
  const bool removal_failed = o.struck && plan.call == SystemCall::unlinkat;
  if (o.run.status == 0) {
    if (!err.empty()) problems << "status 0 with \"" << err << "\"; ";
    if (!o.exists || o.file != expected) problems << "status 0, but the output is not whole; ";
    if (path.target == Target::new_name) names.insert(path.output);
  } else {
    if (o.run.status != 1) problems << "status " << o.run.status << ", not 1; ";
    if (!one_line) problems << "not one line of the tool's: \"" << err << "\"; ";
    const bool untouched = path.target == Target::new_name ? !o.exists
                           : path.target == Target::fifo   ? expected.compare(0, o.file.size(), o.file) == 0
                                                           : o.exists && o.file == OLD;
    // A temporary that could not be removed after a whole copy into a
    // hard-linked file: the output is whole, and the line says the rest.
    const bool whole_but_left = removal_failed && o.file == expected;
    if (!untouched && !kept && !whole_but_left) problems << "the old file is not untouched (" << o.file.size() << " bytes); ";
    if (kept) {
      // The line names the temporary that holds the whole output.
      const std::string kept_path = err.substr(err.find(KEPT) + std::strlen(KEPT));
      const std::string kept_name = kept_path.substr(kept_path.rfind('/') + 1, kept_path.size() - kept_path.rfind('/') - 2);
      if (read_whole_file(dir + "/" + kept_name) != expected) problems << "the kept output is not whole; ";
      if (left != std::vector<std::string>{kept_name}) problems << "the kept output is not the only temporary; ";
      names.insert(kept_name);
      left.clear();
    }
  }
  if (path.target == Target::hard_link && o.twin != o.file) problems << "the hard link's names differ; ";
  if (!left.empty() && !removal_failed) problems << "a temporary is left (" << left.front() << "); ";
  for (const std::string& name : left) names.insert(name);
  if (o.names != names) problems << "the folder holds other names than it should; ";
  return problems.str();
}

FaultPlan plan_for(SystemCall call, std::uint32_t ordinal, int reason) {
  FaultPlan plan;
  plan.call = call;
  plan.ordinal = ordinal;
  plan.kind = reason == SHORT_TRANSFER ? FaultKind::short_transfer : FaultKind::fail;
  plan.error = reason == SHORT_TRANSFER ? 0 : reason;
  return plan;
}

// Every call of a kind the tool makes a few times; of the many sigaction and
// pthread_sigmask calls (one or two per signal), the first two, one in the
// middle and the last.
std::vector<std::uint32_t> ordinals_to_fail(std::uint32_t made) {
  std::vector<std::uint32_t> chosen;
  if (made <= 8) {
    for (std::uint32_t n = 1; n <= made; ++n) chosen.push_back(n);
    return chosen;
  }
  chosen = {1, 2, made / 2, made};
  return chosen;
}

class SweepToolFaultSweep : public testing::TestWithParam<PathCase> {};

TEST_P(SweepToolFaultSweep, EveryCallFailedKeepsTheOutputWholeOrOld) {
  const PathCase& path = GetParam();
  TempDir base;
  const std::string dir = base.file("run");
  FaultRecord* record = map_fault_record();

  const Outcome clean = run_tool(path, dir, record, FaultPlan{});
  ASSERT_EQ(clean.run.status, 0) << clean.run.error_output;
  ASSERT_EQ(clean.run.error_output, "");
  const std::string expected = clean.file;
  ASSERT_GT(expected.size(), 100u);
  ASSERT_EQ(check(path, dir, expected, FaultPlan{}, clean), "");

  std::size_t runs = 0, struck = 0, failed = 0, kept = 0;
  std::uint32_t struck_by_kind[SYSTEM_CALL_KINDS] = {};
  std::vector<std::string> violations;
  for (int k = 0; k < SYSTEM_CALL_KINDS; ++k) {
    const auto call = static_cast<SystemCall>(k);
    for (const std::uint32_t n : ordinals_to_fail(clean.calls[k])) {
      for (const int* reason = fault_reasons(call); *reason != 0; ++reason) {
        const FaultPlan plan = plan_for(call, n, *reason);
        const Outcome o = run_tool(path, dir, record, plan);
        ++runs;
        if (o.struck) {
          ++struck;
          ++struck_by_kind[k];
        }
        if (o.run.status != 0) ++failed;
        if (o.run.error_output.find(KEPT) != std::string::npos) ++kept;
        const std::string problems = check(path, dir, expected, plan, o);
        if (!problems.empty() && violations.size() < 20) {
          violations.push_back(std::string(system_call_name(call)) + " #" + std::to_string(n) + " " +
                               reason_name(*reason) + ": status " + std::to_string(o.run.status) + ", \"" +
                               o.run.error_output + "\": " + problems);
        }
      }
    }
  }
  std::printf("%s: %zu runs, %zu struck, %zu failed, %zu kept the output in the temporary\n", path.name, runs,
              struck, failed, kept);
  std::ostringstream listed;
  for (const std::string& v : violations) listed << v << "\n";
  EXPECT_TRUE(violations.empty()) << listed.str();
  // Every kind of call the tool made was failed at least once.
  for (int k = 0; k < SYSTEM_CALL_KINDS; ++k) {
    if (clean.calls[k] > 0) {
      EXPECT_GT(struck_by_kind[k], 0u) << system_call_name(static_cast<SystemCall>(k));
    }
  }
}

std::string path_name(const testing::TestParamInfo<PathCase>& info) {
  std::string name;
  for (const char* c = info.param.name; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Paths, SweepToolFaultSweep, testing::ValuesIn(PATHS), path_name);

}  // namespace
