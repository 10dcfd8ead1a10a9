// The first caller of the process's end claims it; see exit_once.h.
#include "platform/exit_once.h"

#include <atomic>

#include "platform/platform.h"

namespace platform {

namespace {

// The claim: the ending thread's identity in the high half, the status it
// ends the run with in the low half, set in one step; 0 while unclaimed.
std::atomic<std::uint64_t> claim{0};
std::atomic<bool> report_under_way{false};

std::uint64_t holder_of(std::uint64_t word) { return word >> 32; }

}  // namespace

EndClaim claim_process_end(int status) {
  const std::uint64_t self = current_thread_id();
  std::uint64_t expected = 0;
  if (claim.compare_exchange_strong(expected, self << 32 | static_cast<std::uint32_t>(status))) {
    return EndClaim::made;
  }
  return holder_of(expected) == self ? EndClaim::made_before : EndClaim::taken_by_other;
}

bool end_taken_by_other() {
  const std::uint64_t holder = holder_of(claim.load());
  return holder != 0 && holder != current_thread_id();
}

void ending_report_begins() {
  report_under_way.store(true);
  take_events_during_report(true);
}

void ending_report_ends() {
  take_events_during_report(false);
  report_under_way.store(false);
}

bool ending_report_under_way() { return report_under_way.load(); }

void end_as_first_claimed() { end_at_once(static_cast<int>(static_cast<std::uint32_t>(claim.load()))); }

void exit_process(int status) {
  if (claim_process_end(status) == EndClaim::taken_by_other) wait_for_the_end();
  flush_and_end(status);
}

void end_process_now(int status) {
  if (claim_process_end(status) == EndClaim::taken_by_other) wait_for_the_end();
  end_at_once(status);
}

}  // namespace platform
