// The filter texts the day log builds, on a small log that holds a quote in
// a value, a value ending in "*", undated entries and a year boundary.
#include <gtest/gtest.h>

#include "engine/query/expressions/expression.h"
#include "engine/table/text/collation.h"
#include "engine/table/values/system_formats.h"
#include "fake_field_source.h"

namespace rzv {
namespace {

using ::rzv::testing::B;
using ::rzv::testing::Cur;
using ::rzv::testing::D;
using ::rzv::testing::FakeFieldSource;
using ::rzv::testing::I;
using ::rzv::testing::S;
using DT = RzvDeclaredType;

// Quoted(x): x in single quotes with inner quotes doubled, as the log does.
std::string Quoted(std::string_view x) {
  std::string s = "'";
  for (char c : x) {
    s += c;
    if (c == '\'') s += c;
  }
  return s + "'";
}

class LogFiltersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RzvCollator::SetDefaultLocale("en_US.UTF-8"); }
  void SetUp() override {
    RzvSystemFormats::ResetToUsDefaults();
    log_.Field("DAYDATE", DT::kDate)
        .Field("NOTEDDAY", DT::kMemo)
        .Field("GROUP", DT::kString, 25)
        .Field("CAT", DT::kString, 25)
        .Field("WEEKNUMBER", DT::kCurrency)
        .Field("LibraryOut", DT::kLogical)
        .Field("ImportIn", DT::kLogical)
        .Field("MO", DT::kInteger)
        .Field("YR", DT::kInteger);
    // Entries 1..8; ISO week 1 of 2009 starts on 2008-12-29.
    log_.Add({D(2008, 12, 29), S("met w1 team"), S("O'Brien"), S("Work"), Cur(1.09), B(false),
              B(true), I(1), I(2008)});
    log_.Add({D(2008, 12, 31), S("W1 planning"), S("Home"), S("Dev*"), Cur(1.09), B(true), B(false),
              I(1), I(2008)});
    log_.Add({D(2009, 1, 1), S("nothing"), S("O'Brien"), S("Dev"), Cur(1.09), B(false), B(false),
              I(1), I(2009)});
    log_.Add(
        {D(2009, 1, 5), S("Week two"), S("Home"), S("Work"), Cur(2.09), {}, {}, I(2), I(2009)});
    log_.Add({{}, {}, {}, S("Work")});
    log_.Add({D(2009, 3, 2), S("ten"), S("Garden"), S("Wood"), Cur(10.09), B(false), B(false),
              I(10), I(2009)});
    log_.Add({D(2009, 2, 23), S("nine"), S("Garden"), S("Devops"), Cur(9.09), B(false), B(false),
              I(9), I(2009)});
    log_.Add({{}, S("undated w1"), S("O'Brien")});
  }

  // Numbers (1-based) of the entries the filter keeps.
  std::vector<int> Rows(const std::string& filter, bool partial = false) {
    auto e = RzvExpression::ParseFilter(filter, log_, false, partial);
    std::vector<int> rows;
    for (size_t i = 0; i < log_.Count(); ++i) {
      log_.Select(i);
      if (e->EvaluateCondition()) rows.push_back(static_cast<int>(i) + 1);
    }
    return rows;
  }

  FakeFieldSource log_;
};

using Ids = std::vector<int>;

TEST_F(LogFiltersTest, CategoryGroupAndCombinedFilters) {
  const std::string cat = " [CAT]= " + Quoted("Work");
  EXPECT_EQ(Rows(cat), (Ids{1, 4, 5}));
  const std::string group = " [GROUP] =" + Quoted("O'Brien");
  EXPECT_EQ(Rows(group), (Ids{1, 3, 8}));
  EXPECT_EQ(Rows(group + " AND [CAT]= " + Quoted("Work")), (Ids{1}));
  // "Dev*" is a value of its own; with partial comparison it is a prefix.
  EXPECT_EQ(Rows(" [CAT]= " + Quoted("Dev*")), (Ids{2}));
  EXPECT_EQ(Rows(" [CAT]= " + Quoted("Dev*"), true), (Ids{2, 3, 7}));
  EXPECT_EQ(Rows("[Group] = " + Quoted("Home")), (Ids{2, 4}));
  EXPECT_EQ(Rows("[GROUP]=" + Quoted("O'Brien") + " AND [CAT]=" + Quoted("Dev")), (Ids{3}));
}

