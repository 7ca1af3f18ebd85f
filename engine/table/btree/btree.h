// RzvBTree: the page algorithms shared by record indexes and page indexes: a
// B+-tree of index pages (see index_page.h) reached through a session's page
// cache. Leaves hold (key, value) entries in one total order that the owning
// index defines through RzvBTreeProbe; inner pages route by separators.
//
// Invariants (checked by Check):
//   - the root page never moves; every other page has a parent entry;
//   - all leaves lie on one level; every level is a doubly linked list of
//     sibling pages in key order;
//   - the key of separator j > 0 of an inner page is the stored key of the
//     first leaf entry of child j's subtree, so an equal-key tie against a
//     separator is decided by that very entry (its value or its record);
//   - every page but the root holds at least one entry.
// Pages are validated whenever they are read (type, KeySize, EntryCount).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/storage/pages/page_manager.h"
#include "engine/table/btree/index_page.h"
#include "engine/table/btree/key_path.h"

namespace rzv {

class RzvBTree;

// The value of the entry a probe is compared with: for a leaf entry its
// own value; for an inner entry the value of the first leaf entry of its
// subtree, fetched only when asked.
class RzvEntryValue {
 public:
  virtual ~RzvEntryValue() = default;
  virtual const uint8_t* Get() = 0;
};

// A position in the total order that searches look for.
class RzvBTreeProbe {
 public:
  virtual ~RzvBTreeProbe() = default;
  // Sign of (probe - entry) for the entry with key bytes key.
  virtual int Compare(const uint8_t* key, RzvEntryValue& value) const = 0;
};

class RzvBTree {
 public:
  // Leaf values are RecordIDs (6 bytes) or page-index counts (2 bytes).
  static constexpr int32_t kMaxValueSize = 8;

  RzvBTree(RzvPageManager& page_manager, int32_t key_size, int32_t value_size);

  // Entries that fit into a leaf / inner page.
  static int32_t LeafCapacity(int32_t page_size, int32_t key_size, int32_t value_size);
  static int32_t InnerCapacity(int32_t page_size, int32_t key_size);
  // Raises unless both kinds of page hold at least 3 entries.
  static void CheckFanOut(int32_t page_size, int32_t key_size, int32_t value_size);

  int32_t RootPageNo() const { return root_page_no_; }
  void SetRootPageNo(int32_t page_no) { root_page_no_ = page_no; }
  int32_t KeySize() const { return key_size_; }
  int32_t ValueSize() const { return value_size_; }
  RzvPageManager& PageManager() const { return page_manager_; }

  // Adds and initialises an empty root leaf; returns its page number.
  int32_t CreateRoot(int32_t session);
  // Frees every page; the tree has no root afterwards.
  void Drop(int32_t session);
  // Frees every page but the root, which becomes an empty leaf.
  void Empty(int32_t session);

  // Path to the first leaf entry not less than the probe. When every entry
  // is less, the path points past the last entry of the last leaf (EntryNo
  // == EntryCount there); returns false then. When it returns true, key and
  // value (either may be null) receive the entry's.
  bool LowerBound(int32_t session, const RzvBTreeProbe& probe, RzvKeyPath& path,
                  uint8_t* key = nullptr, uint8_t* value = nullptr);
  bool First(int32_t session, RzvKeyPath& path);
  bool Last(int32_t session, RzvKeyPath& path);
  // Steps to the neighbouring leaf entry; false (path unchanged) at the end.
  bool Next(int32_t session, RzvKeyPath& path);
  bool Prior(int32_t session, RzvKeyPath& path);
  // Copies the key and value of the entry the path points to (either may be
  // null); raises "Index error: invalid position" past the end.
  void ReadEntry(int32_t session, const RzvKeyPath& path, uint8_t* key, uint8_t* value);
  // Overwrites the value of the entry the path points to.
  void WriteValue(int32_t session, const RzvKeyPath& path, const uint8_t* value);

