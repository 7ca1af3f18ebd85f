// FilterBuilder: BuildFilter of the log grid, the one place that combines a
// newly chosen category, group, date range, imported/exported or week
// selection with the filter already in force.
//
// State, as the main window keeps it for the run:
//   - CurrentFilter: the text new fragments of modes 2 to 4 are added to;
//     modes 7 to 9 first take the table's present filter into it, so week,
//     bi-weekly and month filters narrow each other;
//   - CombinedFilter: the last text built by modes 2 to 4; an empty fragment
//     applies it again;
//   - the filter line above the grid, which shows CombinedFilter.
// The texts come from filter_texts.h, with its contract (partial comparison
// off, numbers unquoted).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/logic/orv_formats.h"
#include "app/logic/week_key.h"

namespace orv {

// FilterMode values.
enum FilterKind {
  kFilterCategory = 2,
  kFilterGroup = 3,
  kFilterDateRange = 4,
  kFilterImported = 5,
  kFilterExported = 6,
  kFilterThisWeek = 7,
  kFilterBiWeekly = 8,
  kFilterMonth = 9,
};

class FilterBuilder {
 public:
  // The filter text to set on the log table (filtering then switched on),
  // or nothing for a mode outside 2..9. fragment is the chosen category,
  // group or date-range fragment (modes 2 to 4); entry_week the current
  // entry's stored key (modes 7 to 9); table_filter the table's present
  // filter text when it is filtered, else empty.
  std::optional<std::string> Build(int mode, std::string_view fragment, const WeekKey& entry_week,
                                   std::string_view table_filter);

  // "Clear Fitlers" and "Show All" empty all three; "Clear Conditions" keeps
  // CombinedFilter.
  void Clear(bool keep_combined);

  const std::string& current_filter() const { return current_; }
  const std::string& combined_filter() const { return combined_; }
  const std::string& filter_line() const { return line_; }

 private:
  std::string current_;
  std::string combined_;
  std::string line_;
};

}  // namespace orv
