/*
 * Assembles filter strings by plain concatenation. Each builder takes the present filter, if there
 * is one, and adds its clause with a joint. Several builders do this through Appended, where an
 * empty current gives the clause alone. Values go through Quoted, LIKE patterns through
 * ContainsPattern, and dates through ShortDateText, so the caller's OrvFormats decide the date
 * text.
 */
#include "app/logic/filter_texts.h"

namespace orv {
namespace {

std::string Appended(std::string_view current, std::string_view joint, std::string_view clause) {
  if (current.empty()) return std::string(clause);
  std::string text(current);
  text += joint;
  text += clause;
  return text;
}

// A LIKE pattern "%text%" with its LIKE operator and escape clause.
std::string ContainsPattern(std::string_view text) {
  // Escaping is switched on only by "%" or "_"; without them a backslash stays as it is and no
  // escape clause is added, so "a\b" gives '%a\b%'.
  const bool escape = text.find_first_of("%_") != std::string_view::npos;
  std::string pattern = "%";
  for (const char c : text) {
    // "50%" gives '%50\%%' escape '\'; a backslash in the text is doubled so it is not read as the
    // escape of the next character.
    if (escape && (c == '%' || c == '_' || c == '\\')) pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  // Quoting comes after escaping, so a single quote in the text is doubled inside the pattern too.
  std::string clause = Quoted(pattern);
  if (escape) clause += " escape '\\'";
  return clause;
}

}  // namespace

std::string Quoted(std::string_view value) {
  std::string text = "'";
  for (const char c : value) {
    // O'Brien gives 'O''Brien'.
    if (c == '\'') text += '\'';
    text += c;
  }
  text += '\'';
  return text;
}

std::string CategoryFilter(std::string_view current, std::string_view category) {
  if (current.empty()) return " [CAT]= " + Quoted(category);
  return std::string(current) + " AND [CAT]= " + Quoted(category);
}

std::string GroupFilter(std::string_view current, std::string_view group) {
  if (current.empty()) return " [GROUP] =" + Quoted(group);
  return std::string(current) + " AND [GROUP] =" + Quoted(group);
}

std::string DateRangeFragment(year_month_day from, year_month_day to, const OrvFormats& formats) {
  return "DAYDATE >=" + Quoted(ShortDateText(from, formats)) +
         " and DAYDATE <=" + Quoted(ShortDateText(to, formats));
}

// The fragment is added as given, with no quoting here.
std::string DateRangeFilter(std::string_view current, std::string_view fragment) {
  return Appended(current, " and ", fragment);
}

std::string ImportedFilter(std::string_view current) {
  return Appended(current, " and ", "[ImportIn] = True");
}

std::string ExportedFilter(std::string_view current) {
  return Appended(current, " and ", "[LibraryOut] = True");
}

std::string ThisWeekFilter(std::string_view current, const WeekKey& week) {
  return Appended(current, " and ", "[WEEKNUMBER] =" + week.NumberText());
}

std::string BiWeeklyFilter(std::string_view current, const WeekKey& week) {
  const WeekKey before = week.Previous();
  std::string clause;
  // When Previous lands in another year, one WEEKNUMBER range under a single YR cannot hold both
  // weeks, so each week is paired with its own year instead.
  if (before.year == week.year) {
    clause = "[WEEKNUMBER] >=" + before.NumberText() + " and [WEEKNUMBER]<= " + week.NumberText() +
             " and [YR]=" + std::to_string(week.year);
  } else {
    clause = "(([WEEKNUMBER] =" + before.NumberText() + " and [YR]=" + std::to_string(before.year) +
             ") or ([WEEKNUMBER] =" + week.NumberText() + " and [YR]=" + std::to_string(week.year) +
             "))";
  }
  return Appended(current, " and ", clause);
}

std::string MonthFilter(std::string_view current, const WeekKey& week) {
  const std::string mo = std::to_string(week.week);
  const std::string yr = std::to_string(week.year);
  if (current.empty()) return "[MO] =" + mo + " and [YR] = " + yr;
  // Not built with Appended because the blank after [YR] differs between the two forms.
  return std::string(current) + " and [MO] =" + mo + " and [YR]= " + yr;
}

std::string WeekStatsFilter(const WeekKey& week) {
  return "WEEKNUMBER = " + week.NumberText();
}

std::string DayEntriesFilter(year_month_day date, const OrvFormats& formats) {
  return "DayDate=" + Quoted(ShortDateText(date, formats));
}

std::string FindFilter(const FindWords& words) {
  // No upper-casing here: the words are compared with Upper([NotedDay]), so they must arrive
  // upper-cased, as SplitFindText gives them.
  std::string text = "Upper([NotedDay]) like " + ContainsPattern(words.word1);
  if (words.word2) text += " and Upper([NotedDay]) like " + ContainsPattern(*words.word2);
  return text;
}

std::string ReorgPreviewFilter(std::string_view present, std::string_view qualifier) {
  // Unlike FindFilter, no Upper() is applied to either side.
  return Appended(present, " AND ", "[NotedDay] like " + ContainsPattern(qualifier));
}

LibrarySelection LibraryGroupSelection(std::string_view group) {
  return LibrarySelection{"[Group] = " + Quoted(group),
                          "GROUP selected for export: " + std::string(group)};
}

LibrarySelection LibraryCategorySelection(std::string_view category) {
  return LibrarySelection{"[CAT] = " + Quoted(category),
                          "CATegory selected for export: " + std::string(category)};
}

LibrarySelection LibraryDateSelection(year_month_day from, year_month_day to,
                                      const OrvFormats& formats) {
  const std::string from_text = ShortDateText(from, formats);
  const std::string to_text = ShortDateText(to, formats);
  // The caption shows the dates without quotes, while the filter quotes them.
  return LibrarySelection{
      "[DayDate] >= " + Quoted(from_text) + " AND [DayDate] <= " + Quoted(to_text),
      "Date Range to Export: " + from_text + " to " + to_text};
}

std::string QsrPanelFilter(std::string_view group, std::string_view category) {
  return "[GROUP]=" + Quoted(group) + " AND [CAT]=" + Quoted(category);
}

std::string DayReportFilter(int recnum) {
  return "[RecNum] =" + Quoted(std::to_string(recnum));
}

}  // namespace orv
