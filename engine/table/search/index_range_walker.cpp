/*
 * Turns at most one lower and one upper index condition into two key paths, start_ and end_, found
 * with the index's FindKey or the tree's first and last entries, and then moves a third path,
 * path_, between them. First and Last run Locate anew on each call and set on_range_; Next, Prior
 * and RecordID act only while on_range_ holds. The static helpers translate between leaf entries
 * and the positions of an RzvRecordBitmap numbered leaf by leaf.
 */
#include "engine/table/search/index_range_walker.h"

#include "engine/storage/base/exception.h"

namespace rzv {

RzvIndexRangeWalker::RzvIndexRangeWalker(RzvBTreeRecordIndex& index, int32_t session,
                                         std::vector<RzvScanSearchCondition> conditions)
    : index_(index), session_(session), conditions_(std::move(conditions)) {
  // An equality is both ends and so sets lower_ and upper_ to the same condition; the pointers
  // refer into conditions_, which is not resized after this loop.
  for (const RzvScanSearchCondition& c : conditions_) {
    const bool wrong_index = !c.IsIndexCondition || c.IndexObjectID != index.Def().ObjectID() ||
                             c.FieldCount < 1 || c.FieldCount > index.KeyRef().SegmentCount();
    const bool lower = c.IsLowerBound(), upper = c.IsUpperBound();
    if (wrong_index || (lower && lower_) || (upper && upper_)) {
      throw RzvException::Format(30807, "Invalid scan condition - indexID = %d, count = %d",
                                 c.IndexObjectID, c.FieldCount);
    }
    if (lower) lower_ = &c;
    if (upper) upper_ = &c;
  }
}

bool RzvIndexRangeWalker::Locate() {
  located_ = true;
  empty_ = true;
  on_range_ = false;
  start_position_ = end_position_ = 0;
  RzvBTree& tree = index_.Tree();
  // The first entry not below the lower end: FindKey with the end's own
  // kind (an equality's first equal entry, greater's first entry beyond).
  bool found = lower_ ? index_.FindKey(session_, lower_->Key.data(), lower_->FieldCount,
                                       lower_->Kind, false, start_)
                      : tree.First(session_, start_);
  // No entry at or past the lower end: the range is empty and both positions stay 0.
  if (!found) return false;
  found = upper_ ? index_.FindKey(session_, upper_->Key.data(), upper_->FieldCount, upper_->Kind,
                                  true, end_)
                 : tree.Last(session_, end_);
  // The ends may cross: for x > 5 and x < 6 with no entry between, the start path lands after the
  // end path.
  if (!found || RzvKeyPath::Compare(start_, end_) > 0) return false;
  empty_ = false;
  start_position_ = start_.Position();
  end_position_ = end_.Position();
  return true;
}

bool RzvIndexRangeWalker::First() {
  if (!Locate() || empty_) return on_range_ = false;
  path_ = start_;
  return on_range_ = true;
}

bool RzvIndexRangeWalker::Last() {
  if (!Locate() || empty_) return on_range_ = false;
  path_ = end_;
  return on_range_ = true;
}

bool RzvIndexRangeWalker::Next() {
  if (!on_range_) return false;
  // Stepping stops at the tree's last entry or once the path passes end_.
  if (!index_.Tree().Next(session_, path_) || RzvKeyPath::Compare(path_, end_) > 0) {
    return on_range_ = false;
  }
  return true;
}

bool RzvIndexRangeWalker::Prior() {
  if (!on_range_) return false;
  if (!index_.Tree().Prior(session_, path_) || RzvKeyPath::Compare(path_, start_) < 0) {
    return on_range_ = false;
  }
  return true;
}

RzvRecordID RzvIndexRangeWalker::RecordID() {
  if (!on_range_) throw RzvException(30604, "Index error: invalid position");
  return index_.PathToRecordID(session_, path_);
}

int64_t RzvIndexRangeWalker::FillIndexOrderBitmap(
    RzvRecordBitmap& bitmap, const std::function<bool(const RzvRecordID&)>& accept) {
  int64_t set = 0;
  int32_t leaf = -1;
  for (bool ok = First(); ok; ok = Next()) {
    const RzvKeyPath::Level& level = path_.LeafLevel();
    // Leaves are numbered in the order the forward walk meets them, each once; AddLeaf gets the
    // whole leaf's entry count before any bit of it is set, so PositionOfPath finds the leaf.
    if (level.PageNo != leaf) {
      bitmap.AddLeaf(level.PageNo, level.EntryCount);
      leaf = level.PageNo;
    }
    if (accept(RecordID())) {
      bitmap.Bits().Set(PositionOfPath(bitmap, path_));
      ++set;
    }
  }
  return set;
}

void RzvIndexRangeWalker::AddAllLeaves(RzvBTreeRecordIndex& index, int32_t session,
                                       RzvRecordBitmap& bitmap) {
  RzvBTree& tree = index.Tree();
  RzvKeyPath path;
  if (!tree.First(session, path)) return;
  // Follows sibling links until a negative page number; a non-leaf page on the way raises the
  // position error.
  for (int32_t page_no = path.LeafLevel().PageNo; page_no >= 0;) {
    RzvBTree::PageRef ref(tree, session, page_no);
    const RzvIndexPage view = ref.View();
    if (!view.IsLeaf()) throw RzvException(30604, "Index error: invalid position");
    // AddLeaf refuses a page met twice, so a circular chain ends here.
    bitmap.AddLeaf(page_no, view.EntryCount());
    page_no = view.NextSiblingNo();
  }
}

int32_t RzvIndexRangeWalker::PositionOfPath(const RzvRecordBitmap& bitmap, const RzvKeyPath& path) {
  // An empty path points at no entry.
  if (path.Depth() == 0) return -1;
  return bitmap.PositionOfLeafEntry(path.LeafLevel().PageNo, path.LeafLevel().EntryNo);
}

RzvRecordID RzvIndexRangeWalker::RecordIDOfPosition(RzvBTreeRecordIndex& index, int32_t session,
                                                    const RzvRecordBitmap& bitmap,
                                                    int32_t position) {
  int32_t page_no = -1, entry_no = 0;
  if (!bitmap.LeafEntryOfPosition(position, page_no, entry_no)) {
    throw RzvException(30604, "Index error: invalid position");
  }
  // Reading an entry needs only the leaf level of a path.
  RzvKeyPath path;
  path.Push(page_no, entry_no, 0);
  return index.PathToRecordID(session, path);
}

}  // namespace rzv
