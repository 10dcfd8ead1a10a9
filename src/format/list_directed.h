// List-directed output records: the layout of character and binary64 items.
#pragma once

#include <span>
#include <string_view>

// One item of a list-directed output statement.
struct ListItem {
  enum class Kind { text, number };
  Kind kind;
  std::string_view text;  // Kind::text
  double value;           // Kind::number

  static ListItem of(std::string_view s) { return {Kind::text, s, 0.0}; }
  static ListItem of(double x) { return {Kind::number, {}, x}; }
};

// Receives each finished record, in order, without its terminator.
using RecordSink = void (*)(void* context, std::string_view record);

// Lays out the items of one statement (leading blank, separators, the 80-character
// line width) and hands each finished record to sink.
void build_list_directed(std::span<const ListItem> items, RecordSink sink, void* context);

// The 24-character field of one binary64 value.
void list_number_field(double x, char field[24]);

// One list-directed output statement on unit: finds the connection (the default
// output unit is connected on its first use), refuses a read-only connection
// (error 47), and writes the records with write_record.
void write_list_directed(int unit, std::span<const ListItem> items);
