// The four views of the cursor log benchmark, shared by the engine side and
// the SQLite and SQLCipher peers: a filtered count on the category, a
// 30-day date range walked in date-descending order, SetRecNo to the middle
// of a filtered view in that order, and a Locate by category and date.
#pragma once

#include <cstdint>

namespace rzv::bench {

enum CursorLogView { kCountCategory, kDateRangeWalk, kRecNoMiddle, kLocate };

constexpr int32_t kViewFirstDay = 733000 + 1500;
constexpr int32_t kViewRangeDays = 30;
constexpr const char* kViewCategory = "Category 5";
// Locate keys: record (n * kLocateStride) % records of the n-th search.
constexpr int64_t kLocateStride = 7919;

}  // namespace rzv::bench
