// The few operating-system helpers that the platform contract test
// (platform/contract_test.cpp) needs besides the platform layer itself: a
// scratch directory, a pipe, a character device, a read-only file, the current
// directory and a child process. One implementation per operating system:
// support/os_shim_linux.cpp and wine/platform/os_shim_windows.cpp.
#pragma once

#include <string>

#include "platform/platform.h"
#ifndef _WIN32
#include "support/files.h"
#endif

namespace os_shim {

#ifdef _WIN32
inline constexpr char SEPARATOR = '\\';
#else
inline constexpr char SEPARATOR = '/';
#endif

#ifdef _WIN32
// A fresh empty directory, removed at the end of the scope with everything in
// it, read-only files included.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + SEPARATOR + name; }

 private:
  std::string path_;
};
#else
// The same on Linux, where any user may write in it (children that drop root too).
using ScratchDir = TempDir;
#endif

// Creates a directory; false when that fails.
bool make_directory(const std::string& path);

// Takes every write permission away from a file (mode 0444, or the read-only attribute).
bool make_read_only(const std::string& path);

// The process's current directory as the system names it, and a change of it.
std::string current_directory();
bool change_directory(const std::string& path);

// A new anonymous pipe; both ends are closed with platform::close_handle.
bool make_pipe(platform::Handle* read_end, platform::Handle* write_end);

// A character device that any process may open for reading and writing.
extern const char* const CHARACTER_DEVICE;

// True when the Windows services come from wine, which reports a few refusals
// with reasons of its own.
bool under_wine();

// A piece of a test that must run in a process of its own; it returns its exit
// status or ends the process itself.
using ChildBody = int (*)(const std::string& argument);

struct ChildCase {
  const char* name;  // how a child process started afresh finds its body
  ChildBody body;
};

enum class ChildUser {
  same,          // the test program's own user
  unprivileged,  // never a user whom file permissions do not bind (root drops to nobody)
};

struct ChildEnd {
  bool exited = false;  // ended with an exit status within the time limit
  int status = -1;      // that exit status
  std::string output;   // what reached its standard output and standard error
};

// Runs child.body(argument) in another process and waits (bounded) for its end.
// Linux forks; Windows starts this test program again with the arguments that
// run_contract_child recognises.
ChildEnd run_child(const ChildCase& child, const std::string& argument,
                   ChildUser user = ChildUser::same);

// The first argument of a child started afresh: CHILD_ARGUMENT, the child's
// name, then its argument.
inline constexpr const char* CHILD_ARGUMENT = "--contract-child";

// Defined by the contract test: when argv asks for one of its child bodies (as
// run_child starts it on Windows), runs that body and stores its exit status.
bool run_contract_child(int argc, char** argv, int* status);

#ifdef _WIN32
// Runs this test program again with the given command-line arguments, both
// output streams into one file, and waits (bounded) for its end.
ChildEnd run_this_program(const std::string& arguments);
#endif

}  // namespace os_shim
