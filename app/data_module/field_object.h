// OrvFieldObject: the application's view of one field of a table: the size
// at which typed input is cut and the formats a grid or edit shows it with.
// It is kept apart from the field definition, which decides how the table is
// created: GROUP of the log is stored with 25 characters but its field
// object takes 17, so the application never writes more than 17.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

struct OrvFieldObject {
  std::string FieldName;
  // Characters accepted for a text field (0: not a text field).
  int32_t Size = 0;
  std::string DisplayFormat;  // "###.##", "##,###.##", "##.##"
  std::string EditFormat;
  std::string EditMask;       // "!90:00LL;1;_" for the time fields
  std::string DisplayValues;  // "Yes;No" for a boolean shown as words
  int32_t DisplayWidth = 0;   // characters; 0 lets the grid decide

  // Typed text cut to Size characters (unchanged when Size is 0).
  std::string FitText(std::string_view text) const;
};

}  // namespace orv
