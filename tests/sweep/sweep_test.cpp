// The fault sweep. The whole program (start-up, the main program and the finish,
// as the entry point runs them) runs in forked children with standard
// input from a pipe or a file and standard output to a pipe, a file or a
// terminal. A first run of each input counts and traces the calls that the
// operating-system layer makes; then calls of that run are made to fail in
// turn, with each reason they can meet, and every run is checked. The default,
// representative sweep fails the first, second and last call of each kind on
// each descriptor; the exhaustive one (built with BSWITCH_EXHAUSTIVE_SWEEP)
// fails every call. The checks:
// - it ends by itself (a child that outlives its time limit is killed: a hang);
// - status 0 only with the whole dialogue, nothing on standard error and a
//   whole trajecto.dat under the name the run was given (no other process
//   changes the file between the phases here);
// - otherwise exactly one message block, whose number is the exit status, whose
//   text is the catalogue's, and whose unit and file name are the ones the
//   failing statement works on;
// - an interrupted read of standard input ends the run with 24;
// - trajecto.dat untouched, or a prefix of the complete file (whole records and
//   at most one partial record);
// - standard output a prefix of the dialogue.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/system_calls.h"
#include "platform/platform.h"
#include "runtime/startup.h"
#include "format/sanitized_build.h"
#include "support/fault_injection.h"
#include "support/files.h"
#include "support/traceback_lines.h"
#include "switch/main_program.h"
#include "units/units.h"

namespace {

constexpr std::size_t COMPLETE_FILE_SIZE = 30267;
constexpr int CHILD_TIME_LIMIT_MS = 15000;
constexpr const char* OLD_CONTENT = "an older trajecto.dat\r\n";

enum class Stream { pipe, file, terminal };

struct StreamSetup {
  const char* name;
  Stream input;
  Stream output;
  bool old_file;  // trajecto.dat exists before the run
  // Writes are failed only on the standard descriptors: what a write to
  // trajecto.dat meets does not depend on the kind of the standard streams,
  // and the other setups fail every one of those.
  bool standard_writes_only;
};

struct Scenario {
  const char* name;
  const char* input;
  bool read_only_file;  // trajecto.dat exists with no write permission for anyone
  bool file_held;       // another run has claimed trajecto.dat
  // Interrupted (SIGINT) as the first row is written, which waits for the
  // event's report: the run can only end as the event's handler ends it.
  bool interrupted = false;
  bool old_file() const { return read_only_file || file_held; }
};

constexpr Scenario SCENARIOS[] = {
    {"three values", "1\n0.1\n0.5\n", false, false},
    {"syntax error", "abc\n", false, false},
    {"input ends early", "1\n0.1\n", false, false},
    {"conversion error", "1\n1e400\n0.5\n", false, false},
    {"read-only trajecto.dat", "1\n0.1\n0.5\n", true, false},
    {"trajecto.dat held by another run", "1\n0.1\n0.5\n", false, true},
    {"interrupted in the rows", "1\n0.1\n0.5\n", false, false, true},
};

// How many children run at once: BSWITCH_SWEEP_JOBS, or half the processors
// (ctest runs the sweeps of the stream setups side by side).
int parallel_children() {
  const char* chosen = std::getenv("BSWITCH_SWEEP_JOBS");
  // Half the CPUs this process may run on (taskset, cgroups' cpusets).
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0
                         ? CPU_COUNT(&cpus)
                         : static_cast<int>(std::thread::hardware_concurrency());
  const int jobs = chosen != nullptr ? std::atoi(chosen) : usable / 2;
  return jobs > 1 ? jobs : 2;
}

// The byte a run locks to claim its file.
constexpr off_t CLAIM_BYTE = INT64_MAX - 0xffff + 2;

struct Outcome {
  bool timed_out = false;
  bool exited = false;
  int status = -1;
  int signal = 0;
  std::string out;
  std::string err;
  bool file_exists = false;
  std::string file;
  bool struck = false;
  int struck_fd = -1;
  std::uint32_t calls[SYSTEM_CALL_KINDS] = {};
  // Of a counting run only: every call in the order made, and how many were made.
  std::vector<TracedCall> trace;
  std::uint32_t traced = 0;
};

struct Case {
  std::size_t scenario;
  FaultPlan plan;
};

// One child at a time per slot: its working directory, shared fault record and
// the parent's ends of its streams.
struct Slot {
  std::string dir;
  FaultRecord* record = nullptr;
  pid_t pid = -1;
  int pidfd = -1;
  platform::Handle holder = platform::INVALID_HANDLE;  // the other run's open of trajecto.dat
  int out_fd = -1;
  int err_fd = -1;
  std::chrono::steady_clock::time_point deadline;
  std::size_t case_index = 0;
  bool counting = false;  // no fault planned: the trace is kept
};

std::string read_from_start(int fd) {
  std::string bytes;
  char chunk[65536];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = pread(fd, chunk, sizeof chunk, offset);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
    offset += n;
  }
  return bytes;
}

