// The name a traceback shows for a module, taken from its path the same way on
// every system.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Copies the file name and extension of path (what follows the last of the
// separators) into buffer, cut to capacity - 1 bytes and ended by a NUL.
// Returns false when path is empty or buffer has no room at all.
bool copy_image_name(std::string_view path, std::string_view separators, char* buffer,
                     std::size_t capacity);

}  // namespace platform
