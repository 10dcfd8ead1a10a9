// The message catalogue, sorted by number.
#include "runtime/messages.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr CatalogueEntry CATALOGUE[] = {
    {MSG_PERMISSION_DENIED, Severity::severe, "permission to access file denied, unit %d, file %s"},
    {MSG_CANNOT_OVERWRITE, Severity::severe, "cannot overwrite existing file, unit %d, file %s"},
    {MSG_REWIND_ERROR, Severity::severe, "REWIND error, unit %d, file %s"},
    {MSG_END_OF_FILE, Severity::severe, "end-of-file during read, unit %d, file %s"},
    {MSG_CLOSE_ERROR, Severity::severe, "CLOSE error, unit %d, file %s"},
    {MSG_FILE_NOT_FOUND, Severity::severe, "file not found, unit %d, file %s"},
    {MSG_OPEN_FAILURE, Severity::severe, "open failure, unit %d, file %s"},
    {MSG_WRITE_ERROR, Severity::severe, "error during write, unit %d, file %s"},
    {MSG_READ_ERROR, Severity::severe, "error during read, unit %d, file %s"},
    {MSG_NO_VIRTUAL_MEMORY, Severity::severe, "insufficient virtual memory"},
    {MSG_NO_SUCH_DEVICE, Severity::severe, "no such device, unit %d, file %s"},
    {MSG_FILE_NAME_ERROR, Severity::severe, "file name specification error, unit %d, file %s"},
    {MSG_OPEN_KEYWORD_VALUE, Severity::severe,
     "keyword value error in OPEN statement, unit %d, file %s"},
    {MSG_WRITE_READONLY, Severity::severe, "write to READONLY file, unit %d, file %s"},
    {MSG_LIST_SYNTAX, Severity::severe, "list-directed I/O syntax error, unit %d, file %s"},
    {MSG_INPUT_CONVERSION, Severity::severe, "input conversion error, unit %d, file %s"},
    {MSG_RECORD_OVERFLOW, Severity::severe, "output statement overflows record, unit %d, file %s"},
    {MSG_NO_BUFFER_MEMORY, Severity::severe,
     "cannot allocate memory for the file buffer - out of memory, unit %d, file %s"},
    {MSG_NEEDS_SEEK, Severity::severe, "operation requires seek ability, unit %d, file %s"},
    {MSG_ACCESS_VIOLATION, Severity::severe, "Program Exception - access violation"},
    {MSG_ABORTING_EVENT, Severity::error, "program aborting due to %s event"},
    {MSG_PATH_OVER_260, Severity::warning, "File-path is longer than Windows limit of 260"},
    {MSG_PATH_OVER_4096, Severity::warning, "File-path is longer than the limit of 4096 characters"},
};

constexpr const char* PREFIXES[] = {
    "quorix: ",              // none
    "quorix: info (%i): ",   // info
    "quorix: warning (%i): ",
    "quorix: error (%i): ",
    "quorix: severe (%i): ",
};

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
  return index < std::size(PREFIXES) ? PREFIXES[index] : PREFIXES[4];
}
