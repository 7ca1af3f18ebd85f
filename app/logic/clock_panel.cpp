/*
 * Turns the clock panel's boxes to and from time text, with no state kept between calls.
 * ClockPanelFor presets the boxes from a text or the clock. SpinHour and SpinMinute read a box
 * through BoxNumber and write it back through TwoDigits. SetThisTime pads the boxes, checks the
 * built text with ParseTimeOfDayText and writes it.
 */
#include "app/logic/clock_panel.h"

#include <charconv>

#include "app/logic/logic_errors.h"
#include "app/logic/time_of_day_text.h"
#include "engine/storage/base/exception.h"

namespace orv {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int BoxNumber(std::string_view box) {
  const std::string_view text = Trim(box);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects empty text, an unreadable number and anything left after the digits, so "7x" and "1 2"
  // both fail; only blanks and tabs at either end are dropped first.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw rzv::RzvException::Format(kOrvInvalidTime, "'%s' is not a valid number", box);
  }
  return value;
}

std::string TwoDigits(int value) {
  // Meant for 0..99, which the callers' ranges keep; 7 gives "07".
  return std::string{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

bool ContainsNoCase(std::string_view text, char first, char second) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    // OR with 0x20 folds an ASCII capital to its lower-case letter, so first and second must be
    // passed in lower case; "AM", "Am" and "am" all match.
    if ((text[i] | 0x20) == first && (text[i + 1] | 0x20) == second) return true;
  }
  return false;
}

// A box as "Set This Time" takes it: trimmed, "00" when longer than two
// characters, padded with zeros when shorter.
std::string PaddedBox(std::string_view box) {
  const std::string_view text = Trim(box);
  if (text.size() > 2) return "00";
  return std::string(2 - text.size(), '0') + std::string(text);
}

}  // namespace

ClockPanelState ClockPanelFor(std::string_view time_text, int clock_minute_of_day) {
  ClockPanelState panel;
  const size_t colon = time_text.find(':');
  if (colon != std::string_view::npos) {
    // The two markers are searched independently, so a text holding both ticks both boxes.
    panel.am = ContainsNoCase(time_text, 'a', 'm');
    panel.pm = ContainsNoCase(time_text, 'p', 'm');
    // One leading zero for a one-digit hour, written before the digits
    // rather than inserted: GCC's -O3 sees a possible overlap (-Wrestrict)
    // in insert(0, "0") and in assigning a literal.
    const std::string_view hour = time_text.substr(0, colon);
    panel.hour.assign(hour.size() < 2 ? 1 : 0, '0');
    panel.hour.append(hour);
    // At most two characters after the colon, whatever they are; "9:5pm" gives minute "5p".
    panel.minute = std::string(time_text.substr(colon + 1, 2));
    return panel;
  }
  const std::string clock = TimeOfDayText(clock_minute_of_day);
  // Reads fixed positions of TimeOfDayText's result: hour at 0, minutes at 3, the marker from 5
  // on.
  panel.hour = clock.substr(0, 2);
  panel.minute = clock.substr(3, 2);
  panel.am = clock[5] == 'a';
  panel.pm = !panel.am;
  return panel;
}

std::string SpinHour(std::string_view hour, int step) {
  // Only the sign of step counts, not its size; a result out of range goes to the far end in the
  // step's direction, so "40" down gives "12".
  const int next = BoxNumber(hour) + (step >= 0 ? 1 : -1);
  if (next > 12 || next < 1) return step >= 0 ? "01" : "12";
  return TwoDigits(next);
}

std::string SpinMinute(std::string_view minute, int step) {
  const int next = BoxNumber(minute) + (step >= 0 ? 1 : -1);
  if (next > 59 || next < 0) return step >= 0 ? "00" : "59";
  return TwoDigits(next);
}

std::string SetThisTime(const ClockPanelState& panel, int clock_minute_of_day) {
  const std::string hour = PaddedBox(panel.hour);
  const std::string minute = PaddedBox(panel.minute);
  std::string marker;
  if (panel.pm) {
    marker = "pm";
  } else if (panel.am) {
    marker = "am";
  } else {
    marker = TimeOfDayText(clock_minute_of_day).substr(5);
  }
  std::string text = hour + ":" + minute + marker;
  // The check runs on the "00" hour before it is written as 12, and the error shows the boxes as
  // typed rather than padded.
  if (!ParseTimeOfDayText(text)) {
    throw rzv::RzvException::Format(kOrvInvalidTime, "Invalid time: hour '%s', minute '%s'",
                                    panel.hour, panel.minute);
  }
  // Example: an empty hour box, minute "5" and AM ticked build "00:05am", written as "12:05am".
  if (hour == "00") text.replace(0, 2, "12");
  return text;
}

}  // namespace orv
