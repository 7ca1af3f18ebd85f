/*
 * Pushes path levels under a depth limit, turns a path into a fractional index position, and
 * orders two paths of one tree by entry numbers.
 */
#include "engine/table/btree/key_path.h"

#include "engine/storage/base/exception.h"

namespace rzv {

RzvKeyPath::Level& RzvKeyPath::Push(int32_t page_no, int32_t entry_no, int32_t entry_count) {
  if (depth_ >= kMaxDepth) {
    throw RzvException::Format(30624, "Index is too deep: more than %d levels", kMaxDepth);
  }
  Level& level = levels_[static_cast<size_t>(depth_++)];
  level = {page_no, entry_no, entry_count};
  return level;
}

double RzvKeyPath::Position() const {
  double numerator = 0;
  double denominator = 1;
  for (int i = depth_ - 1; i >= 0; --i) {
    const Level& level = At(i);
    // Example: root entry 1 of 4, leaf entry 2 of 10 gives 2/10, then (2 + 1·10)/40 = 0.3.
    numerator += level.EntryNo * denominator;
    denominator *= level.EntryCount > 0 ? level.EntryCount : 1;
  }
  return numerator / denominator;
}

int RzvKeyPath::Compare(const RzvKeyPath& a, const RzvKeyPath& b) {
  int depth = a.depth_ < b.depth_ ? a.depth_ : b.depth_;
  for (int i = 0; i < depth; ++i) {
    if (a.At(i).PageNo != b.At(i).PageNo) throw RzvException(30621, "Invalid index key path");
    if (a.At(i).EntryNo != b.At(i).EntryNo) return a.At(i).EntryNo < b.At(i).EntryNo ? -1 : 1;
  }
  // Every shared level matched, so paths of unequal depth cannot both end at leaf entries of one
  // tree.
  if (a.depth_ != b.depth_) throw RzvException(30621, "Invalid index key path");
  return 0;
}

}  // namespace rzv
