/*
 * Checks dates and raises the application's date error for any day the engine cannot hold.
 */
#include "app/logic/logic_errors.h"

#include "engine/storage/base/exception.h"

namespace orv {

void CheckDate(std::chrono::year_month_day date) {
  const int year = static_cast<int>(date.year());
  // ok() alone accepts years such as 0 or 12000, so the range test is what refuses them.
  if (!date.ok() || year < 1 || year > 9999) {
    throw rzv::RzvException::Format(kOrvInvalidDate, "Invalid date: %d-%d-%d", year,
                                    static_cast<unsigned>(date.month()),
                                    static_cast<unsigned>(date.day()));
  }
}

}  // namespace orv
