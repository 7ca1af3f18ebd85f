// RzvScanSearchCondition: one condition a cursor's search must satisfy:
// either an index condition (a kind, a key and the number of leading key
// fields it covers, on one index) that an index range can serve, or an
// expression evaluated per record. RzvScanSearchConditionArray is the list a
// search collects before it merges the index conditions per index and
// chooses its access path.
//
// The key of an index condition is a working record of the table (only the
// index's first FieldCount fields matter, NULL flags included), the form
// RzvBTreeRecordIndex::FindKey and CompareRecordKeys take. Kinds are those of
// RzvKeyCondition in index order: on a descending column "greater" means
// "later in the index".
//
// An index condition that came from an expression remembers the expression
// and its parts, so the search can take those parts out of the per-record
// check while the index range guarantees them (Exact) and put them back.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/table/btree/btree_record_index.h"

namespace rzv {

class RzvSearchExpression;

struct RzvScanSearchCondition {
  bool IsIndexCondition = true;

  // Index condition.
  RzvKeyCondition Kind = RzvKeyCondition::kEqual;
  std::vector<uint8_t> Key;
  int32_t FieldCount = 0;
  int32_t IndexObjectID = -1;
  // Where it came from (null for a range end or a FindKey key) and whether
  // the index range keeps exactly the records those parts keep.
  RzvSearchExpression* Source = nullptr;
  std::vector<int> Parts;
  bool Exact = true;

  // Expression condition.
  RzvSearchExpression* Expression = nullptr;

  int32_t KeyLength() const { return static_cast<int32_t>(Key.size()); }
  // Equal, greater and greater-or-equal bound the range from below; equal,
  // less and less-or-equal from above.
  bool IsLowerBound() const {
    return Kind == RzvKeyCondition::kEqual || Kind == RzvKeyCondition::kGreater ||
           Kind == RzvKeyCondition::kGreaterOrEqual;
  }
  bool IsUpperBound() const {
    return Kind == RzvKeyCondition::kEqual || Kind == RzvKeyCondition::kLess ||
           Kind == RzvKeyCondition::kLessOrEqual;
  }

  static RzvScanSearchCondition ForIndex(int32_t index_object_id, RzvKeyCondition kind,
                                         std::vector<uint8_t> key, int32_t field_count);
  static RzvScanSearchCondition ForExpression(RzvSearchExpression* expression);
};

class RzvScanSearchConditionArray {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  const RzvScanSearchCondition& Item(int n) const { return items_[static_cast<size_t>(n)]; }
  RzvScanSearchCondition& Item(int n) { return items_[static_cast<size_t>(n)]; }

  // Raises "Invalid scan condition - indexID = %d, count = %d" for an index
  // condition without an index (ObjectID below 0), without key fields, with
  // a kind outside 1..5 or without a key, and for an expression condition
  // without an expression.
  void Add(RzvScanSearchCondition condition);
  // Raises "Invalid item number - ItemNo = %d, ItemCount = %d".
  void Delete(int item_no);
  void Clear() { items_.clear(); }

  // The index conditions on one index, in the order they were added.
  std::vector<const RzvScanSearchCondition*> OnIndex(int32_t index_object_id) const;
  // The distinct indexes the index conditions name, in order of first use.
  std::vector<int32_t> IndexIDs() const;

 private:
  std::vector<RzvScanSearchCondition> items_;
};

}  // namespace rzv
