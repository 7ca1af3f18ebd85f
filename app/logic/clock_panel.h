// The clock panel's rules: how the "Hour" and "Minute" boxes and the "AM" and
// "PM" boxes are preset from an entry's time text or the clock, how the spin
// buttons step them, and the time text "Set This Time" writes.
//
// Boxes hold text, as typed; a box that does not read as a number makes a
// spin or "Set This Time" raise kOrvInvalidTime, and "Set This Time" never
// writes a text that ComputeEntryHours would take for no time.
#pragma once

#include <string>
#include <string_view>

namespace orv {

struct ClockPanelState {
  std::string hour;    // "01".."12"
  std::string minute;  // "00".."59"
  bool am = true;
  bool pm = false;
};

// The panel for a TIMEFROM or TIMETO text. A text with a colon gives the
// characters before it (a leading "0" when there is only one) and the two
// after it, "AM" ticked when it holds "am" and "PM" when it holds "pm" (either
// case). Any other text, the empty one included, gives the clock's minute of
// the day in the 12-hour form.
ClockPanelState ClockPanelFor(std::string_view time_text, int clock_minute_of_day);

// One step (+1 up, -1 down) of the hour box: up from 12 is "01", down from 01
// is "12"; a value outside 1..12 steps into that range. Two digits.
std::string SpinHour(std::string_view hour, int step);
// One step of the minute box: up from 59 is "00", down from 00 is "59".
std::string SpinMinute(std::string_view minute, int step);

// The text of "Set This Time": each box trimmed, a value longer than two
// characters taken as "00", a shorter one padded with leading zeros; hour
// 00..12 (00 written as 12) and minutes 00..59, else kOrvInvalidTime. The
// marker is "pm" when "PM" is ticked, "am" when "AM" is, and with neither
// ticked the clock's own half of the day.
std::string SetThisTime(const ClockPanelState& panel, int clock_minute_of_day);

}  // namespace orv
