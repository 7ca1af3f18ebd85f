/*
 * Derives a date's ISO week, its week-based year and the key forms a record stores. WeekKeyOf and
 * IsoWeeksInYear both move to the Thursday of the day's week and count whole weeks from 1 January.
 * Previous uses IsoWeeksInYear to step back across a year's end.
 */
#include "app/logic/week_key.h"

#include "app/logic/logic_errors.h"

namespace orv {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

std::string WeekKey::NumberText() const {
  // Only the last two digits are written, zero-padded: 2005 gives "05".
  const int yy = year % 100;
  std::string text = std::to_string(week);
  text += '.';
  text += static_cast<char>('0' + yy / 10);
  text += static_cast<char>('0' + yy % 10);
  return text;
}

WeekKey WeekKey::Previous() const {
  if (week > 1) return WeekKey{week - 1, year};
  return WeekKey{IsoWeeksInYear(year - 1), year - 1};
}

WeekKey WeekKey::FromStored(int64_t weeknumber_units, int yr) {
  // Integer division drops the year decimals: 230700 gives week 23.
  return WeekKey{static_cast<int>(weeknumber_units / 10000), yr};
}

WeekKey WeekKeyOf(year_month_day date) {
  CheckDate(date);
  // The week belongs to the year of its Thursday; week 1 holds the year's
  // first Thursday.
  const sys_days day(date);
  const std::chrono::weekday wd(day);
  // iso_encoding runs from 1 (Monday) to 7 (Sunday), so this goes back to Monday, then on to
  // Thursday. Monday 31 December 2007 gives Thursday 3 January 2008: year 2008, 2 days in, week 1.
  const sys_days thursday = day - days(wd.iso_encoding() - 1) + days(3);
  const std::chrono::year iso_year = year_month_day(thursday).year();
  const sys_days first_day(iso_year / std::chrono::January / 1);
  const int week = static_cast<int>((thursday - first_day).count() / 7 + 1);
  return WeekKey{week, static_cast<int>(iso_year)};
}

int IsoWeeksInYear(int year) {
  // 28 December always lies in the last week of its ISO year.
  const year_month_day dec28{std::chrono::year(year), std::chrono::December, std::chrono::day(28)};
  const sys_days day(dec28);
  const std::chrono::weekday wd(day);
  const sys_days thursday = day - days(wd.iso_encoding() - 1) + days(3);
  const sys_days first_day(std::chrono::year(year) / std::chrono::January / 1);
  return static_cast<int>((thursday - first_day).count() / 7 + 1);
}

}  // namespace orv