ssize_t (*counted_write)(int, const void*, std::size_t) = nullptr;
FaultRecord* child_record = nullptr;

// Whether the event's report has reached standard error, or the fault planned
// for this run struck a write there (the report may then be lost).
bool report_written_or_lost() {
  struct stat status {};
  if (fstat(STDERR_FILENO, &status) == 0 && status.st_size > 0) return true;
  return child_record->struck.load() && child_record->struck_fd.load() == STDERR_FILENO;
}

// The first row: an interrupt, and the row only once the event's report is
// written, so that the event has been taken before the run could end otherwise.
ssize_t write_interrupted_at_the_first_row(int fd, const void* bytes, std::size_t count) {
  static bool sent = false;
  if (!sent && fd > STDERR_FILENO && count == 30) {
    sent = true;
    kill(getpid(), SIGINT);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!report_written_or_lost() && std::chrono::steady_clock::now() < give_up) sched_yield();
  }
  return counted_write(fd, bytes, count);
}

[[noreturn]] void run_program_in_child(FaultRecord* record, bool interrupted) {
  install_fault_injection(record);
  if (interrupted) {
    child_record = record;
    counted_write = platform::system_calls.write;
    platform::system_calls.write = write_interrupted_at_the_first_row;
  }
  runtime_start(close_all_units);
  main_program();
  _exit(runtime_finish());
}

class Sweeper {
 public:
  Sweeper(const StreamSetup& setup, int children) : setup_(setup) {
    // The input and output files of a slot sit beside its directory, in a
    // directory of their own that the test program removes.
    const std::string base = make_temp_dir();
    for (int i = 0; i < children; ++i) {
      Slot slot;
      slot.dir = base + "/" + std::to_string(i);
      if (mkdir(slot.dir.c_str(), 0700) != 0) std::abort();
      char resolved[PATH_MAX];
      if (realpath(slot.dir.c_str(), resolved) != nullptr) slot.dir = resolved;
      slot.record = map_fault_record();
      slots_.push_back(slot);
    }
  }

  // Runs every case; calls done(case index, outcome, directory) as each ends.
  template <class Done>
  void run(const std::vector<Case>& cases, Done done) {
    std::size_t next = 0;
    std::size_t running = 0;
    while (next < cases.size() || running > 0) {
      for (Slot& slot : slots_) {
        if (slot.pid < 0 && next < cases.size()) {
          start(slot, cases[next], next);
          ++next;
          ++running;
        }
      }
      wait_for_any();
      for (Slot& slot : slots_) {
        if (slot.pid < 0) continue;
        std::optional<Outcome> outcome = collect_if_ended(slot);
        if (!outcome) continue;
        --running;
        done(slot.case_index, *outcome, slot.dir);
      }
    }
  }

