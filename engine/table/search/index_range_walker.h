// RzvIndexRangeWalker: walks the entries of one record index that lie in a
// range given by merged index conditions (one equality, or a lower and / or
// an upper end, as RzvMergeIndexConditions leaves them), in index order or
// backwards, yielding RecordIDs. The ends are found with the index's own
// key searches (FindKey), so truncated keys, NULLs and descending columns
// are handled as the index orders them; the walk stops by comparing key
// paths with the far end, without reading keys again.
//
// The walk is valid while the index does not change: a caller that changes
// the table in between positions again (Locate, or the index's
// FindRecordPath for the current record).
//
// Index-order bitmaps: a walk forward can number the leaves it passes into
// an RzvRecordBitmap (FillIndexOrderBitmap), so the bitmap spans only the
// walked range; AddAllLeaves numbers every leaf of an index instead, for a
// bitmap in the order of an index other than the one walked.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/table/btree/btree_record_index.h"
#include "engine/table/btree/key_path.h"
#include "engine/table/search/record_bitmap.h"
#include "engine/table/search/scan_search_condition.h"

namespace rzv {

class RzvIndexRangeWalker {
 public:
  // conditions: the merged conditions on index (none: the whole index).
  // Raises "Invalid scan condition - indexID = %d, count = %d" for a
  // condition on another index or more than one end of a kind.
  RzvIndexRangeWalker(RzvBTreeRecordIndex& index, int32_t session,
                      std::vector<RzvScanSearchCondition> conditions);
  // The ends point into the walker's own copy of the conditions.
  RzvIndexRangeWalker(const RzvIndexRangeWalker&) = delete;
  RzvIndexRangeWalker& operator=(const RzvIndexRangeWalker&) = delete;

  // Finds both ends of the range; false when it holds no entry. First and
  // Last call it when it has not run yet.
  bool Locate();
  // Fractional positions of the first and last entry (after Locate; 0 and
  // 0 for an empty range), the estimate the access path choice uses.
  double StartPosition() const { return start_position_; }
  double EndPosition() const { return end_position_; }

  // Move to the first / last entry of the range, or step; false (and the
  // walker off the range) when there is none.
  bool First();
  bool Last();
  bool Next();
  bool Prior();

  const RzvKeyPath& Path() const { return path_; }
  RzvRecordID RecordID();

  // Walks the range forward from its start and numbers the leaves it
  // passes into bitmap (started in index order for this index, with no
  // leaves yet), setting the bit of every entry whose record accept keeps.
  // Returns the number of bits set.
  int64_t FillIndexOrderBitmap(RzvRecordBitmap& bitmap,
                               const std::function<bool(const RzvRecordID&)>& accept);

  // Numbers every leaf of index into bitmap (started in index order for it,
  // with no leaves yet), following the sibling links from the first leaf.
  static void AddAllLeaves(RzvBTreeRecordIndex& index, int32_t session, RzvRecordBitmap& bitmap);
  // The bitmap position of the entry path points to, or -1 when its leaf
  // is not numbered.
  static int32_t PositionOfPath(const RzvRecordBitmap& bitmap, const RzvKeyPath& path);
  // The RecordID of the entry at an index-order bitmap position (the n-th
  // visible record of SetRecNo); raises "Index error: invalid position"
  // for a position outside the numbered leaves.
  static RzvRecordID RecordIDOfPosition(RzvBTreeRecordIndex& index, int32_t session,
                                        const RzvRecordBitmap& bitmap, int32_t position);

 private:
  RzvBTreeRecordIndex& index_;
  int32_t session_;
  const RzvScanSearchCondition* lower_ = nullptr;
  const RzvScanSearchCondition* upper_ = nullptr;
  std::vector<RzvScanSearchCondition> conditions_;
  bool located_ = false;
  bool empty_ = true;
  RzvKeyPath start_;
  RzvKeyPath end_;
  RzvKeyPath path_;
  bool on_range_ = false;
  double start_position_ = 0;
  double end_position_ = 0;
};

}  // namespace rzv
