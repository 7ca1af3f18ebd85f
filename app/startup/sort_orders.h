// The log's order codes: code 1..10 selects an index of GND by name (the
// engine matches index names without regard to case).
//   1 DayDate  2 CAT  3 Group  4 WeekDay  5 RecNum  6 DayDateR (start-up)
//   7 RecNumR  8 WeekNumber  9 WeekHours  10 WeekNumberX
#pragma once

#include <string_view>

namespace orv {

inline constexpr int kDefaultSortOrder = 6;

// The index name of an order code; empty for a code outside 1..10.
std::string_view IndexNameOfOrder(int code);

}  // namespace orv
