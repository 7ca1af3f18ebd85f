/*
 * Converts calendar dates to and from the day counts of DATE fields. It shifts std::chrono's count
 * of days since 1 January 1970 by a fixed offset.
 */
#include "app/data_module/field_dates.h"

#include <cmath>

namespace orv {
namespace {

// Days from 30 December 1899 to 1 January 1970.
constexpr int kUnixEpochDays = 25569;

}  // namespace

double DateToDays(std::chrono::year_month_day date) {
  return static_cast<double>(std::chrono::sys_days(date).time_since_epoch().count() +
                             kUnixEpochDays);
}

std::optional<std::chrono::year_month_day> DaysToDate(double days) {
  // A NaN fails the first test, since every comparison with it is false. Fractions floor, so 1.5
  // gives day 1.
  if (!(days >= 1.0) || days > 3e6) return std::nullopt;
  const auto whole = static_cast<int>(std::floor(days));
  return std::chrono::year_month_day(
      std::chrono::sys_days(std::chrono::days(whole - kUnixEpochDays)));
}

}  // namespace orv
