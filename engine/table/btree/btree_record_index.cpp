/*
 * Maintains a record index as a B-tree whose entries pair a record's stored key with its RecordID,
 * ordered by key and then by RecordID. Probe compares a record against entries using stored keys
 * first. When stored keys tie only because of truncation, Probe reads the entry's record through
 * source_ and compares full keys. CreateIndex, DropIndex, EmptyIndex, InsertKey and DeleteKey each
 * bump ordinal_. GetRecordAt compares ordinal_ with an RzvIndexPositionCache to decide whether a
 * cached path can be reused, and FillRequest refreshes that cache after every successful lookup.
 */
#include "engine/table/btree/btree_record_index.h"

#include <array>
#include <cstring>

#include "engine/storage/base/exception.h"
#include "engine/table/btree/index_bulk_builder.h"

namespace rzv {

// A place in the index order for a record's key: just below every entry
// with an equal key (kLow), just above them (kHigh), or the one entry of a
// given RecordID (kExact). Equal means equal over the first field_count
// fields, truncated ties resolved by full keys.
class RzvBTreeRecordIndex::Probe : public RzvBTreeProbe {
 public:
  enum class Bound : uint8_t { kLow, kHigh, kExact };

  Probe(RzvBTreeRecordIndex& index, int32_t session, const uint8_t* record, int field_count,
        Bound bound, RzvRecordID id = {}, int32_t partial_length = -1)
      : index_(index),
        session_(session),
        field_count_(field_count),
        bound_(bound),
        id_(id),
        partial_length_(partial_length),
        record_(record) {
    // Stored keys up to 256 bytes go into inline_; only larger keys allocate heap_.
    size_t size = static_cast<size_t>(index.key_ref_.StoredKeySize());
    if (size > inline_.size()) heap_.resize(size);
    stored_ = size > inline_.size() ? heap_.data() : inline_.data();
    index.key_ref_.BuildStoredKey(record, stored_);
  }

  // stored_ may point into this object.
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // A key tie is decided by the bound. kLow sorts the probe before every equal entry, so a
  // lower-bound search lands on the first of them. kHigh sorts it after them all. kExact compares
  // id_ with the entry's RecordID.
  int Compare(const uint8_t* key, RzvEntryValue& value) const override {
    int c = CompareKey(key, value);
    if (c != 0) return c;
    switch (bound_) {
      case Bound::kLow:
        return -1;
      case Bound::kHigh:
        return 1;
      case Bound::kExact:
        break;
    }
    return CompareRecordIDs(id_, RzvRecordID::Load(value.Get()));
  }

  // Sign of (probe key - entry key), ignoring RecordIDs.
  int CompareKey(const uint8_t* key, RzvEntryValue& value) const {
    bool needs_full = false;
    // needs_full is set when the stored keys tie only because they are truncated; the full keys
    // then decide, and the entry's full key is rebuilt from its record.
    int c = index_.key_ref_.CompareStored(stored_, key, field_count_, partial_length_, &needs_full);
    if (c != 0 || !needs_full) return c;
    RzvRecordID entry_id = RzvRecordID::Load(value.Get());
    if (entry_record_.empty()) {
      // Built on the first truncated tie only: most probes never need them.
      full_.resize(static_cast<size_t>(index_.key_ref_.FullKeySize()));
      index_.key_ref_.BuildFullKey(record_, full_.data());
      entry_record_.resize(static_cast<size_t>(index_.fields_.WorkingRecordSize()));
      entry_full_.resize(full_.size());
    }
    // The entry's record is read again on every truncated tie, while full_ is built once per probe
    // and reused.
    index_.ReadForKey(session_, entry_id, entry_record_.data());
    index_.key_ref_.BuildFullKey(entry_record_.data(), entry_full_.data());
    return index_.key_ref_.CompareFull(full_.data(), entry_full_.data(), field_count_,
                                       partial_length_);
  }

  const uint8_t* StoredKey() const { return stored_; }

