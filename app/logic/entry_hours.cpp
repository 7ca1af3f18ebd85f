/*
 * Converts start and end texts to whole minutes, and minutes to and from the h.mm value and text
 * of WEEKHOURS.
 */
#include "app/logic/entry_hours.h"

#include <cmath>

#include "app/logic/logic_errors.h"
#include "app/logic/time_of_day_text.h"
#include "engine/storage/base/exception.h"

namespace orv {

int ComputeEntryMinutes(std::string_view start, std::string_view end) {
  const std::optional<int> from = ParseTimeOfDayText(start);
  const std::optional<int> to = ParseTimeOfDayText(end);
  if (!from || !to) return 0;
  // C++ % keeps the sign of the left side, so adding a day and taking % again maps a negative
  // difference into 0..1439: 11:00pm to 02:00am is 120 - 1380 = -1260, then 180.
  return ((*to - *from) % kMinutesPerDay + kMinutesPerDay) % kMinutesPerDay;
}

double ComputeEntryHours(std::string_view start, std::string_view end) {
  return EntryHoursValue(ComputeEntryMinutes(start, end));
}

double EntryHoursValue(long long minutes) {
  if (minutes < 0) {
    throw rzv::RzvException::Format(kOrvInvalidNumber, "Negative duration: %d minutes", minutes);
  }
  // 165 minutes gives 2 + 45 / 100 = 2.45.
  return static_cast<double>(minutes / 60) + static_cast<double>(minutes % 60) / 100.0;
}

long long EntryHoursMinutes(double value) {
  // The upper bound keeps value * 100 well inside the range of long long for llround.
  if (!std::isfinite(value) || value < 0 || value > 1e15) {
    throw rzv::RzvException::Format(kOrvInvalidNumber, "Invalid hours value: %g", value);
  }
  const long long hundredths = std::llround(value * 100.0);
  // Example: 1.75 gives 175 hundredths, so 60 + 75 = 135 minutes.
  return hundredths / 100 * 60 + hundredths % 100;
}

std::string EntryHoursText(long long minutes, const OrvFormats& formats) {
  if (minutes < 0) {
    throw rzv::RzvException::Format(kOrvInvalidNumber, "Negative duration: %d minutes", minutes);
  }
  const std::string hours = std::to_string(minutes / 60);
  std::string text;
  for (size_t i = 0; i < hours.size(); ++i) {
    // A separator goes before each digit that has a multiple of three digits after it: "1234" gets
    // one before the "2".
    if (i > 0 && (hours.size() - i) % 3 == 0) text += formats.thousand_separator;
    text += hours[i];
  }
  const long long rest = minutes % 60;
  text += formats.decimal_separator;
  text += static_cast<char>('0' + rest / 10);
  text += static_cast<char>('0' + rest % 10);
  return text;
}

}  // namespace orv
