// Text-mode output on standard output and standard error, and the signals that
// would otherwise end the process on a failed write.
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>

#include "platform/linux/linux_internal.h"
#include "platform/linux/system_calls.h"
#include "platform/platform.h"

namespace platform {

namespace {

// Writes count bytes to fd; returns how many went out before the first failure
// (count when none failed).
std::size_t write_some(int fd, const char* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = system_calls.write(fd, bytes + done, count - done);
    if (n < 0) {
      if (errno == EINTR || waited_for_readiness(fd, POLLOUT)) continue;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Writes all count bytes to fd; false on the first failure.
bool write_all(int fd, const char* bytes, std::size_t count) { return write_some(fd, bytes, count) == count; }

// How many bytes from `from` on are wholly covered by the first `sent` bytes of
// their translation (an LF counts only with its CR).
std::size_t taken_by(const char* from, std::size_t sent) {
  std::size_t taken = 0;
  for (std::size_t used = 0;; ++taken) {
    used += from[taken] == '\n' ? 2 : 1;
    if (used > sent) return taken;
  }
}

// The result of a console write that failed after taken bytes.
long console_write_failed(std::size_t taken) {
  set_last_error(reason_from_errno(errno));
  return taken == 0 ? -1 : static_cast<long>(taken);
}

// Copies bytes from *next up to end into out, every LF as CR LF, until out holds
// room bytes at most. Returns the bytes stored; *next moves past what was taken.
std::size_t translate_line_feeds(const char** next, const char* end, char* out, std::size_t room) {
  std::size_t stored = 0;
  const char* in = *next;
  while (in < end) {
    const bool line_feed = *in == '\n';
    if (stored + (line_feed ? 2 : 1) > room) break;
    if (line_feed) out[stored++] = '\r';
    out[stored++] = *in++;
  }
  *next = in;
  return stored;
}

// A terminal whose output processing turns LF into CR LF already does the
// text-mode translation: adding a CR of our own would show as one CR too many.
bool terminal_adds_carriage_returns(int fd) {
  termios mode;
  return system_calls.tcgetattr(fd, &mode) == 0 && (mode.c_oflag & OPOST) != 0 && (mode.c_oflag & ONLCR) != 0;
}

}  // namespace

bool waited_for_readiness(int fd, short events) {
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  pollfd p{fd, events, 0};
  // POLLERR or POLLHUP also ends the wait: the next transfer reports them.
  while (system_calls.poll(&p, 1, -1) < 0) {
    if (errno != EINTR) {
      errno = EAGAIN;
      return false;
    }
  }
  return true;
}

void prepare_process() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

long console_write(const void* bytes, std::uint32_t count) {
  const char* next = static_cast<const char*>(bytes);
  const char* end = next + count;
  if (terminal_adds_carriage_returns(STDOUT_FILENO)) {
    const std::size_t sent = write_some(STDOUT_FILENO, next, count);
    if (sent < count) return console_write_failed(sent);
    set_last_error(WIN_ERROR_SUCCESS);
    return static_cast<long>(count);
  }
  char out[8192];
  do {
    const char* piece = next;
    const std::size_t size = translate_line_feeds(&next, end, out, sizeof out);
    const std::size_t sent = write_some(STDOUT_FILENO, out, size);
    if (sent < size) {
      return console_write_failed(static_cast<std::size_t>(piece - static_cast<const char*>(bytes)) +
                                  taken_by(piece, sent));
    }
  } while (next < end);
  set_last_error(WIN_ERROR_SUCCESS);
  return static_cast<long>(count);
}

void write_standard_error(const char* bytes, std::size_t count) {
  // Blocks from different threads must never interleave, also on a pipe where
  // the kernel only keeps writes of up to PIPE_BUF bytes whole. Recursive, so
  // that a fault while a block is being written can still report itself.
  // Never destroyed: another thread may report while the process exits.
  alignas(std::recursive_mutex) static unsigned char lock_storage[sizeof(std::recursive_mutex)];
  static std::recursive_mutex* const lock = new (lock_storage) std::recursive_mutex;
  static char out[2 * 16384];
  std::lock_guard<std::recursive_mutex> guard(*lock);
  at_fault_point(FaultPoint::standard_error);
  const char* next = bytes;
  const char* end = bytes + count;
  while (next < end) {
    const std::size_t size = translate_line_feeds(&next, end, out, sizeof out);
    if (!write_all(STDERR_FILENO, out, size)) return;
  }
}

void yield_processor() { sched_yield(); }

}  // namespace platform
