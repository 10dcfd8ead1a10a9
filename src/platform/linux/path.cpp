// The absolute form of a file name, worked out as text.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/linux/linux_internal.h"
#include "platform/linux/system_calls.h"
#include "platform/platform.h"

namespace platform {

namespace {

// Rewrites the absolute path in text (it starts with '/') in place: repeated
// separators and "." components disappear, ".." removes the component before it
// (never above the root). Symbolic links are not followed. A trailing separator
// is kept. Returns the new length.
std::size_t normalise_in_place(char* text) {
  const std::size_t length = std::strlen(text);
  const bool trailing_separator = length > 1 && text[length - 1] == '/';
  std::size_t out = 1;  // text[0] stays '/'
  std::size_t in = 1;
  while (in < length) {
    while (in < length && text[in] == '/') ++in;
    const std::size_t start = in;
    while (in < length && text[in] != '/') ++in;
    const std::size_t size = in - start;
    if (size == 0 || (size == 1 && text[start] == '.')) continue;
    if (size == 2 && text[start] == '.' && text[start + 1] == '.') {
      while (out > 1 && text[out - 1] != '/') --out;
      if (out > 1) --out;
      continue;
    }
    if (out > 1) text[out++] = '/';
    std::memmove(text + out, text + start, size);
    out += size;
  }
  if (trailing_separator && out > 1) text[out++] = '/';
  text[out] = '\0';
  return out;
}

}  // namespace

std::size_t full_path_name(const char* name, char* buffer, std::size_t capacity) {
  if (name == nullptr || name[0] == '\0') {
    set_last_error(WIN_ERROR_INVALID_NAME);
    return 0;
  }
  const std::size_t name_length = std::strlen(name);
  char* joined;
  if (name[0] == '/') {
    joined = static_cast<char*>(system_calls.malloc(name_length + 1));
    if (joined == nullptr) {
      set_last_error(WIN_ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::memcpy(joined, name, name_length + 1);
  } else {
    char* directory = system_calls.getcwd(nullptr, 0);
    if (directory == nullptr) {
      // A current directory too deep to name cannot give an absolute form that fits.
      if (errno == ENAMETOOLONG) {
        set_last_error(WIN_ERROR_FILENAME_EXCED_RANGE);
        return capacity + name_length + 2;
      }
      set_last_error(reason_from_errno(errno));
      return 0;
    }
    const std::size_t directory_length = std::strlen(directory);
    joined = static_cast<char*>(system_calls.malloc(directory_length + 1 + name_length + 1));
    if (joined == nullptr) {
      std::free(directory);
      set_last_error(WIN_ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::memcpy(joined, directory, directory_length);
    joined[directory_length] = '/';
    std::memcpy(joined + directory_length + 1, name, name_length + 1);
    std::free(directory);
  }
  const std::size_t length = normalise_in_place(joined);
  std::size_t result = length + 1;  // too small: the capacity needed, NUL included
  if (length < capacity) {
    std::memcpy(buffer, joined, length + 1);
    result = length;
  }
  std::free(joined);
  set_last_error(WIN_ERROR_SUCCESS);
  return result;
}

}  // namespace platform
