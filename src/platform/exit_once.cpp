// The first caller of the process's end claims it; see exit_once.h.
#include "platform/exit_once.h"

#include <atomic>

namespace platform {

ExitClaim claim_exit(std::uint64_t thread_id) {
  static std::atomic<std::uint64_t> ending_thread{0};
  std::uint64_t expected = 0;
  if (ending_thread.compare_exchange_strong(expected, thread_id)) return ExitClaim::first;
  return expected == thread_id ? ExitClaim::same_thread : ExitClaim::other_thread;
}

}  // namespace platform
