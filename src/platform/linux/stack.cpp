// Walking the calling thread's frames and naming the module of a program counter.
#include <errno.h>
#include <link.h>
#include <unistd.h>
#include <unwind.h>

#include <string_view>

#include "platform/image_name.h"
#include "platform/linux/linux_internal.h"
#include "platform/linux/system_calls.h"
#include "platform/platform.h"

// The program's own code, as the linker bounds it.
extern "C" const char __executable_start[];
extern "C" const char _etext[];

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

// The path of the running executable. Read again for each frame: no state, so
// any thread may ask at any time, even while reporting a fault. The kernel adds
// " (deleted)" to the path of an executable removed since it started; that is
// no part of its name. Without /proc the name the program was started by
// stands in for it.
std::string_view own_executable_path(char* buffer, std::size_t capacity) {
  const ssize_t length = system_calls.readlink("/proc/self/exe", buffer, capacity - 1);
  if (length <= 0) return program_invocation_short_name;
  std::string_view path(buffer, static_cast<std::size_t>(length));
  constexpr std::string_view DELETED = " (deleted)";
  if (path.size() > DELETED.size() && path.ends_with(DELETED)) path.remove_suffix(DELETED.size());
  return path;
}

// The loaded object (shared library, the vDSO) whose segments hold pc.
struct Lookup {
  std::uintptr_t pc;
  const char* name;
};

int find_module(struct dl_phdr_info* info, std::size_t, void* argument) {
  Lookup& lookup = *static_cast<Lookup*>(argument);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (lookup.pc >= start && lookup.pc - start < segment.p_memsz) {
      lookup.name = info->dlpi_name;
      return 1;
    }
  }
  return 0;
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
  std::string_view path;
  char own_path[4096];
  if (pc >= reinterpret_cast<std::uintptr_t>(__executable_start) &&
      pc < reinterpret_cast<std::uintptr_t>(_etext)) {
    path = own_executable_path(own_path, sizeof own_path);
  } else {
    Lookup lookup{pc, nullptr};
    system_calls.dl_iterate_phdr(find_module, &lookup);
    if (lookup.name != nullptr) path = lookup.name;
  }
  return copy_image_name(path, "/", buffer, capacity);
}

}  // namespace platform
