// The cost-based choice of a search's access path: one index range (after
// the conditions on each index were merged) or a walk over the whole table
// in the cursor's order. Costs are estimated page reads:
//   - an equality on a one-column index that is unique, primary or on an
//     autoincrement field wins outright;
//   - when every index condition concerns the cursor's active index, that
//     index is the candidate;
//   - otherwise each index's range holds n = (end position - start position)
//     × RecordCount entries (fractional key-path positions of the range
//     ends) and costs n × (key size + 6) / page data size, plus n × stored
//     record size / page data size when remaining conditions or the
//     callback must see the records or the index is not the cursor's order
//     (the records are read), plus n × (key size + 6) / page data size once
//     more when the index is not the cursor's order. The first candidate
//     must cost less than RecordCount and each later one less than the best
//     so far; ties keep the earlier candidate;
//   - a full scan replaces the chosen index when it is cheaper: ScanRecords ×
//     stored record size / page data size without an active index, or
//     ScanRecords itself (records stepped in index order) with one.
// ScanRecords is what the full walk would visit: RecordCount for a search
// that walks everything (a count, a bitmap), or, for a search of the next
// record, RecordCount less the approximate position of the current record
// (FullScanRecordsFrom).
#pragma once

#include <cstdint>
#include <vector>

namespace rzv {

struct RzvAccessCandidate {
  int32_t IndexObjectID = -1;
  int32_t KeySize = 0;
  // A one-column index that is unique, primary or on an autoincrement field.
  bool UniqueSingleColumn = false;
  // The merged conditions on this index are one equality.
  bool HasEquality = false;
  // Fractional positions (0 .. 1) of the first and last entry of the range.
  double StartPosition = 0;
  double EndPosition = 1;
  // The index is the cursor's active order.
  bool IsCursorOrder = false;
  // Conditions this index does not serve, or the callback, remain to be
  // checked on the records.
  bool ResidualRemains = false;
};

struct RzvAccessStatistics {
  int64_t RecordCount = 0;
  int32_t StoredRecordSize = 1;
  int32_t PageDataSize = 1;
  // The cursor has an active index (the full walk steps through it).
  bool CursorHasIndex = false;
  int64_t ScanRecords = 0;
};

struct RzvAccessChoice {
  // Index into the candidates, or -1 for the full scan.
  int Candidate = -1;
  int32_t IndexObjectID = -1;
  double Cost = 0;
  double FullScanCost = 0;
  bool FullScan() const { return Candidate < 0; }
};

// RecordCount less the approximate position of the current record, at
// least 0 (the start of a walk from the current record onwards).
int64_t RzvFullScanRecordsFrom(int64_t record_count, int64_t approximate_position);

// The estimated cost of one candidate.
double RzvIndexRangeCost(const RzvAccessCandidate& candidate, const RzvAccessStatistics& stats);

RzvAccessChoice RzvChooseAccessPath(const std::vector<RzvAccessCandidate>& candidates,
                                    const RzvAccessStatistics& stats);

}  // namespace rzv
