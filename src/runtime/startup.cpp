// What surrounds the main program: start-up, the console control handler,
// hardware exceptions and the normal finish.
#include "runtime/startup.h"

#include <cstdint>

#include "platform/platform.h"
#include "runtime/diagnostics.h"
#include "units/units.h"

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
    issue_diagnostic(MSG_ABORTING_EVENT, 0, event.word);
    close_all_units();
    platform::exit_process(event.exit_status);
  }
  // Logoff, shutdown and the like go on to the next handler.
  return false;
}

// The traceback starts at the faulting instruction, not in the reporting code.
void on_hardware_exception(std::uint32_t number, const platform::FaultContext* fault) {
  set_fault_context(fault);
  issue_diagnostic(number);
  // Every hardware exception is severe, so issue_diagnostic has ended the
  // process; the faulting code must never be resumed.
  platform::exit_process(static_cast<int>(number));
}

}  // namespace

void runtime_start(int argc, char** argv) {
  (void)argc;
  (void)argv;
  platform::install_fault_handler(on_hardware_exception);
  set_fault_context(nullptr);
  platform::install_console_event_handler(on_console_event);
  platform::clear_fp_status_flags();
}

int runtime_finish() {
  set_fault_context(nullptr);
  close_all_units();
  return 0;
}

void run_main_program_guarded(void (*program)()) {
  platform::install_fault_handler(on_hardware_exception);
  program();
}
