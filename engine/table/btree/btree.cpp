/*
 * Implements a B-tree over table index pages with fixed-size keys and values. Leaf entries are key
 * then value; inner entries are key then a 4-byte child page number, and inner entry 0 stands
 * below all keys. Every other separator equals the first leaf key of its subtree, and ties on it
 * are settled by that subtree's first leaf value. Descend and DescendEdge record an RzvKeyPath
 * (page, entry, count per level), which Step, ReadEntry, InsertAt, FixSeparator and Rebalance then
 * use. The pages of each level are doubly linked through sibling numbers for counting and
 * positioning. Every fetched page is validated, and seen-sets, LinkWalk and a depth cap end walks
 * over damaged links.
 */
#include "engine/table/btree/btree.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

#include "engine/storage/base/exception.h"
#include "engine/storage/file/page_header.h"

namespace rzv {

// Fetches the separator's subtree value only when a comparison ties.
class RzvSubtreeFirstValue : public RzvEntryValue {
 public:
  // Holds the child page of one separator; FirstLeafValue is read at most once, on the first Get,
  // and kept in value_.
  RzvSubtreeFirstValue(RzvBTree& tree, int32_t session, int32_t page_no)
      : tree_(tree), session_(session), page_no_(page_no) {}
  const uint8_t* Get() override {
    if (!fetched_) {
      tree_.FirstLeafValue(session_, page_no_, value_.data());
      fetched_ = true;
    }
    return value_.data();
  }

 private:
  RzvBTree& tree_;
  int32_t session_;
  int32_t page_no_;
  std::array<uint8_t, RzvBTree::kMaxValueSize> value_{};
  bool fetched_ = false;
};

namespace {

// Wraps a value already present in a page, so leaf comparisons read it in place.
class PlainValue : public RzvEntryValue {
 public:
  explicit PlainValue(const uint8_t* value) : value_(value) {}
  const uint8_t* Get() override { return value_; }

 private:
  const uint8_t* value_;
};

// Follows sibling links: a damaged file may link pages in a circle. Short
// walks are not tracked; past that every page is remembered and the first
// one seen twice ends the walk.
class LinkWalk {
 public:
  // The first 4096 calls only count. From then on each page number is remembered, so a circle of
  // pages raises 30614 within one lap. Example: with three pages in a circle, steps 4097 to 4099
  // are stored and step 4100 repeats one.
  void Visit(int32_t page_no) {
    if (++steps_ <= kUntracked) return;
    if (!seen_.insert(page_no).second) {
      throw RzvException::Format(
          30614, "Index integrity violated. Circular links. PageNo=%d EntryNo=%d", page_no, 0);
    }
  }