 private:
  RzvBTreeRecordIndex& index_;
  int32_t session_;
  int field_count_;
  Bound bound_;
  RzvRecordID id_;
  int32_t partial_length_;
  const uint8_t* record_;
  // Most keys fit the inline buffer; no allocation per search then.
  std::array<uint8_t, 256> inline_;
  std::vector<uint8_t> heap_;
  uint8_t* stored_;
  mutable std::vector<uint8_t> full_;
  mutable std::vector<uint8_t> entry_record_;
  mutable std::vector<uint8_t> entry_full_;
};

namespace {

// A stored key copied out of a page; inline for the usual key sizes.
class KeyBuffer {
 public:
  // Sizes up to 256 bytes use inline_; heap_ is allocated only above that, and whether it is empty
  // picks the buffer.
  explicit KeyBuffer(int32_t size) {
    if (static_cast<size_t>(size) > inline_.size()) heap_.resize(static_cast<size_t>(size));
    data_ = heap_.empty() ? inline_.data() : heap_.data();
  }
  KeyBuffer(const KeyBuffer&) = delete;
  KeyBuffer& operator=(const KeyBuffer&) = delete;
  uint8_t* data() { return data_; }

 private:
  std::array<uint8_t, 256> inline_;
  std::vector<uint8_t> heap_;
  uint8_t* data_;
};

class FixedValue : public RzvEntryValue {
 public:
  // Lets CompareKey take a RecordID that was already copied out of a page, outside any tree walk.
  explicit FixedValue(const uint8_t* value) : value_(value) {}
  const uint8_t* Get() override { return value_; }

