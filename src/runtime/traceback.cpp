// The traceback of a diagnostic: one line per active call frame.
#include "runtime/traceback.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr char OVERFLOW_NOTE[] = "\nStack trace buffer overflow; further frames not shown.\n";
constexpr char ABNORMAL_NOTE[] = "\nStack trace terminated abnormally.\n";
constexpr std::size_t OVERFLOW_NOTE_LENGTH = sizeof OVERFLOW_NOTE - 1;

// Frames captured per traceback: more than the buffer can show.
constexpr int MAX_FRAMES = 512;

// Only the thread holding the traceback lock walks the stack.
std::uintptr_t frames[MAX_FRAMES];

// Appends line if it fits with room left for the overflow note; otherwise
// appends the note and returns false.
bool put_line(DiagnosticBlock& block, const char* line, std::size_t length) {
  if (length + OVERFLOW_NOTE_LENGTH <= block.room()) {
    block.put(line, length);
    return true;
  }
  if (OVERFLOW_NOTE_LENGTH <= block.room()) block.put(OVERFLOW_NOTE, OVERFLOW_NOTE_LENGTH);
  return false;
}

std::size_t format_header(char* line, std::size_t size) {
  const int n = std::snprintf(line, size, "%-19.19s%-18.18s%-19.19s%-12.12s%-19.19s\n", "Image",
                              "PC", "Routine", "Line", "Source");
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}

std::size_t format_frame(char* line, std::size_t size, std::uintptr_t pc) {
  char image[256];
  if (!platform::module_file_name(pc, image, sizeof image)) std::strcpy(image, "Unknown");
  const int n = std::snprintf(line, size, "%-17.17s  %16.16llX  %-17.17s  %10.10s  %s\n", image,
                              static_cast<unsigned long long>(pc), "Unknown", "Unknown", "Unknown");
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}

}  // namespace

void DiagnosticBlock::put(const char* text, std::size_t count) {
  std::memcpy(bytes + used, text, count);
  used += count;
  bytes[used] = '\0';
}

void DiagnosticBlock::put_whole(const char* text, std::size_t count) {
  if (count <= room()) {
    put(text, count);
    return;
  }
  flush();
  if (count <= room()) {
    put(text, count);
  } else {
    platform::write_standard_error(text, count);
  }
}

void DiagnosticBlock::flush() {
  if (used > 0) platform::write_standard_error(bytes, used);
  used = 0;
}

void append_traceback(DiagnosticBlock& block, std::uintptr_t origin,
                      const platform::FaultContext* fault) {
  const int count = platform::capture_stack(frames, MAX_FRAMES, 0, fault);
  if (count < 0) {
    if (sizeof ABNORMAL_NOTE - 1 <= block.room()) block.put(ABNORMAL_NOTE, sizeof ABNORMAL_NOTE - 1);
    return;
  }
  // The reporting routines themselves are not shown: the list starts at the
  // routine that asked for the diagnostic.
  int first = 0;
  if (fault == nullptr) {
    while (first < count && frames[first] != origin) ++first;
    if (first == count) first = 0;
  }
  char line[160];
  if (!put_line(block, line, format_header(line, sizeof line))) return;
  for (int i = first; i < count; ++i) {
    if (!put_line(block, line, format_frame(line, sizeof line, frames[i]))) return;
  }
}
