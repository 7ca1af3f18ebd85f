// The engine filter texts the application builds, by concatenation: field
// names in square brackets, text values through Quoted (single quotes, inner
// single quotes doubled), dates in the system's short date format inside
// quotes (orv_formats.h), with the blanks of each filter exactly as the
// application has always written them.
//
// Contract with the datasets that receive these texts:
//   - they set foNoPartialCompare, so a value ending in "*" (a category
//     "Dev*") compares as written and never as a prefix match; no filter
//     here can say "prefix" any other way;
//   - numbers are written unquoted with "." as decimal point (the engine
//     reads number literals so in every locale): a quoted number would be
//     compared as text, and week 9 would sort after week 10;
//   - LIKE patterns built from typed text escape "%" and "_" (and the escape
//     character "\" itself) and then add " escape '\'", so the typed text
//     matches literally; patterns without them keep the plain form.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "app/logic/find_words.h"
#include "app/logic/orv_formats.h"
#include "app/logic/week_key.h"

namespace orv {

using std::chrono::year_month_day;

// 'value' with inner single quotes doubled.
std::string Quoted(std::string_view value);

// Category filter (mode 2): " [CAT]= 'x'", or current + " AND [CAT]= 'x'".
std::string CategoryFilter(std::string_view current, std::string_view category);
// Group filter (mode 3): " [GROUP] ='x'", or current + " AND [GROUP] ='x'".
std::string GroupFilter(std::string_view current, std::string_view group);
// The date-range fragment: "DAYDATE >='from' and DAYDATE <='to'".
std::string DateRangeFragment(year_month_day from, year_month_day to, const OrvFormats& formats);
// Date-range filter (mode 4): the fragment, or current + " and " + fragment.
std::string DateRangeFilter(std::string_view current, std::string_view fragment);

// Imported (mode 5) and exported (mode 6) entries: "[ImportIn] = True", or
// current + " and [ImportIn] = True"; the same with [LibraryOut].
std::string ImportedFilter(std::string_view current);
std::string ExportedFilter(std::string_view current);

// This week (mode 7): "[WEEKNUMBER] =w", or current + " and " + that.
std::string ThisWeekFilter(std::string_view current, const WeekKey& week);
// Bi-weekly (mode 8), the week and the one before it:
// "[WEEKNUMBER] >=p and [WEEKNUMBER]<= w and [YR]=y" within one year; for
// week 1 the week before lies in the year before, so
// "(([WEEKNUMBER] =p and [YR]=y0) or ([WEEKNUMBER] =w and [YR]=y))".
// Appended to current with " and ".
std::string BiWeeklyFilter(std::string_view current, const WeekKey& week);
// Month (mode 9, which selects MO, the ISO week, of YR):
// "[MO] =m and [YR] = y", or current + " and [MO] =m and [YR]= y".
std::string MonthFilter(std::string_view current, const WeekKey& week);

// The entry edit panel's "Week Activity" rows of table Stat:
// "WEEKNUMBER = w".
std::string WeekStatsFilter(const WeekKey& week);
// The entries of one date, which CountDayEntries counts: "DayDate='d'".
std::string DayEntriesFilter(year_month_day date, const OrvFormats& formats);

// Find's "Filter": "Upper([NotedDay]) like '%WORD1%'", and with a second
// word " and Upper([NotedDay]) like '%WORD2%'" appended.
std::string FindFilter(const FindWords& words);
// Re-organization "Preview": "[NotedDay] like '%q%'", appended to the
// present filter with " AND " when the table is filtered (present not empty).
std::string ReorgPreviewFilter(std::string_view present, std::string_view qualifier);

// The export and import selections of the Library tab, with the caption
// shown above their buttons.
struct LibrarySelection {
  std::string filter;
  std::string caption;
};
// "[Group] = 'g'", "GROUP selected for export: g".
LibrarySelection LibraryGroupSelection(std::string_view group);
// "[CAT] = 'c'", "CATegory selected for export: c".
LibrarySelection LibraryCategorySelection(std::string_view category);
// "[DayDate] >= 'from' AND [DayDate] <= 'to'",
// "Date Range to Export: from to to".
LibrarySelection LibraryDateSelection(year_month_day from, year_month_day to,
                                      const OrvFormats& formats);

// The reference panel's references of one group and category:
// "[GROUP]='g' AND [CAT]='c'".
std::string QsrPanelFilter(std::string_view group, std::string_view category);

// The Day Report's one entry: "[RecNum] ='n'".
std::string DayReportFilter(int recnum);

}  // namespace orv
