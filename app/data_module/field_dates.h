// Dates of DATE fields as the dataset objects exchange them: day counts
// since 30 December 1899 (day 1 is 31 December 1899), 0 or less meaning no
// date, as the log's "DAYDATE greater than 0" tests read them.
#pragma once

#include <chrono>
#include <optional>

namespace orv {

double DateToDays(std::chrono::year_month_day date);
// The date of a day count above 0; nothing for 0 or less.
std::optional<std::chrono::year_month_day> DaysToDate(double days);

}  // namespace orv
