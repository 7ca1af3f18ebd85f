/*
 * Tests cover the free functions that write filter expressions for the data tables. Each clause
 * function takes the filter so far and returns only its clause when that filter is empty, else
 * joins the clause on with " and " or " AND ". Text values go through Quoted, and dates use the
 * OrvFormats short date format. Week keys are written unquoted as week.yy numbers.
 */
#include "app/logic/filter_texts.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

using namespace std::chrono_literals;

// Inner single quotes are doubled inside the quotes, so one quote becomes four characters.
TEST(FilterTextsTest, QuotedDoublesInnerQuotes) {
  EXPECT_EQ(Quoted(""), "''");
  EXPECT_EQ(Quoted("Dev"), "'Dev'");
  EXPECT_EQ(Quoted("O'Brien's"), "'O''Brien''s'");
  EXPECT_EQ(Quoted("'"), "''''");
}

// The application's datasets switch partial comparison off, so the "*" of a
// category stays in the text as an ordinary character: exports, deletes and
// re-organization select that category alone, never a prefix.
TEST(FilterTextsTest, CategoryAndGroupClausesKeepTheirBlanks) {
  struct Case {
    std::string text;
    const char* expected;
  };
  // Each clause keeps its own leading blank and spacing around "=", and category and group are
  // joined with upper-case AND.
  const Case cases[] = {
      {CategoryFilter("", "Dev"), " [CAT]= 'Dev'"},
      {CategoryFilter("", "Dev*"), " [CAT]= 'Dev*'"},
      {CategoryFilter("", "Bob's"), " [CAT]= 'Bob''s'"},
      {GroupFilter("", "Ops"), " [GROUP] ='Ops'"},
      {CategoryFilter(GroupFilter("", "Ops"), "Dev"), " [GROUP] ='Ops' AND [CAT]= 'Dev'"},
      {GroupFilter(CategoryFilter("", "It's*"), "R&D"), " [CAT]= 'It''s*' AND [GROUP] ='R&D'"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

// The default OrvFormats writes M/d/yyyy without padding, while the dd.MM.yyyy form pads day and
// month.
TEST(FilterTextsTest, DatesAreWrittenInTheShortDateFormat) {
  OrvFormats de;
  de.short_date_format = "dd.MM.yyyy";
  const std::string fragment = DateRangeFragment(2009y / 1 / 5, 2009y / 1 / 12, OrvFormats{});
  EXPECT_EQ(fragment, "DAYDATE >='1/5/2009' and DAYDATE <='1/12/2009'");
  EXPECT_EQ(DateRangeFragment(2009y / 1 / 5, 2009y / 1 / 12, de),
            "DAYDATE >='05.01.2009' and DAYDATE <='12.01.2009'");
  // On an empty filter the fragment is returned alone; otherwise it is appended after " and ".
  EXPECT_EQ(DateRangeFilter("", fragment), fragment);
  EXPECT_EQ(DateRangeFilter(" [CAT]= 'Dev'", fragment), " [CAT]= 'Dev' and " + fragment);
  EXPECT_EQ(DayEntriesFilter(2008y / 12 / 31, OrvFormats{}), "DayDate='12/31/2008'");
  EXPECT_EQ(DayEntriesFilter(2008y / 12 / 31, de), "DayDate='31.12.2008'");
}

TEST(FilterTextsTest, ImportedAndExportedClauses) {
  EXPECT_EQ(ImportedFilter(""), "[ImportIn] = True");
  EXPECT_EQ(ExportedFilter(""), "[LibraryOut] = True");
  // A blank before "and": the text before it may end in a number now.
  EXPECT_EQ(ImportedFilter("[WEEKNUMBER] =1.08"), "[WEEKNUMBER] =1.08 and [ImportIn] = True");
  EXPECT_EQ(ExportedFilter(" [CAT]= 'Dev'"), " [CAT]= 'Dev' and [LibraryOut] = True");
}

// Week keys, MO and YR are compared as numbers; quoted, the engine compared
// them as texts ("10.08" < "9.08") and wrote currency 1.10 as "1.1".
TEST(FilterTextsTest, FaultQuotedWeekKeysComparedAsTextWeeksAreNumbersNow) {
  // The week is followed by the year's last two digits, so week 1 of 2010 is 1.10, with its
  // trailing zero kept.
  const WeekKey week10{10, 2008};
  EXPECT_EQ(ThisWeekFilter("", week10), "[WEEKNUMBER] =10.08");
  EXPECT_EQ(ThisWeekFilter("", WeekKey{1, 2010}), "[WEEKNUMBER] =1.10");
  EXPECT_EQ(ThisWeekFilter(" [CAT]= 'Dev'", week10), " [CAT]= 'Dev' and [WEEKNUMBER] =10.08");
  // Bi-weekly spans the previous week and this one, limited to the key's year.
  EXPECT_EQ(BiWeeklyFilter("", week10),
            "[WEEKNUMBER] >=9.08 and [WEEKNUMBER]<= 10.08 and [YR]=2008");
  EXPECT_EQ(BiWeeklyFilter(" [GROUP] ='Ops'", week10),
            " [GROUP] ='Ops' and [WEEKNUMBER] >=9.08 and [WEEKNUMBER]<= 10.08 and [YR]=2008");
  // The YR clause is spaced differently with and without a prior filter, and both forms are
  // expected exactly.
  EXPECT_EQ(MonthFilter("", WeekKey{5, 2008}), "[MO] =5 and [YR] = 2008");
  EXPECT_EQ(MonthFilter("[ImportIn] = True", WeekKey{5, 2008}),
            "[ImportIn] = True and [MO] =5 and [YR]= 2008");
  // Takes no prior filter and puts blanks on both sides of "=".
  EXPECT_EQ(WeekStatsFilter(WeekKey{23, 2007}), "WEEKNUMBER = 23.07");
}

// In week 1 the previous week is the prior year's last week: 52 for 2007 and 53 for 2015. The
// clause therefore becomes an "or" of two week-and-year pairs in parentheses.
TEST(FilterTextsTest, FaultBiWeeklyInWeek1SelectedOneWeek) {
  // Week 1 of 2008 and week 52 of 2007, not 0.08 to 1.08.
  EXPECT_EQ(BiWeeklyFilter("", WeekKey{1, 2008}),
            "(([WEEKNUMBER] =52.07 and [YR]=2007) or ([WEEKNUMBER] =1.08 and [YR]=2008))");
  EXPECT_EQ(BiWeeklyFilter(" [CAT]= 'Dev'", WeekKey{1, 2016}),
            " [CAT]= 'Dev' and (([WEEKNUMBER] =53.15 and [YR]=2015) or "
            "([WEEKNUMBER] =1.16 and [YR]=2016))");
}

// Words go into like patterns between percent signs. When a word holds % or _, each is escaped
// with a backslash, any backslash is doubled, and escape '\' is added. A word whose only special
// character is a backslash is left as written, with no escape clause.
TEST(FilterTextsTest, FindFilterEscapesLikeWildcards) {
  struct Case {
    FindWords words;
    const char* expected;
  };
  const Case cases[] = {
      {{"BUDGET", std::nullopt}, "Upper([NotedDay]) like '%BUDGET%'"},
      {{"BUDGET", "Q3"}, "Upper([NotedDay]) like '%BUDGET%' and Upper([NotedDay]) like '%Q3%'"},
      {{"O'NEIL", std::nullopt}, "Upper([NotedDay]) like '%O''NEIL%'"},
      {{"50%", std::nullopt}, "Upper([NotedDay]) like '%50\\%%' escape '\\'"},
      {{"FILE_2", "C:\\TMP_"},
       "Upper([NotedDay]) like '%FILE\\_2%' escape '\\' and Upper([NotedDay]) like "
       "'%C:\\\\TMP\\_%' escape '\\'"},
      {{"C:\\TMP", std::nullopt}, "Upper([NotedDay]) like '%C:\\TMP%'"},
  };
  for (const Case& c : cases) EXPECT_EQ(FindFilter(c.words), c.expected);
}

// The qualifier is matched as written, without Upper, and joined with AND.
TEST(FilterTextsTest, ReorgPreviewAddsTheQualifier) {
  EXPECT_EQ(ReorgPreviewFilter("", "invoice"), "[NotedDay] like '%invoice%'");
  EXPECT_EQ(ReorgPreviewFilter(" [GROUP] ='Ops'", "100%"),
            " [GROUP] ='Ops' AND [NotedDay] like '%100\\%%' escape '\\'");
}

// Captions show names unquoted, while filters quote them and double inner quotes.
TEST(FilterTextsTest, LibrarySelectionsAndTheirCaptions) {
  LibrarySelection s = LibraryGroupSelection("Ops's");
  EXPECT_EQ(s.filter, "[Group] = 'Ops''s'");
  EXPECT_EQ(s.caption, "GROUP selected for export: Ops's");
  s = LibraryCategorySelection("Dev*");
  EXPECT_EQ(s.filter, "[CAT] = 'Dev*'");
  EXPECT_EQ(s.caption, "CATegory selected for export: Dev*");
  s = LibraryDateSelection(2009y / 1 / 5, 2009y / 1 / 19, OrvFormats{});
  EXPECT_EQ(s.filter, "[DayDate] >= '1/5/2009' AND [DayDate] <= '1/19/2009'");
  EXPECT_EQ(s.caption, "Date Range to Export: 1/5/2009 to 1/19/2009");
}

// The panel filter has no blanks around "=", and the day report quotes the record number as text.
TEST(FilterTextsTest, QsrPanelAndDayReport) {
  EXPECT_EQ(QsrPanelFilter("Ops", "Dev*"), "[GROUP]='Ops' AND [CAT]='Dev*'");
  EXPECT_EQ(QsrPanelFilter("R'n'D", "A"), "[GROUP]='R''n''D' AND [CAT]='A'");
  EXPECT_EQ(DayReportFilter(42), "[RecNum] ='42'");
}

}  // namespace
}  // namespace orv