 private:
  void start(Slot& slot, const Case& c, std::size_t index) {
    const std::string trajectory = slot.dir + "/trajecto.dat";
    unlink(trajectory.c_str());
    const Scenario& scenario = SCENARIOS[c.scenario];
    if (setup_.old_file || scenario.old_file()) write_whole_file(trajectory, OLD_CONTENT);
    if (scenario.read_only_file) chmod(trajectory.c_str(), 0444);
    // Claimed as another run claims it: a lock of its own open file
    // description on the claim byte. The child inherits the descriptor, but
    // its own opens are others to this one.
    if (scenario.file_held) {
      slot.holder = open(trajectory.c_str(), O_RDWR | O_CLOEXEC);
      struct flock claim {};
      claim.l_type = F_WRLCK;
      claim.l_whence = SEEK_SET;
      claim.l_start = CLAIM_BYTE;
      claim.l_len = 1;
      if (slot.holder < 0 || fcntl(static_cast<int>(slot.holder), F_OFD_SETLK, &claim) != 0) std::abort();
    }
    const std::string input = scenario.input;

    int in_fd = -1;
    if (setup_.input == Stream::pipe) {
      int p[2];
      if (pipe2(p, O_CLOEXEC) != 0) std::abort();
      write_all(p[1], input);
      close(p[1]);
      in_fd = p[0];
    } else {
      const std::string path = slot.dir + ".in";
      write_whole_file(path, input);
      in_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    int child_out = -1;
    if (setup_.output == Stream::pipe) {
      int p[2];
      if (pipe2(p, O_CLOEXEC) != 0) std::abort();
      slot.out_fd = p[0];
      child_out = p[1];
    } else if (setup_.output == Stream::file) {
      const std::string path = slot.dir + ".out";
      slot.out_fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      child_out = dup(slot.out_fd);
    } else {
      int master = -1;
      if (openpty(&master, &child_out, nullptr, nullptr, nullptr) != 0) std::abort();
      fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
      slot.out_fd = master;
    }
    slot.err_fd = memfd_create("stderr", MFD_CLOEXEC);
    if (in_fd < 0 || slot.out_fd < 0 || child_out < 0 || slot.err_fd < 0) std::abort();
    reset_fault_record(slot.record, c.plan);

    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
      dup2(in_fd, STDIN_FILENO);
      dup2(child_out, STDOUT_FILENO);
      dup2(slot.err_fd, STDERR_FILENO);
      if (chdir(slot.dir.c_str()) != 0) _exit(126);
      run_program_in_child(slot.record, scenario.interrupted);
    }
    close(in_fd);
    close(child_out);
    slot.pid = pid;
    slot.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (slot.pidfd < 0) std::abort();
    slot.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CHILD_TIME_LIMIT_MS);
    slot.case_index = index;
    slot.counting = c.plan.kind == FaultKind::none;
  }

  void wait_for_any() {
    std::vector<pollfd> fds;
    auto soonest = std::chrono::steady_clock::time_point::max();
    for (const Slot& slot : slots_) {
      if (slot.pid < 0) continue;
      fds.push_back({slot.pidfd, POLLIN, 0});
      soonest = std::min(soonest, slot.deadline);
    }
    if (fds.empty()) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        soonest - std::chrono::steady_clock::now());
    const int timeout = static_cast<int>(std::max<long long>(0, left.count()));
    poll(fds.data(), fds.size(), timeout);
  }

  std::optional<Outcome> collect_if_ended(Slot& slot) {
    Outcome outcome;
    int raw = 0;
    pid_t ended = waitpid(slot.pid, &raw, WNOHANG);
    if (ended == 0) {
      if (std::chrono::steady_clock::now() < slot.deadline) return std::nullopt;
      outcome.timed_out = true;
      kill(slot.pid, SIGKILL);
      while ((ended = waitpid(slot.pid, &raw, 0)) < 0 && errno == EINTR) {
      }
    }
    outcome.exited = WIFEXITED(raw);
    if (WIFEXITED(raw)) outcome.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) {
      outcome.signal = WTERMSIG(raw);
      outcome.status = 128 + outcome.signal;
    }
    // A pipe or a terminal (non-blocking) holds what the child wrote; its writer has gone.
    outcome.out = setup_.output == Stream::file ? read_from_start(slot.out_fd) : drain(slot.out_fd);
    outcome.err = read_from_start(slot.err_fd);
    const std::string trajectory = slot.dir + "/trajecto.dat";
    outcome.file_exists = file_exists(trajectory);
    outcome.file = read_whole_file(trajectory);
    outcome.struck = slot.record->struck.load();
    outcome.struck_fd = slot.record->struck_fd.load();
    for (int k = 0; k < SYSTEM_CALL_KINDS; ++k) outcome.calls[k] = slot.record->calls[k].load();
    if (slot.counting) {
      outcome.traced = slot.record->traced.load();
      const std::uint32_t kept = std::min(outcome.traced, FaultRecord::CALLS_TRACED);
      outcome.trace.assign(slot.record->trace, slot.record->trace + kept);
    }
    close(slot.out_fd);
    close(slot.err_fd);
    close(slot.pidfd);
    if (slot.holder != platform::INVALID_HANDLE) close(static_cast<int>(slot.holder));
    slot.holder = platform::INVALID_HANDLE;
    slot.pid = -1;
    return outcome;
  }

  const StreamSetup& setup_;
  std::vector<Slot> slots_;
};

// ---------------------------------------------------------------------------
// The message a run may end with.

struct MessageForm {
  int number;
  const char* text;
  bool on_input;   // may name the default input unit
  bool on_output;  // may name the default output unit
  bool on_file;    // may name unit 3
};

constexpr MessageForm SEVERE_MESSAGES[] = {
    {9, "permission to access file denied", false, false, true},
    {10, "cannot overwrite existing file", false, false, true},
    {20, "REWIND error", false, false, true},
    {24, "end-of-file during read", true, false, false},
    {28, "CLOSE error", false, false, true},
    {29, "file not found", false, false, true},
    {30, "open failure", false, false, true},
    {38, "error during write", false, true, true},
    {39, "error during read", true, false, false},
    {41, "insufficient virtual memory", false, false, false},
    {42, "no such device", false, false, true},
    {43, "file name specification error", false, false, true},
    {47, "write to READONLY file", false, false, true},
    {59, "list-directed I/O syntax error", true, false, false},
    {64, "input conversion error", true, false, false},
    {66, "output statement overflows record", false, true, true},
    {98, "cannot allocate memory for the file buffer - out of memory", true, false, false},
    {120, "operation requires seek ability", false, false, true},
};

