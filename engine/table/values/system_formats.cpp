/*
 * Builds the date, time and number settings of a locale from ICU, keeps one process-wide copy of
 * them, and writes and reads dates and times by the letter formats those settings carry.
 * FromLocale turns a POSIX locale name into an ICU name. LoadTimeSettings then translates ICU date
 * and time patterns into the letter formats and copies the month, day and AM/PM names, while
 * LoadNumericSettings copies the separators and the currency layout; every text is narrowed to
 * windows-1252. Current fills the shared slot from the environment once, under the mutex that Set
 * also takes, and hands out shared pointers, so a reader keeps its snapshot after a later Set.
 * FormatInto walks a format token by token, and ScanDate and ScanTime read text back by the short
 * date order and the separators.
 */
#include "engine/table/values/system_formats.h"

#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "engine/storage/base/exception.h"
#include "engine/table/text/ansi_text.h"

namespace rzv {

namespace {

// ---- Settings from the locale ----------------------------------------------

std::string ToAnsi(const icu::UnicodeString& s) {
  // getBuffer gives read-only access to the UTF-16 units; copying length units into a u16string
  // lets the two spaces be replaced without touching s.
  std::u16string wide(s.getBuffer(), static_cast<size_t>(s.length()));
  // Narrow and thin no-break spaces are blanks for our formats.
  for (char16_t& c : wide) {
    if (c == 0x202F || c == 0x2009) c = u' ';
  }
  return RzvWideToAnsi(wide);
}

// True when windows-1252 has every character of s.
bool Representable(const icu::UnicodeString& s) {
  for (int32_t i = 0; i < s.length(); ++i) {
    const char16_t c = s[i];
    // A literal question mark narrows to '?' by itself, and ToAnsi turns the two thin spaces into
    // blanks, so these three are exempt; any other unit that narrows to '?' counts as missing from
    // the code page.
    if (c != u'?' && c != 0x202F && c != 0x2009 && RzvWideCharToAnsi(c) == '?') return false;
  }
  return true;
}

char ToAnsiChar(const icu::UnicodeString& s, char fallback) {
  const std::string a = ToAnsi(s);
  // Only a symbol that narrows to exactly one byte other than '?' is taken. An empty symbol, a
  // longer one or one the code page lacks gives fallback, so a two-character grouping symbol
  // yields ','.
  return a.size() == 1 && a[0] != '?' ? a[0] : fallback;
}

// "de_DE.UTF-8@euro" -> "de_DE"; empty for the C and POSIX locales.
std::string IcuLocaleName(std::string_view name) {
  // With no '.' or '@' the whole name is kept. "C.UTF-8" cuts to "C" and so gives the empty name,
  // which FromLocale takes as keeping the US defaults for that half.
  const size_t cut = name.find_first_of(".@");
  std::string base(name.substr(0, cut));
  if (base == "C" || base == "POSIX") return "";
  return base;
}

// ICU reserves every ASCII letter as a field letter, so unquoted letters are always fields, even
// those this code drops.
bool IsPatternLetter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Writes c so that our format reads it as literal text.
void AppendLiteral(std::string& out, char c) {
  // Letters, the two separator characters and both quote characters would be read by FormatInto as
  // tokens, separators or the start of quoted text. They are wrapped in the other kind of quote,
  // so a becomes "a" and a double quote becomes a double quote between single quotes. Dots,
  // dashes, commas and blanks pass through bare.
  if (std::isalpha(static_cast<unsigned char>(c)) || c == '/' || c == ':' || c == '"' ||
      c == '\'') {
    const char quote = c == '"' ? '\'' : '"';
    out.push_back(quote);
    out.push_back(c);
    out.push_back(quote);
  } else {
    out += c;
  }
}

// Stands in a translated pattern for a character that windows-1252 lacks.
constexpr char kLacking = '\x7F';

// Translates an ICU date or time pattern into our format letters. The first
// separator found between two fields becomes the date (or time) separator,
// written as "/" (or ":"). Characters the code page lacks (a Cyrillic year
// abbreviation, a right-to-left mark) are left out, with the abbreviation
// dot that follows them: written as "?" they would be text that the readers
// of dates and times cannot find again.
std::string TranslateIcuPattern(const icu::UnicodeString& pattern, bool time, char& separator) {
  std::string out;
  std::string text;
  // The pattern is narrowed one unit at a time, so each unit the code page lacks becomes a
  // kLacking marker that the loop below can drop, instead of a '?' that would pass through as
  // literal text.
  for (int32_t k = 0; k < pattern.length(); ++k) {
    const icu::UnicodeString unit = pattern.tempSubString(k, 1);
    text += Representable(unit) ? ToAnsi(unit) : std::string(1, kLacking);
  }
  bool separator_found = false;
  bool have_field = false;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'') {
      // Quoted literal; '' is a quote.
      size_t j = i + 1;
      std::string lit;
      while (j < text.size()) {
        if (text[j] == '\'') {
          if (j + 1 < text.size() && text[j + 1] == '\'') {
            lit += '\'';
            j += 2;
            continue;
          }
          break;
        }
        lit += text[j++];
      }
      // Two quotes right at i are an empty literal and stand for one quote character; j then sits
      // on the second quote, and i moves past it.
      if (j == i + 1 && j < text.size()) lit.push_back('\'');
      bool lacking = false;
      for (char l : lit) {
        if (l == kLacking) {
          lacking = true;
        } else {
          AppendLiteral(out, l);
        }
      }
      i = j + 1;
      // A lacking character inside quotes, such as a Cyrillic year abbreviation, also drops the
      // dot that follows the closing quote.
      if (lacking && i < text.size() && text[i] == '.') ++i;
      continue;
    }
    if (c == kLacking) {
      ++i;
      if (i < text.size() && text[i] == '.') ++i;
      continue;
    }
    // A run of one letter is one field, and its length n picks the width. Example: "dd.MM.yy"
    // gives "dd", then '.' is taken as the separator and written as '/', then "mm", '/', "yyyy",
    // so the result is "dd/mm/yyyy" with separator '.'.
    if (IsPatternLetter(static_cast<unsigned char>(c))) {
      size_t n = 1;
      while (i + n < text.size() && text[i + n] == c) ++n;
      i += n;
      have_field = true;
      switch (c) {
        case 'y':
        case 'Y':
        case 'u':
          // Every year width becomes yyyy, so an ICU two-digit year is written with four digits in
          // our formats.
          out += "yyyy";
          break;
        case 'M':
        case 'L':
          // M and L (stand-alone month) both map by width: 1 and 2 give numbers, 3 gives the short
          // name and 4 or more the long name.
          out += n == 1 ? "m" : n == 2 ? "mm" : n == 3 ? "mmm" : "mmmm";
          break;
        case 'd':
          out += n == 1 ? "d" : "dd";
          break;
        case 'E':
        case 'c':
        case 'e':
          // Up to three letters give the short weekday name and four or more give the long name.
          out += n <= 3 ? "ddd" : "dddd";
          break;
        case 'h':
        case 'H':
        case 'k':
        case 'K':
          // All four ICU hour letters become h or hh; FormatInto chooses the 12-hour clock only
          // when the result holds an AMPM token.
          out += n == 1 ? "h" : "hh";
          break;
        case 'm':
          // Minutes become n so that m in our formats keeps meaning month.
          out += n == 1 ? "n" : "nn";
          break;
        case 's':
          out += n == 1 ? "s" : "ss";
          break;
        case 'S':
          out += "zzz";
          break;
        case 'a':
        case 'b':
        case 'B':
          // AMPM writes the locale's own am and pm strings, which LoadTimeSettings fills when the
          // code page can hold them.
          out += "AMPM";
          break;
        default:
          have_field = false;  // era, zone and the like are left out
          break;
      }
      continue;
    }
    // Only the first character after a field that is not a blank or a comma becomes the separator.
    // Later copies of it are written as '/' or ':', and other characters stay literals. Example:
    // "h:mm a" gives "h:nn AMPM" with separator ':'.
    const bool is_sep = !separator_found && have_field && c != ' ' && c != ',';
    if (is_sep) {
      separator = c;
      separator_found = true;
    }
    if (separator_found && c == separator) {
      out += time ? ':' : '/';
    } else {
      AppendLiteral(out, c);
    }
    ++i;
  }
  // Trim blanks that a left-out field leaves behind.
  while (!out.empty() && out.back() == ' ') out.pop_back();
  while (!out.empty() && out.front() == ' ') out.erase(out.begin());
  return out;
}