 private:
  const uint8_t* value_;
};

// No entry lies in the direction of the request: the position moves past
// the end it was heading for.
void MarkPastTheEnd(RzvGetRecordRequest& request, RzvIndexPositionCache& cache, bool forward) {
  // Clears the cached path so a later step cannot resume from it. A forward move ends AfterLast
  // with grEOF, a backward one BeforeFirst with grBOF.
  cache.Clear();
  request.BeforeFirst = !forward;
  request.AfterLast = forward;
  request.Result = forward ? grEOF : grBOF;
}

}  // namespace

// tree_ takes its key size from key_ref_, so key_ref_ must be constructed first. The root number
// comes from the definition and is negative when the index is absent.
RzvBTreeRecordIndex::RzvBTreeRecordIndex(RzvPageManager& page_manager, RzvIndexRecordSource& source,
                                         const RzvFieldDefs& fields, const RzvIndexDef& def)
    : source_(source),
      fields_(fields),
      def_(def),
      key_ref_(def, fields),
      tree_(page_manager, key_ref_.StoredKeySize(), RzvRecordID::kSize) {
  RzvBTree::CheckFanOut(page_manager.PageSize(), key_ref_.StoredKeySize(), RzvRecordID::kSize);
  tree_.SetRootPageNo(def.RootPageNo());
}

void RzvBTreeRecordIndex::ReadForKey(int32_t session, const RzvRecordID& id, uint8_t* record) {
  // Every caller needs the record's bytes, so a failed read raises instead of returning.
  if (!source_.ReadRecord(session, id, record)) {
    throw RzvException(30619, "Cannot retreive record for index");
  }
}

void RzvBTreeRecordIndex::CreateIndex(int32_t session) {
  // The old root is kept so that a failed build can put tree_ and def_ back. ordinal_ is bumped
  // before filling so that paths cached for the old tree go stale.
  int32_t old_root = def_.RootPageNo();
  tree_.CreateRoot(session);
  def_.SetRootPageNo(tree_.RootPageNo());
  ++ordinal_;
  try {
    InsertAll(session);
  } catch (...) {
    try {
      // Dropping the half-built tree is best effort; the build's own exception is the one
      // rethrown.
      tree_.Drop(session);
    } catch (...) {  // the pages added stay with the session's rollback
    }
    tree_.SetRootPageNo(old_root);
    def_.SetRootPageNo(old_root);
    throw;
  }
}

void RzvBTreeRecordIndex::InsertAll(int32_t session) {
  // A builder serving only this index receives every record of the source with its RecordID, and
  // Build writes them into the tree.
  RzvIndexBulkBuilder builder({this});
  source_.ForEachRecord(
      session, [&](const RzvRecordID& id, const uint8_t* record) { builder.Add(record, id); });
  builder.Build(session);
}

void RzvBTreeRecordIndex::DropIndex(int32_t session) {
  tree_.Drop(session);
  // A root of -1 marks the index as absent, which RebuildIndex checks.
  def_.SetRootPageNo(-1);
  ++ordinal_;
}

void RzvBTreeRecordIndex::EmptyIndex(int32_t session) {
  tree_.Empty(session);
  ++ordinal_;
}

void RzvBTreeRecordIndex::RebuildIndex(int32_t session) {
  // An absent index is created with a fresh root; an existing one is emptied in place and refilled
  // under the same root number.
  if (def_.RootPageNo() < 0) {
    CreateIndex(session);
    return;
  }
  EmptyIndex(session);
  InsertAll(session);
}

bool RzvBTreeRecordIndex::RefreshIfStale(int32_t session, int32_t modification_count) {
  // The stamp is stored only after the rebuild succeeds, so a failed rebuild stays stale and the
  // next call tries again.
  if (def_.ModificationStamp() == modification_count) return false;
  RebuildIndex(session);
  def_.SetModificationStamp(modification_count);
  return true;
}

void RzvBTreeRecordIndex::InsertKey(int32_t session, const uint8_t* record, const RzvRecordID& id) {
  // The exact probe places the entry among equal keys by RecordID. ordinal_ is bumped before the
  // change, so even a failed insert invalidates cached paths.
  Probe probe(*this, session, record, key_ref_.SegmentCount(), Probe::Bound::kExact, id);
  uint8_t value[RzvRecordID::kSize];
  id.Store(value);
  ++ordinal_;
  tree_.Insert(session, probe, probe.StoredKey(), value);
}

void RzvBTreeRecordIndex::DeleteKey(int32_t session, const uint8_t* record, const RzvRecordID& id) {
  Probe probe(*this, session, record, key_ref_.SegmentCount(), Probe::Bound::kExact, id);
  ++ordinal_;
  // Only the entry carrying this RecordID is removed; a missing entry raises.
  if (!tree_.Remove(session, probe)) {
    throw RzvException(30616, "Index error: cannot delete entry. Entry not found");
  }
}

void RzvBTreeRecordIndex::UpdateKey(int32_t session, const uint8_t* old_record,
                                    const uint8_t* new_record, const RzvRecordID& id,
                                    RzvUpdatePhase phase) {
  std::vector<uint8_t> old_key(static_cast<size_t>(key_ref_.FullKeySize()));
  std::vector<uint8_t> new_key(old_key.size());
  key_ref_.BuildFullKey(old_record, old_key.data());
  key_ref_.BuildFullKey(new_record, new_key.data());
  // Bytes, not collation: an entry must always carry its record's own bytes.
  if (old_key == new_key) return;
  // kBefore removes the entry under the old key and any other phase adds one under the new key; an
  // unchanged key skips both.
  if (phase == RzvUpdatePhase::kBefore) {
    DeleteKey(session, old_record, id);
  } else {
    InsertKey(session, new_record, id);
  }
}

bool RzvBTreeRecordIndex::IsKeyUnique(int32_t session, const uint8_t* record) {
  if (!def_.RequiresUniqueKeys()) return true;
  // With a kLow probe, the lower bound is the first entry whose key is not below the record's, and
  // it is a duplicate only if it ties. An empty tree, or no entry at or above the key, means
  // unique.
  Probe probe(*this, session, record, key_ref_.SegmentCount(), Probe::Bound::kLow);
  RzvKeyPath path;
  KeyBuffer key(key_ref_.StoredKeySize());
  uint8_t value[RzvRecordID::kSize];
  if (!tree_.LowerBound(session, probe, path, key.data(), value)) return true;
  FixedValue v(value);
  return probe.CompareKey(key.data(), v) != 0;
}

bool RzvBTreeRecordIndex::IsUpdatedKeyUnique(int32_t session, const uint8_t* /*old_record*/,
                                             const uint8_t* new_record, const RzvRecordID& id) {
  if (!def_.RequiresUniqueKeys()) return true;
  Probe probe(*this, session, new_record, key_ref_.SegmentCount(), Probe::Bound::kLow);
  RzvKeyPath path;
  if (!tree_.LowerBound(session, probe, path)) return true;
  KeyBuffer key(key_ref_.StoredKeySize());
  uint8_t value[RzvRecordID::kSize];
  // Walks every entry that ties with the new key; only an entry of another record breaks
  // uniqueness, so the record's own entry is passed over.
  do {
    tree_.ReadEntry(session, path, key.data(), value);
    FixedValue v(value);
    if (probe.CompareKey(key.data(), v) != 0) return true;
    if (RzvRecordID::Load(value) != id) return false;
  } while (tree_.Next(session, path));
  return true;
}

bool RzvBTreeRecordIndex::Qualifies(int32_t session, const Probe& probe, const RzvKeyPath& path,
                                    RzvKeyCondition condition, const uint8_t* entry_key,
                                    const uint8_t* entry_value) {
  KeyBuffer key(key_ref_.StoredKeySize());
  uint8_t value[RzvRecordID::kSize];
  // Callers that already copied the entry pass it in; otherwise the entry is read at path.
  if (!entry_key) {
    tree_.ReadEntry(session, path, key.data(), value);
    entry_key = key.data();
    entry_value = value;
  }
  FixedValue v(entry_value);
  int c = probe.CompareKey(entry_key, v);  // sign of (search key - entry key)
  switch (condition) {
    case RzvKeyCondition::kEqual:
      return c == 0;
    // kLess qualifies when the search key is above the entry: with entries 1, 2, 3 and search key
    // 2, only entry 1 gives c > 0.
    case RzvKeyCondition::kLess:
      return c > 0;
    case RzvKeyCondition::kLessOrEqual:
      return c >= 0;
    case RzvKeyCondition::kGreater:
      return c < 0;
    case RzvKeyCondition::kGreaterOrEqual:
      return c <= 0;
  }
  return false;
}

bool RzvBTreeRecordIndex::FindKey(int32_t session, const uint8_t* key_record, int field_count,
                                  RzvKeyCondition condition, bool last, RzvKeyPath& path,
                                  int32_t partial_length) {
  // field_count must be 1 to SegmentCount, and condition's raw value must be one of the five
  // conditions, 1 to 5.
  if (field_count < 1 || field_count > key_ref_.SegmentCount() ||
      static_cast<uint8_t>(condition) < 1 || static_cast<uint8_t>(condition) > 5) {
    throw RzvException(30606, "Index error: invalid params");
  }
  Probe low(*this, session, key_record, field_count, Probe::Bound::kLow, {}, partial_length);
  // Builds the kHigh probe only in the branches that need it. Returning the non-copyable Probe by
  // value relies on C++17 guaranteed copy elision, and the temporary lives to the end of the call
  // that uses it.
  auto high = [&] {
    return Probe(*this, session, key_record, field_count, Probe::Bound::kHigh, {}, partial_length);
  };
  bool found = false;
  // The entry a lower bound lands on, read while its leaf is at hand.
  KeyBuffer key(key_ref_.StoredKeySize());
  uint8_t value[RzvRecordID::kSize];
  bool have_entry = false;
  // From the front, equal and greater-or-equal start at the first equal entry, and greater starts
  // at the first entry past all equal ones. Less and less-or-equal start at the tree's first
  // entry, which Qualifies then tests.
  if (!last) {
    switch (condition) {
      case RzvKeyCondition::kEqual:
      case RzvKeyCondition::kGreaterOrEqual:
        found = have_entry = tree_.LowerBound(session, low, path, key.data(), value);
        break;
      case RzvKeyCondition::kGreater:
        found = have_entry = tree_.LowerBound(session, high(), path, key.data(), value);
        break;
      case RzvKeyCondition::kLess:
      case RzvKeyCondition::kLessOrEqual:
        found = tree_.First(session, path);
        break;
    }
  } else {
    // From the back, the answer is the entry just before a lower bound, or the last entry when no
    // entry reaches the bound. With entries 1, 2, 2, 3, kLess on 2 lands on the first 2 and Prior
    // gives 1; kLess on 0 lands on 1 and Prior fails.
    switch (condition) {
      case RzvKeyCondition::kLess:
        found = tree_.LowerBound(session, low, path) ? tree_.Prior(session, path)
                                                     : tree_.Last(session, path);
        break;
      case RzvKeyCondition::kLessOrEqual:
      case RzvKeyCondition::kEqual:
        found = tree_.LowerBound(session, high(), path) ? tree_.Prior(session, path)
                                                        : tree_.Last(session, path);
        break;
      case RzvKeyCondition::kGreater:
      case RzvKeyCondition::kGreaterOrEqual:
        found = tree_.Last(session, path);
        break;
    }
  }
  // The landing entry is always rechecked against the condition with low's key, since a probe's
  // bound does not affect CompareKey. Only entries found by LowerBound arrive with a copy; the
  // others are reread.
  return found &&
         Qualifies(session, low, path, condition, have_entry ? key.data() : nullptr, value);
}

void RzvBTreeRecordIndex::FindRecordPath(int32_t session, const RzvRecordID& id,
                                         const uint8_t* record, RzvKeyPath& path) {
  std::vector<uint8_t> buffer;
  // Without a record, the record is read by its RecordID to build the probe's key.
  if (!record) {
    buffer.resize(static_cast<size_t>(fields_.WorkingRecordSize()));
    ReadForKey(session, id, buffer.data());
    record = buffer.data();
  }
  Probe probe(*this, session, record, key_ref_.SegmentCount(), Probe::Bound::kExact, id);
  uint8_t value[RzvRecordID::kSize];
  // The exact probe lands on id's entry if it exists; the RecordID check tells it apart from a
  // neighbour.
  if (tree_.LowerBound(session, probe, path, nullptr, value) && RzvRecordID::Load(value) == id) {
    return;
  }
  throw RzvException(30604, "Index error: invalid position");
}

void RzvBTreeRecordIndex::FillRequest(int32_t session, RzvGetRecordRequest& request,
                                      RzvIndexPositionCache& cache, const RzvKeyPath& path) {
  RzvRecordID id = PathToRecordID(session, path);
  if (request.Buffer) ReadForKey(session, id, request.Buffer);
  request.RecordID = id;
  request.BeforeFirst = false;
  request.AfterLast = false;
  request.Result = grOK;
  // The cache keeps index, record, path and ordinal_, so the next GetRecordAt from this record can
  // step without a search.
  cache.IndexObjectID = def_.ObjectID();
  cache.RecordID = id;
  cache.Path = path;
  cache.Ordinal = ordinal_;
}

void RzvBTreeRecordIndex::GetRecordAt(int32_t session, RzvGetRecordRequest& request,
                                      RzvIndexPositionCache& cache) {
  // Only moves are served here; any mode other than grmNext counts as a backward step.
  if (request.Mode == grmCurrent) {
    throw RzvException(30622, "Invalid get record mode for index: grmCurrent");
  }
  const bool forward = request.Mode == grmNext;
  RzvKeyPath path;
  bool found;
  // From before the first entry only a forward step finds anything, and from after the last only a
  // backward one. The opposite step leaves the position past the same end.
  if (request.BeforeFirst) {
    found = forward && tree_.First(session, path);
  } else if (request.AfterLast) {
    found = !forward && tree_.Last(session, path);
  } else {
    // A cached path is reused only for the same index and record, and only while ordinal_ is
    // unchanged since it was stored; otherwise the record's entry is searched again.
    if (cache.IndexObjectID == def_.ObjectID() && cache.RecordID == request.RecordID &&
        cache.Ordinal == ordinal_) {
      path = cache.Path;
    } else {
      FindRecordPath(session, request.RecordID, nullptr, path);
    }
    found = forward ? tree_.Next(session, path) : tree_.Prior(session, path);
  }
  if (!found) {
    MarkPastTheEnd(request, cache, forward);
    return;
  }
  FillRequest(session, request, cache, path);
}

void RzvBTreeRecordIndex::GetRecordByKey(int32_t session, RzvGetRecordRequest& request,
                                         RzvIndexPositionCache& cache, const uint8_t* key_record,
                                         int field_count) {
  if (request.Mode == grmCurrent) {
    throw RzvException(30622, "Invalid get record mode for index: grmCurrent");
  }
  const bool forward = request.Mode == grmNext;
  // A forward search starts at the first entry not below the key, a backward one at the last entry
  // not above it.
  RzvKeyPath path;
  bool found = FindKey(session, key_record, field_count,
                       forward ? RzvKeyCondition::kGreaterOrEqual : RzvKeyCondition::kLessOrEqual,
                       !forward, path);
  if (!found) {
    MarkPastTheEnd(request, cache, forward);
    return;
  }
  FillRequest(session, request, cache, path);
}

int64_t RzvBTreeRecordIndex::RecNoOfRecord(int32_t session, const RzvRecordID& id,
                                           const uint8_t* record) {
  RzvKeyPath path;
  FindRecordPath(session, id, record, path);
  return tree_.RecNo(session, path);
}

RzvRecordID RzvBTreeRecordIndex::RecordAtRecNo(int32_t session, int64_t rec_no) {
  RzvKeyPath path;
  // The empty-index check comes first, so an empty index reports its own error even when rec_no is
  // below 1.
  if (!tree_.First(session, path)) {
    throw RzvException(30618, "Cannot retreive record from empty index");
  }
  if (rec_no < 1) throw RzvException(30606, "Index error: invalid params");
  uint8_t value[RzvRecordID::kSize];
  if (!tree_.EntryAtRecNo(session, rec_no, nullptr, value)) {
    throw RzvException(30617, "Cannot set RecNo greater than RecordCount");
  }
  return RzvRecordID::Load(value);
}

RzvRecordID RzvBTreeRecordIndex::PathToRecordID(int32_t session, const RzvKeyPath& path) {
  uint8_t value[RzvRecordID::kSize];
  tree_.ReadEntry(session, path, nullptr, value);
  return RzvRecordID::Load(value);
}

int RzvBTreeRecordIndex::CompareRecordKeys(const uint8_t* record, const uint8_t* key_record,
                                           int field_count) {
  // Uses the same key comparison as Probe but between two records, with no RecordID tiebreak and
  // -1 as the partial length, Probe's default.
  if (field_count < 1 || field_count > key_ref_.SegmentCount()) {
    throw RzvException(30606, "Index error: invalid params");
  }
  std::vector<uint8_t> a(static_cast<size_t>(key_ref_.StoredKeySize()));
  std::vector<uint8_t> b(a.size());
  key_ref_.BuildStoredKey(record, a.data());
  key_ref_.BuildStoredKey(key_record, b.data());
  bool needs_full = false;
  int c = key_ref_.CompareStored(a.data(), b.data(), field_count, -1, &needs_full);
  if (c != 0 || !needs_full) return c;
  std::vector<uint8_t> fa(static_cast<size_t>(key_ref_.FullKeySize()));
  std::vector<uint8_t> fb(fa.size());
  key_ref_.BuildFullKey(record, fa.data());
  key_ref_.BuildFullKey(key_record, fb.data());
  return key_ref_.CompareFull(fa.data(), fb.data(), field_count, -1);
}

int32_t RzvBTreeRecordIndex::EntriesPerPage() const {
  // Returns the full leaf capacity, not the share the bulk loader fills.
  return RzvBTree::LeafCapacity(tree_.PageManager().PageSize(), key_ref_.StoredKeySize(),
                                RzvRecordID::kSize);
}

void RzvBTreeRecordIndex::CheckIntegrity(int32_t session) {
  // Buffers are allocated once and reused by every comparison the check makes.
  std::vector<uint8_t> ra(static_cast<size_t>(fields_.WorkingRecordSize()));
  std::vector<uint8_t> rb(ra.size());
  std::vector<uint8_t> fa(static_cast<size_t>(key_ref_.FullKeySize()));
  std::vector<uint8_t> fb(fa.size());
  int segments = key_ref_.SegmentCount();
  tree_.Check(
      session,
      [&](const uint8_t* ka, const uint8_t* va, const uint8_t* kb, const uint8_t* vb) {
        bool needs_full = false;
        int c = key_ref_.CompareStored(ka, kb, segments, -1, &needs_full);
        if (c != 0) return c;
        RzvRecordID ia = RzvRecordID::Load(va);
        RzvRecordID ib = RzvRecordID::Load(vb);
        if (needs_full) {
          ReadForKey(session, ia, ra.data());
          ReadForKey(session, ib, rb.data());
          key_ref_.BuildFullKey(ra.data(), fa.data());
          key_ref_.BuildFullKey(rb.data(), fb.data());
          c = key_ref_.CompareFull(fa.data(), fb.data(), segments, -1);
          if (c != 0) return c;
        }
        return CompareRecordIDs(ia, ib);
      },
      true);
}

}  // namespace rzv