const MessageForm* severe_message(int number) {
  for (const MessageForm& form : SEVERE_MESSAGES) {
    if (form.number == number) return &form;
  }
  return nullptr;
}

// The units a message line may name, each with its file name.
std::vector<std::string> allowed_lines(const MessageForm& form, const std::string& file_name) {
  const std::string head = "quorix: severe (" + std::to_string(form.number) + "): " + form.text;
  if (!form.on_input && !form.on_output && !form.on_file) return {head};
  std::vector<std::string> lines;
  if (form.on_input) lines.push_back(head + ", unit -4, file CONIN$");
  if (form.on_output) lines.push_back(head + ", unit -1, file CONOUT$");
  if (form.on_file) lines.push_back(head + ", unit 3, file " + file_name);
  return lines;
}

bool is_traceback_line(const std::string& line) {
  return line == TRACEBACK_HEADER || parse_frame_line(line) || line.empty() ||
         line == "Stack trace terminated abnormally." ||
         line == "Stack trace buffer overflow; further frames not shown.";
}

bool is_prefix(const std::string& part, const std::string& whole) {
  return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

// What a terminal shows: carriage returns before a line feed are one. (When
// the terminal's own settings cannot be read, the program adds a carriage
// return of its own to the one the terminal adds.)
std::string as_shown(const std::string& bytes) {
  std::string shown;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::size_t lf = bytes.find_first_not_of('\r', i);
    if (bytes[i] == '\r' && lf != std::string::npos && bytes[lf] == '\n' && lf > i + 1) {
      i = lf - 2;
      continue;
    }
    shown += bytes[i];
  }
  return shown;
}

// A hard failure of a write to standard error may lose the message itself.
bool message_may_be_lost(const FaultPlan& plan, const Outcome& o) {
  return o.struck && plan.call == SystemCall::write && o.struck_fd == STDERR_FILENO &&
         plan.kind == FaultKind::fail && plan.error != EINTR;
}

struct Reference {
  std::string out;   // the whole dialogue as this setup's standard output shows it
  std::string file;  // the complete trajecto.dat
};

