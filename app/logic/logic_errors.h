// Native codes of the application's own input errors. They sit beside the
// engine's codes in the RzvException of engine/storage/base/exception.h, in a
// range of their own (401xx) that the engine never raises.
#pragma once

#include <chrono>
#include <cstdint>

namespace orv {

// A clock text, hour or minute box that does not read as a time of day.
inline constexpr int32_t kOrvInvalidTime = 40101;
// A date outside the years 1..9999, or a short date format that writes more
// than day, month and year numbers.
inline constexpr int32_t kOrvInvalidDate = 40102;
// A count, duration or number that lies outside what the rule accepts.
inline constexpr int32_t kOrvInvalidNumber = 40103;
// A backup number outside 1..3, or an empty data store path.
inline constexpr int32_t kOrvInvalidPath = 40104;

// Raises kOrvInvalidDate unless the date is a day of the years 1..9999, the
// range the engine's DATE values and the short date texts cover.
void CheckDate(std::chrono::year_month_day date);

}  // namespace orv
