/*
 * Keeps the three filter texts between calls and hands each mode's text to the filter_texts.h
 * builders.
 */
#include "app/logic/filter_builder.h"

#include "app/logic/filter_texts.h"

namespace orv {

std::optional<std::string> FilterBuilder::Build(int mode, std::string_view fragment,
                                                const WeekKey& entry_week,
                                                std::string_view table_filter) {
  switch (mode) {
    case kFilterCategory:
    case kFilterGroup:
    case kFilterDateRange:
      // An empty fragment leaves combined_ as it was, so the lines below apply the last combined
      // filter again.
      if (!fragment.empty()) {
        if (mode == kFilterCategory) {
          combined_ = CategoryFilter(current_, fragment);
        } else if (mode == kFilterGroup) {
          combined_ = GroupFilter(current_, fragment);
        } else {
          combined_ = DateRangeFilter(current_, fragment);
        }
      }
      // Modes 2 to 4 are the only ones that write all three texts; modes 5 and 6 change none, and
      // modes 7 to 9 change only current_, never with their own clause.
      current_ = combined_;
      line_ = combined_;
      return combined_;
    case kFilterImported:
      return ImportedFilter(current_);
    case kFilterExported:
      return ExportedFilter(current_);
    case kFilterThisWeek:
    case kFilterBiWeekly:
    case kFilterMonth:
      // Without a table filter current_ is kept, so the week clause narrows whatever modes 2 to 4
      // left there.
      if (!table_filter.empty()) current_ = table_filter;
      if (mode == kFilterThisWeek) return ThisWeekFilter(current_, entry_week);
      if (mode == kFilterBiWeekly) return BiWeeklyFilter(current_, entry_week);
      return MonthFilter(current_, entry_week);
    default:
      return std::nullopt;
  }
}

void FilterBuilder::Clear(bool keep_combined) {
  current_.clear();
  line_.clear();
  if (!keep_combined) combined_.clear();
}

}  // namespace orv