// Every broken invariant of one run, or an empty text.
std::string check(const StreamSetup& setup, const Scenario& scenario, const Reference& reference,
                  bool failing_input, const FaultPlan& plan, const Outcome& o, const std::string& dir) {
  std::ostringstream problems;
  if (o.timed_out) return "did not end within the time limit";
  // Where a failed call left the interrupt without a handler, its default
  // action ends the run, with nothing reported.
  if (!o.exited && scenario.interrupted && o.signal == SIGINT && o.err.empty()) return {};
  if (!o.exited) return "ended by signal " + std::to_string(o.signal);

  // An interrupted read hands over nothing and ends the run as the end of the
  // input does, also in the middle of a line: the part read so far is no record.
  if (o.struck && plan.call == SystemCall::read && plan.kind == FaultKind::fail && plan.error == EINTR &&
      o.struck_fd == STDIN_FILENO && o.status != 24) {
    problems << "an interrupted read of standard input ended with status " << o.status << ", not 24; ";
  }
  const std::string out = setup.output == Stream::terminal ? as_shown(o.out) : o.out;
  if (!is_prefix(out, reference.out)) problems << "standard output is not a prefix of the dialogue; ";
  const bool old_file = setup.old_file || scenario.old_file();
  const bool untouched = old_file ? o.file_exists && o.file == OLD_CONTENT : !o.file_exists;
  if (!untouched && !(o.file_exists && is_prefix(o.file, reference.file))) {
    problems << "trajecto.dat (" << o.file.size() << " bytes) is neither untouched nor a prefix; ";
  }

  // An event that was taken ends the run as that event: message 200 and
  // status 130, whatever failed around it.
  const bool event_reported = o.err.rfind("quorix: error (200): ", 0) == 0;
  if (scenario.interrupted && (event_reported || o.status == 130)) {
    const std::vector<std::string> lines = lines_of(o.err);
    if (o.status != 130) problems << "the event was reported, but the run ended with " << o.status << "; ";
    if (lines.empty() && !message_may_be_lost(plan, o)) problems << "status 130 without message 200; ";
    if (!lines.empty() && lines[0] != "quorix: error (200): program aborting due to control-C event") {
      problems << "message line \"" << lines[0] << "\" is not the interrupt's; ";
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (!is_traceback_line(lines[i])) {
        problems << "line " << i + 1 << " \"" << lines[i] << "\" is not part of one message block; ";
        break;
      }
    }
    return problems.str();
  }
  if (event_reported) problems << "message 200 in a run that was not interrupted; ";

  if (o.status == 0) {
    if (failing_input) problems << "status 0 for a run that cannot succeed; ";
    if (!o.err.empty()) problems << "status 0 with a message; ";
    if (o.file != reference.file) {
      problems << "status 0 but trajecto.dat is not a whole output (" << o.file.size() << " bytes); ";
    }
    if (out != reference.out) problems << "status 0 but the dialogue incomplete; ";
    return problems.str();
  }

  const MessageForm* form = severe_message(o.status);
  if (form == nullptr) {
    problems << "status " << o.status << " is no severe message of this program; ";
    return problems.str();
  }
  if (message_may_be_lost(plan, o)) {
    if (!is_prefix(o.err, "quorix:") && o.err.rfind("quorix:", 0) != 0) {
      problems << "standard error holds something else than the start of a message; ";
    }
    return problems.str();
  }
  std::vector<std::string> lines = lines_of(o.err);
  // A warning about the length of the path leaves unit 3 unconnected and the
  // run goes on; the file is then named as the statement wrote it.
  std::string file_name = dir + "/trajecto.dat";
  while (!lines.empty() && (lines[0].rfind("quorix: warning (770): ", 0) == 0 ||
                            lines[0].rfind("quorix: warning (785): ", 0) == 0)) {
    lines.erase(lines.begin());
    file_name = "trajecto.dat";
  }
  if (lines.empty()) {
    problems << "status " << o.status << " without a message; ";
    return problems.str();
  }
  std::vector<std::string> allowed = allowed_lines(*form, file_name);
  // Without the absolute form of the name (its service failed), OPEN keeps
  // the name as the statement wrote it.
  if (o.struck && (plan.call == SystemCall::getcwd || plan.call == SystemCall::malloc)) {
    for (const std::string& line : allowed_lines(*form, "trajecto.dat")) allowed.push_back(line);
  }
  if (std::find(allowed.begin(), allowed.end(), lines[0]) == allowed.end()) {
    problems << "message line \"" << lines[0] << "\" does not fit status " << o.status << "; ";
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (!is_traceback_line(lines[i])) {
      problems << "line " << i + 1 << " \"" << lines[i] << "\" is not part of one message block; ";
      break;
    }
  }
  // A write that failed for good names the unit that the failing call wrote to.
  // (A console record whose text-mode write fails is written once more through
  // the handle, so on a terminal the failure is not for good.)
  const bool for_good = plan.kind == FaultKind::fail && (plan.error == ENOSPC || plan.error == EIO) &&
                        !(setup.output == Stream::terminal && o.struck_fd == STDOUT_FILENO);
  if (o.struck && plan.call == SystemCall::write && for_good && o.status == 38) {
    const std::string unit = o.struck_fd == STDOUT_FILENO ? ", unit -1," : ", unit 3,";
    if (o.struck_fd != STDERR_FILENO && lines[0].find(unit) == std::string::npos) {
      problems << "the write that failed was on descriptor " << o.struck_fd << "; ";
    }
  }
  return problems.str();
}

std::string describe(const Scenario& scenario, const FaultPlan& plan, const Outcome& o) {
  std::ostringstream text;
  text << scenario.name << ", ";
  if (plan.kind == FaultKind::none) {
    text << "no fault";
  } else {
    text << system_call_name(plan.call) << " #" << plan.ordinal << " "
         << (plan.kind == FaultKind::short_transfer ? "short" : reason_name(plan.error))
         << (o.struck ? "" : " (not reached)");
    if (o.struck_fd >= 0) text << " on fd " << o.struck_fd;
  }
  text << ": status " << o.status;
  const std::size_t line_end = o.err.find('\r');
  if (!o.err.empty()) text << ", \"" << o.err.substr(0, line_end) << "\"";
  return text.str();
}

FaultPlan plan_for(SystemCall call, std::uint32_t ordinal, int reason) {
  FaultPlan plan;
  plan.call = call;
  plan.ordinal = ordinal;
  plan.kind = reason == SHORT_TRANSFER ? FaultKind::short_transfer : FaultKind::fail;
  plan.error = reason == SHORT_TRANSFER ? 0 : reason;
  return plan;
}

