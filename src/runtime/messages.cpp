// The message catalogue, sorted by number.
#include "runtime/messages.h"

#include <algorithm>
#include <iterator>

namespace {

// Each row of messages.def becomes one entry; its number field takes the enum constant name, which
// messages.h defines equal to the row's number.
constexpr CatalogueEntry CATALOGUE[] = {
#define MESSAGE(name, number, severity, text) {name, Severity::severity, text},
#include "runtime/messages.def"
#undef MESSAGE
};

// Indexed by the numeric Severity value, 0 to 4; every prefix except that of none carries %i for
// the message number.
constexpr const char* PREFIXES[] = {
    "quorix: ",              // none
    "quorix: info (%i): ",   // info
    "quorix: warning (%i): ",
    "quorix: error (%i): ",
    "quorix: severe (%i): ",
};

// find_message's binary search depends on this order, so an unsorted messages.def fails to
// compile.
static_assert(std::is_sorted(std::begin(CATALOGUE), std::end(CATALOGUE),
                             [](const CatalogueEntry& a, const CatalogueEntry& b) {
                               return a.number < b.number;
                             }));

}  // namespace

const CatalogueEntry* find_message(std::uint32_t number) {
  const auto* end = std::end(CATALOGUE);
  const auto* entry = std::lower_bound(
      std::begin(CATALOGUE), end, number,
      [](const CatalogueEntry& e, std::uint32_t n) { return e.number < n; });
  return entry != end && entry->number == number ? entry : nullptr;
}

const char* severity_prefix(Severity severity) {
  const auto index = static_cast<std::uint32_t>(severity);
  // A value outside 0 to 4 gets the severe prefix.
  return index < std::size(PREFIXES) ? PREFIXES[index] : PREFIXES[4];
}
