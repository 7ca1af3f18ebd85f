/*
 * Builds a B-tree bottom-up from entries already in key order. The constructor sizes the leaf
 * level. Add fills leaves left to right and records each leaf's first key and page number. Finish
 * turns those lists into one inner level after another until a single page, the root, holds them.
 * Only one page at a time is pinned in current_, and calls must run constructor, exactly
 * entry_count Adds, then Finish.
 */
#include "engine/table/btree/btree_bulk_loader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/storage/base/exception.h"
#include "engine/storage/file/page_header.h"

namespace rzv {

namespace {

constexpr uint8_t kIndexPageType = static_cast<uint8_t>(RzvPageType::kTableIndex);

}  // namespace

// Floors capacity times fill and keeps the result at least 2, so each level has at most about half
// the pages of the level below it. For example, capacity 100 with fill 0.9 gives 90, and capacity
// 1 gives 2.
int32_t RzvBTreeBulkLoader::PerPage(int32_t capacity, double fill) {
  const auto filled = static_cast<int32_t>(std::floor(capacity * fill));
  return std::clamp(filled, 2, std::max(capacity, 2));
}

// Ceiling division, with 0 pages for 0 items: 181 items at 90 per page need (181 + 89) / 90 = 3
// pages.
int64_t RzvBTreeBulkLoader::PagesFor(int64_t count, int32_t per_page) {
  return count == 0 ? 0 : (count + per_page - 1) / per_page;
}

RzvBTreeBulkLoader::RzvBTreeBulkLoader(RzvBTree& tree, int32_t session, int64_t entry_count,
                                       double fill)
    : tree_(tree), session_(session), fill_(fill) {
  // The negated range test also rejects a NaN fill.
  if (entry_count < 0 || !(fill > 0.0 && fill <= 1.0)) {
    throw RzvException(30606, "Index error: invalid params");
  }
  {
    RzvBTree::PageRef root(tree_, session_, tree_.RootPageNo());
    if (!root.View().IsLeaf() || root.View().EntryCount() != 0) {
      throw RzvException(30606, "Index error: invalid params");
    }
  }
  const int32_t capacity =
      RzvBTree::LeafCapacity(tree_.PageManager().PageSize(), tree_.KeySize(), tree_.ValueSize());
  leaves_.count = entry_count;
  // Zero entries give zero leaf pages; Add then raises at once, and Finish leaves the empty root
  // untouched.
  leaves_.pages = PagesFor(entry_count, PerPage(capacity, fill_));
}

RzvBTreeBulkLoader::~RzvBTreeBulkLoader() {
  try {
    ReleaseCurrent();
  } catch (...) {  // the caller cancels the session's pages anyway
  }
}

int32_t RzvBTreeBulkLoader::TargetOf(const Level& level, int64_t page_index) const {
  // The first count % pages pages take one extra item. For 181 items on 3 pages, base is 60, page
  // 0 takes 61 and pages 1 and 2 take 60 each.
  const int64_t base = level.count / level.pages;
  return static_cast<int32_t>(base + (page_index < level.count % level.pages ? 1 : 0));
}

void RzvBTreeBulkLoader::ReleaseCurrent() {
  // current_ is cleared before PutPage, so a throwing PutPage is not followed by a second release
  // from the destructor.
  if (!current_) return;
  RzvPage* page = current_;
  current_ = nullptr;
  page->SetDirty(true);
  tree_.PageManager().PutPage(page);
}

void RzvBTreeBulkLoader::StartPage(Level& level, bool leaf) {
  RzvPageManager& pages = tree_.PageManager();
  // A level of one page is the top level and is written into the existing root page with the root
  // flag. Every other page is newly added and linked behind the previous page of its level.
  // current_ is null when a level starts, so links never cross levels.
  if (level.pages == 1) {
    ReleaseCurrent();
    current_ = pages.GetPage(session_, tree_.RootPageNo(), true, kIndexPageType);
    RzvIndexPage(current_->Data(), tree_.ValueSize()).Init(tree_.KeySize(), true, leaf);
  } else {
    RzvPage* page = pages.AddPage(session_, RzvPageType::kTableIndex);
    RzvIndexPage view(page->Data(), tree_.ValueSize());
    view.Init(tree_.KeySize(), false, leaf);
    if (current_) {
      view.SetPriorSiblingNo(current_->PageNo());
      RzvIndexPage(current_->Data(), tree_.ValueSize()).SetNextSiblingNo(page->PageNo());
    }
    ReleaseCurrent();
    current_ = page;
  }
  level.in_page = 0;
  level.target = TargetOf(level, level.page_index++);
}

void RzvBTreeBulkLoader::Add(const uint8_t* key, const uint8_t* value) {
  if (finished_ || leaves_.written >= leaves_.count) {
    throw RzvException(30606, "Index error: invalid params");
  }
  // A new leaf starts on the first entry and whenever the current leaf has reached its target.
  if (!current_ || leaves_.in_page == leaves_.target) StartPage(leaves_, true);
  RzvIndexPage view(current_->Data(), tree_.ValueSize());
  uint8_t* at = view.Entry(leaves_.in_page);
  std::memcpy(at, key, static_cast<size_t>(tree_.KeySize()));
  std::memcpy(at + tree_.KeySize(), value, static_cast<size_t>(tree_.ValueSize()));
  // Only each leaf's first entry is remembered for the parent level; a lone leaf is the root and
  // needs no parent.
  if (leaves_.in_page == 0 && leaves_.pages > 1) {
    first_keys_.insert(first_keys_.end(), key, key + tree_.KeySize());
    children_.push_back(current_->PageNo());
  }
  view.SetEntryCount(++leaves_.in_page);
  ++leaves_.written;
}

void RzvBTreeBulkLoader::Finish() {
  if (finished_ || leaves_.written != leaves_.count) {
    throw RzvException(30606, "Index error: invalid params");
  }
  ReleaseCurrent();
  // The last leaf is released first, so current_ is null when the inner levels begin.
  if (leaves_.pages > 1) BuildInnerLevels();
  finished_ = true;
}

void RzvBTreeBulkLoader::BuildInnerLevels() {
  const int32_t key_size = tree_.KeySize();
  const int32_t per_page =
      PerPage(RzvBTree::InnerCapacity(tree_.PageManager().PageSize(), key_size), fill_);
  // Entry 0 of every inner page gets this all-zero key instead of its child's first key.
  std::vector<uint8_t> zero_key(static_cast<size_t>(key_size), 0);
  // Each pass writes one level over the children_ and first_keys_ of the level below. For example,
  // 1000 children at 90 per page make 12 pages, and the next pass puts those 12 into the root.
  for (int depth = 1;; ++depth) {
    if (depth >= RzvKeyPath::kMaxDepth) {
      throw RzvException::Format(30624, "Index is too deep: more than %d levels",
                                 RzvKeyPath::kMaxDepth);
    }
    Level level;
    level.count = static_cast<int64_t>(children_.size());
    level.pages = PagesFor(level.count, per_page);
    std::vector<uint8_t> keys;
    std::vector<int32_t> children;
    for (int64_t i = 0; i < level.count; ++i) {
      if (!current_ || level.in_page == level.target) {
        StartPage(level, false);
        if (level.pages > 1) {
          // The page's subtree starts with its first child's subtree.
          const uint8_t* first = first_keys_.data() + i * key_size;
          keys.insert(keys.end(), first, first + key_size);
          children.push_back(current_->PageNo());
        }
      }
      RzvIndexPage view(current_->Data(), tree_.ValueSize());
      const uint8_t* key = level.in_page == 0 ? zero_key.data() : first_keys_.data() + i * key_size;
      std::memcpy(view.Key(level.in_page), key, static_cast<size_t>(key_size));
      // The child's page number is stored in the value as a little-endian int32.
      StoreLE<int32_t>(view.Value(level.in_page), children_[static_cast<size_t>(i)]);
      view.SetEntryCount(++level.in_page);
    }
    ReleaseCurrent();
    if (level.pages <= 1) return;
    first_keys_ = std::move(keys);
    children_ = std::move(children);
  }
}

}  // namespace rzv
