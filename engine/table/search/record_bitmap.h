// RzvRecordBitmap: a cursor's filter bitmap: one bit per record position,
// set for every record that passes the cursor's range, filters and
// callback, so that the filtered record count is the set-bit count and a
// visible record's RecNo is the rank of its bit plus 1.
//
// Positions:
//   - physical order: the record manager's PositionOfRecordID (page number
//     times records per page plus slot); the array spans MaxPosition;
//   - index order: the rank of the record's entry among all entries of the
//     index (0 for the first entry). The bitmap keeps a leaf directory (each
//     leaf page of the index in order with the rank of its first entry), so
//     a key path's leaf entry maps to its position and back in O(log leaves).
//     The space is one bit per index entry plus one directory item per leaf:
//     proportional to the records, whatever the depth and fan-out of the tree.
//
// The bitmap is current only while it is valid and its stamp equals the
// table's ModificationCount: any change of the table may move index entries
// to other leaves and ranks, so a stale bitmap is rebuilt, never patched.
// Calls are serialised by the owning cursor.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/table/search/bits_array.h"

namespace rzv {

class RzvRecordBitmap {
 public:
  // Starts a physical-order build over max_position positions, every bit
  // clear; invalid until MarkBuilt. Raises "Table is too large for a filter
  // bitmap: %d positions" beyond 2^31 - 1 positions.
  void StartPhysicalOrder(int64_t max_position);
  // Starts an index-order build for the index; the bits grow with AddLeaf.
  void StartIndexOrder(int32_t index_object_id);
  // Index order: the next leaf of the index, in index order, with its
  // entry count. Its entries take the next entry_count positions.
  void AddLeaf(int32_t page_no, int32_t entry_count);
  // The build is complete and reflects the table at modification_count.
  void MarkBuilt(int32_t modification_count);
  void Invalidate() { valid_ = false; }

  bool IsValid() const { return valid_; }
  // Valid and built at the table's current modification count.
  bool IsCurrent(int32_t modification_count) const {
    return valid_ && modification_count_ == modification_count;
  }
  bool IsIndexOrder() const { return index_order_; }
  // The index of an index-order bitmap; -1 in physical order.
  int32_t IndexObjectID() const { return index_object_id_; }
  int32_t ModificationCount() const { return modification_count_; }

  RzvBitsArray& Bits() { return bits_; }
  const RzvBitsArray& Bits() const { return bits_; }
  // Number of visible records.
  int32_t Count() const { return bits_.SetBitCount(); }

  // Visible RecNo (1-based) of the record at position, or 0 when its bit is
  // clear. Raises the bit message outside the array.
  int32_t RecNoOfPosition(int32_t position) const;
  // Position of the visible record rec_no, rec_no clamped to 1 .. Count;
  // -1 when nothing is visible.
  int32_t PositionOfRecNo(int64_t rec_no) const;

  // Index order: the position of entry entry_no of leaf page_no, or -1 when
  // the leaf is not in the directory or the entry beyond its count.
  int32_t PositionOfLeafEntry(int32_t page_no, int32_t entry_no) const;
  // Index order: the leaf page and entry number of position; false outside.
  bool LeafEntryOfPosition(int32_t position, int32_t& page_no, int32_t& entry_no) const;

 private:
  struct Leaf {
    int32_t PageNo;
    int32_t FirstPosition;
    int32_t EntryCount;
  };

  RzvBitsArray bits_;
  bool valid_ = false;
  bool index_order_ = false;
  int32_t index_object_id_ = -1;
  int32_t modification_count_ = 0;
  std::vector<Leaf> leaves_;
  std::unordered_map<int32_t, size_t> leaf_of_page_;
};

}  // namespace rzv
