// Walking the calling thread's frames and naming the module of a program counter.
#include <dlfcn.h>
#include <unwind.h>

#include <cstring>

#include "platform/linux/linux_internal.h"
#include "platform/linux/system_calls.h"
#include "platform/platform.h"

namespace platform {

namespace {

// Walk state. Frames are dropped until start_pc is reached (the first frame to
// keep), then skip more are dropped; the rest is stored.
struct Walk {
  std::uintptr_t* pcs;
  int capacity;
  int stored;
  std::uintptr_t start_pc;
  bool started;
  int skip;
};

_Unwind_Reason_Code collect_frame(struct _Unwind_Context* context, void* argument) {
  Walk& walk = *static_cast<Walk*>(argument);
  const std::uintptr_t pc = _Unwind_GetIP(context);
  if (!walk.started) {
    if (pc != walk.start_pc) return _URC_NO_REASON;
    walk.started = true;
  }
  if (walk.skip > 0) {
    --walk.skip;
    return _URC_NO_REASON;
  }
  // Above the thread-start frame (_start, clone3) the unwinder reports one more
  // frame with a zero address: the walk ends there, without it.
  if (pc == 0 || walk.stored == walk.capacity) return _URC_END_OF_STACK;
  walk.pcs[walk.stored++] = pc;
  return _URC_NO_REASON;
}

}  // namespace

__attribute__((noinline)) int capture_stack(std::uintptr_t* pcs, int capacity, int skip,
                                            const FaultContext* fault) {
  if (pcs == nullptr || capacity <= 0) return -1;
  // Without a fault the first frame kept is the caller's (the return address of
  // this call); with one it is the faulting instruction, which lies beyond the
  // signal frame and the handler's frames.
  const std::uintptr_t start_pc = fault != nullptr && fault->pc != 0
                                      ? fault->pc
                                      : reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  Walk walk{pcs, capacity, 0, start_pc, false, skip < 0 ? 0 : skip};
  system_calls.unwind_backtrace(collect_frame, &walk);
  if (!walk.started && fault != nullptr) {
    // The faulting frame was never met: show everything the walk found instead.
    walk = Walk{pcs, capacity, 0, 0, true, 0};
    system_calls.unwind_backtrace(collect_frame, &walk);
  }
  if (walk.stored == 0) return -1;
  return walk.stored;
}

bool module_file_name(std::uintptr_t pc, char* buffer, std::size_t capacity) {
  if (capacity == 0) return false;
  Dl_info info;
  if (system_calls.dladdr(reinterpret_cast<void*>(pc), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] == '\0') {
    return false;
  }
  const char* slash = std::strrchr(info.dli_fname, '/');
  const char* base = slash != nullptr ? slash + 1 : info.dli_fname;
  const std::size_t length = std::strlen(base);
  const std::size_t kept = length < capacity ? length : capacity - 1;
  std::memcpy(buffer, base, kept);
  buffer[kept] = '\0';
  return true;
}

}  // namespace platform
