// Ending the process.
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/platform.h"

namespace platform {

void exit_process(int status) {
  // The console-event thread and the main thread may both end the run at once:
  // the first one ends it, any later caller waits for that.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    for (;;) pause();
  }
  // Units write straight to their descriptors, so only C streams can hold
  // bytes. _exit skips static destructors that another thread may still need.
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace platform
