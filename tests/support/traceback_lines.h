// Reading a diagnostic block back: its lines, the fixed layout of the
// traceback's header and frame lines, and which function a program counter is in.
#pragma once

#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

inline constexpr const char* TRACEBACK_HEADER =
    "Image              PC                Routine            Line        Source             ";

// A frame line: the image in 17 columns, the PC as 16 upper-case hexadecimal
// digits, then "Unknown" for routine (17 columns), line (10, right-aligned)
// and source, with two blanks between the fields.
struct FrameLine {
  std::string image;  // with its padding
  std::string pc;
};

inline bool parse_frame_line(const std::string& line, FrameLine* frame = nullptr) {
  static const std::string tail = "  Unknown" + std::string(10 + 2 + 3, ' ') + "Unknown  Unknown";
  if (line.size() != 17 + 2 + 16 + tail.size() || line.compare(17, 2, "  ") != 0 ||
      line.compare(35, tail.size(), tail) != 0) {
    return false;
  }
  for (std::size_t i = 0; i < 17; ++i) {
    if (line[i] == '\r' || line[i] == '\n') return false;
  }
  for (std::size_t i = 19; i < 35; ++i) {
    const char c = line[i];
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'A' || c > 'F')) return false;
  }
  if (frame != nullptr) *frame = {line.substr(0, 17), line.substr(19, 16)};
  return true;
}

// The lines of text whose lines end with terminator, each without it; an
// unterminated last piece is kept and marked.
inline std::vector<std::string> lines_of(const std::string& text, const std::string& terminator = "\r\n") {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find(terminator, start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<unterminated>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + terminator.size();
  }
  return lines;
}

// Which of the given functions holds pc: the one that starts closest below
// it, within max_size bytes. -1 when none does. (Functions of a test program
// have no dynamic symbols that dladdr could name.)
inline int owner_among(std::uintptr_t pc, std::initializer_list<const void*> functions,
                       std::uintptr_t max_size = 4096) {
  int best = -1;
  std::uintptr_t best_offset = max_size;
  int index = 0;
  for (const void* f : functions) {
    const auto start = reinterpret_cast<std::uintptr_t>(f);
    if (pc > start && pc - start < best_offset) {
      best_offset = pc - start;
      best = index;
    }
    ++index;
  }
  return best;
}
