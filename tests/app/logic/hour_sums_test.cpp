/*
 * Tests cover totals of hours.minutes values, each read as minutes before it is added.
 * SumEntryHours sums a list. WeekStatsRows groups dated entries by group, category and week key.
 * ComputeReportTotals totals runs of consecutive equal week keys and adds a grand total.
 */
#include "app/logic/hour_sums.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv {
namespace {

using std::chrono::year_month_day;
using namespace std::chrono_literals;

// 1.45 + 1.45 is 105 + 105 = 210 minutes, that is 3 h 30 min. The second list is 59 + 1 + 150 + 30
// = 240 minutes.
TEST(HourSumsTest, FaultMinutesAddedAsHundredthsGave2_90) {
  const std::vector<double> hours = {1.45, 1.45};
  EXPECT_EQ(SumEntryHours(hours), 3 * 60 + 30);
  const std::vector<double> many = {0.59, 0.01, 2.30, 0.30};
  EXPECT_EQ(SumEntryHours(many), 4 * 60);
  EXPECT_EQ(SumEntryHours({}), 0);
}

// Rows come in order of first appearance. A key repeated later merges into its row, 105 + 105 + 30
// = 240 minutes over 3 entries, and undated entries are skipped.
TEST(HourSumsTest, WeekStatsCountEveryDatedEntryOnceInItsOwnKey) {
  const year_month_day d1 = 2008y / 1 / 2, d2 = 2008y / 1 / 3, d3 = 2008y / 1 / 9;
  const std::vector<StatsEntry> entries = {
      {"Dev", "Code", 10800, 1.45, d1},
      {"Dev", "Code", 10800, 1.45, d2},
      {"Dev", "Code", 20800, 0.30, d3},
      {"Dev", "Test", 10800, 2.00, std::nullopt},  // undated: left out
      {"Ops", "Code", 10800, 0.15, d1},
      {"Dev", "Code", 10800, 0.30, d1},  // same key again, not adjacent
  };
  const std::vector<WeekStatsRow> rows = WeekStatsRows(entries);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].group, "Dev");
  EXPECT_EQ(rows[0].cat, "Code");
  EXPECT_EQ(rows[0].weeknumber_units, 10800);
  EXPECT_EQ(rows[0].minutes, 4 * 60);
  EXPECT_EQ(rows[0].count, 3);
  EXPECT_EQ(rows[0].daydate, d1);  // the key's last entry read
  EXPECT_EQ(rows[1].weeknumber_units, 20800);
  EXPECT_EQ(rows[1].minutes, 30);
  EXPECT_EQ(rows[1].count, 1);
  EXPECT_EQ(rows[2].group, "Ops");
  EXPECT_EQ(rows[2].count, 1);
}

// Only consecutive equal keys form one week, so 0.20 + 0.50 gives 70 minutes. The grand total is
// 210 + 70 + 480 = 760 minutes, that is 12 h 40 min.
TEST(HourSumsTest, ReportTotalsGroupConsecutiveWeeksAndSumInMinutes) {
  const std::vector<ReportEntry> entries = {
      {20800, 1.45}, {20800, 1.45}, {10800, 0.20}, {10800, 0.50}, {525700, 8.00}};
  const ReportTotals totals = ComputeReportTotals(entries);
  ASSERT_EQ(totals.weeks.size(), 3u);
  EXPECT_EQ(totals.weeks[0].weeknumber_units, 20800);
  EXPECT_EQ(totals.weeks[0].minutes, 3 * 60 + 30);
  EXPECT_EQ(totals.weeks[1].minutes, 70);
  EXPECT_EQ(totals.weeks[2].minutes, 8 * 60);
  EXPECT_EQ(totals.grand_minutes, 12 * 60 + 40);
  EXPECT_TRUE(ComputeReportTotals({}).weeks.empty());
}

}  // namespace
}  // namespace orv
