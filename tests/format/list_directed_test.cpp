// List-directed records: the 24-character number field and the layout of items.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "format/list_directed.h"
#include "snprintf_reference.h"
#include "support/fp_mode.h"

namespace {

std::string field_of(double x) {
  char field[24];
  list_number_field(x, field);
  return std::string(field, sizeof field);
}

struct FieldCase {
  std::uint64_t bits;
  const char* field;
};

const FieldCase FIELD_CASES[] = {
    {to_bits(0.5), "  0.500000000000000     "},
    {to_bits(1.0), "   1.00000000000000     "},
    {to_bits(100.0), "   100.000000000000     "},
    {to_bits(0.45), "  0.450000000000000     "},
    {to_bits(-2.5), "  -2.50000000000000     "},
    {to_bits(123.456), "   123.456000000000     "},
    {to_bits(0.0), "  0.000000000000000E+000"},
    {to_bits(-0.0), "  0.000000000000000E+000"},
    {to_bits(0.001), "  1.000000000000000E-003"},
    {to_bits(1e15), "  1.000000000000000E+015"},
    {to_bits(-1e-300), " -1.000000000000000E-300"},
    {0x0000000000000001ull, "  4.940656458412465E-324"},
    {0x8000000000000001ull, " -4.940656458412465E-324"},
    {to_bits(123456789012344.5), "   123456789012344.     "},
    {to_bits(123456789012345.5), "   123456789012346.     "},
    {to_bits(999999999999999.875), "  1000000000000000.     "},
    {0x7FF0000000000000ull, "                Infinity"},
    {0xFFF0000000000000ull, "               -Infinity"},
    {0x7FF8000000000000ull, "                     NaN"},
    {0xFFF8000000000000ull, "                     NaN"},
    // The form is chosen at 15 places; the second rendering may carry a digit.
    {to_bits(0.1), "  0.100000000000000     "},
    {to_bits(0.0999999999999995), "  0.100000000000000     "},
    {to_bits(0.09999999999999949), "  9.999999999999949E-002"},
    {to_bits(9.999999999999998), "  10.00000000000000     "},
    {to_bits(99999999999999.98), "  100000000000000.0     "},
    {to_bits(-99999999999999.98), " -100000000000000.0     "},
    {to_bits(-1e-16), " -1.000000000000000E-016"},
    {0x7FEFFFFFFFFFFFFFull, "  1.797693134862316E+308"},
    {to_bits(-0.1234567890123456), " -0.123456789012346     "},
    {to_bits(3.405137834981286e-44), "  3.405137834981286E-044"},
};

TEST(ListNumberFieldTest, Samples) {
  for (const FieldCase& c : FIELD_CASES) {
    ASSERT_EQ(std::string(c.field).size(), 24u) << c.field;
    EXPECT_EQ(field_of(from_bits(c.bits)), c.field) << hexfloat_bits(c.bits);
  }
}

std::vector<std::string> records_of(std::initializer_list<ListItem> items) {
  std::vector<std::string> records;
  build_list_directed(
      std::span<const ListItem>(items.begin(), items.size()),
      [](void* context, std::string_view record) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(record);
      },
      &records);
  return records;
}

using Records = std::vector<std::string>;

