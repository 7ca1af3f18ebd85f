// RzvIndexBulkBuilder: builds empty indexes of one table from all of its
// records at once, instead of inserting record by record: the records'
// keys are collected, ordered in each index's total order (key, full key
// where truncated prefixes tie, RecordID) and handed to RzvBTreeBulkLoader.
//
// Ordering without comparing whole keys: every indexed column (field and
// case sensitivity) keeps its distinct values; they are sorted once with
// the column's own comparison (the collator for texts), and each record
// gets the dense rank of its value, equal ranks for values that compare
// equal. An index's order is then the order of its rank tuples (a rank
// reversed for a descending column), made by stable counting sorts from
// the last column to the first over the entries in RecordID order, so
// equal keys stay in RecordID order. Because ranks come from full values,
// truncated segments order exactly as the tree's comparison orders them.
// Stored keys are built from each column's distinct value images.
//
// Memory: per column a 4-byte value number per record and one image per
// distinct value; per record its RecordID.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/table/btree/btree_record_index.h"
#include "engine/table/records/record_id.h"

namespace rzv {

class RzvIndexBulkBuilder {
 public:
  // indexes: open indexes over one field list, each with an empty tree (a
  // root that is an empty leaf) when Build runs.
  explicit RzvIndexBulkBuilder(std::vector<RzvBTreeRecordIndex*> indexes);
  ~RzvIndexBulkBuilder();
  RzvIndexBulkBuilder(const RzvIndexBulkBuilder&) = delete;
  RzvIndexBulkBuilder& operator=(const RzvIndexBulkBuilder&) = delete;

  // A record (working record) and its RecordID, in any order.
  void Add(const uint8_t* record, const RzvRecordID& id);
  int64_t Count() const { return static_cast<int64_t>(ids_.size()); }

  // Orders the entries and fills every index's tree in the session (nothing
  // is committed). An index with unique keys over two equal keys fails with
  // "Primary Key constraint '%s' violated. Duplicate found." or "Constraint
  // unique '%s' violated. Duplicate found." (the index name) before its
  // tree is touched; a failure half-way leaves pages for the caller to
  // cancel.
  void Build(int32_t session);

 private:
  class Column;
  struct IndexColumns {
    RzvBTreeRecordIndex* index;
    std::vector<Column*> columns;  // one per segment
  };

  // Entry numbers of index in its order.
  std::vector<uint32_t> Order(const IndexColumns& index) const;
  void CheckUnique(const IndexColumns& index, const std::vector<uint32_t>& order) const;
  void Fill(int32_t session, const IndexColumns& index, const std::vector<uint32_t>& order);

  std::vector<std::unique_ptr<Column>> columns_;
  std::vector<IndexColumns> indexes_;
  std::vector<RzvRecordID> ids_;
};

}  // namespace rzv
