// The operating-system layer: the only part of the program that talks to the OS.
//
// The rest of the program is written against the services of a Windows console
// process (standard handles, file types, CreateFile-style opening, ReadFile/WriteFile,
// reason codes from GetLastError). This header offers exactly those services; each
// operating system has one implementation folder beside it (linux/, windows/).
//
// Failing calls return false / INVALID_HANDLE / 0 and leave a Windows reason code in
// last_error(), as GetLastError would.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// An operating-system handle (a descriptor on Linux, a HANDLE on Windows).
using Handle = std::intptr_t;
inline constexpr Handle INVALID_HANDLE = -1;

// Windows reason codes, as the unit and message tables are written in them.
inline constexpr std::uint32_t WIN_ERROR_SUCCESS = 0;
inline constexpr std::uint32_t WIN_ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t WIN_ERROR_PATH_NOT_FOUND = 3;
inline constexpr std::uint32_t WIN_ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr std::uint32_t WIN_ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t WIN_ERROR_INVALID_HANDLE = 6;
inline constexpr std::uint32_t WIN_ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr std::uint32_t WIN_ERROR_INVALID_DRIVE = 15;
inline constexpr std::uint32_t WIN_ERROR_WRITE_PROTECT = 19;
inline constexpr std::uint32_t WIN_ERROR_BAD_UNIT = 20;
inline constexpr std::uint32_t WIN_ERROR_SHARING_VIOLATION = 32;
inline constexpr std::uint32_t WIN_ERROR_HANDLE_EOF = 38;
inline constexpr std::uint32_t WIN_ERROR_FILE_EXISTS = 80;
inline constexpr std::uint32_t WIN_ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t WIN_ERROR_BROKEN_PIPE = 109;
inline constexpr std::uint32_t WIN_ERROR_INVALID_NAME = 123;
inline constexpr std::uint32_t WIN_ERROR_NEGATIVE_SEEK = 131;
inline constexpr std::uint32_t WIN_ERROR_BAD_PATHNAME = 161;
inline constexpr std::uint32_t WIN_ERROR_ALREADY_EXISTS = 183;
inline constexpr std::uint32_t WIN_ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr std::uint32_t WIN_ERROR_OPERATION_ABORTED = 995;

// ---------------------------------------------------------------------------
// Reason codes (GetLastError / SetLastError), kept per thread.

std::uint32_t last_error();
void set_last_error(std::uint32_t reason);

// ---------------------------------------------------------------------------
// Files and devices.

enum class StdStream { input, output, error };

// The process's standard handle (GetStdHandle). A handle that the process was
// started without is returned as it is; writes on it fail with
// WIN_ERROR_INVALID_HANDLE.
Handle std_handle(StdStream stream);

enum class FileType { unknown, disk, character, pipe };

// GetFileType: disk file, character device (an interactive console), pipe, unknown.
FileType file_type(Handle handle);

// GetFullPathNameA: the absolute form of name against the current directory,
// worked out as text. Returns the length stored (without the NUL) when it fits in
// capacity; otherwise the capacity needed including the NUL, storing nothing;
// 0 when the service fails.
std::size_t full_path_name(const char* name, char* buffer, std::size_t capacity);

enum class Access { read, read_write };
enum class Share { read, read_write };

// CreateFileA with the given access and sharing, OPEN_ALWAYS and normal
// attributes. Opens a device by its console name ("CONOUT$", "CONIN$") as well.
// Write access to a read-only file fails with WIN_ERROR_ACCESS_DENIED. A failed
// call leaves no file that it created.
//
// Runs of this program are ordered by a claim, not by the sharing mode: the
// first open of a file for writing claims the file for this process until it
// ends, before anything is cut or written. An open for writing in another run
// then fails with WIN_ERROR_SHARING_VIOLATION and changes nothing, even while
// this run has the file closed. The claiming run's own later opens for writing
// are never refused by another run; on Linux, one refused for permission while
// the name still leads to the claimed file writes through the claim's own
// descriptor. Opens of one run never overlap, and the sharing mode is what
// Windows applies to other programs' opens.
Handle create_file(const char* path, Access access, Share share);

