/*
 * Sums h.mm WEEKHOURS values by turning each into whole minutes first, for a flat total, Stat rows
 * keyed by group, category and week, and per-week report totals.
 */
#include "app/logic/hour_sums.h"

#include <map>
#include <tuple>

#include "app/logic/entry_hours.h"

namespace orv {

long long SumEntryHours(std::span<const double> weekhours) {
  long long minutes = 0;
  for (const double value : weekhours) minutes += EntryHoursMinutes(value);
  return minutes;
}

std::vector<WeekStatsRow> WeekStatsRows(std::span<const StatsEntry> entries) {
  std::vector<WeekStatsRow> rows;
  // The map only finds a key's row index; rows keeps the order of each key's first entry.
  std::map<std::tuple<std::string, std::string, int64_t>, size_t> row_of_key;
  for (const StatsEntry& entry : entries) {
    if (!entry.daydate) continue;
    const auto [it, added] = row_of_key.try_emplace(
        std::make_tuple(entry.group, entry.cat, entry.weeknumber_units), rows.size());
    if (added) {
      rows.push_back(WeekStatsRow{entry.group, entry.cat, entry.weeknumber_units, 0, {}, 0});
    }
    WeekStatsRow& row = rows[it->second];
    // EntryHoursMinutes raises for a negative or non-finite value, which ends the whole build with
    // no rows returned.
    row.minutes += EntryHoursMinutes(entry.weekhours);
    row.daydate = *entry.daydate;
    ++row.count;
  }
  return rows;
}

ReportTotals ComputeReportTotals(std::span<const ReportEntry> entries) {
  ReportTotals totals;
  for (const ReportEntry& entry : entries) {
    const long long minutes = EntryHoursMinutes(entry.weekhours);
    // Only a change from the previous entry's week opens a new total, so a week that comes back
    // later gets a second WeekTotal.
    if (totals.weeks.empty() || totals.weeks.back().weeknumber_units != entry.weeknumber_units) {
      totals.weeks.push_back(WeekTotal{entry.weeknumber_units, 0});
    }
    totals.weeks.back().minutes += minutes;
    totals.grand_minutes += minutes;
  }
  return totals;
}

}  // namespace orv
