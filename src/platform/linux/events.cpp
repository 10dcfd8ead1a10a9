// Console control events and hardware exceptions on Linux.
//
// SIGINT, SIGQUIT and SIGHUP stand for Ctrl-C, Ctrl-Break and the console
// closing. They are blocked in every thread and taken by one thread that waits
// for them, so the console handler runs as ordinary code on a thread of its own
// and never inside a signal handler.
//
// When no thread can be started (no address space for its stack, no process
// left to the user), the three signals are taken by a signal handler instead,
// on the alternate stack, on whichever thread they interrupt.
//
// SIGSEGV and SIGBUS are hardware exceptions. Their handler runs on an
// alternate stack, so that running out of stack is reported as well.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/exit_once.h"
#include "platform/linux/linux_internal.h"
#include "platform/linux/system_calls.h"
#include "platform/platform.h"

namespace platform {

namespace {

struct EventSignal {
  int signal;
  std::uint32_t event;
};

constexpr EventSignal EVENT_SIGNALS[] = {
    {SIGINT, CONSOLE_EVENT_CONTROL_C},
    {SIGQUIT, CONSOLE_EVENT_CONTROL_BREAK},
    {SIGHUP, CONSOLE_EVENT_CLOSE},
};

// How long a read that met a hung-up terminal waits for the hang-up signal,
// and how long it waits at most for a handler that has taken an event.
constexpr long HANGUP_GRACE_MS = 1000;
constexpr long HANDLER_WAIT_MS = 10000;

// Large enough for the diagnostic block, the stack walk and a sanitizer's
// instrumentation; the pages are only touched when a fault is reported.
constexpr std::size_t FAULT_STACK_SIZE = std::size_t{1} << 20;

// The waiting thread's stack, beyond the least a thread needs: the console
// handler's frames, the diagnostic block it builds on its stack, the stack
// walk and the formatting of the traceback, under 30 KiB as measured.
// Sanitizers enlarge every frame.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t EVENT_STACK_ROOM = std::size_t{1} << 20;
#else
constexpr std::size_t EVENT_STACK_ROOM = std::size_t{128} << 10;
#endif

std::atomic<ConsoleEventHandler> console_handler{nullptr};
std::atomic<bool> waiter_started{false};
std::atomic<bool> event_being_handled{false};
std::atomic<FaultHandler> fault_handler{nullptr};
thread_local bool fault_stack_installed = false;
thread_local bool in_event_signal_handler = false;
thread_local bool on_waiting_thread = false;

// The signals the waiting thread takes, fixed when it starts.
sigset_t waited_signals;

// A signal that the process was started with ignored (nohup, a background job)
// stays ignored: the event it stands for is not to reach this program.
sigset_t signals_to_wait_for() {
  sigset_t set;
  sigemptyset(&set);
  for (const EventSignal& s : EVENT_SIGNALS) {
    struct sigaction current {};
    if (system_calls.sigaction(s.signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
        current.sa_handler == SIG_IGN) {
      continue;
    }
    sigaddset(&set, s.signal);
  }
  return set;
}

std::uint32_t event_of(int sig) {
  for (const EventSignal& s : EVENT_SIGNALS) {
    if (s.signal == sig) return s.event;
  }
  return ~std::uint32_t{0};
}

// A program that installed its own handler for the interrupt or quit signal
// wants that signal itself; the console event is declined for it.
bool program_handles(int sig) {
  if (sig == SIGHUP) return false;
  struct sigaction current {};
  if (system_calls.sigaction(sig, nullptr, &current) != 0) return false;
  if (current.sa_flags & SA_SIGINFO) return true;
  return current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
}

// A declined event takes the course it would have taken without a console
// handler: the signal's own disposition (the program's handler, or the default
// action, which ends the process).
void pass_on(int sig) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_kill(pthread_self(), sig);
  system_calls.pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  system_calls.pthread_sigmask(SIG_BLOCK, &one, nullptr);
}

void* wait_for_events(void*) {
  on_waiting_thread = true;
  for (;;) {
    int sig = 0;
    if (system_calls.sigwait(&waited_signals, &sig) != 0) continue;
    ConsoleEventHandler handler = console_handler.load();
    if (handler != nullptr && !program_handles(sig)) {
      event_being_handled.store(true);
      const bool handled = handler(event_of(sig));
      event_being_handled.store(false);
      if (handled) continue;
    }
    pass_on(sig);
  }
  return nullptr;
}

// While the waiting thread writes the report of the ending it claimed, it
// takes no event through sigwait: the events are let through to it then, and
// give the report its bounded time. An event that interrupts the report's
// write leaves it to go on.
void give_report_time_on_event(int) { give_report_time_then_end(); }

// The grace given to a report is over: it is stuck.
void end_when_grace_is_over(int) { end_as_first_claimed(); }

void sleep_one_millisecond() {
  timespec delay{0, 1000000};
  nanosleep(&delay, nullptr);
}

bool event_signal_pending() {
  sigset_t pending;
  if (system_calls.sigpending(&pending) != 0) return false;
  for (const EventSignal& s : EVENT_SIGNALS) {
    if (sigismember(&pending, s.signal) == 1) return true;
  }
  return false;
}

// Only a terminal counts: a pipe whose writer has gone shows a hang-up too, and
// its end of input must be reported at once.
bool terminal_hung_up(Handle handle) {
  struct stat status {};
  if (system_calls.fstat(static_cast<int>(handle), &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  pollfd p{static_cast<int>(handle), 0, 0};
  return system_calls.poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

// A hung-up terminal fails the read before its signal is taken: the signal is
// given time to arrive. A handler that takes an event ends the process.
void wait_for_event_handler() {
  long idle = 0;
  for (long waited = 0; waited < HANDLER_WAIT_MS; ++waited) {
    if (event_being_handled.load() || event_signal_pending()) {
      idle = 0;
    } else if (++idle > HANGUP_GRACE_MS) {
      return;
    }
    sleep_one_millisecond();
  }
}

// The fallback: the console handler runs here, on the interrupted thread.
void on_event_signal(int sig) {
  ConsoleEventHandler handler = console_handler.load();
  if (handler == nullptr) return;
  in_event_signal_handler = true;
  event_being_handled.store(true);
  const bool handled = handler(event_of(sig));
  event_being_handled.store(false);
  in_event_signal_handler = false;
  if (handled) return;
  // Declined: the default action of the signal.
  signal(sig, SIG_DFL);
  raise(sig);
}

bool take_events_by_signal_handler() {
  struct sigaction action {};
  action.sa_handler = on_event_signal;
  action.sa_flags = SA_ONSTACK;
  // One event at a time, and no other signal on top of it.
  sigfillset(&action.sa_mask);
  for (const EventSignal& s : EVENT_SIGNALS) {
    if (sigismember(&waited_signals, s.signal) == 1) system_calls.sigaction(s.signal, &action, nullptr);
  }
  return system_calls.pthread_sigmask(SIG_UNBLOCK, &waited_signals, nullptr) == 0;
}

bool start_waiting_thread() {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // The default stack (often 8 MiB) may not fit under an address-space limit.
  pthread_attr_setstacksize(&attributes, static_cast<std::size_t>(PTHREAD_STACK_MIN) + EVENT_STACK_ROOM);
  pthread_t thread;
  const bool started =
      system_calls.pthread_create(&thread, &attributes, wait_for_events, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  return started;
}

bool install_fault_stack() {
  if (fault_stack_installed) return true;
  void* memory = system_calls.mmap(nullptr, FAULT_STACK_SIZE, PROT_READ | PROT_WRITE,
                                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) return false;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = FAULT_STACK_SIZE;
  if (system_calls.sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, FAULT_STACK_SIZE);
    return false;
  }
  // The stack stays for the life of the thread: a fault may come at any time.
  fault_stack_installed = true;
  return true;
}

void fill_fault_context(FaultContext& fault, void* raw) {
  auto* uc = static_cast<ucontext_t*>(raw);
  fault.ucontext = uc;
#if defined(__x86_64__)
  fault.pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  fault.sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
  fault.fp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RBP]);
#elif defined(__aarch64__)
  fault.pc = static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
  fault.sp = static_cast<std::uintptr_t>(uc->uc_mcontext.sp);
  fault.fp = static_cast<std::uintptr_t>(uc->uc_mcontext.regs[29]);
#else
#error "Fault context not implemented for this processor"
#endif
}

void on_fault(int sig, siginfo_t*, void* raw) {
  FaultContext fault;
  fill_fault_context(fault, raw);
  FaultHandler handler = fault_handler.load();
  if (handler != nullptr) handler(FaultKind::access_violation, &fault);
  // Not reported after all: the faulting instruction runs again and the
  // default action ends the process.
  signal(sig, SIG_DFL);
}

}  // namespace

bool install_console_event_handler(ConsoleEventHandler handler) {
  console_handler.store(handler);
  if (waiter_started.exchange(true)) return true;
  // Threads inherit the mask: blocked here, before any other thread exists,
  // the signals reach no thread but the waiting one.
  waited_signals = signals_to_wait_for();
  if (system_calls.pthread_sigmask(SIG_BLOCK, &waited_signals, nullptr) != 0) return false;
  if (start_waiting_thread()) return true;
  // The handler then runs on the calling thread's alternate stack.
  install_fault_stack();
  return take_events_by_signal_handler();
}

bool console_event_interrupts_program() { return in_event_signal_handler; }

void take_events_during_report(bool during) {
  if (!on_waiting_thread) return;
  if (!during) {
    system_calls.pthread_sigmask(SIG_BLOCK, &waited_signals, nullptr);
    return;
  }
  struct sigaction action {};
  action.sa_handler = give_report_time_on_event;
  sigfillset(&action.sa_mask);
  for (const EventSignal& s : EVENT_SIGNALS) {
    if (sigismember(&waited_signals, s.signal) == 1) system_calls.sigaction(s.signal, &action, nullptr);
  }
  system_calls.pthread_sigmask(SIG_UNBLOCK, &waited_signals, nullptr);
}

void give_report_time_then_end() {
  // Counted from the first event only: later ones do not put the end off.
  static std::atomic<bool> armed{false};
  if (armed.exchange(true)) return;
  struct sigaction action {};
  action.sa_handler = end_when_grace_is_over;
  sigfillset(&action.sa_mask);
  system_calls.sigaction(SIGALRM, &action, nullptr);
  itimerval grace{};
  grace.it_value.tv_sec = REPORT_GRACE_MS / 1000;
  grace.it_value.tv_usec = REPORT_GRACE_MS % 1000 * 1000;
  setitimer(ITIMER_REAL, &grace, nullptr);
}

void await_console_event(Handle handle) {
  if (console_handler.load() == nullptr) return;
  // The caller may still need the errno of its failed read.
  const int saved_errno = errno;
  if (event_being_handled.load() || event_signal_pending() || terminal_hung_up(handle)) {
    wait_for_event_handler();
  }
  errno = saved_errno;
}

void install_fault_handler(FaultHandler handler) {
  fault_handler.store(handler);
  install_fault_stack();
  struct sigaction action {};
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  system_calls.sigaction(SIGSEGV, &action, nullptr);
  system_calls.sigaction(SIGBUS, &action, nullptr);
}

}  // namespace platform