// ReadFile: up to count bytes at the current position.
bool read_file(Handle handle, void* buffer, std::uint32_t count, std::uint32_t* transferred);

// WriteFile: count bytes at the current position.
bool write_file(Handle handle, const void* bytes, std::uint32_t count, std::uint32_t* transferred);

enum class SeekOrigin { begin, current, end };

// SetFilePointer(Ex): moves the position; new_position may be null.
bool set_file_pointer(Handle handle, std::int64_t distance, SeekOrigin origin,
                      std::int64_t* new_position);

// SetEndOfFile: the file ends at the current position.
bool set_end_of_file(Handle handle);

// CloseHandle.
bool close_handle(Handle handle);

// _access(path, 2): true when the file may be written. False as well once
// another run's claim has refused this run, and on Windows while another
// program holds the file open without sharing writing; nothing is created,
// cut or left open for writing by asking.
bool may_write(const char* path);

// _write on descriptor 1, which is in text mode: every LF leaves as CR LF.
// Returns count on success; on a failure, the number of the caller's bytes that
// went out before it (less than count), or -1 when none did.
long console_write(const void* bytes, std::uint32_t count);

// Writes one block to standard error in text mode (every LF leaves as CR LF)
// in a single write call. Failures are ignored.
void write_standard_error(const char* bytes, std::size_t count);

// Sleep(0): gives the rest of the time slice to another thread.
void yield_processor();

// ---------------------------------------------------------------------------
// Memory.

// realloc: block moved or grown to size bytes (a new block when block is null);
// null, with block left as it was, when the memory cannot be obtained.
void* resize_memory(void* block, std::size_t size);

// free.
void release_memory(void* block);

// ---------------------------------------------------------------------------
// Floating point.

// The code behind these is the processor's, whatever the OS: fp_x86_64.cpp or
// fp_aarch64.cpp, chosen by the build.

// The bits of the control word that make tiny results zero and read subnormal
// inputs as zero: MXCSR's flush-to-zero and denormals-are-zero on x86-64,
// FPCR.FZ (bit 24) on AArch64.
#if defined(__aarch64__)
inline constexpr std::uint32_t FP_CONTROL_FLUSH_TO_ZERO = 0x01000000;
#else
inline constexpr std::uint32_t FP_CONTROL_FLUSH_TO_ZERO = 0x8040;
#endif

// Sets the FP_CONTROL_FLUSH_TO_ZERO bits, leaving every other bit of the
// control register unchanged.
void enable_flush_to_zero();

// The whole floating-point control word (MXCSR on x86-64, FPCR on AArch64), to
// save and restore it.
std::uint32_t fp_control();
void set_fp_control(std::uint32_t value);

// The control word a process starts with: round to nearest, every exception
// masked, no flushing.
std::uint32_t default_fp_control();

// Clears the sticky exception flags (of the SSE and x87 units on x86-64, FPSR's
// on AArch64), leaving the controls unchanged.
void clear_fp_status_flags();

// ---------------------------------------------------------------------------
// Process, stack walking, console events and hardware exceptions.

// Claims the end of the process for the calling thread, with the status the
// run is to end with, so that the run ends one way only (exit_once.h). A
// thread that finds the end taken by another must not report anything: it
// lets go of what it holds and waits for the end.
enum class EndClaim { made, made_before, taken_by_other };
EndClaim claim_process_end(int status);

// True when another thread has claimed the end.
bool end_taken_by_other();

// Waits until another thread has ended the process.
[[noreturn]] void wait_for_the_end();

// Around the write of the report of the ending that claimed the end. A
// console event met while it is under way gives the report REPORT_GRACE_MS to
// be written (give_report_time_then_end); a report still not written then is
// stuck (a standard error that nobody reads), and the process ends with the
// claimed status (end_as_first_claimed), abandoning it.
inline constexpr long REPORT_GRACE_MS = 2000;
void ending_report_begins();
void ending_report_ends();
bool ending_report_under_way();
[[noreturn]] void end_as_first_claimed();

