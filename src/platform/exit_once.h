// Ending the process, the rule both operating systems follow.
//
// The main program's thread and the console-event thread (and a fault on any
// thread) may end the run at the same moment. The first thread to claim the end
// is the only one that ends it: a later claim from another thread waits for
// that end and never returns. A thread claims before it reports, so a report
// under way is never cut short by another ending, and a report that lost the
// claim is never made. Exit handlers and static destructors never run, because
// another thread may still be working with what they would destroy.
#pragma once

#include <cstdint>

namespace platform {

// Each operating system's own part: the calling thread's identity (never 0);
// the end with C streams flushed; the end with nothing flushed.
std::uint64_t current_thread_id();
[[noreturn]] void flush_and_end(int status);
[[noreturn]] void end_at_once(int status);

}  // namespace platform
