// The contract test's operating-system helpers on Linux.
#include "support/os_shim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "support/child.h"

namespace os_shim {

// Any process may open /dev/null for both reading and writing.
const char* const CHARACTER_DEVICE = "/dev/null";

bool make_directory(const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }

bool make_read_only(const std::string& path) { return chmod(path.c_str(), 0444) == 0; }

std::string current_directory() {
  // getcwd with a null buffer allocates the name itself, which is released with free; a failure
  // yields an empty string.
  char* name = getcwd(nullptr, 0);
  std::string text = name != nullptr ? name : "";
  std::free(name);
  return text;
}

bool change_directory(const std::string& path) { return chdir(path.c_str()) == 0; }

bool make_pipe(platform::Handle* read_end, platform::Handle* write_end) {
  int fds[2];
  // Close-on-exec keeps the pipe ends out of programs that other children execute.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  *read_end = fds[0];
  *write_end = fds[1];
  return true;
}

bool under_wine() { return false; }

ChildEnd run_child(const ChildCase& child, const std::string& argument, ChildUser user) {
  ChildPlan plan;
  plan.body = [&] {
    // The switch to nobody happens only inside the forked child and only when it runs as root, so
    // the parent keeps its own user.
    if (user == ChildUser::unprivileged && geteuid() == 0) become_nobody();
    // _exit skips static destructors, such as the parent's temporary-directory cleanup.
    _exit(child.body(argument));
  };
  plan.input = ChildInput::inherited;
  const ChildResult result = ::run_child(plan);
  ChildEnd end;
  // A child killed at the time limit does not count as exited.
  end.exited = result.exited && !result.timed_out;
  end.status = result.status;
  // The two streams are joined one after the other, not interleaved.
  end.output = result.output + result.error_output;
  return end;
}

}  // namespace os_shim
