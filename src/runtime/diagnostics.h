// Numbered run-time messages: the catalogue, the diagnostic block with its
// traceback, and what each severity does to the run.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/messages.h"

namespace platform {
struct FaultContext;
}

// A failed input/output statement: the line-feed rule for standard error, then
// the diagnostic with the unit number and file name. Returns for severities
// below severe, and for a severe failure met while the units are closed after
// the message that ends the run (which then goes unreported).
void report_io_error(std::uint32_t number, int unit, std::string_view file_name);

// Looks the number up, fills its text with the arguments that it takes (a unit
// and file name, or the one word of message 200), writes the diagnostic block to
// standard error in one piece, and acts on the severity: returns for none, info,
// warning and error; closes all units and exits with the number for severe,
// unless another thread is ending the run already: then nothing is written,
// and the thread lets go of its units and waits for that end.
void issue_diagnostic(std::uint32_t number, int unit = 0, std::string_view text = {});

// What every ending of the run does last before the process exits: closing the
// units. Registered by runtime_start; nothing runs while none is registered.
using EndOfRunHook = void (*)();
void set_end_of_run_hook(EndOfRunHook hook);
void run_end_of_run_hook();

// The end-of-run hook after the message that ends the run (a severe error, a
// console event) has been written: a failure met while closing the units is
// then not reported, and the run ends as that message.
void close_units_after_report();

// While set, tracebacks start at the faulting instruction of this context
// (the error-reporting context of a hardware exception).
void set_fault_context(const platform::FaultContext* fault);

// Issues the message of a handler that interrupted the calling thread (a
// hardware exception, or a console event taken by a signal handler), then
// ends the process with status. The interrupted code may hold any lock: the
// path takes none that it could wait for forever, obtains no memory, closes
// only the units that no thread is using, and flushes no C stream.
[[noreturn]] void issue_diagnostic_and_end_from_handler(std::uint32_t number, std::string_view text,
                                                        int status);

// What such a handler does last before the process ends: closing the units
// that no thread is using, without waiting. Registered by runtime_start.
using InterruptedEndHook = void (*)();
void set_interrupted_end_hook(InterruptedEndHook hook);
