// The diagnostic block and the traceback appended to it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {
struct FaultContext;
}

// Size of the buffer that holds one message line and its traceback.
inline constexpr std::size_t DIAGNOSTIC_BLOCK_SIZE = 16384;

// The text of one diagnostic, built in a fixed buffer and written in one piece.
// The last byte of the buffer is kept for a terminating NUL.
struct DiagnosticBlock {
  char* bytes;
  std::size_t used = 0;

  std::size_t room() const { return DIAGNOSTIC_BLOCK_SIZE - 1 - used; }
  // Appends text that fits in room().
  void put(const char* text, std::size_t count);
  // Appends text that must never be cut (the message line): when it does not
  // fit, what is held so far and then the text itself are written out at once.
  void put_whole(const char* text, std::size_t count);
  // Writes what is held to standard error.
  void flush();
};

// Appends the traceback: the column header, then one line per active frame,
// innermost first, from the frame whose return address is origin (or from the
// faulting instruction of fault), as far as the buffer allows.
void append_traceback(DiagnosticBlock& block, std::uintptr_t origin,
                      const platform::FaultContext* fault);
