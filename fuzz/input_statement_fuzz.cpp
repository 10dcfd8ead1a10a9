// Arbitrary bytes as standard input for up to three list-directed input
// statements in a row. Each statement must end with a value (or the variable
// unchanged) or with one of the statement's error numbers; a redirected file
// must be left positioned right after a line feed or at its end; and every
// value stored must equal the C library's strtod of the same token, taken with
// flush-to-zero and denormals-are-zero off.
//
// The first byte picks the handle: a file that is not standard input, standard
// input redirected from a file, or standard input from a pipe.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "input/list_directed_input.h"
#include "input/numeric_token.h"
#include "platform/platform.h"
#include "runtime/diagnostics.h"
#include "support/fp_mode.h"
#include "units/units.h"

namespace {

constexpr std::size_t PIPE_LIMIT = 60000;  // what a pipe takes without a reader

// A signalling NaN that no statement stores: a change of these bits means a
// value was assigned.
constexpr std::uint64_t UNASSIGNED = 0x7FF4DEADBEEF0001ull;

bool is_statement_error(std::uint32_t number) {
  return number == MSG_END_OF_FILE || number == MSG_READ_ERROR || number == MSG_LIST_SYNTAX ||
         number == MSG_INPUT_CONVERSION || number == MSG_NO_BUFFER_MEMORY;
}

void write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) std::abort();
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

int file_holding(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("input", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  write_all(fd, data, size);
  lseek(fd, 0, SEEK_SET);
  return fd;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value token of a statement that stored a value, found again in the last
// record it read: blanks, an optional '(' and optional r* prefixes, then the
// token. Returns false where the statement may have taken its value elsewhere
// (a pair spread over records), so that only sure cases are compared.
bool stored_token(std::string_view record, std::size_t cursor, std::string_view& token) {
  std::size_t i = 0;
  bool pair = false;
  for (;;) {
    while (i < record.size() && is_blank(record[i])) ++i;
    if (i < record.size() && record[i] == '(') {
      pair = true;
      ++i;
      while (i < record.size() && is_blank(record[i])) ++i;
    }
    const NumericToken t = scan_numeric_token(record.substr(i));
    if (!t.valid) return false;
    if (i + t.length < record.size() && record[i + t.length] == '*') {
      i += t.length + 1;
      continue;
    }
    token = record.substr(i, t.length);
    return pair || i + t.length == cursor;
  }
}

// The token in strtod's syntax: D and Q exponents become E, a sign that starts
// the exponent gets its E, and an E without digits is dropped.
std::string strtod_text(std::string_view token, NumericKind kind) {
  std::string text(token);
  if (kind != NumericKind::decimal) return text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == 'd' || c == 'D' || c == 'q' || c == 'Q') text[i] = 'e';
    if ((c == '+' || c == '-') && i > 0 && text[i - 1] != 'e' && text[i - 1] != 'E' &&
        text[i - 1] != 'd' && text[i - 1] != 'D' && text[i - 1] != 'q' && text[i - 1] != 'Q') {
      text.insert(i, 1, 'e');
      ++i;
    }
  }
  if (!text.empty() && (text.back() == 'e' || text.back() == 'E')) text.pop_back();
  return text;
}

// Traps when the stored bits differ from an independent conversion of token.
void check_value(std::string_view token, double stored) {
  const NumericToken t = scan_numeric_token(token);
  const std::uint64_t bits = to_bits(stored);
  if (t.kind == NumericKind::nan) {
    const std::uint64_t expected = t.sign == '+' ? 0x7FF8000000000000ull : 0xFFF8000000000000ull;
    if (bits != expected) __builtin_trap();
    return;
  }
  const std::string text = strtod_text(token, t.kind);
  char* end = nullptr;
  double reference;
  {
    FpModeOff exact;
    reference = std::strtod(text.c_str(), &end);
  }
  // A mantissa without digits (".e5") is outside strtod's syntax; the
  // program's value is then zero.
  if (end != text.c_str() + text.size()) {
    if ((bits & ~(1ull << 63)) != 0) __builtin_trap();
    return;
  }
  if (to_bits(reference) != bits) __builtin_trap();
}

}  // namespace

// The main run's floating-point mode: flush-to-zero and denormals-are-zero.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::enable_flush_to_zero();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] % 3;
  ++data;
  --size;
  if (mode == 2 && size > PIPE_LIMIT) return 0;

  int fd;
  if (mode == 2) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    write_all(fds[1], data, size);
    close(fds[1]);
    fd = fds[0];
  } else {
    fd = file_holding(data, size);
  }
  const int saved_stdin = dup(STDIN_FILENO);
  UnitConnection connection;
  connection.unit = UNIT_DEFAULT_INPUT;
  connection.name = "CONIN$";
  if (mode == 0) {
    connection.handle = fd;
  } else {
    dup2(fd, STDIN_FILENO);
    connection.handle = STDIN_FILENO;
  }
  connection.device = platform::file_type(connection.handle);

  for (int statement = 0; statement < 3; ++statement) {
    double variable = from_bits(UNASSIGNED);
    const std::uint32_t number = read_list_directed_value(connection, variable);
    if (number != 0) {
      if (!is_statement_error(number)) __builtin_trap();
      break;
    }
    const RecordReader& r = connection.reader;
    const std::string_view record(r.buffer + r.record_start, r.record_end - r.record_start);
    std::string_view token;
    if (to_bits(variable) != UNASSIGNED &&
        stored_token(record, r.cursor - r.record_start, token)) {
      check_value(token, variable);
    }
    if (mode == 1) {
      const off_t position = lseek(STDIN_FILENO, 0, SEEK_CUR);
      const bool after_line = position == static_cast<off_t>(size) ||
                              (position > 0 && data[position - 1] == '\n');
      if (!after_line) __builtin_trap();
    }
  }

  dup2(saved_stdin, STDIN_FILENO);
  close(saved_stdin);
  close(fd);
  return 0;
}
