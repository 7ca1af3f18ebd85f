/*
 * Keeps a B-tree of table pages keyed by page number, stored as a little-endian int32, with a
 * little-endian uint16 amount as the value. PageProbe orders searches by signed page number, and
 * Locate turns a lower-bound search into an exact match. AddToPage and SetPage read the amount,
 * check it, and then rewrite, insert or remove the entry. current_ and has_current_ hold the
 * single walking position. AddToPage, SetPage, Clear and Free clear has_current_ before changing
 * the tree, so Next, Prior, CurrentPageNo and ValueOf raise until First, Last or Seek sets a
 * position again.
 */
#include "engine/table/btree/btree_page_index.h"

#include "engine/storage/base/exception.h"

namespace rzv {

namespace {

class PageProbe : public RzvBTreeProbe {
 public:
  explicit PageProbe(int32_t page_no) : page_no_(page_no) {}
  // Returns the sign of probe minus entry page number and ignores the value. Comparing instead of
  // subtracting avoids int32 overflow.
  int Compare(const uint8_t* key, RzvEntryValue&) const override {
    int32_t other = LoadLE<int32_t>(key);
    return page_no_ < other ? -1 : (other < page_no_ ? 1 : 0);
  }

 private:
  int32_t page_no_;
};

}  // namespace

RzvBTreePageIndex::RzvBTreePageIndex(RzvPageManager& page_manager, Kind kind, int32_t limit)
    : kind_(kind),
      limit_(limit),
      tree_(page_manager, RzvPageKeyRef::kKeySize, RzvPageKeyRef::kValueSize) {}

// Record pages have room while the count is below limit, whatever the amount. BLOB pages need used
// + amount below limit - 2: with limit 4096 and used 4000, 93 bytes fit (4093 < 4094) but 94 do
// not.
bool RzvBTreePageIndex::HasRoom(int32_t used, int32_t amount) const {
  if (kind_ == Kind::kRecordPages) return used < limit_;
  return used + amount < limit_ - 2;
}

bool RzvBTreePageIndex::Locate(int32_t session, int32_t page_no, RzvKeyPath& path) {
  PageProbe probe(page_no);
  // LowerBound lands on the first entry not below page_no, so the key is reread to tell a match
  // from the next larger page. False also covers an empty tree and a page_no above every key.
  if (!tree_.LowerBound(session, probe, path)) return false;
  uint8_t key[RzvPageKeyRef::kKeySize];
  tree_.ReadEntry(session, path, key, nullptr);
  return LoadLE<int32_t>(key) == page_no;
}

bool RzvBTreePageIndex::Seek(int32_t session, int32_t page_no) {
  PageProbe probe(page_no);
  // The position becomes valid only when an entry at or above page_no exists.
  has_current_ = tree_.LowerBound(session, probe, current_);
  return has_current_;
}

int32_t RzvBTreePageIndex::Find(int32_t session, int32_t page_no) {
  RzvKeyPath path;
  if (!Locate(session, page_no, path)) return -1;
  uint8_t value[RzvPageKeyRef::kValueSize];
  tree_.ReadEntry(session, path, nullptr, value);
  // Amounts range from 0 to 65535, so -1 cannot be mistaken for a listed value.
  return LoadLE<uint16_t>(value);
}

int32_t RzvBTreePageIndex::FindPageWithRoom(int32_t session, int32_t amount) {
  uint8_t key[RzvPageKeyRef::kKeySize];
  uint8_t value[RzvPageKeyRef::kValueSize];
  // Makes two bounded passes: first back from the highest page number, then on from the lowest.
  // Each pass examines at most as many entries as the leaf it starts in holds, so with a single
  // leaf both passes cover the same entries.
  for (bool from_end : {true, false}) {
    RzvKeyPath path;
    // An empty tree fails First and Last, giving -1 at once.
    if (!(from_end ? tree_.Last(session, path) : tree_.First(session, path))) return -1;
    int32_t budget = path.LeafLevel().EntryCount;
    for (int32_t n = 0; n < budget; ++n) {
      tree_.ReadEntry(session, path, key, value);
      if (HasRoom(LoadLE<uint16_t>(value), amount)) return LoadLE<int32_t>(key);
      if (!(from_end ? tree_.Prior(session, path) : tree_.Next(session, path))) break;
    }
  }
  return -1;
}

void RzvBTreePageIndex::AddToPage(int32_t session, int32_t amount, int32_t page_no) {
  // amount must be positive and fit the uint16 value.
  if (amount <= 0 || amount > 0xFFFF || page_no < 0) {
    throw RzvException(30606, "Index error: invalid params");
  }
  has_current_ = false;
  RzvKeyPath path;
  uint8_t value[RzvPageKeyRef::kValueSize];
  // An unlisted page is inserted with amount as it is; the room rule applies only to pages already
  // listed.
  if (!Locate(session, page_no, path)) {
    uint8_t key[RzvPageKeyRef::kKeySize];
    StoreLE<int32_t>(key, page_no);
    StoreLE<uint16_t>(value, static_cast<uint16_t>(amount));
    tree_.Insert(session, PageProbe(page_no), key, value);
    return;
  }
  tree_.ReadEntry(session, path, nullptr, value);
  int32_t used = LoadLE<uint16_t>(value);
  // Besides the room rule, the sum must fit in 16 bits: used 65000 plus 600 would be 65600 and is
  // refused.
  if (!HasRoom(used, amount) || used + amount > 0xFFFF) {
    throw RzvException(30620, "Cannot add data item to page. Page is full");
  }
  StoreLE<uint16_t>(value, static_cast<uint16_t>(used + amount));
  tree_.WriteValue(session, path, value);
}

void RzvBTreePageIndex::SetPage(int32_t session, int32_t amount, int32_t new_value,
                                int32_t page_no) {
  // A new_value of -1 asks for used - amount, and only then must amount not be negative. Any
  // new_value from 0 to 65535 is stored directly and amount is ignored.
  if (new_value < -1 || new_value > 0xFFFF || (new_value == -1 && amount < 0)) {
    throw RzvException(30606, "Index error: invalid params");
  }
  has_current_ = false;
  RzvKeyPath path;
  if (!Locate(session, page_no, path)) throw RzvException(20064, "Invalid page number");
  uint8_t value[RzvPageKeyRef::kValueSize];
  tree_.ReadEntry(session, path, nullptr, value);
  int32_t result = new_value;
  if (new_value == -1) {
    int32_t used = LoadLE<uint16_t>(value);
    if (used == 0) throw RzvException(30607, "Index error: page is empty");
    // Subtracting more than the page holds is refused; used 5 minus amount 5 gives 0 and removes
    // the entry.
    if (amount > used) throw RzvException(30606, "Index error: invalid params");
    result = used - amount;
  }
  if (result == 0) {
    // A page without content must leave the index, or FindPageWithRoom
    // would hand out a page the caller has freed.
    tree_.Remove(session, PageProbe(page_no));
    return;
  }
  StoreLE<uint16_t>(value, static_cast<uint16_t>(result));
  tree_.WriteValue(session, path, value);
}

bool RzvBTreePageIndex::First(int32_t session) {
  has_current_ = tree_.First(session, current_);
  return has_current_;
}

bool RzvBTreePageIndex::Last(int32_t session) {
  has_current_ = tree_.Last(session, current_);
  return has_current_;
}

bool RzvBTreePageIndex::Next(int32_t session) {
  if (!has_current_) throw RzvException(30604, "Index error: invalid position");
  return tree_.Next(session, current_);
}

bool RzvBTreePageIndex::Prior(int32_t session) {
  if (!has_current_) throw RzvException(30604, "Index error: invalid position");
  return tree_.Prior(session, current_);
}

int32_t RzvBTreePageIndex::CurrentPageNo(int32_t session) {
  if (!has_current_) throw RzvException(30604, "Index error: invalid position");
  uint8_t key[RzvPageKeyRef::kKeySize];
  tree_.ReadEntry(session, current_, key, nullptr);
  return LoadLE<int32_t>(key);
}

int32_t RzvBTreePageIndex::ValueOf(int32_t session) {
  if (!has_current_) throw RzvException(30604, "Index error: invalid position");
  uint8_t value[RzvPageKeyRef::kValueSize];
  tree_.ReadEntry(session, current_, nullptr, value);
  return LoadLE<uint16_t>(value);
}

void RzvBTreePageIndex::Clear(int32_t session) {
  has_current_ = false;
  tree_.Empty(session);
}

void RzvBTreePageIndex::Free(int32_t session) {
  has_current_ = false;
  tree_.Drop(session);
}

void RzvBTreePageIndex::CheckIntegrity(int32_t session) {
  // Orders entries by signed page number only; values take no part in the check.
  tree_.Check(
      session,
      [](const uint8_t* a, const uint8_t*, const uint8_t* b, const uint8_t*) {
        int32_t x = LoadLE<int32_t>(a);
        int32_t y = LoadLE<int32_t>(b);
        return x < y ? -1 : (y < x ? 1 : 0);
      },
      true);
}

}  // namespace rzv
