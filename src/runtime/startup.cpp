// What surrounds the main program: start-up, the console control handler,
// hardware exceptions and the normal finish.
#include "runtime/startup.h"

#include <cstdint>

#include "platform/platform.h"
#include "runtime/diagnostics.h"

namespace {

// A console event that ends the run: the word message 200 names it by, and the
// exit status the process ends with.
struct ConsoleEvent {
  std::uint32_t code;
  const char* word;
  int exit_status;
};

constexpr ConsoleEvent HANDLED_EVENTS[] = {
    {platform::CONSOLE_EVENT_CONTROL_C, "control-C", platform::EXIT_STATUS_CONTROL_C},
    {platform::CONSOLE_EVENT_CONTROL_BREAK, "control-BREAK", 1},
    {platform::CONSOLE_EVENT_CLOSE, "window-CLOSE", 2},
};

// Runs on a thread of its own while the main program may be anywhere, even
// blocked in a read of the default input unit.
bool on_console_event(std::uint32_t code) {
  for (const ConsoleEvent& event : HANDLED_EVENTS) {
    if (event.code != code) continue;
    // The run ends as this event, or the event is not taken: another ending
    // under way, on another thread or (in the signal-handler fallback) on the
    // one this handler interrupted, goes on undisturbed, unless its report is
    // being written and may be stuck: then that report is given a bounded time
    // before the process ends with that ending's status.
    if (platform::claim_process_end(event.exit_status) != platform::EndClaim::made) {
      if (platform::ending_report_under_way()) platform::give_report_time_then_end();
      return true;
    }
    if (platform::console_event_interrupts_program()) {
      issue_diagnostic_and_end_from_handler(MSG_ABORTING_EVENT, event.word, event.exit_status);
    }
    issue_diagnostic(MSG_ABORTING_EVENT, 0, event.word);
    close_units_after_report();
    platform::exit_process(event.exit_status);
  }
  // Logoff, shutdown and the like go on to the next handler.
  return false;
}

// The traceback starts at the faulting instruction, not in the reporting code.
void on_hardware_exception(platform::FaultKind kind, const platform::FaultContext* fault) {
  std::uint32_t number = MSG_ACCESS_VIOLATION;
  switch (kind) {
    case platform::FaultKind::access_violation: number = MSG_ACCESS_VIOLATION; break;
  }
  // The end is claimed before a word is written. A fault met while another
  // ending is under way (or inside this thread's own) is not reported: the
  // faulting code cannot go on, and may hold unit 3 that the other ending
  // would wait for, so the process ends at once with the claimed status.
  if (platform::claim_process_end(static_cast<int>(number)) != platform::EndClaim::made) {
    platform::end_as_first_claimed();
  }
  set_fault_context(fault);
  // The faulting code may hold any lock, and is never resumed.
  issue_diagnostic_and_end_from_handler(number, {}, static_cast<int>(number));
}

}  // namespace

void runtime_start(EndOfRunHook end_of_run, InterruptedEndHook interrupted_end) {
  platform::prepare_process();
  set_end_of_run_hook(end_of_run);
  set_interrupted_end_hook(interrupted_end);
  platform::install_fault_handler(on_hardware_exception);
  platform::install_console_event_handler(on_console_event);
  platform::clear_fp_status_flags();
}

int runtime_finish() {
  // The normal end: a console event taken before it ends the run as itself,
  // and one that comes now is not taken.
  if (platform::claim_process_end(0) == platform::EndClaim::taken_by_other) platform::wait_for_the_end();
  run_end_of_run_hook();
  return 0;
}