// The calls of each kind that a sweep fails, by ordinal. Exhaustive: every
// one. Representative: the first, second and last call of each kind on each
// descriptor, from the call that makes it to the close that ends it (a later
// call on the same number works on another descriptor; calls on none count as
// one descriptor). The first meets a descriptor's fresh state, the second the
// state its first call left (the middle of a line, a file already written),
// the last its end.
std::vector<std::vector<std::uint32_t>> calls_to_fail(const Outcome& clean, bool exhaustive) {
  std::vector<std::vector<std::uint32_t>> chosen(SYSTEM_CALL_KINDS);
  if (exhaustive) {
    for (int k = 0; k < SYSTEM_CALL_KINDS; ++k) {
      for (std::uint32_t n = 1; n <= clean.calls[k]; ++n) chosen[static_cast<std::size_t>(k)].push_back(n);
    }
    return chosen;
  }
  std::map<int, int> closes;  // per descriptor number, the closes met so far
  std::map<std::tuple<int, int, int>, std::vector<std::uint32_t>> per_descriptor;  // kind, fd, life
  for (const TracedCall& c : clean.trace) {
    const int life = c.fd < 0 ? 0 : closes[c.fd];
    per_descriptor[{static_cast<int>(c.call), c.fd, life}].push_back(c.ordinal);
    if (c.call == SystemCall::close && c.fd >= 0) ++closes[c.fd];
  }
  for (const auto& [key, ordinals] : per_descriptor) {
    std::vector<std::uint32_t>& list = chosen[static_cast<std::size_t>(std::get<0>(key))];
    list.push_back(ordinals.front());
    if (ordinals.size() > 1) list.push_back(ordinals[1]);
    list.push_back(ordinals.back());
  }
  for (std::vector<std::uint32_t>& list : chosen) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return chosen;
}

// The descriptor of the n-th write of a counting run (n from 1), -1 if unknown.
int write_fd(const Outcome& clean, std::uint32_t n) {
  for (const TracedCall& c : clean.trace) {
    if (c.call == SystemCall::write && c.ordinal == n) return c.fd;
  }
  return -1;
}

// One of the parts a sweep's cases are dealt into, case j going to part j % parts,
// so that every part meets every kind of call that has cases enough.
struct Part {
  int index, parts;
};

