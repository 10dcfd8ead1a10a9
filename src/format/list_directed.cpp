#include "format/list_directed.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "format/decimal.h"

namespace {

constexpr int LINE_WIDTH = 80;
constexpr int FIELD_WIDTH = 24;
constexpr int FIXED_WIDTH = 19;  // the fixed form leaves the last five positions blank

// Copies text right-justified into the first width positions of field.
void place_right(char* field, int width, const char* text, int length) {
  std::memcpy(field + width - length, text, static_cast<std::size_t>(length));
}

void fixed_form(double x, int k, char field[FIELD_WIDTH]) {
  const int places = 15 - k;
  const DecimalForm f = render_fixed(x, places);
  char text[FIELD_WIDTH];
  int length = 0;
  if (f.negative) text[length++] = '-';
  const int integer_digits = f.digit_count - places;
  if (integer_digits > 0) {
    std::memcpy(text + length, f.digits, static_cast<std::size_t>(integer_digits));
    length += integer_digits;
  } else {
    text[length++] = '0';
  }
  text[length++] = '.';
  std::memcpy(text + length, f.digits + f.digit_count - places, static_cast<std::size_t>(places));
  length += places;
  place_right(field, FIXED_WIDTH, text, length);
}

void exponent_form(double x, char field[FIELD_WIDTH]) {
  const DecimalForm s = render_significant(x, 16);
  char text[FIELD_WIDTH];
  int length = 0;
  if (s.negative) text[length++] = '-';
  text[length++] = s.digits[0];
  text[length++] = '.';
  std::memcpy(text + length, s.digits + 1, 15);
  length += 15;
  // The field shows d1.d2...d16, one power of ten below the 0.d1... form.
  const int e = s.exponent - 1;
  const int magnitude = e < 0 ? -e : e;
  text[length++] = 'E';
  text[length++] = e < 0 ? '-' : '+';
  text[length++] = static_cast<char>('0' + magnitude / 100);
  text[length++] = static_cast<char>('0' + magnitude / 10 % 10);
  text[length++] = static_cast<char>('0' + magnitude % 10);
  place_right(field, FIELD_WIDTH, text, length);
}

// The record under construction; a record never exceeds the line width.
struct RecordBuilder {
  char text[LINE_WIDTH];
  int length;
  RecordSink sink;
  void* context;

  int room() const { return LINE_WIDTH - length; }
  void put(const char* s, int count) {
    std::memcpy(text + length, s, static_cast<std::size_t>(count));
    length += count;
  }
  void put_blank() { text[length++] = ' '; }
  void end() {
    sink(context, std::string_view(text, static_cast<std::size_t>(length)));
    length = 0;
  }
};

void place_text(RecordBuilder& record, std::string_view s, bool at_record_start, bool after_number) {
  const int total = static_cast<int>(s.size() > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : s.size());
  if (at_record_start && total <= record.room()) {
    record.put_blank();
  } else if (after_number && record.room() >= 1) {
    record.put_blank();  // separates a number from the string after it
  }
  if (total > record.room() && record.length > 0) {
    record.end();
    record.put_blank();
  }
  const char* rest = s.data();
  std::size_t left = s.size();
  // A piece that fills the record is followed by a new record, which starts
  // with one blank, for the remaining characters.
  if (record.length == 0 && left > 0) record.put_blank();
  while (left > static_cast<std::size_t>(record.room())) {
    const int piece = record.room();
    record.put(rest, piece);
    rest += piece;
    left -= static_cast<std::size_t>(piece);
    record.end();
    record.put_blank();
  }
  record.put(rest, static_cast<int>(left));
}

}  // namespace

void list_number_field(double x, char field[FIELD_WIDTH]) {
  std::memset(field, ' ', FIELD_WIDTH);
  const DecimalForm r = render_fixed(x, 15);
  if (place_non_finite(r, field, FIELD_WIDTH)) return;
  if ((std::bit_cast<std::uint64_t>(x) << 1) == 0) {  // +0 or -0, by the bits
    place_right(field, FIELD_WIDTH, "0.000000000000000E+000", 22);
    return;
  }
  // The form is chosen on the rendering at 15 places: magnitudes that show as
  // [0.1, 10^15) there are written in fixed form.
  if (!r.is_zero && r.exponent >= 0 && r.exponent <= 15) {
    fixed_form(x, r.exponent, field);
  } else {
    exponent_form(x, field);
  }
}

void build_list_directed(std::span<const ListItem> items, RecordSink sink, void* context) {
  RecordBuilder record{{}, 0, sink, context};
  bool at_record_start = true;
  bool last_was_number = false;
  for (const ListItem& item : items) {
    if (item.kind == ListItem::Kind::text) {
      place_text(record, item.text, at_record_start, last_was_number);
      last_was_number = false;
    } else {
      if (record.room() < FIELD_WIDTH) record.end();
      char field[FIELD_WIDTH];
      list_number_field(item.value, field);
      record.put(field, FIELD_WIDTH);
      last_was_number = true;
    }
    at_record_start = false;
  }
  record.end();
}
