// Ending the process.
#include <unistd.h>

#include <cstdio>

#include "platform/exit_once.h"
#include "platform/platform.h"

namespace platform {

namespace {

std::uint64_t this_thread() { return static_cast<std::uint64_t>(gettid()); }

[[noreturn]] void wait_for_the_end() {
  for (;;) pause();
}

}  // namespace

void exit_process(int status) {
  switch (claim_exit(this_thread())) {
    case ExitClaim::other_thread: wait_for_the_end();
    case ExitClaim::same_thread: _exit(status);
    case ExitClaim::first: break;
  }
  // Units write straight to their descriptors, so only C streams can hold
  // bytes. _exit skips static destructors that another thread may still need.
  std::fflush(nullptr);
  _exit(status);
}

void end_process_now(int status) {
  if (claim_exit(this_thread()) == ExitClaim::other_thread) wait_for_the_end();
  _exit(status);
}

}  // namespace platform
