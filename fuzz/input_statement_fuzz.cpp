// Arbitrary bytes as standard input for up to three list-directed input
// statements in a row. Each statement must end with a value (or the variable
// unchanged) or with one of the statement's error numbers; a redirected file
// must be left positioned right after a line feed or at its end.
//
// The first byte picks the handle: a file that is not standard input, standard
// input redirected from a file, or standard input from a pipe.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "input/list_directed_input.h"
#include "platform/platform.h"
#include "units/units.h"

namespace {

constexpr std::size_t PIPE_LIMIT = 60000;  // what a pipe takes without a reader

bool is_statement_error(std::uint32_t number) {
  return number == 24 || number == 39 || number == 59 || number == 64 || number == 98;
}

void write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) std::abort();
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

int file_holding(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("input", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  write_all(fd, data, size);
  lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace

// The main run's floating-point mode: flush-to-zero and denormals-are-zero.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::enable_flush_to_zero();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] % 3;
  ++data;
  --size;
  if (mode == 2 && size > PIPE_LIMIT) return 0;

  int fd;
  if (mode == 2) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    write_all(fds[1], data, size);
    close(fds[1]);
    fd = fds[0];
  } else {
    fd = file_holding(data, size);
  }
  const int saved_stdin = dup(STDIN_FILENO);
  UnitConnection connection;
  connection.unit = UNIT_DEFAULT_INPUT;
  connection.name = "CONIN$";
  if (mode == 0) {
    connection.handle = fd;
  } else {
    dup2(fd, STDIN_FILENO);
    connection.handle = STDIN_FILENO;
  }
  connection.device = platform::file_type(connection.handle);

  double variable = 42.0;
  for (int statement = 0; statement < 3; ++statement) {
    const std::uint32_t number = read_list_directed_value(connection, variable);
    if (number != 0) {
      if (!is_statement_error(number)) __builtin_trap();
      break;
    }
    if (mode == 1) {
      const off_t position = lseek(STDIN_FILENO, 0, SEEK_CUR);
      const bool after_line = position == static_cast<off_t>(size) ||
                              (position > 0 && data[position - 1] == '\n');
      if (!after_line) __builtin_trap();
    }
  }

  dup2(saved_stdin, STDIN_FILENO);
  close(saved_stdin);
  close(fd);
  return 0;
}
