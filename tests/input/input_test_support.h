// Helpers for the input tests: sources of standard input and connections on them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "support/files.h"
#include "units/units.h"

namespace input_test {

// Puts fd on descriptor 0 for the scope, so that it is the process's standard input.
class StdinSwap {
 public:
  explicit StdinSwap(int fd) : saved_(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
  ~StdinSwap() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  StdinSwap(const StdinSwap&) = delete;
  StdinSwap& operator=(const StdinSwap&) = delete;

 private:
  int saved_;
};

// A pipe already holding bytes, its writing end closed (or kept open).
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  explicit Pipe(const std::string& bytes, bool keep_writer = false) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    read_end = fds[0];
    write_end = fds[1];
    write_all(write_end, bytes);
    if (!keep_writer) close_writer();
  }
  ~Pipe() {
    close(read_end);
    close_writer();
  }
  void close_writer() {
    if (write_end >= 0) close(write_end);
    write_end = -1;
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

// The default input unit's connection as the unit layer makes it.
inline UnitConnection connection_on(platform::Handle handle) {
  UnitConnection c;
  c.unit = UNIT_DEFAULT_INPUT;
  c.name = "CONIN$";
  c.handle = handle;
  c.device = platform::file_type(handle);
  return c;
}

// The current record of the default input unit's reader.
inline std::string current_record(const UnitConnection& c) {
  return std::string(c.reader.buffer + c.reader.record_start, c.reader.record_end - c.reader.record_start);
}

}  // namespace input_test
