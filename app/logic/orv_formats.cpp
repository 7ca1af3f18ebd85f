/*
 * Writes a date as text following a letter pattern, so filter texts carry dates that the engine
 * reads back. ShortDateText validates the date, then scans the pattern once from left to right. It
 * copies quoted text and punctuation and replaces each run of one letter with a number.
 */
#include "app/logic/orv_formats.h"

#include <cctype>

#include "app/logic/logic_errors.h"
#include "engine/storage/base/exception.h"

namespace orv {
namespace {

char Upper(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Pads with zeros up to min_digits but never cuts: 7 with 2 gives "07", 45 with 4 gives "0045",
// 2009 with 2 gives "2009".
void AppendNumber(std::string& out, unsigned value, size_t min_digits) {
  std::string digits = std::to_string(value);
  if (digits.size() < min_digits) out.append(min_digits - digits.size(), '0');
  out += digits;
}

}  // namespace

std::string ShortDateText(std::chrono::year_month_day date, const OrvFormats& formats) {
  CheckDate(date);
  const int year = static_cast<int>(date.year());
  const std::string_view f = formats.short_date_format;
  std::string out;
  size_t i = 0;
  while (i < f.size()) {
    const char c = f[i];
    // An unclosed quote copies the rest of the pattern literally and ends the scan.
    if (c == '"' || c == '\'') {
      const size_t end = f.find(c, i + 1);
      const size_t stop = end == std::string_view::npos ? f.size() : end;
      out.append(f.substr(i + 1, stop - i - 1));
      i = stop == f.size() ? stop : stop + 1;
      continue;
    }
    if (!std::isalpha(static_cast<unsigned char>(c))) {
      // Only '/' is swapped for the separator; '-', '.' or blanks stay as written.
      out += c == '/' ? formats.date_separator : c;
      ++i;
      continue;
    }
    const char u = Upper(c);
    size_t n = 1;
    while (i + n < f.size() && Upper(f[i + n]) == u) ++n;
    if (u == 'D' && n <= 2) {
      AppendNumber(out, static_cast<unsigned>(date.day()), n);
    } else if (u == 'M' && n <= 2) {
      AppendNumber(out, static_cast<unsigned>(date.month()), n);
    } else if (u == 'Y') {
      if (n <= 2) {
        // A run of one or two y letters keeps the last two digits (2009 gives "09"); three or more
        // give at least four digits.
        AppendNumber(out, static_cast<unsigned>(year % 100), 2);
      } else {
        AppendNumber(out, static_cast<unsigned>(year), 4);
      }
    } else {
      // Reached by any letter other than d, m or y, and by runs such as "ddd" or "mmmm".
      throw rzv::RzvException::Format(
          kOrvInvalidDate, "Short date format '%s' writes more than day, month and year numbers",
          formats.short_date_format);
    }
    i += n;
  }
  return out;
}

}  // namespace orv
