// The file name of a module's path; see image_name.h.
#include "platform/image_name.h"

#include <cstring>

namespace platform {

bool copy_image_name(std::string_view path, std::string_view separators, char* buffer,
                     std::size_t capacity) {
  if (path.empty() || capacity == 0) return false;
  // Several separators count alike, so the last of any of them ends the directory part; with none,
  // the whole path is the name, and a trailing separator leaves an empty name that still returns
  // true.
  const std::size_t last = path.find_last_of(separators);
  const std::string_view name = last == std::string_view::npos ? path : path.substr(last + 1);
  // Room is kept for the NUL: "app.exe" (7 bytes) with capacity 4 keeps 3, giving "app".
  const std::size_t kept = name.size() < capacity ? name.size() : capacity - 1;
  std::memcpy(buffer, name.data(), kept);
  buffer[kept] = '\0';
  return true;
}

}  // namespace platform
