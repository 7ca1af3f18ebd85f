// TimeOfDayText: the seven-character 12-hour clock text of TIMEFROM and
// TIMETO, two-digit hour 01..12, a colon, two-digit minutes and "am" or "pm"
// ("09:05am", "12:00pm" for noon, "12:00am" for midnight).
//
// Texts are written from a minute of the day (0..1439) of the clock, never by
// taking apart a text formatted with the system's long time format: a long
// time format without AM/PM designators (a 24-hour clock) would otherwise
// turn mornings into "pm". So the clock texts of New Day, Split Day,
// automated entries and "Current System Time" are all TimeOfDayText of the
// clock's minute.
//
// Reading accepts exactly the texts a user can mean as a 12-hour time: seven
// characters, digits at 1-2 and 4-5, ":" at 3 and "am" or "pm" (either case)
// at 6-7, hour 00..12 and minutes 00..59. Hour 12 and hour 00 both stand for
// the twelve o'clock hour, so "12:30am" and "00:30am" are 30 minutes past
// midnight. Anything else is no time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv {

inline constexpr int kMinutesPerDay = 24 * 60;

// The text of a minute of the day; raises kOrvInvalidTime outside 0..1439.
std::string TimeOfDayText(int minute_of_day);

// The minute of the day a time text names, or nothing when it is no time.
std::optional<int> ParseTimeOfDayText(std::string_view text);

}  // namespace orv
