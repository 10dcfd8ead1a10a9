// Ending the process, the rule both operating systems follow.
//
// The main program's thread and the console-event thread (and a fault on any
// thread) may end the run at the same moment. The first thread to claim the end
// is the only one that ends it, with the status it claimed with: a later claim
// from another thread never ends the run another way. A thread claims before it
// reports, so a report that lost the claim is never made. A console event met
// while the report of the claiming ending is being written gives that report a
// bounded time, so that a report that is merely under way is always written,
// and one stuck on a standard error that nobody reads ends the process with
// that ending's status. Exit handlers and static destructors never run, because
// another thread may still be working with what they would destroy.
#pragma once

#include <cstdint>

namespace platform {

// Each operating system's own part: the calling thread's identity (never 0,
// below 2^32); the end with C streams flushed; the end with nothing flushed;
// console events made to end the process at once while the calling thread
// writes the report of the ending it claimed (where events would otherwise
// wait for that thread): they give the report its bounded time.
std::uint64_t current_thread_id();
void take_events_during_report(bool during);
[[noreturn]] void flush_and_end(int status);
[[noreturn]] void end_at_once(int status);

}  // namespace platform
