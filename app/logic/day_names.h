// DayNames: the day names that DAYNAME of a log entry holds, indexed by the
// day of the week minus one with Sunday = 1, so DayNames[0] is "Sunday".
#pragma once

#include <array>
#include <chrono>
#include <string_view>

namespace orv {

inline constexpr std::array<std::string_view, 7> DayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// DayNames entry of a valid date.
inline std::string_view DayNameOf(std::chrono::year_month_day date) {
  return DayNames[std::chrono::weekday(std::chrono::sys_days(date)).c_encoding()];
}

}  // namespace orv
