/*
 * Checks the day-number conversion of field dates: 31 December 1899 is day 1, whole dates
 * round-trip, a fractional time of day is dropped, and day numbers below 1 give no date.
 */
#include "app/data_module/field_dates.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

TEST(FieldDatesTest, DayCountsFromTheLastDayOf1899AndNoDateAtZeroOrBelow) {
  struct Case {
    std::chrono::year_month_day date;
    double days;
  };
  for (const Case& c :
       {Case{year{1899} / month{12} / day{31}, 1}, Case{year{1970} / month{1} / day{1}, 25569},
        Case{year{2007} / month{12} / day{31}, 39447},
        Case{year{9999} / month{12} / day{31}, 2958465}}) {
    EXPECT_DOUBLE_EQ(DateToDays(c.date), c.days);
    EXPECT_EQ(DaysToDate(c.days), c.date);
    EXPECT_EQ(DaysToDate(c.days + 0.75), c.date);  // a time of day is dropped
  }
  // 0.5 lies below day 1, so like 0 and the negatives it yields no date.
  for (double none : {0.0, -1.0, 0.5, -700000.0}) EXPECT_FALSE(DaysToDate(none)) << none;
}

}  // namespace
}  // namespace orv
