// EntryHours: the duration of a log entry in the h.mm time notation of
// WEEKHOURS, whole hours plus minutes / 100 (2 hours 45 minutes is 2.45).
// The minutes part is a clock reading, not a fraction, so durations are
// computed, summed and compared as whole minutes and only turned into the
// h.mm value (or text) at the end.
//
// ComputeEntryHours takes the two TimeOfDayText texts as minutes of the day
// (12am is minute 0, 12pm minute 720) and gives (end - start) modulo one day:
// 09:00am-12:30pm is 3.30, 12:15am-01:15am 1.00, an entry past midnight
// (11:00pm-02:00am) 3.00, equal times 0. A text that is no time (see
// time_of_day_text.h) makes the duration 0.
#pragma once

#include <string>
#include <string_view>

#include "app/logic/orv_formats.h"

namespace orv {

// Minutes from start to end, 0..1439; 0 when either text is no time.
int ComputeEntryMinutes(std::string_view start, std::string_view end);

// The EntryHours value of ComputeEntryMinutes, as stored in WEEKHOURS.
double ComputeEntryHours(std::string_view start, std::string_view end);

// h + m / 100 for a count of minutes; raises kOrvInvalidNumber when negative.
double EntryHoursValue(long long minutes);

// Minutes of a stored h.mm value, read to the nearest hundredth (a float
// 8.30 that is 8.2999 or 8.3001 is 8 hours 30 minutes). A minutes part of 60
// or more, which only hand-edited values have, carries into the hours.
// Raises kOrvInvalidNumber for a negative or non-finite value.
long long EntryHoursMinutes(double value);

// A count of minutes as h.mm text with two minute digits and the hours
// grouped by thousands ("1,234.05", "0.00"), in the caller's separators.
std::string EntryHoursText(long long minutes, const OrvFormats& formats);

}  // namespace orv