void sweep(const StreamSetup& setup, bool exhaustive, Part part) {
  const auto started = std::chrono::steady_clock::now();
  Sweeper sweeper(setup, parallel_children());
  constexpr std::size_t SCENARIO_COUNT = std::size(SCENARIOS);

  // Step 1: one run of each input without a fault, counting the calls.
  std::vector<Case> counting;
  for (std::size_t s = 0; s < SCENARIO_COUNT; ++s) counting.push_back({s, FaultPlan{}});
  std::vector<Outcome> clean(SCENARIO_COUNT);
  std::vector<std::string> clean_dirs(SCENARIO_COUNT);
  sweeper.run(counting, [&](std::size_t i, const Outcome& o, const std::string& dir) {
    clean[i] = o;
    clean_dirs[i] = dir;
  });
  for (std::size_t s = 0; s < SCENARIO_COUNT; ++s) {
    ASSERT_LE(clean[s].traced, FaultRecord::CALLS_TRACED) << SCENARIOS[s].name << ": the trace is too short";
  }

  const Outcome& normal = clean[0];
  ASSERT_EQ(normal.status, 0) << normal.err;
  ASSERT_EQ(normal.file.size(), COMPLETE_FILE_SIZE);
  ASSERT_EQ(normal.err, "");
  const Reference reference{setup.output == Stream::terminal ? as_shown(normal.out) : normal.out,
                            normal.file};
  // Every other run fails without a fault, and must fail with every fault too.
  std::vector<bool> failing(SCENARIO_COUNT, true);
  failing[0] = false;
  for (std::size_t s = 1; s < SCENARIO_COUNT; ++s) {
    ASSERT_EQ(check(setup, SCENARIOS[s], reference, true, FaultPlan{}, clean[s], clean_dirs[s]), "")
        << SCENARIOS[s].name;
    ASSERT_NE(clean[s].status, 0) << SCENARIOS[s].name;
  }

  // Step 2: the chosen calls of every run, each with every reason it can meet,
  // those of this part.
  std::vector<Case> cases;
  std::size_t dealt = 0;
  for (std::size_t s = 0; s < SCENARIO_COUNT; ++s) {
    const std::vector<std::vector<std::uint32_t>> chosen = calls_to_fail(clean[s], exhaustive);
    for (int k = 0; k < SYSTEM_CALL_KINDS; ++k) {
      const auto call = static_cast<SystemCall>(k);
      for (const std::uint32_t n : chosen[static_cast<std::size_t>(k)]) {
        if (setup.standard_writes_only && call == SystemCall::write &&
            write_fd(clean[s], n) > STDERR_FILENO) {
          continue;
        }
        for (const int* reason = fault_reasons(call); *reason != 0; ++reason) {
          if (dealt++ % static_cast<std::size_t>(part.parts) == static_cast<std::size_t>(part.index)) {
            cases.push_back({s, plan_for(call, n, *reason)});
          }
        }
      }
    }
  }

  std::vector<std::string> violations;
  std::size_t violation_count = 0;
  std::size_t struck = 0;
  std::map<int, std::size_t> statuses;
  std::uint32_t struck_by_kind[SYSTEM_CALL_KINDS] = {};
  std::size_t runs = 0;
  const auto run_cases = [&](const std::vector<Case>& list) {
    runs += list.size();
    sweeper.run(list, [&](std::size_t i, const Outcome& o, const std::string& dir) {
      const Case& c = list[i];
      if (o.struck) {
        ++struck;
        ++struck_by_kind[static_cast<int>(c.plan.call)];
      }
      ++statuses[o.status];
      const std::string problems =
          check(setup, SCENARIOS[c.scenario], reference, failing[c.scenario], c.plan, o, dir);
      if (problems.empty()) return;
      ++violation_count;
      if (violations.size() < 25) {
        violations.push_back(describe(SCENARIOS[c.scenario], c.plan, o) + "\n    " + problems);
      }
    });
  };
  run_cases(cases);
  // A call of the event thread may come after the end of some runs and not of
  // others: the cases of a kind that a counting run made but no case struck
  // run again, a few rounds at most. A part answers for the kinds it has cases of.
  std::uint32_t made[SYSTEM_CALL_KINDS] = {};
  for (const Outcome& o : clean) {
    for (int k = 0; k < SYSTEM_CALL_KINDS; ++k) made[k] += o.calls[k];
  }
  if (part.parts > 1) {
    bool in_part[SYSTEM_CALL_KINDS] = {};
    for (const Case& c : cases) in_part[static_cast<int>(c.plan.call)] = true;
    for (int k = 0; k < SYSTEM_CALL_KINDS; ++k) {
      if (!in_part[k]) made[k] = 0;
    }
  }
  for (int round = 0; round < 5; ++round) {
    std::vector<Case> again;
    for (const Case& c : cases) {
      const auto k = static_cast<int>(c.plan.call);
      if (made[k] > 0 && struck_by_kind[k] == 0) again.push_back(c);
    }
    if (again.empty()) break;
    run_cases(again);
  }

  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::ostringstream summary;
  summary << setup.name << (exhaustive ? ", exhaustive" : ", representative");
  if (part.parts > 1) summary << ", part " << part.index + 1 << " of " << part.parts;
  summary << ": " << runs
          << " runs, " << struck << " struck, "
          << violation_count << " broke an invariant, " << seconds << " s; statuses:";
  for (const auto& [status, count] : statuses) summary << " " << status << "x" << count;
  summary << "\n  calls counted per run (";
  for (std::size_t s = 0; s < SCENARIO_COUNT; ++s) summary << (s ? " / " : "") << SCENARIOS[s].name;
  summary << "):";
  for (int k = 0; k < SYSTEM_CALL_KINDS; ++k) {
    summary << " " << system_call_name(static_cast<SystemCall>(k));
    for (std::size_t s = 0; s < SCENARIO_COUNT; ++s) summary << (s ? "/" : " ") << clean[s].calls[k];
  }
  std::printf("%s\n", summary.str().c_str());

  std::ostringstream listed;
  for (const std::string& v : violations) listed << v << "\n";
  EXPECT_EQ(violation_count, 0u) << listed.str();

  // A kind of call that a run made must have been failed at least once:
  // otherwise its failure path went untested.
  for (int k = 0; k < SYSTEM_CALL_KINDS; ++k) {
    if (made[k] > 0) {
      EXPECT_GT(struck_by_kind[k], 0u) << system_call_name(static_cast<SystemCall>(k));
    }
  }
}

// Under the sanitizers, whose checks make every run several times slower, the
// representative sweep takes a tenth of its cases (the gcc build runs them all).
constexpr Part REPRESENTATIVE = SANITIZED_BUILD ? Part{0, 10} : Part{0, 1};

class FaultSweep : public testing::TestWithParam<StreamSetup> {};

TEST_P(FaultSweep, FirstSecondAndLastCallsOnEachDescriptorKeepEveryInvariant) {
  sweep(GetParam(), false, REPRESENTATIVE);
}

// The exhaustive sweep of each set-up in parts, each a test of its own that
// stays well within its time-out on two loaded CPUs.
constexpr int EXHAUSTIVE_PARTS = 6;

class ExhaustiveFaultSweep : public testing::TestWithParam<std::tuple<StreamSetup, int>> {};