TEST_F(LogFiltersTest, DateRangesAcrossTheYearBoundary) {
  auto range = [](const char* from, const char* to) {
    return std::string("DAYDATE >=") + Quoted(from) + " and DAYDATE <=" + Quoted(to);
  };
  EXPECT_EQ(Rows(range("12/29/2008", "1/1/2009")), (Ids{1, 2, 3}));
  EXPECT_EQ(Rows(range("12/31/2008", "12/31/2008")), (Ids{2}));
  EXPECT_EQ(Rows(range("1/2/2009", "12/31/2009")), (Ids{4, 6, 7}));
  EXPECT_EQ(Rows("[DayDate] >= " + Quoted("1/1/2009") + " AND [DayDate] <= " + Quoted("3/1/2009")),
            (Ids{3, 4, 7}));
  EXPECT_EQ(Rows(" [CAT]= " + Quoted("Work") + " and " + range("1/1/2008", "12/31/2009")),
            (Ids{1, 4}));
  EXPECT_EQ(Rows("DayDate=" + Quoted("1/1/2009")), (Ids{3}));
  // Under a d/M/yyyy locale the application writes the same dates so.
  RzvFormatSettings dmy;
  dmy.short_date_format = "d/M/yyyy";
  RzvSystemFormats::Set(dmy);
  EXPECT_EQ(Rows(range("29/12/2008", "1/1/2009")), (Ids{1, 2, 3}));
}

TEST_F(LogFiltersTest, ImportExportAndWeekFilters) {
  EXPECT_EQ(Rows("[ImportIn] = True"), (Ids{1}));
  EXPECT_EQ(Rows("[LibraryOut] = True"), (Ids{2}));
  // Appended without a blank, as the log appends them.
  EXPECT_EQ(Rows(" [CAT]= " + Quoted("Work") + "and [ImportIn] = True"), (Ids{1}));
  EXPECT_EQ(Rows("[WEEKNUMBER] =" + Quoted("1.09")), (Ids{1, 2, 3}));
  EXPECT_EQ(Rows("WEEKNUMBER = " + Quoted("2.09")), (Ids{4}));
  // Week keys compare as text: a range from week 9 to week 10 keeps nothing.
  EXPECT_EQ(Rows("[WEEKNUMBER] >=" + Quoted("9.09") + " and [WEEKNUMBER]<= " + Quoted("10.09") +
                 " and [YR]=" + Quoted("2009")),
            (Ids{}));
  EXPECT_EQ(Rows("[WEEKNUMBER] >=" + Quoted("1.09") + " and [WEEKNUMBER]<= " + Quoted("2.09") +
                 " and [YR]=" + Quoted("2009")),
            (Ids{3, 4, 6}));  // "10.09" lies between "1.09" and "2.09" as text
  EXPECT_EQ(Rows("[MO] =" + Quoted("1") + " and [YR] = " + Quoted("2009")), (Ids{3}));
  EXPECT_EQ(Rows("[MO] =" + Quoted("1") + " and [YR]= " + Quoted("2008")), (Ids{1, 2}));
}

TEST_F(LogFiltersTest, NoteSearches) {
  const std::string one = "Upper([NotedDay]) like " + Quoted("%W1%");
  EXPECT_EQ(Rows(one), (Ids{1, 2, 8}));
  EXPECT_EQ(Rows(one + " and Upper([NotedDay]) like " + Quoted("%TEAM%")), (Ids{1}));
  EXPECT_EQ(Rows("[NotedDay] like " + Quoted("%w1%")), (Ids{1, 8}));
  EXPECT_EQ(Rows(" [CAT]= " + Quoted("Work") + " AND [NotedDay] like " + Quoted("%w%")),
            (Ids{1, 4}));
  EXPECT_EQ(Rows("Upper([NotedDay]) like " + Quoted("%O'BRIEN%")), (Ids{}));
}

TEST_F(LogFiltersTest, EmptyTextsAreNull) {
  EXPECT_EQ(Rows("[CAT]<>''"), (Ids{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(Rows("[CAT] = ''"), (Ids{8}));
  EXPECT_EQ(Rows("[GROUP]<>''"), (Ids{1, 2, 3, 4, 6, 7, 8}));
  EXPECT_EQ(Rows("DAYDATE = ''"), (Ids{5, 8}));
}

}  // namespace
}  // namespace rzv
