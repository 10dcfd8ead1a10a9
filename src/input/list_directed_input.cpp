#include "input/list_directed_input.h"

#include <cstdint>
#include <string_view>

#include "input/numeric_token.h"
#include "input/record_reader.h"
#include "input/text_to_binary64.h"
#include "runtime/diagnostics.h"
#include "units/units.h"

namespace {

// Longest character constant accepted before the statement gives up on it.
constexpr std::size_t CHARACTER_CONSTANT_MAX = 2049;

// The state of one statement, cleared at its start.
struct Statement {
  UnitConnection& connection;
  RecordReader& reader;
  std::int64_t repeat_count = 0;  // of an r*c form, less the one value used
  bool pair_open = false;         // a '(' came before the value
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_logical_letter(char c) { return c == 'T' || c == 'F' || c == 't' || c == 'f'; }

bool at_record_end(const Statement& s) { return s.reader.cursor >= s.reader.record_end; }
char current(const Statement& s) { return s.reader.buffer[s.reader.cursor]; }

std::string_view rest_of_record(const Statement& s) {
  return {s.reader.buffer + s.reader.cursor, s.reader.record_end - s.reader.cursor};
}

// Skips blanks, reading further records when the current one runs out.
std::uint32_t skip_blanks(Statement& s) {
  for (;;) {
    while (!at_record_end(s) && is_blank(current(s))) ++s.reader.cursor;
    if (!at_record_end(s)) return 0;
    if (const std::uint32_t error = read_record(s.connection)) return error;
  }
}

// A quoted constant, possibly over several records: never a valid value here,
// but its end must be found to tell a syntax error from a conversion error.
std::uint32_t skip_character_constant(Statement& s) {
  const char quote = current(s);
  ++s.reader.cursor;
  std::size_t length = 0;
  for (;;) {
    if (at_record_end(s)) {
      const std::uint32_t error = read_record(s.connection);
      if (error == MSG_END_OF_FILE) return MSG_LIST_SYNTAX;
      if (error != 0) return error;
      continue;
    }
    const char c = current(s);
    ++s.reader.cursor;
    if (c == quote) {
      if (at_record_end(s) || current(s) != quote) return MSG_INPUT_CONVERSION;
      ++s.reader.cursor;  // a doubled quote stands for one quote character
    }
    if (++length > CHARACTER_CONSTANT_MAX) return MSG_LIST_SYNTAX;
  }
}

// The text before '*' as a signed 32-bit decimal integer.
bool read_repeat_count(std::string_view text, std::int64_t& count) {
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) ++i;
  if (i == text.size()) return false;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
    if (value > std::int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return false;
  count = value;
  return true;
}

std::uint32_t read_value(Statement& s, double& variable);

// The rest of a parenthesised pair after its first number: ", number )".
// The second number is checked, never converted.
std::uint32_t finish_pair(Statement& s) {
  if (const std::uint32_t error = skip_blanks(s)) return error;
  if (current(s) != ',') return MSG_LIST_SYNTAX;
  ++s.reader.cursor;
  if (const std::uint32_t error = skip_blanks(s)) return error;
  const NumericToken second = scan_numeric_token(rest_of_record(s));
  if (!second.valid) return MSG_LIST_SYNTAX;
  s.reader.cursor += second.length;
  if (const std::uint32_t error = skip_blanks(s)) return error;
  if (current(s) != ')') return MSG_LIST_SYNTAX;
  ++s.reader.cursor;
  return 0;
}

// r*c: the count, then a null value or the value c.
std::uint32_t read_repeated(Statement& s, std::string_view count_text, double& variable) {
  std::int64_t count = 0;
  if (!read_repeat_count(count_text, count)) return MSG_INPUT_CONVERSION;
  s.repeat_count = count - 1;
  s.reader.cursor += count_text.size() + 1;  // past '*'
  if (at_record_end(s)) return 0;
  const char next = current(s);
  if (next == ' ' || next == '\t' || next == ',') {
    ++s.reader.cursor;  // r* followed by a separator is a null value
    return 0;
  }
  return read_value(s, variable);
}

// A numeric value at the cursor: stored, or the start of a repeat form.
std::uint32_t read_number(Statement& s, double& variable) {
  const std::string_view rest = rest_of_record(s);
  const NumericToken token = scan_numeric_token(rest);
  if (!token.valid) return MSG_LIST_SYNTAX;
  const std::string_view text = rest.substr(0, token.length);
  if (token.length < rest.size()) {
    const char follower = rest[token.length];
    if (follower == '*') return read_repeated(s, text, variable);
    if (follower != ' ' && follower != '\t' && follower != ',' && follower != '/' &&
        follower != ')') {
      return MSG_LIST_SYNTAX;
    }
  }
  const Binary64Conversion converted = text_to_binary64(text);
  if (converted.overflow) return MSG_INPUT_CONVERSION;
  variable = converted.value;
  s.reader.cursor += token.length;
  return s.pair_open ? finish_pair(s) : 0;
}

// From the first significant character on: what kind of value it starts.
std::uint32_t read_value(Statement& s, double& variable) {
  if (const std::uint32_t error = skip_blanks(s)) return error;
  const char c = current(s);
  switch (c) {
    case ',':
      ++s.reader.cursor;  // null value
      return 0;
    case '/':
      return 0;
    case '\'':
    case '"':
      return skip_character_constant(s);
    case '(':
      if (s.pair_open) return MSG_LIST_SYNTAX;
      ++s.reader.cursor;
      s.pair_open = true;
      return read_value(s, variable);
    case ')':
      return MSG_LIST_SYNTAX;
    default:
      break;
  }
  const std::string_view rest = rest_of_record(s);
  if (is_logical_letter(c) || (c == '.' && rest.size() > 1 && is_logical_letter(rest[1]))) {
    return MSG_INPUT_CONVERSION;
  }
  return read_number(s, variable);
}

}  // namespace

std::uint32_t read_list_directed_value(UnitConnection& connection, double& variable) {
  // Every statement starts on a fresh record; what is left of the previous
  // one is dropped.
  if (const std::uint32_t error = read_record(connection)) return error;
  Statement statement{connection, connection.reader};
  return read_value(statement, variable);
}
