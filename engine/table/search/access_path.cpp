/*
 * Estimates page reads for each candidate index range and for the full walk, then picks the
 * cheaper path. RzvChooseAccessPath first computes the full-scan cost, then calls
 * RzvIndexRangeCost for each candidate it weighs, and finally compares the winning candidate with
 * that full-scan cost.
 */
#include "engine/table/search/access_path.h"

#include <algorithm>

namespace rzv {

int64_t RzvFullScanRecordsFrom(int64_t record_count, int64_t approximate_position) {
  return std::max<int64_t>(0, record_count - approximate_position);
}

double RzvIndexRangeCost(const RzvAccessCandidate& candidate, const RzvAccessStatistics& stats) {
  const double span = std::clamp(candidate.EndPosition - candidate.StartPosition, 0.0, 1.0);
  const double n = span * static_cast<double>(stats.RecordCount);
  // A page size below 1 counts as 1, so costs never divide by zero.
  const double page = static_cast<double>(std::max(stats.PageDataSize, 1));
  // Example: a range of 0.1 over 10000 records, with key size 10 and page size 4096, gives n =
  // 1000 and an entry cost of 1000 × 16 / 4096 ≈ 3.9; off the cursor order, 100-byte records add
  // about 24.4 and the entries about 3.9 more, about 32.2 in all.
  const double entry = static_cast<double>(candidate.KeySize) + 6;
  double cost = n * entry / page;
  if (candidate.ResidualRemains || !candidate.IsCursorOrder) {
    cost += n * static_cast<double>(stats.StoredRecordSize) / page;
  }
  if (!candidate.IsCursorOrder) cost += n * entry / page;
  return cost;
}

RzvAccessChoice RzvChooseAccessPath(const std::vector<RzvAccessCandidate>& candidates,
                                    const RzvAccessStatistics& stats) {
  RzvAccessChoice choice;
  const double page = static_cast<double>(std::max(stats.PageDataSize, 1));
  choice.FullScanCost =
      stats.CursorHasIndex ? static_cast<double>(stats.ScanRecords)
                           : static_cast<double>(stats.ScanRecords) * stats.StoredRecordSize / page;
  auto take = [&](int n) {
    choice.Candidate = n;
    choice.IndexObjectID = candidates[static_cast<size_t>(n)].IndexObjectID;
    choice.Cost = RzvIndexRangeCost(candidates[static_cast<size_t>(n)], stats);
  };

  for (size_t i = 0; i < candidates.size(); ++i) {
    const RzvAccessCandidate& c = candidates[i];
    if (c.UniqueSingleColumn && c.HasEquality) {
      take(static_cast<int>(i));
      return choice;  // at most one record: nothing is cheaper
    }
  }
  const bool all_on_cursor_order =
      !candidates.empty() &&
      std::all_of(candidates.begin(), candidates.end(),
                  [](const RzvAccessCandidate& c) { return c.IsCursorOrder; });
  if (all_on_cursor_order) {
    take(0);
  } else {
    double best = static_cast<double>(stats.RecordCount);
    for (size_t i = 0; i < candidates.size(); ++i) {
      const double cost = RzvIndexRangeCost(candidates[i], stats);
      if (cost < best) {
        best = cost;
        take(static_cast<int>(i));
      }
    }
  }
  // Only a strictly cheaper full scan displaces the index; on equal costs the index stays.
  if (choice.Candidate >= 0 && choice.FullScanCost < choice.Cost) {
    choice.Candidate = -1;
    choice.IndexObjectID = -1;
    choice.Cost = choice.FullScanCost;
  }
  // When no candidate was taken, Cost is still 0 until it is set here.
  if (choice.Candidate < 0) choice.Cost = choice.FullScanCost;
  return choice;
}

}  // namespace rzv