void LoadTimeSettings(const icu::Locale& loc, RzvFormatSettings& s) {
  UErrorCode status = U_ZERO_ERROR;
  // The formatter is deleted here. A null formatter or one that is not a SimpleDateFormat leaves
  // the pattern empty, and the field then keeps its default.
  auto pattern_of = [&](icu::DateFormat* f) {
    icu::UnicodeString p;
    if (auto* sdf = dynamic_cast<icu::SimpleDateFormat*>(f)) sdf->toPattern(p);
    delete f;
    return p;
  };
  const icu::UnicodeString short_date =
      pattern_of(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, loc));
  const icu::UnicodeString long_date =
      pattern_of(icu::DateFormat::createDateInstance(icu::DateFormat::kFull, loc));
  const icu::UnicodeString short_time =
      pattern_of(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, loc));
  const icu::UnicodeString long_time =
      pattern_of(icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, loc));
  char sep = '/';
  // Only the short date and the long time set the separators. The long date and the short time are
  // translated with a scratch variable, so their own punctuation cannot change them. With an empty
  // short date, the separator stays '/'.
  if (!short_date.isEmpty()) s.short_date_format = TranslateIcuPattern(short_date, false, sep);
  s.date_separator = sep;
  char unused = '/';
  if (!long_date.isEmpty()) s.long_date_format = TranslateIcuPattern(long_date, false, unused);
  char tsep = ':';
  if (!long_time.isEmpty()) s.long_time_format = TranslateIcuPattern(long_time, true, tsep);
  s.time_separator = tsep;
  if (!short_time.isEmpty()) s.short_time_format = TranslateIcuPattern(short_time, true, unused);

  icu::DateFormatSymbols symbols(loc, status);
  // When the symbols cannot be loaded, the translated formats are kept and the names keep their
  // English defaults.
  if (U_FAILURE(status)) return;
  int32_t count = 0;
  const icu::UnicodeString* names = symbols.getShortMonths(count);
  // The i < 12 bound keeps a longer month array from overrunning the twelve slots.
  for (int32_t i = 0; i < count && i < 12; ++i) s.short_month_names[i] = ToAnsi(names[i]);
  names = symbols.getMonths(count);
  for (int32_t i = 0; i < count && i < 12; ++i) s.long_month_names[i] = ToAnsi(names[i]);
  // Weekday arrays are indexed 1 = Sunday .. 7 = Saturday.
  names = symbols.getShortWeekdays(count);
  // Entry 0 of ICU weekday arrays is unused, so the loop starts at 1, and i - 1 puts Sunday into
  // slot 0.
  for (int32_t i = 1; i < count && i <= 7; ++i) s.short_day_names[i - 1] = ToAnsi(names[i]);
  names = symbols.getWeekdays(count);
  for (int32_t i = 1; i < count && i <= 7; ++i) s.long_day_names[i - 1] = ToAnsi(names[i]);
  names = symbols.getAmPmStrings(count);
  // Markers that the code page lacks (Korean, Arabic) would both be written
  // as "??", and a time read back could not tell morning from afternoon.
  if (count >= 2 && Representable(names[0]) && Representable(names[1]) &&
      ToAnsi(names[0]) != ToAnsi(names[1])) {
    s.time_am_string = ToAnsi(names[0]);
    s.time_pm_string = ToAnsi(names[1]);
  }
}

