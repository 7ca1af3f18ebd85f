// Numbering and start times of new log entries (TAG1, shown as "#").
//
// Every entry that New Day, Split Day, an automated task or a change of date
// gives a number is numbered CountDayEntries of the count of that day's
// other entries: one more than the entries the day already holds, so no two
// entries of a day share a number however the day was filled. The caller
// counts the entries of the date (a filter on DayDate, see
// filter_texts.h DayEntriesFilter) and leaves out the entry being numbered
// when that one already carries the date.
#pragma once

#include <string>
#include <string_view>

namespace orv {

// other_entries + 1; raises kOrvInvalidNumber for a negative count.
int CountDayEntries(int other_entries);

// TIMEFROM of a Split Day entry: the current entry's TIMETO when that is a
// time (time_of_day_text.h), otherwise the clock's TimeOfDayText.
std::string SplitDayStart(std::string_view current_time_to, int clock_minute_of_day);

}  // namespace orv
