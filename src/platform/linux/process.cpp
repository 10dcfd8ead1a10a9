// Ending the process.
#include <unistd.h>

#include <cstdio>

#include "platform/exit_once.h"
#include "platform/platform.h"

namespace platform {

std::uint64_t current_thread_id() { return static_cast<std::uint64_t>(gettid()); }

void wait_for_the_end() {
  for (;;) pause();
}

void flush_and_end(int status) {
  // Units write straight to their descriptors, so only C streams can hold
  // bytes. _exit skips static destructors that another thread may still need.
  std::fflush(nullptr);
  _exit(status);
}

void end_at_once(int status) { _exit(status); }

}  // namespace platform
