// OrvFormats: the part of the system formats that the application's
// computations need, passed in by the caller. This library links neither the
// engine's table layer (where RzvSystemFormats lives) nor Qt, so the
// application's wiring fills one OrvFormats from RzvSystemFormats::Current()
// (short_date_format, date_separator, decimal_separator,
// thousand_separator); dates written into filter texts then come out in
// exactly the short date format that the engine's filters parse back.
// Defaults are the US ones that the tests pin.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace orv {

struct OrvFormats {
  // Letter codes as in the engine, matched case-insensitively: d dd (day),
  // m mm (month), yy yyyy (year), "/" (the date separator); text in single
  // or double quotes and other characters are copied.
  std::string short_date_format = "M/d/yyyy";
  char date_separator = '/';
  char decimal_separator = '.';
  char thousand_separator = ',';
};

// The date in formats.short_date_format ("1/5/2009"). Raises kOrvInvalidDate
// for a date outside the years 1..9999 and for a format letter other than
// d, m or y (day and month names would not be read back by a filter).
std::string ShortDateText(std::chrono::year_month_day date, const OrvFormats& formats);

}  // namespace orv