  // Inserts the entry at the place the probe (which must order it exactly)
  // finds, splitting pages as needed.
  void Insert(int32_t session, const RzvBTreeProbe& probe, const uint8_t* key,
              const uint8_t* value);
  // Removes the entry the probe orders exactly; false when there is none.
  // Underfull pages are folded into their left neighbour under the same
  // parent (or their right neighbour into them).
  bool Remove(int32_t session, const RzvBTreeProbe& probe);

  // 1-based rank of the entry the path points to (leaf counts to the left).
  int64_t RecNo(int32_t session, const RzvKeyPath& path);
  // Key and value of the entry of rank rec_no (1-based); false past the end.
  bool EntryAtRecNo(int32_t session, int64_t rec_no, uint8_t* key, uint8_t* value);
  int64_t EntryCount(int32_t session);

  // Walks every page: structure, sibling links both ways, separators, and
  // leaf order through compare(key_a, value_a, key_b, value_b) <= 0 (strictly
  // below 0 when strict). Raises the integrity messages.
  using EntryOrder =
      std::function<int(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*)>;
  void Check(int32_t session, const EntryOrder& compare, bool strict);

  // Height of the tree (1 for a root leaf) and the leaf count, for reports.
  int Height(int32_t session);
  int64_t LeafPageCount(int32_t session);

  // Every page of the tree, root first (breadth first); a page reached twice
  // raises the circular-links message.
  void CollectPages(int32_t session, std::vector<int32_t>& pages);

  // A pinned index page, validated.
  class PageRef;

 private:
  friend class RzvSubtreeFirstValue;

  RzvPage* FetchPage(int32_t session, int32_t page_no);
  void Validate(const RzvPage* page) const;
  // Fills path from level path.Depth() downwards along first / last entries.
  // Raw descent: the leaf position may be EntryCount.
  void Descend(int32_t session, const RzvBTreeProbe& probe, RzvKeyPath& path,
               uint8_t* key = nullptr, uint8_t* value = nullptr);
  void DescendEdge(int32_t session, int32_t page_no, RzvKeyPath& path, bool last);
  // Next (forward) or Prior.
  bool Step(int32_t session, RzvKeyPath& path, bool forward);
  // Value of the first leaf entry below page_no.
  void FirstLeafValue(int32_t session, int32_t page_no, uint8_t* value);
  int32_t SearchPage(int32_t session, const RzvIndexPage& page, const RzvBTreeProbe& probe);
  void InsertAt(int32_t session, RzvKeyPath& path, int level, int32_t entry_no, const uint8_t* key,
                const uint8_t* value);
  void Rebalance(int32_t session, RzvKeyPath& path, int level);
  // Gives key to the separator routing to the subtree of level `level`.
  void FixSeparator(int32_t session, const RzvKeyPath& path, int level, const uint8_t* key);
  void RemoveEntry(RzvIndexPage& page, int32_t entry_no);
  void CollapseRoot(int32_t session);
  void FreePage(int32_t session, int32_t page_no);
  int32_t DataSize() const { return page_manager_.PageSize() - kPageHeaderSize; }

  RzvPageManager& page_manager_;
  const int32_t key_size_;
  const int32_t value_size_;
  int32_t root_page_no_ = -1;
  std::vector<uint8_t> scratch_;
};

class RzvBTree::PageRef {
 public:
  PageRef(RzvBTree& tree, int32_t session, int32_t page_no)
      : tree_(tree), page_(tree.FetchPage(session, page_no)) {}
  PageRef(RzvBTree& tree, RzvPage* page) : tree_(tree), page_(page) {}
  ~PageRef() {
    try {
      tree_.page_manager_.PutPage(page_);
    } catch (...) {  // PutPage only fails on a broken invariant; keep unwinding
    }
  }
  PageRef(const PageRef&) = delete;
  PageRef& operator=(const PageRef&) = delete;

  RzvIndexPage View() const { return RzvIndexPage(page_->Data(), tree_.value_size_); }
  int32_t PageNo() const { return page_->PageNo(); }
  void MarkDirty() { page_->SetDirty(true); }

 private:
  RzvBTree& tree_;
  RzvPage* page_;
};

}  // namespace rzv
