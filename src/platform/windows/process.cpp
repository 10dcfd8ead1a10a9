// Ending the process, the console control handler and hardware exceptions.
#include <atomic>
#include <cstdio>

#include "platform/exit_once.h"
#include "platform/windows/windows_internal.h"

namespace platform {

namespace {

// How long a console read that came back empty waits for the event that cut it
// short to reach its handler, and how long at most for that handler to end the run.
constexpr DWORD EVENT_GRACE_MS = 1000;
constexpr DWORD HANDLER_WAIT_MS = 10000;

std::atomic<ConsoleEventHandler> console_event_handler{nullptr};
std::atomic<bool> event_being_handled{false};

FaultHandler fault_handler = nullptr;
DWORD fault_thread = 0;
LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;
FaultContext fault;  // static: the faulting thread's stack may be nearly used up

// The console calls this on a thread it creates for the event. A program that
// installs its own SIGINT or SIGBREAK handler registers the run-time library's
// console handler after this one, so that handler is asked first.
BOOL WINAPI on_console_event(DWORD event) {
  const ConsoleEventHandler handler = console_event_handler.load();
  if (handler == nullptr) return FALSE;
  event_being_handled.store(true);
  const bool handled = handler(event);
  event_being_handled.store(false);
  return handled ? TRUE : FALSE;
}

bool is_console(Handle handle) {
  DWORD mode = 0;
  return GetConsoleMode(to_native(handle), &mode) != FALSE;
}

// Only access violations are reported; the system keeps every other exception.
bool is_reported_exception(DWORD code) { return code == EXCEPTION_ACCESS_VIOLATION; }

// Runs when no frame handler took the exception, still on the faulting thread.
LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* exception) {
  const bool reported = is_reported_exception(exception->ExceptionRecord->ExceptionCode);
  if (reported && fault_handler && GetCurrentThreadId() == fault_thread) {
    fault.context = *exception->ContextRecord;
    fault_handler(FaultKind::access_violation, &fault);
  }
  return previous_filter ? previous_filter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

namespace {

[[noreturn]] void end_by_termination(int status) {
  // TerminateProcess rather than ExitProcess: ExitProcess stops the other
  // threads wherever they are and then runs every DLL's detach code, which may
  // wait for a lock that a stopped thread held. TerminateProcess runs no
  // detach code and keeps the exit status. It does not return for the calling
  // process; the wait covers the moment until the system has stopped it.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  for (;;) Sleep(INFINITE);
}

}  // namespace

std::uint64_t current_thread_id() { return GetCurrentThreadId(); }

void wait_for_the_end() {
  for (;;) Sleep(INFINITE);
}

// The console starts a new thread for every event, so an event met while a
// report is stuck is taken on a thread of its own anyway.
void take_events_during_report(bool) {}

// On the event's own thread: the report has its time, then the process ends
// with the claimed status if the report is still not written.
void give_report_time_then_end() {
  const ULONGLONG start = GetTickCount64();
  while (ending_report_under_way()) {
    if (GetTickCount64() - start >= static_cast<ULONGLONG>(REPORT_GRACE_MS)) end_as_first_claimed();
    Sleep(1);
  }
}

void flush_and_end(int status) {
  // The descriptors of the run-time library write at once; only C streams can
  // hold bytes.
  std::fflush(nullptr);
  end_by_termination(status);
}

void end_at_once(int status) { end_by_termination(status); }

void prepare_process() {}

bool install_console_event_handler(ConsoleEventHandler handler) {
  static std::atomic<bool> registered{false};
  console_event_handler.store(handler);
  if (registered.exchange(true)) return true;
  if (SetConsoleCtrlHandler(on_console_event, TRUE)) return true;
  registered.store(false);
  return false;
}

// The console always runs the handler on a thread of its own.
bool console_event_interrupts_program() { return false; }

// Ctrl-C and Ctrl-Break cut a console read short with ERROR_OPERATION_ABORTED
// before the console starts the handler's thread. Any other empty read (the end
// of a file or pipe, Ctrl-Z at the console) is the end of the input.
void await_console_event(Handle handle) {
  if (console_event_handler.load() == nullptr) return;
  const DWORD reason = GetLastError();
  if (event_being_handled.load() || (reason == ERROR_OPERATION_ABORTED && is_console(handle))) {
    const ULONGLONG start = GetTickCount64();
    ULONGLONG last_busy = start;
    for (;;) {
      const ULONGLONG now = GetTickCount64();
      if (event_being_handled.load()) last_busy = now;
      if (now - start >= HANDLER_WAIT_MS || now - last_busy > EVENT_GRACE_MS) break;
      Sleep(1);
    }
  }
  SetLastError(reason);
}

void install_fault_handler(FaultHandler handler) {
  fault_handler = handler;
  fault_thread = GetCurrentThreadId();
  LPTOP_LEVEL_EXCEPTION_FILTER replaced = SetUnhandledExceptionFilter(on_unhandled_exception);
  if (replaced != on_unhandled_exception) previous_filter = replaced;
}

}  // namespace platform
