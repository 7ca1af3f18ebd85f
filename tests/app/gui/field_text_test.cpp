// Display formats of the grid's number fields.
#include "app/gui/field_text.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

// With '#', leading zeros and trailing fraction zeros are dropped, so 0.3 shows as ".3" and 0.0 as
// "". With '0', the digit is always shown, so 0.0 gives "0.00". Fractions are rounded to the
// number of places: 1.005001 becomes "1.01".
TEST(FieldTextTest, NumbersByDisplayFormat) {
  struct Case {
    double value;
    const char* format;
    const char* shown;
  } cases[] = {
      {8.3, "###.##", "8.3"},
      {2.45, "###.##", "2.45"},
      {15.0, "###.##", "15"},
      {0.3, "###.##", ".3"},
      {0.0, "###.##", ""},
      {1.005001, "###.##", "1.01"},
      {23.07, "##.##", "23.07"},
      {12345.5, "##,###.##", "12,345.5"},
      {1234567.0, "#,###,###.##", "1,234,567"},
      {-2.5, "###.##", "-2.5"},
      {0.0, "#,##0.00", "0.00"},
      {7.0, "0.00", "7.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.value));
    EXPECT_EQ(FormatNumber(c.value, c.format, '.', ','), c.shown);
  }
  // Swapping the decimal and thousands separators gives the same grouping with the characters
  // exchanged.
  EXPECT_EQ(FormatNumber(12345.25, "##,###.##", ',', '.'), "12.345,25");
}

}  // namespace
}  // namespace orv
