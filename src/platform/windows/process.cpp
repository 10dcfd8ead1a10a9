// Ending the process, the console control handler and hardware exceptions.
#include <cstdlib>

#include "platform/windows/windows_internal.h"

namespace platform {

namespace {

ConsoleEventHandler console_event_handler = nullptr;

FaultHandler fault_handler = nullptr;
DWORD fault_thread = 0;
LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;
FaultContext fault;  // static: the faulting thread's stack may be nearly used up

// The console calls this on a thread it creates for the event. A program that
// installs its own SIGINT or SIGBREAK handler registers the run-time library's
// console handler after this one, so that handler is asked first.
BOOL WINAPI on_console_event(DWORD event) {
  return console_event_handler(event) ? TRUE : FALSE;
}

// The message that reports an exception code, or 0 for the exceptions the
// program leaves to the system.
std::uint32_t message_for_exception(DWORD code) {
  return code == EXCEPTION_ACCESS_VIOLATION ? 157 : 0;
}

// Runs when no frame handler took the exception, still on the faulting thread.
LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* exception) {
  const std::uint32_t message = message_for_exception(exception->ExceptionRecord->ExceptionCode);
  if (message != 0 && fault_handler && GetCurrentThreadId() == fault_thread) {
    fault.context = *exception->ContextRecord;
    fault_handler(message, &fault);
  }
  return previous_filter ? previous_filter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

[[noreturn]] void exit_process(int status) { std::exit(status); }

bool install_console_event_handler(ConsoleEventHandler handler) {
  console_event_handler = handler;
  return SetConsoleCtrlHandler(on_console_event, TRUE) != FALSE;
}

void install_fault_handler(FaultHandler handler) {
  fault_handler = handler;
  fault_thread = GetCurrentThreadId();
  LPTOP_LEVEL_EXCEPTION_FILTER replaced = SetUnhandledExceptionFilter(on_unhandled_exception);
  if (replaced != on_unhandled_exception) previous_filter = replaced;
}

}  // namespace platform
