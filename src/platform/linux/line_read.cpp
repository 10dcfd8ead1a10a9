// Reading a line from a pipe without taking any byte after its line feed.
//
// Reading one byte per call keeps the rest of the input for whoever reads it
// next, but costs one call per byte. tee() copies what the pipe holds into a
// private pipe without taking it from the source; the copy shows where the line
// feed is, and one read then takes exactly the bytes up to it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/linux/linux_internal.h"
#include "platform/linux/system_calls.h"
#include "platform/platform.h"

namespace platform {

namespace {

// Larger looks ahead only cost copies: a pipe holds 64 KiB unless resized.
constexpr std::uint32_t LOOK_AHEAD = 65536;

// The private pipe, made on first use; {-1, -1} when none could be made, and
// then every read takes one byte.
std::atomic<int> copy_read{-2};
int copy_write = -1;

// Never a standard descriptor that the process was started without: output
// meant for a closed standard output would otherwise land in the pipe.
int above_standard(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = system_calls.fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  system_calls.close(fd);
  return moved;
}

bool make_copy_pipe() {
  const int state = copy_read.load();
  if (state != -2) return state >= 0;
  int ends[2];
  if (system_calls.pipe2(ends, O_CLOEXEC) != 0) {
    copy_read.store(-1);
    return false;
  }
  const int read_end = above_standard(ends[0]);
  copy_write = above_standard(ends[1]);
  if (read_end < 0 || copy_write < 0) {
    if (read_end >= 0) system_calls.close(read_end);
    if (copy_write >= 0) system_calls.close(copy_write);
    copy_read.store(-1);
    return false;
  }
  copy_read.store(read_end);
  return true;
}

bool is_pipe(int fd) {
  struct stat st;
  return system_calls.fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// Copies what fd holds (up to count bytes, waiting for the first) into buffer
// without taking it from fd. 0 when nothing can be seen this way.
std::uint32_t look_ahead(int fd, char* buffer, std::uint32_t count) {
  if (!is_pipe(fd) || !make_copy_pipe()) return 0;
  ssize_t copied;
  do {
    copied = system_calls.tee(fd, copy_write, count, 0);
  } while (copied < 0 && (errno == EINTR || waited_for_readiness(fd, POLLIN)));
  if (copied <= 0) return 0;
  std::uint32_t seen = 0;
  while (seen < static_cast<std::uint32_t>(copied)) {
    const ssize_t n =
        system_calls.read(copy_read.load(), buffer + seen, static_cast<std::size_t>(copied) - seen);
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) seen += static_cast<std::uint32_t>(n);
  }
  // A copy that cannot be read back whole leaves the private pipe unusable.
  if (seen != static_cast<std::uint32_t>(copied)) {
    copy_read.store(-1);
    return 0;
  }
  return seen;
}

}  // namespace

bool read_up_to_line_feed(Handle handle, void* buffer, std::uint32_t count,
                          std::uint32_t* transferred) {
  if (count == 0 || handle < 0) return read_file(handle, buffer, count, transferred);
  char* bytes = static_cast<char*>(buffer);
  const std::uint32_t seen =
      look_ahead(static_cast<int>(handle), bytes, count < LOOK_AHEAD ? count : LOOK_AHEAD);
  // End of input, an error, or no way to look: the plain read tells which.
  if (seen == 0) return read_file(handle, buffer, 1, transferred);
  const void* line_feed = std::memchr(bytes, '\n', seen);
  const std::uint32_t take =
      line_feed == nullptr ? seen : static_cast<std::uint32_t>(static_cast<const char*>(line_feed) - bytes) + 1;
  // The same bytes again, this time taken from the pipe.
  return read_file(handle, buffer, take, transferred);
}

}  // namespace platform
