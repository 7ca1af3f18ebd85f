/*
 * Tests the ISO week key of a date, which pairs the week number with its ISO year, not the
 * calendar year. The tests also cover the key's text and stored forms and stepping back one week
 * across a year end. Invalid dates are refused, day names are indexed from Sunday, and short date
 * text is built from the configured format.
 */
#include "app/logic/week_key.h"

#include <gtest/gtest.h>

#include "app/logic/day_names.h"
#include "app/logic/logic_errors.h"
#include "app/logic/orv_formats.h"
#include "rzv_test_support.h"

namespace orv {
namespace {

using ::rzv::testing::CodeOf;
using std::chrono::year_month_day;
using namespace std::chrono_literals;

// One parameterised case. The name becomes the test's name, and week, year and key are what
// WeekKeyOf must give for the date.
struct WeekCase {
  const char* name;
  year_month_day date;
  int week;
  int year;
  const char* key;
};

// The parameterised suite shares its name with the plain WeekKeyTest tests below.
class WeekKeyTest : public ::testing::TestWithParam<WeekCase> {};

TEST_P(WeekKeyTest, PairsTheIsoWeekWithItsIsoYear) {
  const WeekCase& c = GetParam();
  const WeekKey key = WeekKeyOf(c.date);
  EXPECT_EQ(key.week, c.week);  // MO
  EXPECT_EQ(key.year, c.year);  // YR
  EXPECT_EQ(key.NumberText(), c.key);
  // Stored units are week*10000 plus the two-digit year*100: week 23 of 2007 gives 230000 + 700 =
  // 230700.
  EXPECT_EQ(key.CurrencyUnits(), int64_t{c.week} * 10000 + (c.year % 100) * 100);
}

// Cases named Fault... are those where the calendar year gave another key
// (shown in the name).
INSTANTIATE_TEST_SUITE_P(
    IsoEdges, WeekKeyTest,
    ::testing::Values(WeekCase{"MidYear", 2007y / 6 / 6, 23, 2007, "23.07"},
                      WeekCase{"Week53EndsTheYear", 2004y / 12 / 31, 53, 2004, "53.04"},
                      WeekCase{"FaultNewYearInLastWeekGave53_05", 2005y / 1 / 1, 53, 2004, "53.04"},
                      WeekCase{"FaultDecember31InWeek1Gave1_07", 2007y / 12 / 31, 1, 2008, "1.08"},
                      WeekCase{"FaultDecember29InWeek1Gave1_08", 2008y / 12 / 29, 1, 2009, "1.09"},
                      WeekCase{"ThursdayDecember31InWeek53", 2009y / 12 / 31, 53, 2009, "53.09"},
                      WeekCase{"FaultNewYearInWeek53Gave53_10", 2010y / 1 / 1, 53, 2009, "53.09"},
                      WeekCase{"FaultSundayJanuary3InWeek53Gave53_21", 2021y / 1 / 3, 53, 2020,
                               "53.20"},
                      WeekCase{"FirstMondayOf2010", 2010y / 1 / 4, 1, 2010, "1.10"},
                      WeekCase{"TuesdayNewYearInWeek1", 2008y / 1 / 1, 1, 2008, "1.08"},
                      WeekCase{"YearAfterACentury", 2000y / 3 / 6, 10, 2000, "10.00"}),
    [](const ::testing::TestParamInfo<WeekCase>& param) { return std::string(param.param.name); });

TEST(WeekKeyTest, PreviousWeekCrossesTheYearEnd) {
  // Week 1 steps back to the last week of the year before, which is 52 or 53 as IsoWeeksInYear
  // gives: 52 for 2007, but 53 for 2015 and 2009.
  EXPECT_EQ((WeekKey{10, 2008}.Previous()), (WeekKey{9, 2008}));
  EXPECT_EQ((WeekKey{1, 2008}.Previous()), (WeekKey{52, 2007}));
  EXPECT_EQ((WeekKey{1, 2016}.Previous()), (WeekKey{53, 2015}));
  EXPECT_EQ((WeekKey{1, 2010}.Previous()), (WeekKey{53, 2009}));
  // The years with 53 ISO weeks are those whose week 53 key appears in the cases above, such as
  // 53.04 and 53.09.
  for (const int year : {2004, 2009, 2015, 2020}) EXPECT_EQ(IsoWeeksInYear(year), 53) << year;
  for (const int year : {2005, 2007, 2008, 2021}) EXPECT_EQ(IsoWeeksInYear(year), 52) << year;
}

TEST(WeekKeyTest, StoredKeyTakesWeekFromWeeknumberAndYearFromYr) {
  // The week comes from the units (230700 / 10000 = 23), and the full year comes from the separate
  // year value.
  EXPECT_EQ(WeekKey::FromStored(230700, 2007), (WeekKey{23, 2007}));
  EXPECT_EQ(WeekKey::FromStored(530400, 2004).NumberText(), "53.04");
  // Value is the week plus the two-digit year over 100: 23 + 7/100 = 23.07.
  EXPECT_DOUBLE_EQ((WeekKey{23, 2007}.Value()), 23.07);
}

TEST(WeekKeyTest, InvalidDatesAreRefused) {
  // A day that its month does not have, and a year past 9999, both raise kOrvInvalidDate.
  EXPECT_EQ(CodeOf([] { WeekKeyOf(2009y / 2 / 30); }), kOrvInvalidDate);
  EXPECT_EQ(CodeOf([] {
              WeekKeyOf(year_month_day{std::chrono::year(10000), std::chrono::January,
                                       std::chrono::day(1)});
            }),
            kOrvInvalidDate);
}

TEST(DayNamesTest, IndexedFromSunday) {
  // Index 0 is Sunday, so DayNames can be indexed by a day of the week counted from Sunday.
  EXPECT_EQ(DayNames[0], "Sunday");
  EXPECT_EQ(DayNames[6], "Saturday");
  EXPECT_EQ(DayNameOf(2007y / 12 / 31), "Monday");
  EXPECT_EQ(DayNameOf(2008y / 1 / 5), "Saturday");
  EXPECT_EQ(DayNameOf(2008y / 1 / 6), "Sunday");
}

TEST(ShortDateTextTest, WritesTheShortDateFormat) {
  struct Case {
    const char* format;
    char separator;
    const char* text;
  };
  // d, dd, M, MM, yy and yyyy are filled in, quoted text is copied without its quotes, and "/"
  // stands for the configured separator.
  const Case cases[] = {
      {"M/d/yyyy", '/', "1/5/2009"},     {"MM/dd/yyyy", '/', "01/05/2009"},
      {"dd.MM.yyyy", '/', "05.01.2009"}, {"d/M/yy", '-', "5-1-09"},
      {"yyyy-MM-dd", '/', "2009-01-05"}, {"d 'de' M yyyy", '/', "5 de 1 2009"},
  };
  for (const Case& c : cases) {
    OrvFormats formats;
    formats.short_date_format = c.format;
    formats.date_separator = c.separator;
    EXPECT_EQ(ShortDateText(2009y / 1 / 5, formats), c.text) << c.format;
  }
  // A default OrvFormats writes month/day/four-digit year without leading zeros.
  EXPECT_EQ(ShortDateText(2008y / 12 / 31, OrvFormats{}), "12/31/2008");
}

TEST(ShortDateTextTest, RefusesNamesAndInvalidDates) {
  OrvFormats names;
  names.short_date_format = "dd-MMM-yyyy";
  // MMM asks for a month name, which the writer refuses with kOrvInvalidDate, as it does a day
  // that does not exist.
  EXPECT_EQ(CodeOf([&] { ShortDateText(2009y / 1 / 5, names); }), kOrvInvalidDate);
  EXPECT_EQ(CodeOf([] { ShortDateText(2009y / 2 / 29, OrvFormats{}); }), kOrvInvalidDate);
}

}  // namespace
}  // namespace orv
