// RzvBTreePageIndex: a page index of a disk table, kept in the same index
// pages as record indexes: key = page number (int32, signed order), leaf
// value = uint16 amount. The record page index maps a record page to the
// number of records in it, the BLOB page index a shared BLOB page to its
// used bytes. A page is listed only while its amount is above 0.
//
// The index keeps one current position for First / Last / Next / Prior /
// ValueOf; any change of the tree resets it.
#pragma once

#include <cstdint>

#include "engine/storage/pages/page_manager.h"
#include "engine/table/btree/btree.h"

namespace rzv {

// RzvPageKeyRef: the key of a page index entry.
struct RzvPageKeyRef {
  static constexpr int32_t kKeySize = 4;
  static constexpr int32_t kValueSize = 2;
};

class RzvBTreePageIndex {
 public:
  enum class Kind : uint8_t {
    kRecordPages,  // room while the count is below limit (RecordsPerPage)
    kBlobPages,    // room while used + amount < limit (page data size) - 2
  };

  RzvBTreePageIndex(RzvPageManager& page_manager, Kind kind, int32_t limit);

  // Adds an empty root; returns its page number.
  int32_t Create(int32_t session) { return tree_.CreateRoot(session); }
  int32_t RootPageNo() const { return tree_.RootPageNo(); }
  void SetRoot(int32_t page_no) { tree_.SetRootPageNo(page_no); }

  // A listed page with room for amount, or -1. Examines at most as many
  // entries as the last leaf holds walking back from the last entry, then
  // as many as the first leaf holds walking on from the first.
  int32_t FindPageWithRoom(int32_t session, int32_t amount);
  // Lists the page with amount, or adds amount to its value; raises "Cannot
  // add data item to page. Page is full" when the room rule refuses.
  void AddToPage(int32_t session, int32_t amount, int32_t page_no);
  // new_value >= 0 stores it; -1 subtracts amount ("Index error: page is
  // empty" at 0). A result of 0 removes the entry. "Invalid page number"
  // when the page is not listed.
  void SetPage(int32_t session, int32_t amount, int32_t new_value, int32_t page_no);
  // The page's value, or -1 when it is not listed.
  int32_t Find(int32_t session, int32_t page_no);

  // Walk in page-number order; false when there is no such entry.
  bool First(int32_t session);
  bool Last(int32_t session);
  bool Next(int32_t session);
  // Positions at the first entry whose page number is not below page_no;
  // false (and no position) when there is none.
  bool Seek(int32_t session, int32_t page_no);
  bool Prior(int32_t session);
  // Page number and value of the current entry ("Index error: invalid
  // position" without one).
  int32_t CurrentPageNo(int32_t session);
  int32_t ValueOf(int32_t session);

  // Removes every entry (the root stays); Free gives back every page.
  void Clear(int32_t session);
  void Free(int32_t session);

  void CheckIntegrity(int32_t session);
  RzvBTree& Tree() { return tree_; }

 private:
  bool HasRoom(int32_t used, int32_t amount) const;
  bool Locate(int32_t session, int32_t page_no, RzvKeyPath& path);

  Kind kind_;
  int32_t limit_;
  RzvBTree tree_;
  RzvKeyPath current_;
  bool has_current_ = false;
};

}  // namespace rzv
