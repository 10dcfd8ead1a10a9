// Stack walking from the unwind tables of each module, and the module file name
// of a program counter.
#include "platform/image_name.h"
#include "platform/windows/windows_internal.h"

namespace platform {

namespace {

struct StackBounds {
  std::uintptr_t low;
  std::uintptr_t high;
};

StackBounds current_stack() {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return {low, high};
}

// Moves context from its frame to the caller's. A function without unwind data
// is a leaf that keeps its return address at the top of the stack. Returns false
// when the caller cannot be found on this thread's stack.
bool step_to_caller(CONTEXT& context, const StackBounds& stack) {
  const std::uintptr_t sp_before = context.Rsp;
  DWORD64 image_base = 0;
  PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &image_base, nullptr);
  if (function) {
    void* handler_data = nullptr;
    DWORD64 establisher_frame = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context.Rip, function, &context,
                     &handler_data, &establisher_frame, nullptr);
  } else {
    if (context.Rsp < stack.low || context.Rsp + sizeof(DWORD64) > stack.high) return false;
    context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
    context.Rsp += sizeof(DWORD64);
  }
  // Each caller's frame lies above its callee's, inside the thread's stack.
  return context.Rsp > sp_before && context.Rsp <= stack.high;
}

}  // namespace

// Frames are counted from the caller of this function, so it must keep a frame
// of its own.
__attribute__((noinline)) int capture_stack(std::uintptr_t* pcs, int capacity, int skip,
                                            const FaultContext* fault) {
  if (pcs == nullptr || capacity <= 0) return -1;
  const StackBounds stack = current_stack();
  CONTEXT context;
  if (fault) {
    context = fault->context;
  } else {
    RtlCaptureContext(&context);
    if (!step_to_caller(context, stack)) return -1;
  }
  int count = 0;
  for (int frame = 0; count < capacity; ++frame) {
    if (fault || frame >= skip) pcs[count++] = context.Rip;
    // The thread-start frame returns to nowhere and ends the walk.
    if (!step_to_caller(context, stack) || context.Rip == 0) break;
  }
  return count > 0 ? count : -1;
}

bool module_file_name(std::uintptr_t pc, char* buffer, std::size_t capacity) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(pc), &module)) {
    return false;
  }
  char path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameA(module, path, sizeof path);
  if (length >= sizeof path) return false;
  return copy_image_name({path, length}, "\\/", buffer, capacity);
}

}  // namespace platform
