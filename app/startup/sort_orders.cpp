/*
 * Maps an order code to its index name through a ten-entry table, where code 1 sits at position 0.
 */
#include "app/startup/sort_orders.h"

#include <array>

namespace orv {

std::string_view IndexNameOfOrder(int code) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "DayDate",  "CAT",     "Group",      "WeekDay",   "RecNum",
      "DayDateR", "RecNumR", "WeekNumber", "WeekHours", "WeekNumberX"};
  // Zero, negative codes and codes above 10 all give an empty view.
  if (code < 1 || code > 10) return {};
  return kNames[static_cast<size_t>(code - 1)];
}

}  // namespace orv