void LoadNumericSettings(const icu::Locale& loc, RzvFormatSettings& s) {
  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols symbols(loc, status);
  if (U_FAILURE(status)) return;
  s.decimal_separator =
      ToAnsiChar(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol), '.');
  const char thousand =
      ToAnsiChar(symbols.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol), ',');
  // When grouping and decimal symbols narrow to the same byte, the thousand separator becomes a
  // blank, so the two can still be told apart.
  s.thousand_separator = thousand == s.decimal_separator ? ' ' : thousand;
  s.currency_string = ToAnsi(symbols.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol));

  // status still holds the result of the symbols above, which passed the failure check.
  std::unique_ptr<icu::NumberFormat> currency(
      icu::NumberFormat::createCurrencyInstance(loc, status));
  if (U_FAILURE(status) || !currency) return;
  // The currency's maximum fraction digits become the decimals, for example 2.
  s.currency_decimals = static_cast<uint8_t>(currency->getMaximumFractionDigits());
  if (auto* df = dynamic_cast<icu::DecimalFormat*>(currency.get())) {
    icu::UnicodeString p;
    df->toPattern(p);
    const int32_t semi = p.indexOf(u';');
    // Only the positive subpattern before ';' is examined.
    if (semi >= 0) p.truncate(semi);
    const int32_t sym = p.indexOf(static_cast<char16_t>(0x00A4));
    // The first '#' is the reference digit, and the first '0' serves only when the pattern has no
    // '#'.
    const int32_t digit = p.indexOf(u'#') >= 0 ? p.indexOf(u'#') : p.indexOf(u'0');
    if (sym >= 0 && digit >= 0) {
      const bool before = sym < digit;
      const int32_t gap = before ? sym + 1 : sym - 1;
      const bool spaced = gap >= 0 && gap < p.length() && (p[gap] == u' ' || p[gap] == 0x00A0);
      // Example: "¤#,##0.00" has the currency sign U+00A4 before the digits with no gap, giving 0.
      // "#,##0.00 ¤" has it after them, behind a blank or a no-break space, giving 1 + 2 = 3.
      s.currency_format = static_cast<uint8_t>((before ? 0 : 1) + (spaced ? 2 : 0));
    }
  }
}

