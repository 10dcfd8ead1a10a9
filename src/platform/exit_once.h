// Ending the process, the rule both operating systems follow.
//
// The main program's thread and the console-event thread (and a fault on any
// thread) may end the run at the same moment. Only the first caller ends it:
// exit handlers and static destructors never run, because another thread may
// still be working with what they would destroy, and a second normal exit is
// undefined. A later caller on another thread waits for the end that is under
// way; a caller that comes back on the thread that is already ending the
// process (a fault while flushing) ends it at once with its own status.
#pragma once

#include <cstdint>

namespace platform {

enum class ExitClaim {
  first,          // this caller ends the process
  same_thread,    // this thread is already ending it: end at once
  other_thread,   // another thread is ending it: wait for the end
};

// Claims the end of the process for the thread thread_id (never 0).
ExitClaim claim_exit(std::uint64_t thread_id);

}  // namespace platform