TEST_P(ExhaustiveFaultSweep, EveryCallKeepsEveryInvariant) {
  sweep(std::get<0>(GetParam()), true, Part{std::get<1>(GetParam()), EXHAUSTIVE_PARTS});
}

// Faults the sweep found, each checked on its own. The ordinal of the call
// differs between builds, so every call of the kind is tried.
std::vector<Outcome> fail_each(const StreamSetup& setup, std::size_t scenario, SystemCall call,
                               int reason) {
  Sweeper sweeper(setup, parallel_children());
  Outcome clean;
  sweeper.run({{scenario, FaultPlan{}}},
              [&](std::size_t, const Outcome& o, const std::string&) { clean = o; });
  std::vector<Case> cases;
  for (std::uint32_t n = 1; n <= clean.calls[static_cast<int>(call)]; ++n) {
    cases.push_back({scenario, plan_for(call, n, reason)});
  }
  std::vector<Outcome> outcomes(cases.size());
  sweeper.run(cases, [&](std::size_t i, const Outcome& o, const std::string&) { outcomes[i] = o; });
  return outcomes;
}

constexpr StreamSetup PIPE_IN_FILE_OUT = {"PipeInFileOut", Stream::pipe, Stream::file, false, false};
constexpr std::size_t HEADER_SIZE = 20 + 61 + 65 + 69 + 12 + 5 * 2;

// A read of standard input interrupted in the middle of a line let the part
// read so far pass for a whole record (the mid-line case is in the record
// reader's tests): no interrupted read may lead to status 0 now.
TEST(FaultSweepRegression, InterruptedReadOfStandardInputEndsTheRunWith24) {
  bool seen = false;
  for (const Outcome& o : fail_each(PIPE_IN_FILE_OUT, 0, SystemCall::read, EINTR)) {
    if (o.struck_fd != STDIN_FILENO) continue;  // the look-ahead copy retries
    seen = true;
    EXPECT_EQ(o.status, 24);
    EXPECT_FALSE(o.file_exists);
  }
  EXPECT_TRUE(seen);
}

// The second OPEN could not move to the end and went on at position 0 of a
// file holding the header: the rows were written over it, status 0.
TEST(FaultSweepRegression, FailedMoveToTheEndKeepsTheHeaderAndEndsWith120) {
  bool seen = false;
  for (const Outcome& o : fail_each(PIPE_IN_FILE_OUT, 0, SystemCall::lseek, EIO)) {
    EXPECT_NE(o.status, 0) << o.file.size() << " bytes";
    if (o.status == 120) {
      seen = true;
      EXPECT_EQ(o.file.size(), HEADER_SIZE);
    }
  }
  EXPECT_TRUE(seen);
}

// The second OPEN could not tell the kind of the file and took it for a device:
// no move to the end, the rows over the header, status 0.
TEST(FaultSweepRegression, FileOfUnknownKindIsNotOpenedAndKeepsTheHeader) {
  bool seen = false;
  for (const Outcome& o : fail_each(PIPE_IN_FILE_OUT, 0, SystemCall::fstat, EIO)) {
    EXPECT_TRUE(o.status != 0 || o.file.size() == COMPLETE_FILE_SIZE) << o.file.size() << " bytes";
    if (o.status == 30 && o.file.size() == HEADER_SIZE) seen = true;
  }
  EXPECT_TRUE(seen);
}

// Standard input and standard output never meet, so each kind of stream is
// taken once on either side; files on both sides are a run of their own, which
// puts off the console-event thread.
constexpr StreamSetup SETUPS[] = {
    {"PipeInFileOut", Stream::pipe, Stream::file, false, false},
    {"FileInPipeOut", Stream::file, Stream::pipe, true, false},
    {"PipeInTerminalOut", Stream::pipe, Stream::terminal, false, true},
    {"FileInFileOut", Stream::file, Stream::file, false, true},
};

std::string setup_name(const testing::TestParamInfo<StreamSetup>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Streams, FaultSweep, testing::ValuesIn(SETUPS), setup_name);
#ifdef BSWITCH_EXHAUSTIVE_SWEEP
std::string setup_and_part_name(const testing::TestParamInfo<std::tuple<StreamSetup, int>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::to_string(std::get<1>(info.param) + 1) + "of" +
         std::to_string(EXHAUSTIVE_PARTS);
}

INSTANTIATE_TEST_SUITE_P(Streams, ExhaustiveFaultSweep,
                         testing::Combine(testing::ValuesIn(SETUPS), testing::Range(0, EXHAUSTIVE_PARTS)),
                         setup_and_part_name);
#else
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ExhaustiveFaultSweep);
#endif

}  // namespace
