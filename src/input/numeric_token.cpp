/*
 * Recognises the longest prefix of an input record that has the form of a number, INF/INFINITY or
 * NAN(...), and reports its length, completeness, kind and sign. scan_numeric_token feeds each
 * byte to accept_number_byte or accept_word_byte, both of which update one shared ScanState; the
 * first rejected byte ends the token. is_valid_end and kind_of then judge that final state.
 * start_exponent reuses sign_seen and digit_seen for the exponent, so after it they no longer
 * describe the mantissa.
 */
#include "input/numeric_token.h"

namespace {

enum class Mode { number, infinity, nan };

struct ScanState {
  bool sign_seen = false;   // cleared when the exponent starts: then the exponent's sign
  bool zero_seen = false;   // a leading '0' of the mantissa
  bool digit_seen = false;  // cleared when the exponent starts: then the exponent's digits
  bool point_seen = false;
  bool exponent_started = false;
  bool hexadecimal = false;
  Mode mode = Mode::number;
  int letters = 0;  // letters of INFINITY or NAN matched so far
  bool paren_open = false;
  bool paren_closed = false;
};

constexpr std::string_view INFINITY_WORD = "INFINITY";
constexpr std::string_view NAN_WORD = "NAN";

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void start_exponent(ScanState& s) {
  s.exponent_started = true;
  s.digit_seen = false;
  s.sign_seen = false;
}

bool nothing_but_sign(const ScanState& s) {
  return !s.zero_seen && !s.digit_seen && !s.point_seen && !s.exponent_started && !s.hexadecimal;
}

// Letters and parentheses of INFINITY and NAN(...).
bool accept_word_byte(ScanState& s, char c) {
  if (s.mode == Mode::infinity) {
    // letters starts at 1 from the 'I' in accept_letter, so the next byte is compared with 'N';
    // upper makes the match case-insensitive.
    if (s.letters < static_cast<int>(INFINITY_WORD.size()) && upper(c) == INFINITY_WORD[static_cast<std::size_t>(s.letters)]) {
      ++s.letters;
      return true;
    }
    return false;
  }
  if (s.paren_closed) return false;
  if (s.paren_open) {
    if (c == ')') {
      s.paren_open = false;
      s.paren_closed = true;
      return true;
    }
    // Inside the parentheses of NAN(...) only digits, letters and underscores continue the token,
    // until ')'.
    return is_digit(c) || is_letter(c) || c == '_';
  }
  if (s.letters < static_cast<int>(NAN_WORD.size())) {
    if (upper(c) == NAN_WORD[static_cast<std::size_t>(s.letters)]) {
      ++s.letters;
      return true;
    }
    return false;
  }
  if (c == '(') {
    s.paren_open = true;
    return true;
  }
  return false;
}

bool accept_sign(ScanState& s) {
  if (!s.exponent_started && !s.hexadecimal) {
    if (!s.zero_seen && !s.digit_seen) {
      if (s.sign_seen) return false;
      s.sign_seen = true;  // sign of the mantissa
      return true;
    }
    start_exponent(s);  // a sign after mantissa digits starts the exponent
    s.sign_seen = true;
    return true;
  }
  // An exponent takes one sign, and only before its digits: "1e+5" continues, while the '+' in
  // "1e5+" ends the token. A hexadecimal mantissa takes no sign after 0x.
  if (s.exponent_started && !s.sign_seen && !s.digit_seen) {
    s.sign_seen = true;
    return true;
  }
  return false;
}

bool accept_letter(ScanState& s, char c) {
  const char u = upper(c);
  if (s.hexadecimal && !s.exponent_started && u >= 'A' && u <= 'F') {
    s.digit_seen = true;
    return true;
  }
  // Requiring a mantissa digit means that "." or "+" followed by 'E' ends the token at the letter.
  if ((u == 'E' || u == 'D' || u == 'Q') && !s.hexadecimal && !s.exponent_started &&
      (s.zero_seen || s.digit_seen)) {
    start_exponent(s);
    return true;
  }
  if (u == 'X' && s.zero_seen && !s.digit_seen && !s.point_seen && !s.exponent_started &&
      !s.hexadecimal) {
    s.hexadecimal = true;
    return true;
  }
  if (u == 'P' && s.hexadecimal && s.digit_seen && !s.exponent_started) {
    start_exponent(s);
    return true;
  }
  // 'I' or 'N' begins a word only when nothing but an optional sign came before it.
  if ((u == 'I' || u == 'N') && nothing_but_sign(s)) {
    s.mode = (u == 'I') ? Mode::infinity : Mode::nan;
    s.letters = 1;
    return true;
  }
  return false;
}

// One byte in number mode; false rejects it.
bool accept_number_byte(ScanState& s, char c) {
  if (c == '0') {
    // Only the first mantissa '0' sets zero_seen, so 'X' can follow it; a second zero sets
    // digit_seen, which makes "00x" stop before the 'x'.
    if (!s.exponent_started && !s.zero_seen) {
      s.zero_seen = true;
    } else {
      s.digit_seen = true;
    }
    return true;
  }
  if (c >= '1' && c <= '9') {
    s.digit_seen = true;
    return true;
  }
  if (c == '.') {
    if (s.point_seen || s.exponent_started) return false;
    s.point_seen = true;
    return true;
  }
  if (c == '+' || c == '-') return accept_sign(s);
  if (is_letter(c)) return accept_letter(s, c);
  return false;
}

bool is_valid_end(const ScanState& s) {
  switch (s.mode) {
    case Mode::infinity:
      // Only a complete INF or INFINITY is valid: "INFIN" scans 5 bytes but is incomplete.
      return s.letters == 3 || s.letters == static_cast<int>(INFINITY_WORD.size());
    case Mode::nan:
      // NAN alone, or with a closed parenthesised part; "NAN(ab" is incomplete.
      return (s.letters == 3 && !s.paren_open) || s.paren_closed;
    case Mode::number:
      break;
  }
  // "1E" is valid because the letter alone starts the exponent. "1E+" is incomplete, and so is a
  // hexadecimal 'p' with no digits.
  if (s.exponent_started) return s.digit_seen || (!s.sign_seen && !s.hexadecimal);
  // A hexadecimal value needs its 'p' exponent, so "0x1A" is incomplete, as are "+" and ".".
  return (s.zero_seen || s.digit_seen) && !s.hexadecimal;
}

NumericKind kind_of(const ScanState& s) {
  if (s.mode == Mode::infinity) return NumericKind::infinity;
  if (s.mode == Mode::nan) return NumericKind::nan;
  return s.hexadecimal ? NumericKind::hexadecimal : NumericKind::decimal;
}

}  // namespace

NumericToken scan_numeric_token(std::string_view bytes) {
  ScanState s;
  std::size_t n = 0;
  for (; n < bytes.size(); ++n) {
    const char c = bytes[n];
    const bool accepted =
        (s.mode == Mode::number) ? accept_number_byte(s, c) : accept_word_byte(s, c);
    if (!accepted) break;
  }
  NumericToken token;
  token.length = n;
  token.valid = is_valid_end(s);
  token.kind = kind_of(s);
  // n > 0 means that byte 0 was accepted, so a leading sign is part of the token.
  if (n > 0 && (bytes[0] == '+' || bytes[0] == '-')) token.sign = bytes[0];
  return token;
}
