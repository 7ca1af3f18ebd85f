// RzvDateFormat: the format strings of TOSTRING and TODATE, read once into
// parts. Text in single or double quotes is copied; elsewhere the longest
// token (any case) is taken and every other character is copied:
//   YYYY YEAR  four-digit year      YY   two-digit year     Q  quarter
//   MONTH MON  month names          MM M month number       RM Roman month
//   DDD        abbreviated day name DD D day of month       DAY full day name
//   DY         day of the year      DW   1 = Monday .. 7 = Sunday
//   HH12 HH    hour modulo 12, two digits; H12 H the same without leading zero
//   HH24 H24   hour 0..23 with and without leading zero
//   NN N       minutes              SS S seconds            AMPM "AM" / "PM"
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/table/types/date_time.h"
#include "engine/table/values/system_formats.h"
#include "engine/table/values/variant.h"

namespace rzv {

class RzvDateFormat {
 public:
  explicit RzvDateFormat(std::string_view format);

  std::string Format(RzvDateTime value, const RzvFormatSettings& settings) const;
  // Reads text part by part, by position. Raises the system conversion
  // error (kRzvConvertError) when the text is short, holds no number where
  // one is due or gives no valid date or time, and "AM/PM word expected, but
  // '%s' found" (30129).
  RzvVariant Parse(std::string_view text) const;
  // DATE for a format of date parts only, TIME for time parts only,
  // DATETIME otherwise.
  RzvStorageType ResultType() const;

 private:
  enum class Token : uint8_t {
    kText,
    kYear4,
    kYear2,
    kQuarter,
    kMonthName,
    kMonthShort,
    kMonth2,
    kMonth1,
    kRoman,
    kDayShort,
    kDay2,
    kDay1,
    kDayName,
    kDayOfYear,
    kDayOfWeek,
    kHour12x2,
    kHour12x1,
    kHour24x2,
    kHour24x1,
    kMinute2,
    kMinute1,
    kSecond2,
    kSecond1,
    kAmPm
  };
  struct Part {
    Token token;
    std::string text;  // copied text, or the token as written
  };
  std::vector<Part> parts_;
};

}  // namespace rzv
