/*
 * Converts between a minute of the day and its fixed seven-character 12-hour clock text, checking
 * the range in each direction.
 */
#include "app/logic/time_of_day_text.h"

#include "app/logic/logic_errors.h"
#include "engine/storage/base/exception.h"

namespace orv {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void AppendTwoDigits(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

}  // namespace

std::string TimeOfDayText(int minute_of_day) {
  if (minute_of_day < 0 || minute_of_day >= kMinutesPerDay) {
    throw rzv::RzvException::Format(kOrvInvalidTime, "Invalid minute of the day: %d",
                                    minute_of_day);
  }
  const int hour24 = minute_of_day / 60;
  // Hours 0 and 12 both map to 12: minute 30 gives "12:30am", and 750 gives "12:30pm".
  const int hour12 = hour24 % 12 == 0 ? 12 : hour24 % 12;
  std::string text;
  text.reserve(7);
  AppendTwoDigits(text, hour12);
  text += ':';
  AppendTwoDigits(text, minute_of_day % 60);
  text += hour24 < 12 ? "am" : "pm";
  return text;
}

std::optional<int> ParseTimeOfDayText(std::string_view text) {
  // Lower lets "AM" or "Pm" through; text[5] is checked separately so that only a or p can precede
  // m.
  if (text.size() != 7 || !IsDigit(text[0]) || !IsDigit(text[1]) || text[2] != ':' ||
      !IsDigit(text[3]) || !IsDigit(text[4]) || Lower(text[6]) != 'm') {
    return std::nullopt;
  }
  const char marker = Lower(text[5]);
  if (marker != 'a' && marker != 'p') return std::nullopt;
  const int hour = (text[0] - '0') * 10 + (text[1] - '0');
  const int minute = (text[3] - '0') * 10 + (text[4] - '0');
  if (hour > 12 || minute > 59) return std::nullopt;
  // hour % 12 folds 12 onto 0 before the pm half is added: "12:15pm" gives 15 + 720 = 735, and
  // "07:05pm" gives 425 + 720 = 1145.
  return (hour % 12) * 60 + minute + (marker == 'p' ? 12 * 60 : 0);
}

}  // namespace orv
