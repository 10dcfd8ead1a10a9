// The message catalogue: number, severity and text of every message the
// program can issue, all from the one list in messages.def.
#pragma once

#include <cstdint>

enum class Severity : std::uint32_t { none = 0, info = 1, warning = 2, error = 3, severe = 4 };

// The names of the message numbers.
enum MessageNumber : std::uint32_t {
#define MESSAGE(name, number, severity, text) name = number,
#include "runtime/messages.def"
#undef MESSAGE
};

struct CatalogueEntry {
  std::uint32_t number;
  Severity severity;
  const char* text;  // %d: unit number, %s: file name or word
};

// The entry of number, or null when the catalogue has none.
const CatalogueEntry* find_message(std::uint32_t number);

// The prefix template of a severity; %i stands for the message number.
const char* severity_prefix(Severity severity);
