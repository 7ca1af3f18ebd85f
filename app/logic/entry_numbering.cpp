/*
 * Gives new entries their day number and the start time of a Split Day entry.
 */
#include "app/logic/entry_numbering.h"

#include "app/logic/logic_errors.h"
#include "app/logic/time_of_day_text.h"
#include "engine/storage/base/exception.h"

namespace orv {

int CountDayEntries(int other_entries) {
  if (other_entries < 0) {
    throw rzv::RzvException::Format(kOrvInvalidNumber, "Invalid entry count: %d", other_entries);
  }
  return other_entries + 1;
}

std::string SplitDayStart(std::string_view current_time_to, int clock_minute_of_day) {
  if (const std::optional<int> minute = ParseTimeOfDayText(current_time_to)) {
    // Reading and rewriting the time puts a typed TIMETO into TimeOfDayText's form instead of
    // copying it as it stands.
    return TimeOfDayText(*minute);
  }
  return TimeOfDayText(clock_minute_of_day);
}

}  // namespace orv
