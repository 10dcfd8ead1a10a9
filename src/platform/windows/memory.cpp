// Memory for buffers that grow with their contents.
#include <cstdlib>

#include "platform/windows/system_calls.h"

namespace platform {

void* resize_memory(void* block, std::size_t size) { return system_calls.realloc(block, size); }

void release_memory(void* block) { std::free(block); }

}  // namespace platform