TEST(ListDirectedTest, RecordsOfTheProgram) {
  const std::string rule = "# " + std::string(66, '=');
  struct RecordCase {
    std::initializer_list<ListItem> items;
    const char* record;
  };
  const RecordCase cases[] = {
      {{ListItem::of("Degradation r")}, " Degradation r"},
      {{ListItem::of("Initial value of x")}, " Initial value of x"},
      {{ListItem::of("# Velmora - Tandrel")}, " # Velmora - Tandrel"},
      {{ListItem::of("# s=   "), ListItem::of(0.5), ListItem::of(" r= "), ListItem::of(1.0)},
       " # s=     0.500000000000000       r=    1.00000000000000     "},
      {{ListItem::of("# s=   "), ListItem::of(0.1), ListItem::of(" r= "), ListItem::of(1.0)},
       " # s=     0.100000000000000       r=    1.00000000000000     "},
      {{ListItem::of("# s=   "), ListItem::of(0.0), ListItem::of(" r= "), ListItem::of(0.45)},
       " # s=     0.000000000000000E+000  r=   0.450000000000000     "},
      {{ListItem::of("# s=   "), ListItem::of(-0.0), ListItem::of(" r= "), ListItem::of(0.45)},
       " # s=     0.000000000000000E+000  r=   0.450000000000000     "},
      {{ListItem::of("# tmin= "), ListItem::of(0.0), ListItem::of(" tmax= "), ListItem::of(100.0)},
       " # tmin=   0.000000000000000E+000  tmax=    100.000000000000     "},
      {{ListItem::of(rule)}, nullptr},
      {{ListItem::of("# it  t   x")}, " # it  t   x"},
  };
  for (const RecordCase& c : cases) {
    const std::string expected = c.record != nullptr ? c.record : " " + rule;
    EXPECT_EQ(records_of(c.items), Records{expected});
  }
  EXPECT_EQ(records_of({ListItem::of(rule)})[0].size(), 69u);
}

TEST(ListDirectedTest, SeparatorsBetweenItems) {
  // Strings join directly, a string after a number gets one blank, a number
  // after anything gets none.
  EXPECT_EQ(records_of({ListItem::of("ab"), ListItem::of("cd")}), Records{" abcd"});
  EXPECT_EQ(records_of({ListItem::of("a"), ListItem::of(0.5)}), Records{" a  0.500000000000000     "});
  EXPECT_EQ(records_of({ListItem::of(0.5), ListItem::of("a")}), Records{"  0.500000000000000      a"});
  EXPECT_EQ(records_of({ListItem::of(0.5), ListItem::of(1.0)}),
            Records{"  0.500000000000000        1.00000000000000     "});
  EXPECT_EQ(records_of({ListItem::of("")}), Records{" "});
  EXPECT_EQ(records_of({}), Records{""});
}

TEST(ListDirectedTest, LineWidth) {
  const std::string field = "   1.00000000000000     ";
  std::string letters;
  for (int i = 0; i < 200; ++i) letters.push_back(static_cast<char>('a' + i % 26));
  const std::string s60 = letters.substr(0, 60);
  const std::string s79 = letters.substr(0, 79);
  const std::string s80 = letters.substr(0, 80);
  const std::string s100 = letters.substr(0, 100);

  // A number that would pass column 80 starts the next record, with no blank.
  EXPECT_EQ(records_of({ListItem::of(s60), ListItem::of(1.0)}), (Records{" " + s60, field}));
  EXPECT_EQ(records_of({ListItem::of(1.0), ListItem::of(1.0), ListItem::of(1.0), ListItem::of(1.0)}),
            (Records{field + field + field, field}));
  // A string that does not fit the rest of the record moves to the next one,
  // after a leading blank; the record keeps the separator placed after a number.
  EXPECT_EQ(records_of({ListItem::of(1.0), ListItem::of(s60)}), (Records{field + " ", " " + s60}));
  // 79 characters fill a record exactly; the next string starts a new record.
  EXPECT_EQ(records_of({ListItem::of(s79), ListItem::of("z")}), (Records{" " + s79, " z"}));
  // Longer strings are split: every piece starts its record with a blank.
  EXPECT_EQ(records_of({ListItem::of(s100)}), (Records{" " + s100.substr(0, 79), " " + s100.substr(79)}));
  EXPECT_EQ(records_of({ListItem::of(1.0), ListItem::of(letters)}),
            (Records{field + " ", " " + letters.substr(0, 79), " " + letters.substr(79, 79),
                     " " + letters.substr(158)}));
  // An 80-character string first gets its leading blank (it is not longer than
  // the line), then no longer fits beside it.
  EXPECT_EQ(records_of({ListItem::of(s80)}), (Records{" ", " " + s80.substr(0, 79), " " + s80.substr(79)}));
  for (const std::string& r : records_of({ListItem::of(letters), ListItem::of(1.0), ListItem::of(letters)})) {
    EXPECT_LE(r.size(), 80u);
  }
}

}  // namespace
