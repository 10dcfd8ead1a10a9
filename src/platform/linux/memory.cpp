// Memory for buffers that grow with their contents.
#include <cstdlib>

#include "platform/linux/system_calls.h"
#include "platform/platform.h"

namespace platform {

void* resize_memory(void* block, std::size_t size) { return system_calls.realloc(block, size); }

void release_memory(void* block) { std::free(block); }

}  // namespace platform
