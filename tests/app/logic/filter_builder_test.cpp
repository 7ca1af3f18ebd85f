/*
 * Tests cover FilterBuilder, which keeps filter text across calls. Build takes a filter kind, a
 * fragment, a week key and the table's present filter, and returns the new filter, or nullopt for
 * an unknown kind. Group and category extend the stored filter line. Imported, week and month
 * filters narrow the present filter and leave that line as it is.
 */
#include "app/logic/filter_builder.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

// Week 10 of 2008, which filters write as 10.08.
const WeekKey kWeek{10, 2008};

// The category is joined to the earlier group filter with AND, and afterwards filter_line and
// current_filter both hold the result.
TEST(FilterBuilderTest, CategoryAfterGroupAddsToTheFilterLine) {
  FilterBuilder builder;
  EXPECT_EQ(builder.Build(kFilterGroup, "Ops", kWeek, ""), " [GROUP] ='Ops'");
  EXPECT_EQ(builder.Build(kFilterCategory, "Dev", kWeek, " [GROUP] ='Ops'"),
            " [GROUP] ='Ops' AND [CAT]= 'Dev'");
  EXPECT_EQ(builder.filter_line(), " [GROUP] ='Ops' AND [CAT]= 'Dev'");
  EXPECT_EQ(builder.current_filter(), " [GROUP] ='Ops' AND [CAT]= 'Dev'");
  // An empty fragment applies the combined filter again.
  EXPECT_EQ(builder.Build(kFilterCategory, "", kWeek, ""), " [GROUP] ='Ops' AND [CAT]= 'Dev'");
}

TEST(FilterBuilderTest, ImportedExportedAndWeeksLeaveTheFilterLineAlone) {
  FilterBuilder builder;
  builder.Build(kFilterCategory, "Dev", kWeek, "");
  EXPECT_EQ(builder.Build(kFilterImported, "", kWeek, " [CAT]= 'Dev'"),
            " [CAT]= 'Dev' and [ImportIn] = True");
  // The imported clause is returned but not stored, so current_filter stays at the category
  // filter.
  EXPECT_EQ(builder.current_filter(), " [CAT]= 'Dev'");
  // Week filters start from the table's present filter and narrow it.
  const std::string week = *builder.Build(kFilterThisWeek, "", kWeek, " [CAT]= 'Dev'");
  EXPECT_EQ(week, " [CAT]= 'Dev' and [WEEKNUMBER] =10.08");
  // The month clause builds on the week result passed in, while filter_line keeps only the
  // category.
  EXPECT_EQ(builder.Build(kFilterMonth, "", kWeek, week),
            " [CAT]= 'Dev' and [WEEKNUMBER] =10.08 and [MO] =10 and [YR]= 2008");
  EXPECT_EQ(builder.current_filter(), week);
  EXPECT_EQ(builder.filter_line(), " [CAT]= 'Dev'");
  // With an empty present filter, the bi-weekly clause builds on current_filter, which still holds
  // the week filter.
  EXPECT_EQ(builder.Build(kFilterBiWeekly, "", kWeek, ""),
            " [CAT]= 'Dev' and [WEEKNUMBER] =10.08 and [WEEKNUMBER] >=9.08 and [WEEKNUMBER]<= "
            "10.08 and [YR]=2008");
  // Kind 1 is not a filter kind, so Build gives nullopt.
  EXPECT_EQ(builder.Build(1, "", kWeek, ""), std::nullopt);
}

// Clear(true) empties the current filter and the line but keeps combined_filter, while
// Clear(false) empties that too. A date-range fragment then becomes the whole filter unchanged.
TEST(FilterBuilderTest, ClearingEmptiesTheStateClearConditionsKeepsCombined) {
  FilterBuilder builder;
  builder.Build(kFilterGroup, "Ops", kWeek, "");
  builder.Clear(true);
  EXPECT_EQ(builder.current_filter(), "");
  EXPECT_EQ(builder.filter_line(), "");
  EXPECT_EQ(builder.combined_filter(), " [GROUP] ='Ops'");
  builder.Clear(false);
  EXPECT_EQ(builder.combined_filter(), "");
  EXPECT_EQ(
      builder.Build(kFilterDateRange, "DAYDATE >='1/5/2009' and DAYDATE <='1/12/2009'", kWeek, ""),
      "DAYDATE >='1/5/2009' and DAYDATE <='1/12/2009'");
}

}  // namespace
}  // namespace orv
