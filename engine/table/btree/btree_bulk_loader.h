// RzvBTreeBulkLoader: fills an empty B-tree from entries that arrive in the
// tree's own order, without searching: leaves are filled left to right, then
// every inner level is built bottom-up from the first key of each page of
// the level below, and the top level is written into the root page, which
// keeps its number.
//
// The pages are exactly those an insert-built tree has (see index_page.h
// and btree.h): sibling links on every level, entry 0 of an inner page with
// an all-zero key, separator j > 0 the first leaf key of child j's subtree.
// Given n entries, a level of c items needs p = ceil(c / per_page) pages
// (per_page: the page capacity times the fill factor, at least 2) and gives
// every page floor(c / p) or one more item, so every page but the root holds
// at least about half of per_page items and none is empty. Leaves and inner
// pages are numbered in allocation order, left to right.
//
// Pages come from the tree's page manager in the caller's session; nothing
// is committed. On a failure the tree's pages are half written: the caller
// cancels the session's changes (the root page is touched only by Finish).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/table/btree/btree.h"

namespace rzv {

class RzvBTreeBulkLoader {
 public:
  // Share of a page's room that the loader fills: room for later inserts
  // between the loaded keys, as B-tree builders commonly leave.
  static constexpr double kDefaultFill = 0.9;

  // The tree's root must be an empty leaf ("Index error: invalid params"
  // otherwise). entry_count is the number of entries Add will receive.
  RzvBTreeBulkLoader(RzvBTree& tree, int32_t session, int64_t entry_count,
                     double fill = kDefaultFill);
  RzvBTreeBulkLoader(const RzvBTreeBulkLoader&) = delete;
  RzvBTreeBulkLoader& operator=(const RzvBTreeBulkLoader&) = delete;
  ~RzvBTreeBulkLoader();

  // The next entry in the tree's order (key: KeySize bytes, value:
  // ValueSize bytes).
  void Add(const uint8_t* key, const uint8_t* value);
  // Writes the inner levels and the root; raises when Add was not called
  // exactly entry_count times.
  void Finish();

  // Items per page for a level of count items whose pages hold capacity.
  static int32_t PerPage(int32_t capacity, double fill);
  static int64_t PagesFor(int64_t count, int32_t per_page);

 private:
  // One level being written left to right.
  struct Level {
    int64_t count = 0;  // items the level receives
    int64_t pages = 0;  // pages it needs
    int64_t page_index = 0;
    int64_t written = 0;  // items written so far
    int32_t in_page = 0;  // items in the current page
    int32_t target = 0;   // items the current page receives
  };

  // Starts the next page of a level with more than one page and links it
  // behind the previous one.
  void StartPage(Level& level, bool leaf);
  void ReleaseCurrent();
  int32_t TargetOf(const Level& level, int64_t page_index) const;
  // Writes the level above the pages in first_keys_/children_; recursive
  // until one page (the root) holds them.
  void BuildInnerLevels();

  RzvBTree& tree_;
  int32_t session_;
  double fill_;
  Level leaves_;
  RzvPage* current_ = nullptr;  // pinned page being filled
  bool finished_ = false;
  // First key and page number of every page of the level just written.
  std::vector<uint8_t> first_keys_;
  std::vector<int32_t> children_;
};

}  // namespace rzv
