// Makes one operating-system call of the Linux layer fail with a chosen errno,
// come back short, or be interrupted, by replacing every entry of the layer's
// table of system calls with a counting wrapper. Calls are counted per kind, in
// a record shared with the process that forked the child, so the parent learns
// how many calls of each kind a run made, on which descriptors, and whether the
// planned fault struck.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/linux/system_calls.h"

// The kinds of calls: one per row of the layer's table.
enum class SystemCall : int {
#define BSWITCH_SYSTEM_CALL_KIND(name, type, real) name,
  BSWITCH_LINUX_SYSTEM_CALLS(BSWITCH_SYSTEM_CALL_KIND)
#undef BSWITCH_SYSTEM_CALL_KIND
};
inline constexpr int SYSTEM_CALL_KINDS = 0
#define BSWITCH_SYSTEM_CALL_COUNT(name, type, real) +1
    BSWITCH_LINUX_SYSTEM_CALLS(BSWITCH_SYSTEM_CALL_COUNT)
#undef BSWITCH_SYSTEM_CALL_COUNT
    ;

const char* system_call_name(SystemCall call);

// What the planned call does instead of its work.
enum class FaultKind : int {
  none,            // nothing planned: every call is only counted
  fail,            // fails with error (EINTR: interrupted before doing anything)
  short_transfer,  // read or write: moves about half of what was asked, at least one byte
};

struct FaultPlan {
  SystemCall call = SystemCall::open;
  std::uint32_t ordinal = 0;  // the ordinal-th call of that kind, counting from 1
  FaultKind kind = FaultKind::none;
  int error = 0;
};

// One call as the trace shows it.
struct TracedCall {
  SystemCall call;
  std::uint32_t ordinal;  // among the calls of its kind, counting from 1
  int fd;  // the descriptor it works on (for open: the one it made), -1 if none
};

// Shared between a forked child and its parent (lives in a MAP_SHARED mapping).
struct FaultRecord {
  FaultPlan plan;
  std::atomic<std::uint32_t> calls[SYSTEM_CALL_KINDS];
  std::atomic<bool> struck;  // the planned fault was applied
  std::atomic<int> struck_fd;  // the descriptor of the call it struck, -1 if none
  // Every call in the order made: the first CALLS_TRACED of them in trace;
  // traced counts them all. The parent reads it after the child has ended.
  static constexpr std::uint32_t CALLS_TRACED = 8192;
  std::atomic<std::uint32_t> traced;
  TracedCall trace[CALLS_TRACED];
};

// A fresh record in memory that survives fork() shared; never freed.
FaultRecord* map_fault_record();

// Clears the counts and sets the plan (in the parent, before the fork).
void reset_fault_record(FaultRecord* record, const FaultPlan& plan);

// In the child: routes every system call of the layer through the counting
// wrappers, which act on record's plan.
void install_fault_injection(FaultRecord* record);

// The reasons a call of that kind can meet, ending with 0. A short transfer is
// written as SHORT_TRANSFER.
inline constexpr int SHORT_TRANSFER = -1;
const int* fault_reasons(SystemCall call);

// "ENOSPC", "EINTR", "short" and so on.
const char* reason_name(int reason);
