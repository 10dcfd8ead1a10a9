// Issuing numbered run-time messages and acting on their severity.
#include "runtime/diagnostics.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "runtime/messages.h"
#include "runtime/traceback.h"

namespace {

// Set while a thread produces a traceback; a diagnostic that finds it set (from
// another thread, or from a fault inside the reporting) goes without one.
std::atomic_flag traceback_lock = ATOMIC_FLAG_INIT;

std::atomic<const platform::FaultContext*> fault_context{nullptr};
std::atomic<EndOfRunHook> end_of_run_hook{nullptr};
std::atomic<InterruptedEndHook> interrupted_end_hook{nullptr};

std::size_t decimal(long long value, char* out) {
  char digits[24];
  std::size_t n = 0;
  unsigned long long magnitude =
      value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  std::size_t length = 0;
  if (value < 0) out[length++] = '-';
  while (n > 0) out[length++] = digits[--n];
  return length;
}

void put_decimal(DiagnosticBlock& block, long long value) {
  char text[24];
  block.put_whole(text, decimal(value, text));
}

// Copies a template into the block: %i and %d become decimal numbers, %s the
// text, unchanged and in full.
void fill_template(DiagnosticBlock& block, const char* pattern, std::uint32_t number, int unit,
                   std::string_view text) {
  const char* run = pattern;
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (p[0] != '%' || (p[1] != 'i' && p[1] != 'd' && p[1] != 's')) continue;
    block.put_whole(run, static_cast<std::size_t>(p - run));
    if (p[1] == 'i') put_decimal(block, number);
    if (p[1] == 'd') put_decimal(block, unit);
    if (p[1] == 's') block.put_whole(text.data(), text.size());
    ++p;
    run = p + 1;
  }
  block.put_whole(run, std::strlen(run));
}

// A number without an entry is reported as severe.
Severity severity_of(const CatalogueEntry* entry) { return entry != nullptr ? entry->severity : Severity::severe; }

// Steps 1 to 3 of a diagnostic: the block, with its traceback when one is due
// and no other thread is producing one, written in one piece. The report of
// an ending (ends_run) may be abandoned by a console event while it is stuck.
Severity write_block(std::uint32_t number, int unit, std::string_view text, std::uintptr_t origin,
                     bool ends_run) {
  const CatalogueEntry* entry = find_message(number);
  const Severity severity = severity_of(entry);
  // The block lives on the reporting thread's stack: each diagnostic in
  // progress (the main program's, the console handler's, a fault's met while
  // reporting) has its own, and none needs the heap.
  char bytes[DIAGNOSTIC_BLOCK_SIZE];
  DiagnosticBlock block{bytes};

  // Step 1: the message line.
  fill_template(block, severity_prefix(severity), number, unit, {});
  fill_template(block, entry != nullptr ? entry->text : "unknown message", number, unit, text);
  block.put_whole("\n", 1);

  // Step 2: the traceback, for errors and severe errors.
  const bool traced = severity >= Severity::error && !traceback_lock.test_and_set();
  if (traced) {
    platform::at_fault_point(platform::FaultPoint::traceback);
    append_traceback(block, origin, fault_context.load());
  }

  // Step 3: one write; a failure to write is of no consequence.
  if (ends_run) platform::ending_report_begins();
  block.flush();
  if (ends_run) platform::ending_report_ends();
  if (traced) traceback_lock.clear();
  return severity;
}

// Set once the message that ends the run has been written, while the units
// are closed after it.
std::atomic<bool> ending_reported{false};

void issue(std::uint32_t number, int unit, std::string_view text, std::uintptr_t origin) {
  const bool severe = severity_of(find_message(number)) == Severity::severe;
  if (severe) {
    // A severe error ends the run: unless another thread (a console event) is
    // ending it already. Then this error is not reported: unit 3, when this
    // thread holds it, is closed and let go for the other ending (a failure
    // met while closing it goes on closing), and the thread waits for the end.
    if (platform::claim_process_end(static_cast<int>(number)) == platform::EndClaim::taken_by_other) {
      static thread_local bool closing_for_the_other_ending = false;
      if (closing_for_the_other_ending) return;
      closing_for_the_other_ending = true;
      run_end_of_run_hook();
      platform::wait_for_the_end();
    }
    // A failure met while the units are closed after the message that ends the
    // run (a CLOSE that fails) is not reported: the run ends as that message.
    if (ending_reported.load()) return;
  }
  const Severity severity = write_block(number, unit, text, origin, severe || number == MSG_ABORTING_EVENT);

  // Step 4: a severe error ends the run with its number.
  if (severity == Severity::severe) {
    close_units_after_report();
    platform::exit_process(static_cast<int>(number));
  }
}

}  // namespace

__attribute__((noinline)) void issue_diagnostic(std::uint32_t number, int unit,
                                                std::string_view text) {
  issue(number, unit, text, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
}

__attribute__((noinline)) void report_io_error(std::uint32_t number, int unit,
                                               std::string_view file_name) {
  // A message must start on a fresh line of standard error. Every record leaves
  // with its line end, so the default output unit never has a line open that a
  // line feed would have to finish first.
  issue(number, unit, file_name, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
}

void set_fault_context(const platform::FaultContext* fault) { fault_context.store(fault); }

void set_end_of_run_hook(EndOfRunHook hook) { end_of_run_hook.store(hook); }

void run_end_of_run_hook() {
  if (EndOfRunHook hook = end_of_run_hook.load()) hook();
}

void close_units_after_report() {
  ending_reported.store(true);
  run_end_of_run_hook();
}
__attribute__((noinline)) void issue_diagnostic_and_end_from_handler(std::uint32_t number,
                                                                     std::string_view text,
                                                                     int status) {
  write_block(number, 0, text, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)), true);
  if (InterruptedEndHook hook = interrupted_end_hook.load()) hook();
  platform::end_process_now(status);
}

void set_interrupted_end_hook(InterruptedEndHook hook) { interrupted_end_hook.store(hook); }
