/*
 * Builds a cursor's filter bitmap and translates between bit positions, visible record numbers and
 * index leaf entries. A build starts with StartPhysicalOrder, which sizes the bits up front, or
 * with StartIndexOrder, after which each AddLeaf call appends one leaf's range of positions.
 * AddLeaf records each leaf in a vector, in the order added, and in a page-to-slot map. MarkBuilt
 * then stamps the build with the table's modification count and makes it valid. RecNoOfPosition
 * and PositionOfRecNo work on ranks among set bits. The leaf lookups work on the directory alone.
 */
#include "engine/table/search/record_bitmap.h"

#include <algorithm>
#include <limits>

#include "engine/storage/base/exception.h"

namespace rzv {

void RzvRecordBitmap::StartPhysicalOrder(int64_t max_position) {
  // Positions are stored and passed as int32, so a table that needs more than INT32_MAX positions
  // cannot get a bitmap; a negative count is rejected with the same message.
  if (max_position < 0 || max_position > std::numeric_limits<int32_t>::max()) {
    throw RzvException::Format(30805, "Table is too large for a filter bitmap: %d positions",
                               max_position);
  }
  valid_ = false;
  index_order_ = false;
  index_object_id_ = -1;
  leaves_.clear();
  leaf_of_page_.clear();
  bits_.Resize(0);
  bits_.Resize(static_cast<int32_t>(max_position));
}

void RzvRecordBitmap::StartIndexOrder(int32_t index_object_id) {
  valid_ = false;
  index_order_ = true;
  index_object_id_ = index_object_id;
  leaves_.clear();
  leaf_of_page_.clear();
  bits_.Resize(0);
}

void RzvRecordBitmap::AddLeaf(int32_t page_no, int32_t entry_count) {
  // The sum is taken in 64 bits so that an overflow is caught rather than wrapped. For example,
  // 2,147,483,000 bits plus a leaf of 1,000 entries gives 2,147,484,000, which is above INT32_MAX
  // and raises.
  const int64_t end = static_cast<int64_t>(bits_.BitCount()) + entry_count;
  // Calling AddLeaf on a physical-order build, or with a negative count, raises the same size
  // message.
  if (!index_order_ || entry_count < 0 || end > std::numeric_limits<int32_t>::max()) {
    throw RzvException::Format(30805, "Table is too large for a filter bitmap: %d positions", end);
  }
  // A leaf met twice means a damaged chain of siblings: the directory would
  // map the page to the wrong ranks.
  if (!leaf_of_page_.emplace(page_no, leaves_.size()).second) {
    throw RzvException::Format(30806, "Index leaf listed twice in filter bitmap. PageNo=%d",
                               page_no);
  }
  // A leaf's first position is the bit count before it grows, so leaves lie back to back. Leaf A
  // with 3 entries takes positions 0..2, and the next leaf, with 5 entries, takes 3..7.
  leaves_.push_back({page_no, bits_.BitCount(), entry_count});
  bits_.Resize(static_cast<int32_t>(end));
}

void RzvRecordBitmap::MarkBuilt(int32_t modification_count) {
  modification_count_ = modification_count;
  valid_ = true;
}

int32_t RzvRecordBitmap::RecNoOfPosition(int32_t position) const {
  if (!bits_.Get(position)) return 0;
  // A clear bit has no RecNo. A set bit's RecNo counts the set bits before it, plus one: with bits
  // 0,1,1,0,1, position 4 gives rank 2 and RecNo 3.
  return bits_.Rank(position) + 1;
}

int32_t RzvRecordBitmap::PositionOfRecNo(int64_t rec_no) const {
  const int32_t count = Count();
  if (count == 0) return -1;
  // Out-of-range requests land on the nearest visible record: with 3 visible records, rec_no 0
  // gives 1 and rec_no 10 gives 3.
  rec_no = std::clamp<int64_t>(rec_no, 1, count);
  return bits_.NthSetBit(static_cast<int32_t>(rec_no));
}

int32_t RzvRecordBitmap::PositionOfLeafEntry(int32_t page_no, int32_t entry_no) const {
  auto it = leaf_of_page_.find(page_no);
  if (it == leaf_of_page_.end()) return -1;
  const Leaf& leaf = leaves_[it->second];
  // Without this check, an entry number past the leaf's count would return a position that belongs
  // to the next leaf.
  if (entry_no < 0 || entry_no >= leaf.EntryCount) return -1;
  return leaf.FirstPosition + entry_no;
}

bool RzvRecordBitmap::LeafEntryOfPosition(int32_t position, int32_t& page_no,
                                          int32_t& entry_no) const {
  if (position < 0 || position >= bits_.BitCount()) return false;
  // The last leaf starting at or before position; empty leaves (only in
  // damaged trees) share a start with their successor and are skipped.
  auto it = std::upper_bound(leaves_.begin(), leaves_.end(), position,
                             [](int32_t p, const Leaf& l) { return p < l.FirstPosition; });
  // Reached only when no leaf starts at or before position.
  if (it == leaves_.begin()) return false;
  --it;
  page_no = it->PageNo;
  entry_no = position - it->FirstPosition;
  // With leaves at 0 (3 entries) and at 3 (5 entries), position 5 resolves to the second leaf,
  // entry 2.
  return entry_no < it->EntryCount;
}

}  // namespace rzv
