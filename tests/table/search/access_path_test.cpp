/*
 * Checks RzvChooseAccessPath, which picks the cheapest candidate index range or falls back to a
 * full scan, and the cost helpers it relies on. Stats describes the table, and Range describes a
 * candidate by the fractions of the index where its range starts and ends. A range's cost is the
 * bytes it reads divided by PageDataSize.
 */
#include "engine/table/search/access_path.h"

#include <gtest/gtest.h>

#include <vector>

namespace rzv {
namespace {

// 100,000 records of 60 stored bytes in 4 KB pages.
RzvAccessStatistics Stats(bool cursor_has_index = false) {
  RzvAccessStatistics s;
  s.RecordCount = 100000;
  s.StoredRecordSize = 60;
  s.PageDataSize = 4056;
  s.CursorHasIndex = cursor_has_index;
  s.ScanRecords = s.RecordCount;
  return s;
}

RzvAccessCandidate Range(int32_t id, double start, double end, bool cursor_order = false) {
  RzvAccessCandidate c;
  c.IndexObjectID = id;
  c.KeySize = 24;
  c.StartPosition = start;
  c.EndPosition = end;
  c.IsCursorOrder = cursor_order;
  return c;
}

TEST(AccessPathTest, EqualityOnAUniqueOneColumnIndexWinsOutright) {
  RzvAccessCandidate unique = Range(9, 0.0, 1.0);  // positions do not matter
  unique.UniqueSingleColumn = true;
  unique.HasEquality = true;
  // The unique equality candidate is chosen even though the other spans only a ten-thousandth of
  // the index. Candidate is its position in the list.
  const RzvAccessChoice choice = RzvChooseAccessPath({Range(4, 0.5, 0.5001), unique}, Stats());
  EXPECT_EQ(choice.IndexObjectID, 9);
  EXPECT_EQ(choice.Candidate, 1);
  // A range on the same kind of index is costed like any other.
  unique.HasEquality = false;
  EXPECT_EQ(RzvChooseAccessPath({Range(4, 0.5, 0.5001), unique}, Stats()).IndexObjectID, 4);
}

TEST(AccessPathTest, SelectiveRangeBeatsTheFullScanAndABroadRangeLosesToIt) {
  struct Case {
    const char* name;
    std::vector<RzvAccessCandidate> candidates;
    bool cursor_has_index;
    int32_t expected;  // -1: full scan
  } cases[] = {
      {"1% range", {Range(4, 0.30, 0.31)}, false, 4},
      {"the cheaper of two ranges", {Range(4, 0.10, 0.30), Range(5, 0.40, 0.41)}, false, 5},
      {"equally cheap: the first", {Range(4, 0.125, 0.140625), Range(5, 0.5, 0.515625)}, false, 4},
      {"90% of the records", {Range(4, 0.05, 0.95)}, false, -1},
      {"40% out of order is still cheaper than reading every record",
       {Range(4, 0.2, 0.6)},
       false,
       4},
      {"60%: reading records out of order costs more than the scan",
       {Range(4, 0.2, 0.8)},
       false,
       -1},
      {"the cursor's own order, no other conditions", {Range(4, 0.0, 0.9, true)}, true, 4},
      {"no candidates", {}, false, -1},
  };
  // At 120 bytes per out-of-order entry, 1% costs 1000 * 120 / 4056 ≈ 29.6, 40% ≈ 1183 and 60% ≈
  // 1775, so the full scan's cost lies between the last two. The two ranges of width 0.015625 cost
  // the same, and the first wins.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RzvAccessChoice choice = RzvChooseAccessPath(c.candidates, Stats(c.cursor_has_index));
    EXPECT_EQ(choice.IndexObjectID, c.expected);
    EXPECT_EQ(choice.FullScan(), c.expected < 0);
    EXPECT_LE(choice.Cost, choice.FullScanCost);
  }
}

TEST(AccessPathTest, CostsFollowTheEntryAndRecordReads) {
  RzvAccessStatistics s = Stats();
  // n = 1000 entries of 30 bytes; records read because the order differs.
  RzvAccessCandidate c = Range(4, 0.25, 0.26);
  const double n = 1000, page = 4056;
  // The range from 0.25 to 0.26 of 100,000 records gives n = 1000. Out of cursor order, the cost
  // is entry bytes, record bytes and entry bytes again, each over the page size.
  EXPECT_NEAR(RzvIndexRangeCost(c, s), n * 30 / page + n * 60 / page + n * 30 / page, 1e-6);
  c.IsCursorOrder = true;
  EXPECT_NEAR(RzvIndexRangeCost(c, s), n * 30 / page, 1e-6);
  c.ResidualRemains = true;
  EXPECT_NEAR(RzvIndexRangeCost(c, s), n * 30 / page + n * 60 / page, 1e-6);
  // Reversed or out-of-range positions never give a negative cost.
  EXPECT_EQ(RzvIndexRangeCost(Range(4, 0.7, 0.2), s), 0.0);
  // The records left to scan from a position never drop below 0.
  EXPECT_EQ(RzvFullScanRecordsFrom(100, 50), 50);
  EXPECT_EQ(RzvFullScanRecordsFrom(100, 150), 0);
  // With an active index the full walk is counted in records.
  EXPECT_EQ(RzvChooseAccessPath({}, Stats(true)).FullScanCost, 100000.0);
}

}  // namespace
}  // namespace rzv
