// The first caller of the process's end claims it; see exit_once.h.
#include "platform/exit_once.h"

#include <atomic>

#include "platform/platform.h"

namespace platform {

EndClaim claim_process_end() {
  static std::atomic<std::uint64_t> ending_thread{0};
  const std::uint64_t self = current_thread_id();
  std::uint64_t expected = 0;
  if (ending_thread.compare_exchange_strong(expected, self)) return EndClaim::made;
  return expected == self ? EndClaim::made_before : EndClaim::taken_by_other;
}

void exit_process(int status) {
  if (claim_process_end() == EndClaim::taken_by_other) wait_for_the_end();
  flush_and_end(status);
}

void end_process_now(int status) {
  if (claim_process_end() == EndClaim::taken_by_other) wait_for_the_end();
  end_at_once(status);
}

}  // namespace platform
