// WeekKey: the ISO 8601 week of a date and the year that week belongs to,
// which WEEKNUMBER, MO and YR of a log entry hold:
//   WEEKNUMBER = week + (two last digits of the ISO year) / 100, a currency
//                value (four decimals), so 23.07 is week 23 of 2007;
//   MO         = the ISO week alone (not the month);
//   YR         = the ISO week-based year.
// The year is the ISO week-based year, not the calendar year of the date:
// 31 December 2007 lies in week 1 of 2008 (key 1.08, YR 2008) and
// 1 January 2005 in week 53 of 2004 (key 53.04, YR 2004), so one key never
// names days a year apart.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace orv {

struct WeekKey {
  int week = 0;  // 1..53
  int year = 0;  // the ISO week-based year

  // WEEKNUMBER in currency units (value x 10000): 23.07 is 230700.
  int64_t CurrencyUnits() const { return int64_t{week} * 10000 + int64_t{year % 100} * 100; }
  // WEEKNUMBER as a number (23.07).
  double Value() const { return static_cast<double>(CurrencyUnits()) / 10000.0; }
  // WEEKNUMBER written as a filter's number literal, "." and two decimals
  // whatever the locale ("23.07", "1.10", "53.04").
  std::string NumberText() const;

  // The key of the week before this one, across the year's end
  // (week 1 of 2016 follows week 53 of 2015).
  WeekKey Previous() const;

  // The key kept in a record: the week from WEEKNUMBER's integer part and
  // the year from YR.
  static WeekKey FromStored(int64_t weeknumber_units, int yr);

  friend bool operator==(const WeekKey&, const WeekKey&) = default;
};

// The key of a date; raises kOrvInvalidDate for an invalid date or one
// outside the years 1..9999.
WeekKey WeekKeyOf(std::chrono::year_month_day date);

// Number of ISO weeks (52 or 53) of an ISO week-based year.
int IsoWeeksInYear(int year);

}  // namespace orv