// For a console event met while an ending's report is under way: makes sure
// the process ends with the claimed status within REPORT_GRACE_MS of the
// first such event, even when the report never gets written. Returns at once
// (Linux: a timer ends the process; safe inside a signal handler) or once the
// report is written (Windows, on the event's own thread).
void give_report_time_then_end();

// Ends the process with status: C streams are flushed, exit handlers and static
// destructors do not run. Claims the end first; when another thread has
// claimed it, waits for that end instead.
[[noreturn]] void exit_process(int status);

// Ends the process with status from a handler that may have interrupted any
// code, even code holding the locks of the C streams: nothing is flushed.
[[noreturn]] void end_process_now(int status);

// The register context of a hardware exception (platform-defined).
struct FaultContext;

// Program counters of the calling thread's active frames, innermost first, ending
// with the thread-start frame. Without fault: the walk starts skip frames above the
// caller of capture_stack. With fault: it starts at the faulting instruction.
// Returns the number stored (at most capacity), or -1 when no walk can be started.
int capture_stack(std::uintptr_t* pcs, int capacity, int skip, const FaultContext* fault);

// File name and extension (no directory) of the module that holds pc.
// Returns false when no module is known for it.
bool module_file_name(std::uintptr_t pc, char* buffer, std::size_t capacity);

// Console control events, with the codes of the Windows console.
inline constexpr std::uint32_t CONSOLE_EVENT_CONTROL_C = 0;
inline constexpr std::uint32_t CONSOLE_EVENT_CONTROL_BREAK = 1;
inline constexpr std::uint32_t CONSOLE_EVENT_CLOSE = 2;

// Runs on a thread of its own; returns false to decline an event, and does not
// return for the events it handles.
using ConsoleEventHandler = bool (*)(std::uint32_t event);

// Prepares the process for the run, once, before any other thread exists: a
// write to a pipe without a reader or beyond the file size limit then fails
// with a reason instead of ending the process (nothing to do on Windows).
void prepare_process();

// Registers the console control handler (SetConsoleCtrlHandler). On Linux, SIGINT,
// SIGQUIT and SIGHUP stand for Ctrl-C, Ctrl-Break and the console closing.
bool install_console_event_handler(ConsoleEventHandler handler);

// True while the console handler runs inside a signal handler on a thread that
// it interrupted (the fallback when no thread of its own could be started): the
// handler must then take no lock that the interrupted code may hold.
bool console_event_interrupts_program();

// Exit status of a run ended by Ctrl-C. An interrupted run must not report
// success: Windows reports STATUS_CONTROL_C_EXIT, a POSIX shell 128 + SIGINT.
#ifdef _WIN32
inline constexpr int EXIT_STATUS_CONTROL_C = static_cast<int>(0xC000013Au);
#else
inline constexpr int EXIT_STATUS_CONTROL_C = 130;
#endif

// For a console read that came back without data: when a console event is being
// handled, or is on its way because the terminal has hung up, waits (bounded) for
// its handler to end the process, so that the handler's report and exit status
// prevail over the failed read. Returns at once when no event is expected.
void await_console_event(Handle handle);

// The hardware exceptions that the program reports.
enum class FaultKind { access_violation };

// Called on a hardware exception with its kind and the faulting context; does
// not return.
using FaultHandler = void (*)(FaultKind kind, const FaultContext* fault);

// Catches hardware exceptions of the calling thread and hands them to handler.
void install_fault_handler(FaultHandler handler);

// ---------------------------------------------------------------------------
// Test builds: faults on purpose inside sections that hold a lock which the
// reporting of a fault may need.

enum class FaultPoint : int { unit_table = 1, unit_slot = 2, standard_error = 3, traceback = 4 };

}  // namespace platform

#if defined(__ELF__)
// Defined only by a test program; the program itself has no definition, so
// the call never happens.
extern "C" void bswitch_fault_point(int where) __attribute__((weak));
#endif

namespace platform {

inline void at_fault_point([[maybe_unused]] FaultPoint where) {
#if defined(__ELF__)
  if (bswitch_fault_point != nullptr) bswitch_fault_point(static_cast<int>(where));
#endif
}

}  // namespace platform
