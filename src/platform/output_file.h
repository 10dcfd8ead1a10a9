// The files of the sweep tool (built for Linux only): the output it writes
// under a name without ever leaving a partial file there, the files it reads,
// and the signals that would otherwise end it with a temporary left behind.
// Every operating-system call behind these goes through the layer's table of
// system calls, so that a test build can make any of them fail; a failure
// comes back as its reason in words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The C library's words for a system error number ("No such file or directory").
std::string system_error_text(int error);

// An open descriptor that closes itself when its owner ends.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Lets go of the descriptor without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes what it holds, ignoring a failure, and takes fd.
  void reset(int fd = -1);
  // Closes what it holds: 0, or the error number of a close that failed (an
  // interrupted close has released the descriptor all the same: 0).
  int close_reporting();

 private:
  int fd_ = -1;
};

// How the output reaches the name it was given, decided from what the name
// leads to once symbolic links are followed.
enum class OutputKind {
  standard,    // no name: standard output as it is
  descriptor,  // a name in /proc/self/fd or /dev/fd: a copy of that descriptor
  direct,      // a FIFO, a device, anything not a regular file: opened and written, never replaced
  linked,      // a regular file with more than one link: a temporary, copied into the file when complete
  replace,     // a regular file or a new name: a temporary beside it, renamed over it when complete
};

// The output of one run.
struct OutputFile {
  std::string name;  // as given; empty for standard output
  OutputKind kind = OutputKind::standard;
  int descriptor = -1;  // where the bytes go
  Descriptor owned;     // that descriptor, unless it is standard output's

  // replace and linked only:
  Descriptor directory;   // the folder the name resolves into, held open
  std::string folder;     // its path
  std::string base;       // the resolved name in that folder
  std::string temporary;  // the temporary's name in that folder, empty once renamed or removed
  bool existed = false;   // base was a regular file: its mode and owner are kept
  Descriptor target;      // that file, held open to check it is still there at the end
  // linked only, when the file's folder cannot take the temporary: the
  // system's folder for temporaries ($TMPDIR or /tmp), where it goes instead.
  Descriptor elsewhere;
  std::string elsewhere_folder;
  std::uint32_t mode = 0;  // the mode the output gets
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

// Resolves the name and opens the output (for a regular file, its temporary);
// false with reason set when it cannot.
bool open_output(OutputFile& file, const std::string& name, std::string& reason);

// Writes all of bytes; false with reason when that fails.
bool write_output(OutputFile& file, const char* bytes, std::size_t size, std::string& reason);

// One piece of a gathered write.
struct WritePiece {
  const void* bytes;
  std::size_t size;
};

// Writes all of pieces[0..count) to descriptor in gathered writes, resuming
// after a partial or interrupted one (the entries are advanced past what was
// written); false with reason when a write fails.
bool write_pieces(int descriptor, WritePiece* pieces, std::size_t count, std::string& reason);

// Ends the output. A replacing temporary gets the mode (and owner) the output
// keeps, is synced to the disk when it replaces a file and is renamed over its
// name. A linked file gets the temporary's bytes copied into it under a lock
// that other sweeps onto that file wait for, with the terminating signals
// held; the old content stays as it was unless the copy itself fails, and then
// reason says so and where the whole output is kept. False with reason when
// any of that fails (the temporary is then removed, but in that last case).
bool commit_output(OutputFile& file, std::string& reason);

// Removes the temporary of an output that will not be completed.
void abandon_output(OutputFile& file);

// True when the output goes to a terminal.
bool output_is_terminal(const OutputFile& file);

// The bytes of the file name; false with reason when it cannot be read (a
// folder cannot).
bool read_whole_file(const std::string& name, std::string& text, std::string& reason);

// Every signal whose default action ends the process, but those that cannot
// be caught (KILL, STOP): the named ones, then the real-time ones.
std::vector<int> terminating_signals();

// From now on each terminating signal removes the output's temporary, if there
// is one, and then ends the process by that signal; a signal that the process
// was started ignoring stays ignored. PIPE and XFSZ raised by the process's
// own write (to a pipe without a reader, beyond the file size limit) are not
// taken: the write fails with its reason. False with reason when a handler
// cannot be installed.
bool catch_terminating_signals(std::string& reason);

// Removes the output's temporary, if there is one, for a run about to end
// (any thread).
void remove_temporary_now();

}  // namespace platform
