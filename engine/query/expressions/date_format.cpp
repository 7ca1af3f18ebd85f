/*
 * Compiles a date format string once into a list of parts, then uses that list in both directions.
 * Format walks the parts to print a date-time value, taking month and day names from the format
 * settings. Parse walks the same parts to read the text by position back into a date, time or
 * date-time. The constructor splits the format into literal text runs and tokens by longest match
 * against kTokens. ResultType sorts the parts by the Token enum's order, and Parse uses it to
 * choose the kind of value it returns. The parts never change after construction, so one object
 * can format and parse any number of times.
 */
#include "engine/query/expressions/date_format.h"

#include <chrono>
#include <cstdio>

#include "engine/storage/base/exception.h"
#include "engine/table/text/windows1252.h"

namespace rzv {

namespace {

// Each int is the numeric value of a Token enumerator; the constructor casts it straight to Token.
struct TokenName {
  std::string_view name;
  int token;
};

// Longest first, so that the first match at a position is the longest.
constexpr TokenName kTokens[] = {
    {"MONTH", 4}, {"YYYY", 1}, {"YEAR", 1}, {"HH12", 15}, {"HH24", 17}, {"AMPM", 23}, {"MON", 5},
    {"DDD", 9},   {"DAY", 12}, {"H12", 16}, {"H24", 18},  {"YY", 2},    {"MM", 6},    {"RM", 8},
    {"DD", 10},   {"DY", 13},  {"DW", 14},  {"HH", 15},   {"NN", 19},   {"SS", 21},   {"Q", 3},
    {"M", 7},     {"D", 11},   {"H", 16},   {"N", 20},    {"S", 22},
};

// True when text holds word at position at. Each text byte is upper-cased through the Windows-1252
// table and compared to word as given, so word must be upper case: "yyyy" and "YyYy" both match
// YYYY. A word longer than the rest of the text gives false, so at must not exceed text.size().
bool StartsWithUpper(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (Windows1252Upper(static_cast<uint8_t>(text[at + i])) != static_cast<uint8_t>(word[i])) {
      return false;
    }
  }
  return true;
}

// Zero-pads through printf's %0*u: Digits(7, 2) is "07", Digits(2024, 2) stays "2024", and width 1
// adds no padding.
std::string Digits(unsigned v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*u", width, v);
  return buf;
}

// Indexed by month - 1, so month 4 prints "IV".
constexpr const char* kRoman[12] = {"I",   "II",   "III", "IV", "V",  "VI",
                                    "VII", "VIII", "IX",  "X",  "XI", "XII"};

// The message quotes the whole text being parsed, not just the part that failed.
[[noreturn]] void NotADate(std::string_view text) {
  throw RzvException::Format(kRzvConvertError, "'%s' is not a valid date", text);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// Scans the format left to right. A quote character opens literal text that runs to the next quote
// of the same kind. Otherwise the first kTokens entry that matches at this position wins; failing
// that, one character is copied. For "YYYY-MM-DD" the parts are YYYY, "-", MM, "-", DD.
RzvDateFormat::RzvDateFormat(std::string_view format) {
  size_t i = 0;
  // Appends to the previous part when that part is text, so adjacent literals form one part and
  // Parse skips them with one length check.
  auto copy = [this](std::string_view s) {
    if (!parts_.empty() && parts_.back().token == Token::kText) {
      parts_.back().text.append(s);
    } else {
      parts_.push_back({Token::kText, std::string(s)});
    }
  };
  while (i < format.size()) {
    const char c = format[i];
    if (c == '\'' || c == '"') {
      const size_t end = format.find(c, i + 1);
      // A quote with no closing quote takes the rest of the format as literal text.
      const size_t stop = end == std::string_view::npos ? format.size() : end;
      copy(format.substr(i + 1, stop - i - 1));
      i = end == std::string_view::npos ? format.size() : end + 1;
      continue;
    }
    bool matched = false;
    for (const TokenName& t : kTokens) {
      if (StartsWithUpper(format, i, t.name)) {
        // The token keeps its text as written, because Parse skips that many characters for tokens
        // it cannot read back.
        parts_.push_back(
            {static_cast<Token>(t.token), std::string(format.substr(i, t.name.size()))});
        i += t.name.size();
        matched = true;
        break;
      }
    }
    if (!matched) copy(format.substr(i++, 1));
  }
}

// Relies on every time token being declared from kHour12x2 onward. A format made only of text sets
// neither flag and so gives DATETIME.
RzvStorageType RzvDateFormat::ResultType() const {
  bool date = false, time = false;
  for (const Part& p : parts_) {
    if (p.token == Token::kText) continue;
    if (p.token >= Token::kHour12x2) {
      time = true;
    } else {
      date = true;
    }
  }
  if (date && !time) return RzvStorageType::kDate;
  if (time && !date) return RzvStorageType::kTime;
  return RzvStorageType::kDateTime;
}

std::string RzvDateFormat::Format(RzvDateTime value, const RzvFormatSettings& settings) const {
  // An empty date is formatted as day kRzvDateDelta, so a time-only value still has a day to
  // decode for any date tokens.
  const int32_t day_number = value.date == kRzvEmptyDate ? kRzvDateDelta : value.date;
  std::chrono::year_month_day ymd{};
  if (!RzvTryDecodeDate(day_number, ymd)) {
    throw RzvException::Format(kRzvConvertError, "Invalid date value %d", value.date);
  }
  const int year = static_cast<int>(ymd.year());
  const unsigned month = static_cast<unsigned>(ymd.month());
  const unsigned day = static_cast<unsigned>(ymd.day());
  const RzvTimeParts t = RzvDecodeTime(value.time);
  const int dow = RzvDayOfWeek(day_number);  // 1 = Monday
  // dow runs from 1 (Monday) to 7 (Sunday); dow % 7 turns it into a Sunday-first index (Sunday 0,
  // Monday 1, Saturday 6) for the settings' day-name arrays.
  const size_t sunday_first = static_cast<size_t>(dow % 7);
  std::string out;
  for (const Part& p : parts_) {
    switch (p.token) {
      case Token::kText:
        out += p.text;
        break;
      case Token::kYear4:
        out += Digits(static_cast<unsigned>(year), 4);
        break;
      case Token::kYear2:
        out += Digits(static_cast<unsigned>(year % 100), 2);
        break;
      case Token::kQuarter:
        // Maps months 1-3 to 1, 4-6 to 2, and so on: May gives (5 + 2) / 3 = 2.
        out += Digits((month + 2) / 3, 1);
        break;
      case Token::kMonthName:
        out += settings.long_month_names[month - 1];
        break;
      case Token::kMonthShort:
        out += settings.short_month_names[month - 1];
        break;
      case Token::kMonth2:
        out += Digits(month, 2);
        break;
      case Token::kMonth1:
        out += Digits(month, 1);
        break;
      case Token::kRoman:
        out += kRoman[month - 1];
        break;
      case Token::kDayShort:
        out += settings.short_day_names[sunday_first];
        break;
      case Token::kDay2:
        out += Digits(day, 2);
        break;
      case Token::kDay1:
        out += Digits(day, 1);
        break;
      case Token::kDayName:
        out += settings.long_day_names[sunday_first];
        break;
      case Token::kDayOfYear: {
        int32_t first = 0;
        // The day of the year is this day's number minus January 1's, plus one: February 3 gives
        // 33 + 1 = 34.
        RzvTryEncodeDate(year, 1, 1, first);
        out += Digits(static_cast<unsigned>(day_number - first + 1), 1);
        break;
      }
      case Token::kDayOfWeek:
        out += Digits(static_cast<unsigned>(dow), 1);
        break;
      case Token::kHour12x2:
        // Hour 12 and hour 0 both print as 00 here, and as 0 through H12.
        out += Digits(t.hour % 12, 2);
        break;
      case Token::kHour12x1:
        out += Digits(t.hour % 12, 1);
        break;
      case Token::kHour24x2:
        out += Digits(t.hour, 2);
        break;
      case Token::kHour24x1:
        out += Digits(t.hour, 1);
        break;
      case Token::kMinute2:
        out += Digits(t.minute, 2);
        break;
      case Token::kMinute1:
        out += Digits(t.minute, 1);
        break;
      case Token::kSecond2:
        out += Digits(t.second, 2);
        break;
      case Token::kSecond1:
        out += Digits(t.second, 1);
        break;
      case Token::kAmPm:
        // Chosen by the hour alone: 0-11 is AM and 12-23 is PM.
        out += t.hour < 12 ? "AM" : "PM";
        break;
    }
  }
  return out;
}

// Walks the parts in order with one cursor, at, and each part reads from where the last one
// stopped. No separators are searched for, so the text must line up with the format character for
// character. Fields the format lacks stay 0.
RzvVariant RzvDateFormat::Parse(std::string_view text) const {
  size_t at = 0;
  // n digits exactly, or with flexible one digit unless the next is a digit.
  auto number = [&](size_t n, bool flexible) -> unsigned {
    // A flexible read takes two digits when the character after the cursor is a digit, else one.
    // With format "M/D", the text "7/4" reads month 7 and "12/25" reads month 12.
    if (flexible) n = at + 1 < text.size() && IsDigit(text[at + 1]) ? 2 : 1;
    // This subtraction cannot wrap, because at never moves past text.size().
    if (text.size() - at < n) NotADate(text);
    unsigned v = 0;
    for (size_t i = 0; i < n; ++i) {
      const char c = text[at + i];
      if (!IsDigit(c)) NotADate(text);
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    at += n;
    return v;
  };
  auto skip = [&](size_t n) {
    if (text.size() - at < n) NotADate(text);
    at += n;
  };
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool twelve_hour = false;
  int pm = -1;
  for (const Part& p : parts_) {
    switch (p.token) {
      case Token::kYear4:
        year = static_cast<int>(number(4, false));
        break;
      case Token::kYear2: {
        const unsigned yy = number(2, false);
        // Two-digit years pivot at 30: 29 reads as 2029 and 30 as 1930.
        year = static_cast<int>(yy < 30 ? 2000 + yy : 1900 + yy);
        break;
      }
      case Token::kQuarter: {
        const unsigned q = number(1, false);
        if (q < 1 || q > 4) NotADate(text);
        // A quarter sets the month to the quarter's first month: quarter 3 gives month 7.
        month = 3 * q - 2;
        break;
      }
      case Token::kMonth2:
        month = number(2, false);
        break;
      case Token::kMonth1:
        month = number(0, true);
        break;
      case Token::kDay2:
        day = number(2, false);
        break;
      case Token::kDay1:
        day = number(0, true);
        break;
      case Token::kHour24x2:
        hour = number(2, false);
        break;
      case Token::kHour24x1:
        hour = number(0, true);
        break;
      case Token::kHour12x2:
      case Token::kHour12x1:
        // Both 12-hour spellings read one or two digits.
        hour = number(0, true);
        twelve_hour = true;
        break;
      case Token::kMinute2:
        minute = number(2, false);
        break;
      case Token::kMinute1:
        minute = number(0, true);
        break;
      case Token::kSecond2:
        second = number(2, false);
        break;
      case Token::kSecond1:
        second = number(0, true);
        break;
      case Token::kAmPm: {
        if (text.size() - at < 2) NotADate(text);
        // The two letters are compared in any case.
        const std::string word = UpperObjectName(text.substr(at, 2));
        if (word != "AM" && word != "PM") {
          throw RzvException::Format(30129, "AM/PM word expected, but '%s' found",
                                     text.substr(at, 2));
        }
        pm = word == "PM" ? 1 : 0;
        at += 2;
        break;
      }
      default:
        // Text parts and the tokens that have no reader (names, Roman months, day of year and day
        // of week) are skipped by the length of their text, without comparing characters: "MONTH"
        // skips exactly five.
        skip(p.text.size());
        break;
    }
  }
  // A 12-hour clock runs 12, 1, .. 11: 12 AM is hour 0 and 12 PM hour 12.
  if (twelve_hour && hour > 12) NotADate(text);
  // With an AM/PM word, 12 AM gives hour 0, 12 PM gives 12 and 3 PM gives 15. Without one, the
  // hour stays as read.
  if (pm >= 0) hour = hour % 12 + (pm == 1 ? 12 : 0);
  int32_t time = 0;
  if (!RzvTryEncodeTime(hour, minute, second, 0, time)) NotADate(text);
  int32_t date = kRzvDateDelta;
  // A date is encoded only when year, month and day are all nonzero; otherwise date stays
  // kRzvDateDelta.
  if (year != 0 && month != 0 && day != 0 && !RzvTryEncodeDate(year, month, day, date)) {
    NotADate(text);
  }
  // Checks the ranges even when no date was encoded, so a format of "MM" alone still refuses "13".
  if (month > 12 || day > 31) NotADate(text);
  RzvVariant out;
  // Only the part of the result that matches the format's kind is used: a date-only format drops
  // the time it read.
  switch (ResultType()) {
    case RzvStorageType::kDate:
      out.SetAsDate(date);
      break;
    case RzvStorageType::kTime:
      out.SetAsTime(time);
      break;
    default:
      out.SetAsDateTime({date, time});
      break;
  }
  return out;
}

}  // namespace rzv