 private:
  static constexpr int64_t kUntracked = 4096;
  int64_t steps_ = 0;
  std::unordered_set<int32_t> seen_;
};

// Asks for both entries the next step of a binary search may compare, so
// the memory latency of one overlaps the comparison of the current one.
inline void Prefetch(const RzvIndexPage& page, int32_t lo, int32_t mid, int32_t hi) {
  // These are the midpoints the next round will take, depending on whether hi becomes mid or lo
  // becomes mid + 1. Example: lo 0, mid 5, hi 10 prefetches keys 2 and 8.
  __builtin_prefetch(page.Key(lo + (mid - lo) / 2));
  __builtin_prefetch(page.Key(mid + 1 + (hi - mid - 1) / 2));
}

}  // namespace

RzvBTree::RzvBTree(RzvPageManager& page_manager, int32_t key_size, int32_t value_size)
    : page_manager_(page_manager), key_size_(key_size), value_size_(value_size) {
  // Any value then fits the kMaxValueSize buffer of RzvSubtreeFirstValue.
  if (value_size < 1 || value_size > kMaxValueSize) {
    throw RzvException(30606, "Index error: invalid params");
  }
}

// Entries that fit after the page header and the index page header; an inner entry stores a child
// page number in place of the value.
int32_t RzvBTree::LeafCapacity(int32_t page_size, int32_t key_size, int32_t value_size) {
  return (page_size - kPageHeaderSize - kIndexPageHeaderSize) / (key_size + value_size);
}

int32_t RzvBTree::InnerCapacity(int32_t page_size, int32_t key_size) {
  return (page_size - kPageHeaderSize - kIndexPageHeaderSize) / (key_size + kChildPageNoSize);
}

void RzvBTree::CheckFanOut(int32_t page_size, int32_t key_size, int32_t value_size) {
  // Fewer than 3 entries per page cannot split into two non-empty halves
  // with room for the entry being inserted, and would let the depth grow
  // without bound.
  if (key_size <= 0 || key_size > 0xFFFF ||
      std::min(LeafCapacity(page_size, key_size, value_size), InnerCapacity(page_size, key_size)) <
          3) {
    throw RzvException::Format(
        30623,
        "Index key of %d bytes is too long for pages of %d bytes (3 entries per page needed)",
        key_size, page_size);
  }
}

// When validation fails, the pin is released before rethrowing, so a damaged page does not stay
// pinned.
RzvPage* RzvBTree::FetchPage(int32_t session, int32_t page_no) {
  if (page_no < 0) throw RzvException(30605, "Index error: invalid page number");
  RzvPage* page =
      page_manager_.GetPage(session, page_no, true, static_cast<uint8_t>(RzvPageType::kTableIndex));
  try {
    Validate(page);
  } catch (...) {
    page_manager_.PutPage(page);
    throw;
  }
  return page;
}

void RzvBTree::Validate(const RzvPage* page) const {
  RzvIndexPage view(page->Data(), value_size_);
  // Computed in 64 bits, so a damaged entry count cannot overflow the product. Example: a leaf
  // with 10 entries, 8-byte keys and 8-byte values ends 160 bytes after the index header.
  int64_t entries_end = kIndexPageHeaderSize + static_cast<int64_t>(view.EntryCount()) *
                                                   (key_size_ + (view.IsLeaf() ? value_size_ : 4));
  if (page->Header().PageType() != static_cast<uint16_t>(RzvPageType::kTableIndex) ||
      view.KeySize() != key_size_ || view.HeaderExtra() != 0 || view.Data()[1] > 1 ||
      entries_end > DataSize()) {
    throw RzvException::Format(30625, "Invalid index page. PageNo=%d", page->PageNo());
  }
}

// The new page becomes an empty root leaf; root_page_no_ is overwritten, and no earlier tree is
// freed.
int32_t RzvBTree::CreateRoot(int32_t session) {
  RzvPage* page = page_manager_.AddPage(session, RzvPageType::kTableIndex);
  PageRef ref(*this, page);
  ref.View().Init(key_size_, true, true);
  ref.MarkDirty();
  root_page_no_ = page->PageNo();
  return root_page_no_;
}

void RzvBTree::CollectPages(int32_t session, std::vector<int32_t>& pages) {
  // Breadth first; every page number seen once, so a damaged tree with a
  // shared child cannot make the walk endless.
  std::unordered_set<int32_t> seen;
  // The root is pages[0], which Empty relies on to free everything but the root.
  pages.assign(1, root_page_no_);
  seen.insert(root_page_no_);
  for (size_t i = 0; i < pages.size(); ++i) {
    PageRef ref(*this, session, pages[i]);
    RzvIndexPage view = ref.View();
    if (view.IsLeaf()) continue;
    for (int32_t e = 0; e < view.EntryCount(); ++e) {
      int32_t child = view.ChildPageNo(e);
      if (!seen.insert(child).second) {
        throw RzvException::Format(
            30614, "Index integrity violated. Circular links. PageNo=%d EntryNo=%d", pages[i], e);
      }
      pages.push_back(child);
    }
  }
}

void RzvBTree::Drop(int32_t session) {
  if (root_page_no_ < 0) throw RzvException(20064, "Invalid page number");
  std::vector<int32_t> pages;
  // All pages are collected, and so validated, before the first one is freed; a damaged page
  // therefore raises with nothing freed.
  CollectPages(session, pages);
  for (int32_t page_no : pages) FreePage(session, page_no);
  root_page_no_ = -1;
}

// Unlike Drop, Empty keeps the root page and reinitialises it as an empty root leaf, so a stored
// root number stays valid.
void RzvBTree::Empty(int32_t session) {
  if (root_page_no_ < 0) throw RzvException(20064, "Invalid page number");
  std::vector<int32_t> pages;
  CollectPages(session, pages);
  for (size_t i = 1; i < pages.size(); ++i) FreePage(session, pages[i]);
  PageRef root(*this, session, root_page_no_);
  root.View().Init(key_size_, true, true);
  root.MarkDirty();
}

void RzvBTree::FreePage(int32_t session, int32_t page_no) {
  page_manager_.DeletePage(session, page_no);
}

// A leaf gives the first entry not less than the probe, or count when all entries are less. An
// inner page gives its last separator not greater than the probe, or 0. Example: separators d and
// m at entries 1 and 2 with probe f: mid 2 compares less, so hi becomes 2; mid 1 compares greater
// or equal, so lo becomes 2; the result is 1.
int32_t RzvBTree::SearchPage(int32_t session, const RzvIndexPage& page,
                             const RzvBTreeProbe& probe) {
  int32_t count = page.EntryCount();
  if (page.IsLeaf()) {
    // First entry not less than the probe.
    int32_t lo = 0;
    int32_t hi = count;
    while (lo < hi) {
      int32_t mid = lo + (hi - lo) / 2;
      Prefetch(page, lo, mid, hi);
      PlainValue value(page.Value(mid));
      if (probe.Compare(page.Key(mid), value) > 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }
  // Last separator not greater than the probe; entry 0 stands below all.
  int32_t lo = 1;
  int32_t hi = count;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    Prefetch(page, lo, mid, hi);
    RzvSubtreeFirstValue value(*this, session, page.ChildPageNo(mid));
    // Greater or equal sends a probe that equals a separator into that separator's subtree, since
    // the separator is the first entry there.
    if (probe.Compare(page.Key(mid), value) >= 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo - 1;
}

// On return, the leaf level's entry may equal its count when the probe is greater than every entry
// of that leaf. In that case key and value are left untouched.
void RzvBTree::Descend(int32_t session, const RzvBTreeProbe& probe, RzvKeyPath& path, uint8_t* key,
                       uint8_t* value) {
  if (root_page_no_ < 0) throw RzvException(20064, "Invalid page number");
  path.Clear();
  int32_t page_no = root_page_no_;
  for (;;) {
    PageRef ref(*this, session, page_no);
    RzvIndexPage view = ref.View();
    int32_t count = view.EntryCount();
    // An empty inner page has no child 0 to follow, so it raises instead of descending.
    if (!view.IsLeaf() && count == 0) {
      throw RzvException::Format(30625, "Invalid index page. PageNo=%d", page_no);
    }
    int32_t entry = SearchPage(session, view, probe);
    path.Push(page_no, entry, count);
    if (view.IsLeaf()) {
      if (entry < count) {
        if (key) std::memcpy(key, view.Key(entry), static_cast<size_t>(key_size_));
        if (value) std::memcpy(value, view.Value(entry), static_cast<size_t>(value_size_));
      }
      return;
    }
    page_no = view.ChildPageNo(entry);
  }
}

bool RzvBTree::LowerBound(int32_t session, const RzvBTreeProbe& probe, RzvKeyPath& path,
                          uint8_t* key, uint8_t* value) {
  Descend(session, probe, path, key, value);
  RzvKeyPath::Level& leaf = path.LeafLevel();
  if (leaf.EntryNo < leaf.EntryCount) return true;
  // Past the end of this leaf: the next entry is the first of the next leaf.
  RzvKeyPath saved = path;
  if (leaf.EntryCount > 0) leaf.EntryNo = leaf.EntryCount - 1;
  if (leaf.EntryCount > 0 && Next(session, path)) {
    if (key || value) ReadEntry(session, path, key, value);
    return true;
  }
  path = saved;
  return false;
}

// Pushes the first entry of each level, or with last the last one, down to a leaf. An empty leaf
// is pushed as entry 0 with count 0.
void RzvBTree::DescendEdge(int32_t session, int32_t page_no, RzvKeyPath& path, bool last) {
  for (;;) {
    PageRef ref(*this, session, page_no);
    RzvIndexPage view = ref.View();
    int32_t count = view.EntryCount();
    int32_t entry = last && count > 0 ? count - 1 : 0;
    path.Push(page_no, entry, count);
    if (view.IsLeaf()) return;
    if (count == 0) throw RzvException::Format(30625, "Invalid index page. PageNo=%d", page_no);
    page_no = view.ChildPageNo(entry);
  }
}

// Follows child 0 of each level. The depth cap turns a circle of child-0 links into error 30624,
// and an empty page raises because it has no first value.
void RzvBTree::FirstLeafValue(int32_t session, int32_t page_no, uint8_t* value) {
  for (int depth = 0;; ++depth) {
    if (depth >= RzvKeyPath::kMaxDepth) {
      throw RzvException::Format(30624, "Index is too deep: more than %d levels",
                                 RzvKeyPath::kMaxDepth);
    }
    PageRef ref(*this, session, page_no);
    RzvIndexPage view = ref.View();
    if (view.EntryCount() == 0) {
      throw RzvException::Format(30625, "Invalid index page. PageNo=%d", page_no);
    }
    if (view.IsLeaf()) {
      std::memcpy(value, view.Value(0), static_cast<size_t>(value_size_));
      return;
    }
    page_no = view.ChildPageNo(0);
  }
}

bool RzvBTree::First(int32_t session, RzvKeyPath& path) {
  if (root_page_no_ < 0) throw RzvException(20064, "Invalid page number");
  path.Clear();
  DescendEdge(session, root_page_no_, path, false);
  if (path.LeafLevel().EntryCount > 0) return true;
  // An empty leftmost leaf under an inner root is skipped by stepping. An empty root leaf is an
  // empty tree and gives false.
  return path.Depth() > 1 && Next(session, path);
}

bool RzvBTree::Last(int32_t session, RzvKeyPath& path) {
  if (root_page_no_ < 0) throw RzvException(20064, "Invalid page number");
  path.Clear();
  DescendEdge(session, root_page_no_, path, true);
  if (path.LeafLevel().EntryCount > 0) return true;
  return path.Depth() > 1 && Prior(session, path);
}

bool RzvBTree::Next(int32_t session, RzvKeyPath& path) {
  return Step(session, path, true);
}

bool RzvBTree::Prior(int32_t session, RzvKeyPath& path) {
  return Step(session, path, false);
}

bool RzvBTree::Step(int32_t session, RzvKeyPath& path, bool forward) {
  if (path.Depth() == 0) throw RzvException(30604, "Index error: invalid position");
  // Work is done on a copy, and path changes only on success, so a false result leaves the
  // caller's position as it was.
  RzvKeyPath moved = path;
  // Empty leaves only occur in damaged trees, but are stepped over.
  for (int guard = 0; guard < 1 << 20; ++guard) {
    // The lowest level that still has an entry on the side we step to.
    int level = moved.Depth() - 1;
    auto at_edge = [&](const RzvKeyPath::Level& l) {
      return forward ? l.EntryNo + 1 >= l.EntryCount : l.EntryNo <= 0;
    };
    while (level >= 0 && at_edge(moved.At(level))) --level;
    if (level < 0) return false;
    moved.At(level).EntryNo += forward ? 1 : -1;
    if (level < moved.Depth() - 1) {
      int32_t child;
      {
        PageRef ref(*this, session, moved.At(level).PageNo);
        RzvIndexPage view = ref.View();
        // The page is reread because the path may be stale; an entry beyond the page's current
        // count raises.
        if (moved.At(level).EntryNo >= view.EntryCount()) {
          throw RzvException(30604, "Index error: invalid position");
        }
        child = view.ChildPageNo(moved.At(level).EntryNo);
      }
      // Levels below the one that moved are dropped and rebuilt along the new subtree's edge.
      moved.Truncate(level + 1);
      // Into the next subtree at its first entry, into the prior at its last.
      DescendEdge(session, child, moved, !forward);
    }
    if (moved.LeafLevel().EntryCount > 0) {
      path = moved;
      return true;
    }
  }
  throw RzvException(30604, "Index error: invalid position");
}

void RzvBTree::ReadEntry(int32_t session, const RzvKeyPath& path, uint8_t* key, uint8_t* value) {
  if (path.Depth() == 0) throw RzvException(30604, "Index error: invalid position");
  const RzvKeyPath::Level& leaf = path.LeafLevel();
  PageRef ref(*this, session, leaf.PageNo);
  RzvIndexPage view = ref.View();
  // The leaf page is reread, so a path recorded before a change is checked against the page's
  // current count.
  if (!view.IsLeaf() || leaf.EntryNo < 0 || leaf.EntryNo >= view.EntryCount()) {
    throw RzvException(30604, "Index error: invalid position");
  }
  if (key) std::memcpy(key, view.Key(leaf.EntryNo), static_cast<size_t>(key_size_));
  if (value) std::memcpy(value, view.Value(leaf.EntryNo), static_cast<size_t>(value_size_));
}

void RzvBTree::WriteValue(int32_t session, const RzvKeyPath& path, const uint8_t* value) {
  if (path.Depth() == 0) throw RzvException(30604, "Index error: invalid position");
  const RzvKeyPath::Level& leaf = path.LeafLevel();
  PageRef ref(*this, session, leaf.PageNo);
  RzvIndexPage view = ref.View();
  if (!view.IsLeaf() || leaf.EntryNo < 0 || leaf.EntryNo >= view.EntryCount()) {
    throw RzvException(30604, "Index error: invalid position");
  }
  // Only the value bytes are replaced; the key and the entry's place are unchanged.
  std::memcpy(view.Value(leaf.EntryNo), value, static_cast<size_t>(value_size_));
  ref.MarkDirty();
}

void RzvBTree::Insert(int32_t session, const RzvBTreeProbe& probe, const uint8_t* key,
                      const uint8_t* value) {
  RzvKeyPath path;
  // The leaf the separators route to, even when the entry goes after its
  // last one: the next leaf's separator stays exact.
  Descend(session, probe, path);
  // The entry goes at the leaf's searched entry, which may equal the leaf's count.
  int level = path.Depth() - 1;
  InsertAt(session, path, level, path.At(level).EntryNo, key, value);
}

void RzvBTree::InsertAt(int32_t session, RzvKeyPath& path, int level, int32_t entry_no,
                        const uint8_t* key, const uint8_t* value) {
  int32_t page_no = path.At(level).PageNo;
  PageRef ref(*this, session, page_no);
  RzvIndexPage view = ref.View();
  const bool leaf = view.IsLeaf();
  const int32_t entry_size = view.EntrySize();
  const int32_t value_size = leaf ? value_size_ : kChildPageNoSize;
  const int32_t count = view.EntryCount();
  if (entry_no < 0 || entry_no > count) throw RzvException(30604, "Index error: invalid position");
  // This is the entry count the data area holds; CheckFanOut makes it at least 3, so both halves
  // of a split are non-empty.
  const int32_t capacity = (DataSize() - kIndexPageHeaderSize) / entry_size;

  if (count < capacity) {
    uint8_t* at = view.Entry(entry_no);
    std::memmove(at + entry_size, at, static_cast<size_t>((count - entry_no) * entry_size));
    std::memcpy(at, key, static_cast<size_t>(key_size_));
    std::memcpy(at + key_size_, value, static_cast<size_t>(value_size));
    view.SetEntryCount(count + 1);
    ref.MarkDirty();
    // A new first entry of a leaf changes its first key, so the separator above it must follow.
    if (entry_no == 0 && leaf) FixSeparator(session, path, level, key);
    return;
  }

  // Full: gather the count + 1 entries in order, then split them in two.
  const int32_t total = count + 1;
  // scratch_ is reused across calls and is overwritten by the recursive InsertAt into the parent.
  // That is why the separator is copied out below before any recursion.
  scratch_.resize(static_cast<size_t>(total) * static_cast<size_t>(entry_size));
  uint8_t* all = scratch_.data();
  std::memcpy(all, view.Entry(0), static_cast<size_t>(entry_no * entry_size));
  uint8_t* slot = all + static_cast<ptrdiff_t>(entry_no) * entry_size;
  std::memcpy(slot, key, static_cast<size_t>(key_size_));
  std::memcpy(slot + key_size_, value, static_cast<size_t>(value_size));
  std::memcpy(slot + entry_size, view.Entry(entry_no),
              static_cast<size_t>((count - entry_no) * entry_size));
  // Example: a capacity of 4 and an insert into a full page give 5 entries; 2 stay left, 3 go
  // right, and the separator is the key of merged entry 2.
  const int32_t left_count = total / 2;
  const int32_t right_count = total - left_count;
  const uint8_t* right_entries = all + static_cast<ptrdiff_t>(left_count) * entry_size;
  std::vector<uint8_t> separator(right_entries, right_entries + key_size_);

  // The page at level 0 is the root whatever its flag says.
  if (level == 0) {
    // Splitting the root adds a level, so a path already at the depth cap is refused first.
    if (path.Depth() >= RzvKeyPath::kMaxDepth) {
      throw RzvException::Format(30624, "Index is too deep: more than %d levels",
                                 RzvKeyPath::kMaxDepth);
    }
    // Both halves move to new pages, so the root keeps its page number and owners holding it stay
    // valid.
    PageRef first(*this, page_manager_.AddPage(session, RzvPageType::kTableIndex));
    PageRef second(*this, page_manager_.AddPage(session, RzvPageType::kTableIndex));
    RzvIndexPage a = first.View();
    RzvIndexPage b = second.View();
    a.Init(key_size_, false, leaf);
    b.Init(key_size_, false, leaf);
    std::memcpy(a.Entry(0), all, static_cast<size_t>(left_count * entry_size));
    a.SetEntryCount(left_count);
    std::memcpy(b.Entry(0), right_entries, static_cast<size_t>(right_count * entry_size));
    b.SetEntryCount(right_count);
    // The right half's first key moves up as the separator; blanking it keeps the rule that inner
    // entry 0 has no key of its own.
    if (!leaf) std::memset(b.Key(0), 0, static_cast<size_t>(key_size_));
    a.SetNextSiblingNo(second.PageNo());
    b.SetPriorSiblingNo(first.PageNo());
    first.MarkDirty();
    second.MarkDirty();
    view.Init(key_size_, true, false);
    RzvIndexPage root(view.Data(), value_size_);
    // The root gets two entries: a blank key over the first page, then the separator over the
    // second.
    std::memset(root.Entry(0), 0, static_cast<size_t>(key_size_));
    StoreLE<int32_t>(root.Value(0), first.PageNo());
    std::memcpy(root.Key(1), separator.data(), static_cast<size_t>(key_size_));
    StoreLE<int32_t>(root.Value(1), second.PageNo());
    root.SetEntryCount(2);
    ref.MarkDirty();
    if (entry_no == 0 && leaf) FixSeparator(session, path, level, key);
    return;
  }

  // Outside the root, the left half stays in this page, and a new right page is linked in between
  // this page and its old next sibling.
  PageRef fresh(*this, page_manager_.AddPage(session, RzvPageType::kTableIndex));
  RzvIndexPage right = fresh.View();
  right.Init(key_size_, false, leaf);
  std::memcpy(right.Entry(0), right_entries, static_cast<size_t>(right_count * entry_size));
  right.SetEntryCount(right_count);
  if (!leaf) std::memset(right.Key(0), 0, static_cast<size_t>(key_size_));
  std::memcpy(view.Entry(0), all, static_cast<size_t>(left_count * entry_size));
  view.SetEntryCount(left_count);
  int32_t old_next = view.NextSiblingNo();
  right.SetPriorSiblingNo(page_no);
  right.SetNextSiblingNo(old_next);
  view.SetNextSiblingNo(fresh.PageNo());
  if (old_next >= 0) {
    PageRef next(*this, session, old_next);
    next.View().SetPriorSiblingNo(fresh.PageNo());
    next.MarkDirty();
  }
  fresh.MarkDirty();
  ref.MarkDirty();
  if (entry_no == 0 && leaf) FixSeparator(session, path, level, key);
  uint8_t child[kChildPageNoSize];
  StoreLE<int32_t>(child, fresh.PageNo());
  // The separator goes right after the parent entry for this page, with the new page as its child.
  // A full parent splits in turn, up to the root.
  InsertAt(session, path, level - 1, path.At(level - 1).EntryNo + 1, separator.data(), child);
}

// The walk goes up from the parent to the nearest level whose path entry is not 0; that entry's
// key is this leaf's first key. An entry 0 has no key, so the walk continues upward. When every
// level has entry 0 the leaf is leftmost and nothing is written, as also happens when level is 0.
void RzvBTree::FixSeparator(int32_t session, const RzvKeyPath& path, int level,
                            const uint8_t* key) {
  for (int k = level - 1; k >= 0; --k) {
    int32_t entry = path.At(k).EntryNo;
    if (entry == 0) continue;
    PageRef ref(*this, session, path.At(k).PageNo);
    RzvIndexPage view = ref.View();
    if (entry >= view.EntryCount()) throw RzvException(30604, "Index error: invalid position");
    std::memcpy(view.Key(entry), key, static_cast<size_t>(key_size_));
    ref.MarkDirty();
    return;
  }
}

// Entries after entry_no shift down one slot; callers pass an existing entry.
void RzvBTree::RemoveEntry(RzvIndexPage& page, int32_t entry_no) {
  int32_t entry_size = page.EntrySize();
  int32_t count = page.EntryCount();
  uint8_t* at = page.Entry(entry_no);
  std::memmove(at, at + entry_size, static_cast<size_t>((count - entry_no - 1) * entry_size));
  page.SetEntryCount(count - 1);
}

bool RzvBTree::Remove(int32_t session, const RzvBTreeProbe& probe) {
  RzvKeyPath path;
  if (!LowerBound(session, probe, path)) return false;
  int level = path.Depth() - 1;
  {
    PageRef ref(*this, session, path.At(level).PageNo);
    RzvIndexPage view = ref.View();
    int32_t entry = path.At(level).EntryNo;
    PlainValue value(view.Value(entry));
    // Only an exact match of key and value is removed; otherwise the tree is left unchanged.
    if (probe.Compare(view.Key(entry), value) != 0) return false;
    RemoveEntry(view, entry);
    ref.MarkDirty();
    path.At(level).EntryCount = view.EntryCount();
    // An emptied leaf keeps its stale separator until Rebalance removes the page.
    if (entry == 0 && view.EntryCount() > 0) FixSeparator(session, path, level, view.Key(0));
  }
  Rebalance(session, path, level);
  return true;
}

// Works from level upwards: a page at least half full by bytes stops the walk. Otherwise the page
// is folded into its left sibling, or its right sibling is folded into it, when the two fit one
// page; each fold removes one parent entry, and the next round checks the parent. Example: 4000
// bytes of room and 16-byte entries give a capacity of 250 and a threshold of 125 entries.
void RzvBTree::Rebalance(int32_t session, RzvKeyPath& path, int level) {
  for (; level > 0; --level) {
    int32_t page_no = path.At(level).PageNo;
    PageRef ref(*this, session, page_no);
    RzvIndexPage view = ref.View();
    const int32_t entry_size = view.EntrySize();
    const int32_t count = view.EntryCount();
    const int32_t room = DataSize() - kIndexPageHeaderSize;
    if (count > 0 && count * entry_size >= room / 2) return;
    const int32_t capacity = room / entry_size;
    const bool leaf = view.IsLeaf();

    PageRef parent(*this, session, path.At(level - 1).PageNo);
    RzvIndexPage up = parent.View();
    const int32_t j = path.At(level - 1).EntryNo;
    const int32_t parent_count = up.EntryCount();
    // The parent is reread and must still name this page at the path's entry, since the path may
    // be stale.
    if (j >= parent_count || up.ChildPageNo(j) != page_no) {
      throw RzvException(30604, "Index error: invalid position");
    }
    // A damaged parent may name one page twice; folding a page into itself
    // would copy it over itself.
    auto check_distinct = [&](int32_t other) {
      if (other == page_no || other == path.At(level - 1).PageNo) {
        throw RzvException::Format(30614,
                                   "Index integrity violated. Circular links. PageNo=%d EntryNo=%d",
                                   path.At(level - 1).PageNo, j);
      }
    };
    if (j > 0) check_distinct(up.ChildPageNo(j - 1));
    if (j + 1 < parent_count) check_distinct(up.ChildPageNo(j + 1));

    // Folds `from` (parent entry from_j) behind `into`; the pair is always
    // (left, right), so every key keeps its separator.
    auto fold = [&](RzvIndexPage& into, RzvIndexPage& from, int32_t from_j, int32_t into_no) {
      int32_t into_count = into.EntryCount();
      int32_t from_count = from.EntryCount();
      std::memcpy(into.Entry(into_count), from.Entry(0),
                  static_cast<size_t>(from_count * entry_size));
      if (!leaf && from_count > 0) {
        // The moved page's entry 0 has a blank key; the parent's separator for it is that
        // subtree's first key, so it is filled in.
        std::memcpy(into.Key(into_count), up.Key(from_j), static_cast<size_t>(key_size_));
      }
      into.SetEntryCount(into_count + from_count);
      int32_t after = from.NextSiblingNo();
      into.SetNextSiblingNo(after);
      if (after >= 0) {
        PageRef next(*this, session, after);
        next.View().SetPriorSiblingNo(into_no);
        next.MarkDirty();
      }
    };

    // Any left sibling can take an empty page, so an empty page only reaches the unlink step below
    // when it is an only child.
    if (j > 0) {
      PageRef left(*this, session, up.ChildPageNo(j - 1));
      RzvIndexPage lv = left.View();
      if (lv.EntryCount() + count <= capacity) {
        fold(lv, view, j, left.PageNo());
        left.MarkDirty();
        RemoveEntry(up, j);
        parent.MarkDirty();
        FreePage(session, page_no);
        path.At(level - 1).EntryCount = up.EntryCount();
        continue;
      }
    }
    if (j + 1 < parent_count) {
      PageRef right(*this, session, up.ChildPageNo(j + 1));
      RzvIndexPage rv = right.View();
      if (rv.EntryCount() + count <= capacity) {
        int32_t right_no = right.PageNo();
        fold(view, rv, j + 1, page_no);
        ref.MarkDirty();
        // This page was empty, so its first key is now the right page's first: the leaf key
        // itself, or for an inner page the parent's separator, whose slot is then blanked. The
        // separator above this page must take that key.
        if (count == 0) {
          // This page's first entry is now the right page's first.
          std::vector<uint8_t> first(view.Key(0), view.Key(0) + key_size_);
          if (!leaf) std::memcpy(first.data(), up.Key(j + 1), static_cast<size_t>(key_size_));
          if (!leaf) std::memset(view.Key(0), 0, static_cast<size_t>(key_size_));
          RemoveEntry(up, j + 1);
          parent.MarkDirty();
          FreePage(session, right_no);
          path.At(level - 1).EntryCount = up.EntryCount();
          FixSeparator(session, path, level, first.data());
        } else {
          RemoveEntry(up, j + 1);
          parent.MarkDirty();
          FreePage(session, right_no);
          path.At(level - 1).EntryCount = up.EntryCount();
        }
        continue;
      }
    }
    // A non-empty page that no sibling can absorb stays under-filled.
    if (count > 0) return;
    // An empty only child: unlink and free it; the parent empties in turn.
    int32_t prior = view.PriorSiblingNo();
    int32_t next = view.NextSiblingNo();
    // Its sibling links may lead to pages under other parents, so those pages are joined around
    // it.
    if (prior >= 0) {
      PageRef p(*this, session, prior);
      p.View().SetNextSiblingNo(next);
      p.MarkDirty();
    }
    if (next >= 0) {
      PageRef n(*this, session, next);
      n.View().SetPriorSiblingNo(prior);
      n.MarkDirty();
    }
    RemoveEntry(up, j);
    parent.MarkDirty();
    FreePage(session, page_no);
    path.At(level - 1).EntryCount = up.EntryCount();
  }
  CollapseRoot(session);
}

// An empty inner root becomes an empty root leaf. A root with one child takes over that child's
// content and frees its page, repeating down the levels, so the root page number never changes.
void RzvBTree::CollapseRoot(int32_t session) {
  for (;;) {
    PageRef root(*this, session, root_page_no_);
    RzvIndexPage view = root.View();
    if (view.IsLeaf()) return;
    if (view.EntryCount() == 0) {
      view.Init(key_size_, true, true);
      root.MarkDirty();
      return;
    }
    if (view.EntryCount() > 1) return;
    // One child left: the root takes over its content and keeps its page.
    int32_t child_no = view.ChildPageNo(0);
    if (child_no == root_page_no_) {
      throw RzvException::Format(30614,
                                 "Index integrity violated. Circular links. PageNo=%d EntryNo=%d",
                                 root_page_no_, 0);
    }
    {
      PageRef child(*this, session, child_no);
      RzvIndexPage cv = child.View();
      std::memcpy(view.Data(), cv.Data(), static_cast<size_t>(DataSize()));
    }
    view.SetRoot(true);
    view.SetPriorSiblingNo(-1);
    view.SetNextSiblingNo(-1);
    root.MarkDirty();
    FreePage(session, child_no);
  }
}

// Gives a 1-based position: the leaf entry plus the entries of every leaf before it on the prior
// links. Example: entry 2 with prior leaves of 10 and 7 entries gives 3 + 17 = 20. Each prior leaf
// costs one page read.
int64_t RzvBTree::RecNo(int32_t session, const RzvKeyPath& path) {
  if (path.Depth() == 0) throw RzvException(30604, "Index error: invalid position");
  int64_t rec_no = path.LeafLevel().EntryNo + 1;
  int32_t page_no;
  {
    PageRef ref(*this, session, path.LeafLevel().PageNo);
    page_no = ref.View().PriorSiblingNo();
  }
  LinkWalk walk;
  while (page_no >= 0) {
    walk.Visit(page_no);
    PageRef ref(*this, session, page_no);
    rec_no += ref.View().EntryCount();
    page_no = ref.View().PriorSiblingNo();
  }
  return rec_no;
}

// Walks from the leftmost leaf, taking off each leaf's count until rec_no falls within one.
// Example: 15 over leaves of 10 and 7 gives entry 4 of the second leaf. A number below 1 or past
// the last entry returns false.
bool RzvBTree::EntryAtRecNo(int32_t session, int64_t rec_no, uint8_t* key, uint8_t* value) {
  if (root_page_no_ < 0) throw RzvException(20064, "Invalid page number");
  if (rec_no < 1) return false;
  RzvKeyPath path;
  path.Clear();
  DescendEdge(session, root_page_no_, path, false);
  int32_t page_no = path.LeafLevel().PageNo;
  LinkWalk walk;
  while (page_no >= 0) {
    walk.Visit(page_no);
    PageRef ref(*this, session, page_no);
    RzvIndexPage view = ref.View();
    if (rec_no <= view.EntryCount()) {
      int32_t entry = static_cast<int32_t>(rec_no - 1);
      if (key) std::memcpy(key, view.Key(entry), static_cast<size_t>(key_size_));
      if (value) std::memcpy(value, view.Value(entry), static_cast<size_t>(value_size_));
      return true;
    }
    rec_no -= view.EntryCount();
    page_no = view.NextSiblingNo();
  }
  return false;
}

// Sums entry counts along the leaf chain from the leftmost leaf.
int64_t RzvBTree::EntryCount(int32_t session) {
  if (root_page_no_ < 0) throw RzvException(20064, "Invalid page number");
  RzvKeyPath path;
  DescendEdge(session, root_page_no_, path, false);
  int64_t total = 0;
  int32_t page_no = path.LeafLevel().PageNo;
  LinkWalk walk;
  while (page_no >= 0) {
    walk.Visit(page_no);
    PageRef ref(*this, session, page_no);
    total += ref.View().EntryCount();
    page_no = ref.View().NextSiblingNo();
  }
  return total;
}

// Gives the number of levels on the leftmost path; a root leaf gives 1.
int RzvBTree::Height(int32_t session) {
  if (root_page_no_ < 0) throw RzvException(20064, "Invalid page number");
  RzvKeyPath path;
  DescendEdge(session, root_page_no_, path, false);
  return path.Depth();
}

int64_t RzvBTree::LeafPageCount(int32_t session) {
  if (root_page_no_ < 0) throw RzvException(20064, "Invalid page number");
  RzvKeyPath path;
  DescendEdge(session, root_page_no_, path, false);
  int64_t leaves = 0;
  LinkWalk walk;
  for (int32_t page_no = path.LeafLevel().PageNo; page_no >= 0; ++leaves) {
    walk.Visit(page_no);
    PageRef ref(*this, session, page_no);
    page_no = ref.View().NextSiblingNo();
  }
  return leaves;
}

// Walks level by level in the order the parents list the pages. It checks root flags, sibling
// links against that order, matching leaf flags on each level, and that no page but an empty root
// leaf is empty. It also checks that each leaf's first key equals its inherited separator, and
// that leaf entries are in order across the whole level, with equal entries refused under strict.
void RzvBTree::Check(int32_t session, const EntryOrder& compare, bool strict) {
  if (root_page_no_ < 0) throw RzvException(20064, "Invalid page number");
  auto violated = [](int32_t page_no, int32_t entry) {
    return RzvException::Format(30613, "Index integrity violated. PageNo=%d EntryNo=%d", page_no,
                                entry);
  };
  auto bad_link = [](int32_t page_no, int32_t entry) {
    return RzvException::Format(
        30615, "Index integrity violated. Invlaid leaf link. PageNo=%d EntryNo=%d", page_no, entry);
  };
  {
    PageRef root(*this, session, root_page_no_);
    RzvIndexPage view = root.View();
    if (!view.IsRoot() || view.PriorSiblingNo() != -1 || view.NextSiblingNo() != -1) {
      throw bad_link(root_page_no_, 0);
    }
  }
  // Level by level: the pages of each level in order, as the parents list
  // them, with the separator each subtree must start with.
  struct Item {
    int32_t page_no;
    bool has_separator;
    std::vector<uint8_t> separator;
  };
  std::vector<Item> level{{root_page_no_, false, {}}};
  std::unordered_set<int32_t> seen{root_page_no_};
  std::vector<uint8_t> prev_key(static_cast<size_t>(key_size_));
  std::vector<uint8_t> prev_value(static_cast<size_t>(value_size_));
  for (int depth = 0;; ++depth) {
    if (depth >= RzvKeyPath::kMaxDepth) {
      throw RzvException::Format(30624, "Index is too deep: more than %d levels",
                                 RzvKeyPath::kMaxDepth);
    }
    std::vector<Item> below;
    bool leaf_level = false;
    bool have_prev = false;
    for (size_t i = 0; i < level.size(); ++i) {
      PageRef ref(*this, session, level[i].page_no);
      RzvIndexPage view = ref.View();
      if (i == 0) leaf_level = view.IsLeaf();
      if (view.IsLeaf() != leaf_level || (depth > 0 && view.IsRoot())) {
        throw bad_link(level[i].page_no, 0);
      }
      int32_t expect_prior = i == 0 ? -1 : level[i - 1].page_no;
      int32_t expect_next = i + 1 == level.size() ? -1 : level[i + 1].page_no;
      if (view.PriorSiblingNo() != expect_prior || view.NextSiblingNo() != expect_next) {
        throw bad_link(level[i].page_no, 0);
      }
      int32_t count = view.EntryCount();
      // The only page allowed to be empty is the root when it is a leaf, meaning the tree is
      // empty.
      if (count == 0 && (depth > 0 || !view.IsLeaf())) throw violated(level[i].page_no, 0);
      if (level[i].has_separator && count > 0 && view.IsLeaf() &&
          std::memcmp(level[i].separator.data(), view.Key(0), static_cast<size_t>(key_size_)) !=
              0) {
        throw violated(level[i].page_no, 0);
      }
      if (!view.IsLeaf()) {
        for (int32_t e = 0; e < count; ++e) {
          int32_t child = view.ChildPageNo(e);
          if (!seen.insert(child).second) {
            throw RzvException::Format(
                30614, "Index integrity violated. Circular links. PageNo=%d EntryNo=%d",
                level[i].page_no, e);
          }
          Item item{child, false, {}};
          if (e > 0) {
            item.has_separator = true;
            item.separator.assign(view.Key(e), view.Key(e) + key_size_);
          } else if (level[i].has_separator) {
            item.has_separator = true;
            item.separator = level[i].separator;
          }
          below.push_back(std::move(item));
        }
        continue;
      }
      for (int32_t e = 0; e < count; ++e) {
        // prev_key persists across leaves, so order is also checked across page boundaries.
        if (have_prev) {
          int c = compare(prev_key.data(), prev_value.data(), view.Key(e), view.Value(e));
          if (c > 0 || (strict && c == 0)) throw violated(level[i].page_no, e);
        }
        std::memcpy(prev_key.data(), view.Key(e), static_cast<size_t>(key_size_));
        std::memcpy(prev_value.data(), view.Value(e), static_cast<size_t>(value_size_));
        have_prev = true;
      }
    }
    if (leaf_level) return;
    level = std::move(below);
  }
}

}  // namespace rzv