std::string EnvLocale(const char* category) {
  // LC_ALL wins over the category, which wins over LANG, and empty values count as unset. With
  // none of them set, the empty name keeps the US defaults.
  for (const char* name : {"LC_ALL", category, "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return "";
}

// ---- The process-wide object -------------------------------------------------

std::mutex& SettingsMutex() {
  // Function-local statics are built on first use, thread-safely, so no static initialization
  // order matters.
  static std::mutex m;
  return m;
}

std::shared_ptr<const RzvFormatSettings>& SettingsSlot() {
  // Stays empty until Current or Set fills it.
  static std::shared_ptr<const RzvFormatSettings> slot;
  return slot;
}

// ---- Formatting ---------------------------------------------------------------

char Upper(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool StartsWithNoCase(std::string_view s, size_t pos, std::string_view what) {
  // pos must not exceed s.size(); at the end of s the remaining length is 0, so only an empty what
  // matches.
  if (s.size() - pos < what.size()) return false;
  for (size_t i = 0; i < what.size(); ++i) {
    if (Upper(s[pos + i]) != Upper(what[i])) return false;
  }
  return true;
}

// True when the format holds an am/pm, a/p or ampm token outside quotes.
bool UsesTwelveHourClock(std::string_view f) {
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == '"' || f[i] == '\'') {
      const size_t end = f.find(f[i], i + 1);
      // An unclosed quote makes the rest of the format literal, so no token can follow it.
      if (end == std::string_view::npos) return false;
      i = end;
      continue;
    }
    if (StartsWithNoCase(f, i, "am/pm") || StartsWithNoCase(f, i, "a/p") ||
        StartsWithNoCase(f, i, "ampm"))
      return true;
  }
  return false;
}

void AppendNumber(std::string& out, unsigned value, int width) {
  std::string digits = std::to_string(value);
  // Shorter numbers are padded with zeros, and longer ones are never cut: (7, 2) gives "07", and
  // (2024, 2) gives "2024".
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

struct DateParts {
  int year = 1899;
  // The defaults describe 1899-12-30, a Saturday.
  unsigned month = 12, day = 30, weekday = 6;  // weekday: 0 = Sunday
};

DateParts PartsOf(int32_t date) {
  DateParts p;
  std::chrono::year_month_day ymd;
  // The empty-date marker is replaced by kRzvDateDelta, so a value without a date formats its date
  // part as 1899-12-30. Any other date that cannot be decoded raises the conversion error.
  const int32_t d = date == kRzvEmptyDate ? kRzvDateDelta : date;
  if (!RzvTryDecodeDate(d, ymd)) {
    throw RzvException::Format(kRzvConvertError, "Invalid date value %d", d);
  }
  p.year = static_cast<int>(ymd.year());
  p.month = static_cast<unsigned>(ymd.month());
  p.day = static_cast<unsigned>(ymd.day());
  // The day of the week is taken modulo 7 into the Sunday-first index of the day-name arrays.
  p.weekday = static_cast<unsigned>(RzvDayOfWeek(d) % 7);
  return p;
}

void FormatInto(std::string& out, std::string_view f, RzvDateTime value, const RzvFormatSettings& s,
                int depth) {
  if (depth > 2) return;  // formats that name each other stop here
  // The clock is decided once for the whole format, so every h in a format with any am/pm token is
  // a 12-hour hour. Nested formats decide again for themselves.
  const bool twelve = UsesTwelveHourClock(f);
  std::optional<DateParts> date;
  // The date is decoded only when a date token asks for it, so a time-only format never throws on
  // an undecodable date.
  auto dp = [&]() -> const DateParts& {
    if (!date) date = PartsOf(value.date);
    return *date;
  };
  const RzvTimeParts tp = RzvDecodeTime(value.time);
  // last_token lets an m that follows an hour be read as minutes. Non-letters do not reset it, so
  // in "hh:mm" the mm still follows the hour.
  char last_token = 0;
  size_t i = 0;
  while (i < f.size()) {
    const char c = f[i];
    const char u = Upper(c);
    if (c == '"' || c == '\'') {
      const size_t end = f.find(c, i + 1);
      const size_t stop = end == std::string_view::npos ? f.size() : end;
      // Quoted text is copied without its quotes, and an unclosed quote copies everything to the
      // end.
      out.append(f.substr(i + 1, stop - i - 1));
      i = stop == f.size() ? stop : stop + 1;
      continue;
    }
    if (!std::isalpha(static_cast<unsigned char>(c))) {
      if (c == '/') {
        out += s.date_separator;
      } else if (c == ':') {
        out += s.time_separator;
      } else {
        out += c;
      }
      ++i;
      continue;
    }
    if (u == 'A') {
      if (StartsWithNoCase(f, i, "am/pm")) {
        // The letters are copied from the format itself, keeping their case: "AM/PM" at 15:00
        // writes "PM", and "am/pm" at 9:00 writes "am".
        out.append(f.substr(tp.hour < 12 ? i : i + 3, 2));
        i += 5;
      } else if (StartsWithNoCase(f, i, "a/p")) {
        out += f[tp.hour < 12 ? i : i + 2];
        i += 3;
      } else if (StartsWithNoCase(f, i, "ampm")) {
        out += tp.hour < 12 ? s.time_am_string : s.time_pm_string;
        i += 4;
      } else {
        // A lone a that starts none of the three tokens is copied as is.
        out += c;
        ++i;
      }
      last_token = u;
      continue;
    }
    size_t n = 1;
    while (i + n < f.size() && Upper(f[i + n]) == u) ++n;
    switch (u) {
      case 'C':
        // c always consumes one letter; "cc" writes the date and time twice.
        n = 1;
        FormatInto(out, s.short_date_format, value, s, depth + 1);
        // The time is added only when it is not midnight, so a date-time at 00:00:00 shows only
        // its date.
        if (value.time != 0) {
          out += ' ';
          FormatInto(out, s.long_time_format, value, s, depth + 1);
        }
        break;
      case 'D':
        if (n == 1) {
          AppendNumber(out, dp().day, 1);
        } else if (n == 2) {
          AppendNumber(out, dp().day, 2);
        } else if (n == 3) {
          out += s.short_day_names[dp().weekday];
        } else if (n == 4) {
          out += s.long_day_names[dp().weekday];
        } else if (n == 5) {
          FormatInto(out, s.short_date_format, value, s, depth + 1);
        } else {
          // Runs longer than six are cut at six. The remaining letters start a new run, so seven
          // d's give the long date followed by the day number.
          n = 6;
          FormatInto(out, s.long_date_format, value, s, depth + 1);
        }
        break;
      case 'Y':
        if (n <= 2) {
          // Two-digit years keep two digits with padding: 2005 gives "05". A three-letter run
          // already writes the full year.
          AppendNumber(out, static_cast<unsigned>(dp().year % 100), 2);
        } else {
          AppendNumber(out, static_cast<unsigned>(dp().year), 4);
        }
        break;
      case 'M':
        // Only one or two m's after an hour mean minutes, so "h mmm" still writes a month name.
        if (last_token == 'H' && n <= 2) {
          AppendNumber(out, tp.minute, static_cast<int>(n));
        } else if (n <= 2) {
          AppendNumber(out, dp().month, static_cast<int>(n));
        } else if (n == 3) {
          out += s.short_month_names[dp().month - 1];
        } else {
          n = 4;
          out += s.long_month_names[dp().month - 1];
        }
        break;
      case 'H': {
        // Longer runs are cut at two, so "hhh" writes "hh" and then "h".
        n = n > 2 ? 2 : n;
        unsigned hour = tp.hour;
        if (twelve) {
          hour %= 12;
          // 0 becomes 12 and 13 becomes 1.
          if (hour == 0) hour = 12;
        }
        AppendNumber(out, hour, static_cast<int>(n));
        break;
      }
      case 'N':
        n = n > 2 ? 2 : n;
        AppendNumber(out, tp.minute, static_cast<int>(n));
        break;
      case 'S':
        n = n > 2 ? 2 : n;
        AppendNumber(out, tp.second, static_cast<int>(n));
        break;
      case 'Z':
        // One z writes the milliseconds unpadded and three or more write three digits. A run of
        // two is taken as two single z tokens.
        n = n >= 3 ? 3 : 1;
        AppendNumber(out, tp.ms, static_cast<int>(n));
        break;
      case 'T':
        n = n >= 2 ? 2 : 1;
        // t writes the short time and tt or longer the long time. Extra letters beyond two start a
        // new run.
        FormatInto(out, n == 1 ? s.short_time_format : s.long_time_format, value, s, depth + 1);
        break;
      default:
        // Letters that are no token, such as x, are copied verbatim with their whole run.
        out.append(f.substr(i, n));
        break;
    }
    last_token = u;
    i += n;
  }
}

// ---- Parsing ------------------------------------------------------------------

struct Scanner {
  // A view that does not own the text; the text must outlive the scanner.
  std::string_view s;
  size_t pos = 0;

  void SkipBlanks() {
    while (pos < s.size() && s[pos] == ' ') ++pos;
  }
  bool AtEnd() {
    SkipBlanks();
    // Trailing blanks are skipped, so "3/14/2024 " still ends.
    return pos == s.size();
  }
  // Up to max_digits decimal digits; reports their count.
  bool Number(unsigned& value, size_t& digits, size_t max_digits = 4) {
    SkipBlanks();
    value = 0;
    digits = 0;
    // At most four digits keeps value well inside unsigned range.
    while (pos < s.size() && digits < max_digits && s[pos] >= '0' && s[pos] <= '9') {
      value = value * 10 + static_cast<unsigned>(s[pos] - '0');
      ++pos;
      ++digits;
    }
    // A longer run of digits is not one of our numbers.
    if (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') return false;
    return digits > 0;
  }
  bool Char(char c) {
    SkipBlanks();
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  // Matches word ignoring case; empty words never match.
  bool Word(std::string_view word) {
    SkipBlanks();
    if (word.empty() || !StartsWithNoCase(s, pos, word)) return false;
    pos += word.size();
    return true;
  }
};

enum class DateOrder { kMDY, kDMY, kYMD };

// The first date letter outside quotes decides the order: "dd/mm/yyyy" gives kDMY, "yyyy/mm/dd"
// gives kYMD. A format with no such letter gives kMDY.
DateOrder OrderOf(std::string_view format) {
  for (size_t i = 0; i < format.size(); ++i) {
    const char u = Upper(format[i]);
    if (format[i] == '"' || format[i] == '\'') {
      const size_t end = format.find(format[i], i + 1);
      if (end == std::string_view::npos) break;
      i = end;
      continue;
    }
    if (u == 'Y') return DateOrder::kYMD;
    if (u == 'M') return DateOrder::kMDY;
    if (u == 'D') return DateOrder::kDMY;
  }
  return DateOrder::kMDY;
}

int CurrentYear() {
  // The year is that of the UTC date from system_clock.
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return static_cast<int>(std::chrono::year_month_day{today}.year());
}

bool EndsWithDateSeparator(std::string_view format) {
  while (!format.empty() && format.back() == ' ') format.remove_suffix(1);
  return !format.empty() && format.back() == '/';
}

bool ScanDate(Scanner& sc, const RzvFormatSettings& s, int32_t& date) {
  unsigned n[3] = {0, 0, 0};
  size_t digits[3] = {0, 0, 0};
  if (!sc.Number(n[0], digits[0]) || !sc.Char(s.date_separator) || !sc.Number(n[1], digits[1]))
    return false;
  int count = 2;
  // The third number is optional. On failure pos goes back, so "3/14 10:30" leaves " 10:30" for
  // the time.
  const size_t save = sc.pos;
  if (sc.Char(s.date_separator) && sc.Number(n[2], digits[2])) {
    count = 3;
  } else {
    sc.pos = save;
  }
  // A format that ends in a date separator ("yyyy. mm. dd." in Hungarian)
  // writes it after the last number.
  if (EndsWithDateSeparator(s.short_date_format)) {
    const size_t end = sc.pos;
    // The trailing separator is accepted but not required.
    if (!sc.Char(s.date_separator)) sc.pos = end;
  }
  unsigned year = 0, month = 0, day = 0;
  size_t year_digits = 4;
  const DateOrder order = OrderOf(s.short_date_format);
  if (count == 2) {
    // With two numbers the current year is used. kYMD formats read the two numbers as month and
    // day, like kMDY.
    year = static_cast<unsigned>(CurrentYear());
    if (order == DateOrder::kDMY) {
      day = n[0];
      month = n[1];
    } else {
      month = n[0];
      day = n[1];
    }
  } else if (order == DateOrder::kMDY) {
    month = n[0], day = n[1], year = n[2], year_digits = digits[2];
  } else if (order == DateOrder::kDMY) {
    day = n[0], month = n[1], year = n[2], year_digits = digits[2];
  } else {
    year = n[0], month = n[1], day = n[2], year_digits = digits[0];
  }
  // One or two year digits pivot at 30: "24" gives 2024 and "95" gives 1995. A single "5" gives
  // 2005.
  if (year_digits <= 2) year += year < 30 ? 2000 : 1900;
  return RzvTryEncodeDate(static_cast<int>(year), month, day, date);
}

bool ScanAmPm(Scanner& sc, const RzvFormatSettings& s, int& ampm) {
  // The locale strings are tried before the English ones, so "AM" and "PM" are accepted in any
  // locale.
  if (sc.Word(s.time_am_string) || sc.Word("AM")) {
    ampm = 0;
    return true;
  }
  if (sc.Word(s.time_pm_string) || sc.Word("PM")) {
    ampm = 1;
    return true;
  }
  return false;
}

bool ScanTime(Scanner& sc, const RzvFormatSettings& s, int32_t& time) {
  int ampm = -1;
  // A marker before the hour is taken here. Without one, ampm stays -1 and is tried again after
  // the numbers.
  ScanAmPm(sc, s, ampm);
  unsigned hour = 0, minute = 0, second = 0, ms = 0;
  size_t digits = 0;
  // The hour has one or two digits, so "123" fails under the longer-run rule.
  if (!sc.Number(hour, digits, 2)) return false;
  bool have_minute = false;
  if (sc.Char(s.time_separator)) {
    if (!sc.Number(minute, digits, 2)) return false;
    have_minute = true;
    if (sc.Char(s.time_separator)) {
      if (!sc.Number(second, digits, 2)) return false;
      if (sc.Char(s.decimal_separator)) {
        // Up to three digits are read as a count, so ".5" means 5 ms and ".250" means 250 ms.
        if (!sc.Number(ms, digits, 3)) return false;
      }
    }
  }
  if (ampm < 0) ScanAmPm(sc, s, ampm);
  // "9" alone fails, while "9 PM" and "9:00" pass.
  if (!have_minute && ampm < 0) return false;
  if (ampm >= 0) {
    // With a marker, hours run from 1 to 12: "12 AM" is 0, "12 PM" stays 12, and "1 PM" becomes
    // 13.
    if (hour == 0 || hour > 12) return false;
    if (hour == 12) hour = 0;
    if (ampm == 1) hour += 12;
  }
  return RzvTryEncodeTime(hour, minute, second, ms, time);
}

}  // namespace

// ---- Settings ------------------------------------------------------------------

RzvFormatSettings RzvFormatSettings::FromLocale(std::string_view time_locale,
                                                std::string_view numeric_locale) {
  RzvFormatSettings s;
  const std::string time_name = IcuLocaleName(time_locale);
  // Each half is loaded on its own, so a C time locale with a German numeric locale keeps US date
  // formats and German separators.
  if (!time_name.empty()) LoadTimeSettings(icu::Locale(time_name.c_str()), s);
  const std::string numeric_name = IcuLocaleName(numeric_locale);
  if (!numeric_name.empty()) LoadNumericSettings(icu::Locale(numeric_name.c_str()), s);
  return s;
}

std::shared_ptr<const RzvFormatSettings> RzvSystemFormats::Current() {
  static std::once_flag loaded;
  // call_once reads the environment only once; LoadFromEnvironment reads it again on request.
  std::call_once(loaded, [] {
    std::lock_guard lock(SettingsMutex());
    // The slot is filled only when Set has not filled it first, so settings pinned before the
    // first Current call are kept.
    if (!SettingsSlot()) {
      SettingsSlot() = std::make_shared<const RzvFormatSettings>(
          RzvFormatSettings::FromLocale(EnvLocale("LC_TIME"), EnvLocale("LC_NUMERIC")));
    }
  });
  // The lock covers the copy of the pointer, which Set may be replacing at the same moment.
  std::lock_guard lock(SettingsMutex());
  return SettingsSlot();
}

void RzvSystemFormats::Set(const RzvFormatSettings& settings) {
  // The new settings are built outside the lock, so only the pointer swap is locked. Earlier
  // snapshots stay alive as long as their holders keep them.
  auto next = std::make_shared<const RzvFormatSettings>(settings);
  std::lock_guard lock(SettingsMutex());
  SettingsSlot() = std::move(next);
}

void RzvSystemFormats::ResetToUsDefaults() {
  // A default-built object carries the US defaults of the field initializers.
  Set(RzvFormatSettings{});
}

void RzvSystemFormats::LoadFromEnvironment() {
  Set(RzvFormatSettings::FromLocale(EnvLocale("LC_TIME"), EnvLocale("LC_NUMERIC")));
}

// ---- Formatting and parsing -----------------------------------------------------

std::string RzvFormatDateTime(std::string_view format, RzvDateTime value,
                              const RzvFormatSettings& settings) {
  std::string out;
  FormatInto(out, format, value, settings, 0);
  return out;
}

std::string RzvDateToText(int32_t date, const RzvFormatSettings& settings) {
  if (date == kRzvEmptyDate) return "";
  return RzvFormatDateTime(settings.short_date_format, RzvDateTime{date, 0}, settings);
}

std::string RzvTimeToText(int32_t time, const RzvFormatSettings& settings) {
  if (time == 0) return "";
  // The long time format touches the date only through date tokens, so the empty-date marker is
  // not decoded here.
  return RzvFormatDateTime(settings.long_time_format, RzvDateTime{kRzvEmptyDate, time}, settings);
}

std::string RzvDateTimeToText(RzvDateTime value, const RzvFormatSettings& settings) {
  std::string date = RzvDateToText(value.date, settings);
  const std::string time = RzvTimeToText(value.time, settings);
  if (!date.empty() && !time.empty()) date += ' ';
  return date + time;
}

bool RzvTryTextToDate(std::string_view text, const RzvFormatSettings& settings, int32_t& date) {
  Scanner sc{text};
  int32_t d = 0;
  // Anything but blanks after the date makes the whole text fail.
  if (!ScanDate(sc, settings, d) || !sc.AtEnd()) return false;
  date = d;
  return true;
}

bool RzvTryTextToTime(std::string_view text, const RzvFormatSettings& settings, int32_t& time) {
  Scanner sc{text};
  int32_t t = 0;
  if (!ScanTime(sc, settings, t) || !sc.AtEnd()) return false;
  time = t;
  return true;
}

bool RzvTryTextToDateTime(std::string_view text, const RzvFormatSettings& settings,
                          RzvDateTime& value) {
  Scanner sc{text};
  RzvDateTime v{kRzvEmptyDate, 0};
  // After a date, an optional time may follow. Without a date, scanning restarts at 0 for a time
  // alone.
  if (ScanDate(sc, settings, v.date)) {
    if (!sc.AtEnd() && !ScanTime(sc, settings, v.time)) return false;
  } else {
    sc.pos = 0;
    // ScanDate may have stopped partway, so the date is set back to the empty marker.
    v.date = kRzvEmptyDate;
    if (!ScanTime(sc, settings, v.time)) return false;
  }
  if (!sc.AtEnd()) return false;
  value = v;
  return true;
}

int32_t RzvTextToDate(std::string_view text, const RzvFormatSettings& settings) {
  int32_t date = 0;
  if (!RzvTryTextToDate(text, settings, date)) {
    // The text goes into the message of the conversion error.
    throw RzvException::Format(kRzvConvertError, "'%s' is not a valid date", text);
  }
  return date;
}

int32_t RzvTextToTime(std::string_view text, const RzvFormatSettings& settings) {
  int32_t time = 0;
  if (!RzvTryTextToTime(text, settings, time)) {
    throw RzvException::Format(kRzvConvertError, "'%s' is not a valid time", text);
  }
  return time;
}

RzvDateTime RzvTextToDateTime(std::string_view text, const RzvFormatSettings& settings) {
  RzvDateTime value;
  if (!RzvTryTextToDateTime(text, settings, value)) {
    throw RzvException::Format(kRzvConvertError, "'%s' is not a valid date and time", text);
  }
  return value;
}

}  // namespace rzv
