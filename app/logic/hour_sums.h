// The hour sums of the weekly statistics (table Stat) and of the reports'
// week and grand totals. Each WEEKHOURS value is an h.mm reading
// (entry_hours.h), so sums are kept in whole minutes and written back in the
// same notation: 1.45 + 1.45 is 3.30, never 2.90.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv {

// Minutes of the sum of stored h.mm values.
long long SumEntryHours(std::span<const double> weekhours);

// One log entry as the statistics read it.
struct StatsEntry {
  std::string group;
  std::string cat;
  int64_t weeknumber_units = 0;  // WEEKNUMBER in currency units
  double weekhours = 0;          // WEEKHOURS (0 when empty)
  std::optional<std::chrono::year_month_day> daydate;
};

// One row of table Stat.
struct WeekStatsRow {
  std::string group;
  std::string cat;
  int64_t weeknumber_units = 0;         // WeekNumber
  long long minutes = 0;                // WeekHours in minutes
  std::chrono::year_month_day daydate;  // DAYDATE: date of the key's last entry read
  int count = 0;                        // TAG1: number of entries
};

// The Stat rows of entries read in the order of the index "GROUP": one row
// per GROUP, CAT and WEEKNUMBER (compared exactly), in order of the key's
// first entry; undated entries are left out. Every dated entry is counted
// once, in the row of its own key, also when its key's entries are not
// adjacent.
std::vector<WeekStatsRow> WeekStatsRows(std::span<const StatsEntry> entries);

// One entry as the weekly listing and the tally read it, in report order.
struct ReportEntry {
  int64_t weeknumber_units = 0;
  double weekhours = 0;
};

struct WeekTotal {
  int64_t weeknumber_units = 0;
  long long minutes = 0;
};

// The "Week Total Hours:" of every group of consecutive entries with one
// WEEKNUMBER (the reports' group condition) and the "Grand Total:".
struct ReportTotals {
  std::vector<WeekTotal> weeks;
  long long grand_minutes = 0;
};
ReportTotals ComputeReportTotals(std::span<const ReportEntry> entries);

}  // namespace orv
