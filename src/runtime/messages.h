// The message catalogue: number, severity and text of every message the
// program can issue.
#pragma once

#include <cstdint>

#include "runtime/diagnostics.h"

struct CatalogueEntry {
  std::uint32_t number;
  Severity severity;
  const char* text;  // %d: unit number, %s: file name or word
};

// The entry of number, or null when the catalogue has none.
const CatalogueEntry* find_message(std::uint32_t number);

// The prefix template of a severity; %i stands for the message number.
const char* severity_prefix(Severity severity);
