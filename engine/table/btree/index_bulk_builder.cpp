/*
 * Builds index trees in bulk: each record passed to Add is reduced, in every distinct indexed
 * column, to the number of its distinct value, and its RecordID is kept. Build then ranks each
 * column's distinct values once, orders each index's entries by counting sorts over those ranks,
 * and checks every unique index for neighbouring equal rank tuples before any tree is touched.
 * Each order is then streamed through RzvBTreeBulkLoader. Indexes that use the same field with the
 * same case sensitivity share one column, so a value is interned once however many indexes use it.
 * Every Add must come before Build, because Rank releases the hash table that Add interns into.
 */
#include "engine/table/btree/index_bulk_builder.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "engine/storage/base/exception.h"
#include "engine/table/btree/btree_bulk_loader.h"
#include "engine/table/records/record_buffer.h"

namespace rzv {

namespace {

using S = RzvStorageType;

// Marks an empty hash slot and the absence of a last value; value numbers stay below it because
// Add caps the entry count.
constexpr uint32_t kNoValue = UINT32_MAX;

// Mixes the bytes eight at a time, then the remaining 0 to 7 bytes as one zero-padded word; the
// length is folded into the seed.
uint64_t HashBytes(const uint8_t* p, size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  uint64_t tail = 0;
  // n - i is below 8 here, so only the leftover bytes are copied and the rest of tail stays zero.
  std::memcpy(&tail, p + i, n - i);
  h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 29);
}

}  // namespace

// One indexed column (a field and its case sensitivity): the distinct
// values of the records, their ranks, and each record's value number.
//
// A value image is the NULL byte and the field's DataSize bytes; a text's
// bytes after its terminator are zeroed, so values that differ only there
// (which every comparison and stored key ignore) share one image.
class RzvIndexBulkBuilder::Column {
 public:
  Column(const RzvRecordKeyRef& key_ref, int segment)
      : key_ref_(key_ref),
        segment_(segment),
        field_no_(key_ref.Segment(segment).FieldNo),
        case_insensitive_(key_ref.Segment(segment).CaseInsensitive),
        type_(key_ref.Segment(segment).Type),
        offset_(key_ref.Segment(segment).MemoryOffset),
        data_size_(key_ref.Segment(segment).DataSize),
        image_size_(1 + static_cast<size_t>(key_ref.Segment(segment).DataSize)),
        scratch_(image_size_) {
    // The slot count must stay a power of two, because Intern and Grow reduce a hash with size
    // minus one as a mask.
    slots_.assign(1024, kNoValue);
  }

  // Descending is not part of the match because Order reverses ranks per index, so an ascending
  // and a descending index can share one column.
  bool Serves(const RzvKeySegment& s) const {
    return s.FieldNo == field_no_ && s.CaseInsensitive == case_insensitive_;
  }

  void Add(const uint8_t* record) {
    uint8_t* image = scratch_.data();
    // Zeroing first makes bytes past a text terminator, and all value bytes of a NULL, equal in
    // every image, so every NULL interns to one value.
    std::memset(image, 0, image_size_);
    if (IsNullBitSet(record, field_no_)) {
      image[0] = 1;
    } else {
      const uint8_t* value = record + offset_;
      size_t n = static_cast<size_t>(data_size_);
      // The copy stops at the first zero byte; with DataSize 8 and a value "ab" followed by
      // garbage, only 2 bytes are copied and six stay zero.
      if (type_ == S::kString || type_ == S::kChar) {
        const void* end = std::memchr(value, 0, n);
        if (end) n = static_cast<size_t>(static_cast<const uint8_t*>(end) - value);
      } else if (type_ == S::kWideString || type_ == S::kWideChar) {
        // Scans two-byte units up to the first zero unit; an odd last byte is never copied, since
        // with n = 5 the scan stops at 4 at most.
        size_t i = 0;
        while (i + 1 < n && (value[i] | value[i + 1]) != 0) i += 2;
        n = i;
      }
      std::memcpy(image + 1, value, n);
    }
    // Neighbouring records often share a value (a day, a group): the last
    // one is tried before the hash table.
    if (last_value_ == kNoValue || std::memcmp(Image(last_value_), image, image_size_) != 0) {
      // Only a value that differs from the last record's is hashed.
      last_value_ = Intern(image);
    }
    value_of_.push_back(last_value_);
  }

  // Sorts the distinct values; equal ones share a rank.
  void Rank() {
    const uint32_t distinct = static_cast<uint32_t>(images_.size() / image_size_);
    std::vector<uint32_t> order(distinct);
    std::iota(order.begin(), order.end(), 0u);
    // Images that differ can still compare equal under the segment's comparison, so sorting alone
    // does not yet give equal ranks.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return key_ref_.CompareSegmentValues(segment_, Image(a), Image(b)) < 0;
    });
    rank_.assign(distinct, 0);
    uint32_t rank = 0;
    // A rank rises only where sorted neighbours compare unequal, and order[0] keeps rank 0; values
    // sorting A, A, B get ranks 0, 0, 1 and rank_count_ 2.
    for (uint32_t k = 1; k < distinct; ++k) {
      if (key_ref_.CompareSegmentValues(segment_, Image(order[k - 1]), Image(order[k])) != 0) {
        ++rank;
      }
      rank_[order[k]] = rank;
    }
    // An empty column has no ranks, and Order then skips it.
    rank_count_ = distinct == 0 ? 0 : rank + 1;
    // Ranking ends interning, so the slots are freed to leave room for the orders.
    slots_.clear();
    slots_.shrink_to_fit();
  }

  uint32_t RankCount() const { return rank_count_; }
  uint32_t RankOf(uint32_t entry) const { return rank_[value_of_[entry]]; }
  // The field value of entry for a stored segment; null for NULL.
  const uint8_t* ValueOf(uint32_t entry) const {
    const uint8_t* image = Image(value_of_[entry]);
    // The NULL byte selects a null pointer; otherwise the value starts after it.
    return image[0] != 0 ? nullptr : image + 1;
  }

 private:
  const uint8_t* Image(uint32_t value) const {
    return images_.data() + static_cast<size_t>(value) * image_size_;
  }

  uint32_t Intern(const uint8_t* image) {
    const uint32_t count = static_cast<uint32_t>(images_.size() / image_size_);
    // Keeps the table at most half full so that probing always meets an empty slot; with 1024
    // slots, 512 values pass, while a 513th doubles the table to 2048 first.
    if ((count + 1) * 2 > slots_.size()) Grow();
    const size_t mask = slots_.size() - 1;
    // Linear probing: an empty slot takes the new image, and an equal image returns the existing
    // number.
    for (size_t slot = HashBytes(image, image_size_) & mask;; slot = (slot + 1) & mask) {
      const uint32_t value = slots_[slot];
      if (value == kNoValue) {
        slots_[slot] = count;
        images_.insert(images_.end(), image, image + image_size_);
        return count;
      }
      if (std::memcmp(Image(value), image, image_size_) == 0) return value;
    }
  }

  // Rehashes each value into a doubled table; images_ is untouched, so value numbers stay the
  // same.
  void Grow() {
    std::vector<uint32_t> slots(slots_.size() * 2, kNoValue);
    const size_t mask = slots.size() - 1;
    const uint32_t count = static_cast<uint32_t>(images_.size() / image_size_);
    for (uint32_t value = 0; value < count; ++value) {
      size_t slot = HashBytes(Image(value), image_size_) & mask;
      while (slots[slot] != kNoValue) slot = (slot + 1) & mask;
      slots[slot] = value;
    }
    slots_ = std::move(slots);
  }

  const RzvRecordKeyRef& key_ref_;
  const int segment_;
  const int32_t field_no_;
  const bool case_insensitive_;
  const RzvStorageType type_;
  const int32_t offset_;
  const int32_t data_size_;
  const size_t image_size_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> images_;     // distinct value images back to back
  std::vector<uint32_t> slots_;     // open addressing over images_
  std::vector<uint32_t> value_of_;  // per entry
  std::vector<uint32_t> rank_;      // per distinct value
  uint32_t rank_count_ = 0;
  uint32_t last_value_ = kNoValue;  // value of the record added last
};

// For each index segment, an existing column with the same field and case sensitivity is reused;
// otherwise a column is made from this index's key reference and segment number.
RzvIndexBulkBuilder::RzvIndexBulkBuilder(std::vector<RzvBTreeRecordIndex*> indexes) {
  for (RzvBTreeRecordIndex* index : indexes) {
    IndexColumns item{index, {}};
    const RzvRecordKeyRef& key_ref = index->KeyRef();
    for (int n = 0; n < key_ref.SegmentCount(); ++n) {
      Column* column = nullptr;
      for (const auto& c : columns_) {
        // At most one column can serve a segment, since one is created only when none does.
        if (c->Serves(key_ref.Segment(n))) column = c.get();
      }
      if (!column) {
        columns_.push_back(std::make_unique<Column>(key_ref, n));
        column = columns_.back().get();
      }
      item.columns.push_back(column);
    }
    indexes_.push_back(std::move(item));
  }
}

RzvIndexBulkBuilder::~RzvIndexBulkBuilder() = default;

void RzvIndexBulkBuilder::Add(const uint8_t* record, const RzvRecordID& id) {
  // Entry numbers are 32-bit, and this cap keeps every entry and value number below kNoValue.
  if (ids_.size() >= UINT32_MAX - 1) throw RzvException(30606, "Index error: invalid params");
  for (const auto& column : columns_) column->Add(record);
  ids_.push_back(id);
}

std::vector<uint32_t> RzvIndexBulkBuilder::Order(const IndexColumns& index) const {
  const uint32_t n = static_cast<uint32_t>(ids_.size());
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  // Records may arrive in any RecordID order; a stable sort by RecordID first lets the later
  // stable passes leave equal keys in RecordID order.
  if (!std::is_sorted(ids_.begin(), ids_.end())) {
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return ids_[a] < ids_[b]; });
  }
  // Stable counting sorts from the last column to the first: the result is
  // ordered by the rank tuple, ties in RecordID order.
  std::vector<uint32_t> next(n);
  std::vector<uint32_t> start;
  const RzvRecordKeyRef& key_ref = index.index->KeyRef();
  // Least significant column first, so the last pass, over the first column, decides the main
  // order.
  for (int s = static_cast<int>(index.columns.size()) - 1; s >= 0; --s) {
    const Column& column = *index.columns[static_cast<size_t>(s)];
    const uint32_t ranks = column.RankCount();
    // With one rank or none, every key of the column is equal and the pass could not change the
    // order.
    if (ranks <= 1) continue;
    const bool descending = key_ref.Segment(s).Descending;
    auto key = [&](uint32_t entry) {
      const uint32_t r = column.RankOf(entry);
      // A descending column reverses ranks: with 3 ranks, rank 0 becomes key 2.
      return descending ? ranks - 1 - r : r;
    };
    // Counting sort: with keys 1, 0, 1 for entries a, b, c, the counts become start 0, 1, 3, and
    // placement gives b, a, c.
    start.assign(static_cast<size_t>(ranks) + 1, 0);
    for (uint32_t entry : order) ++start[key(entry) + 1];
    for (uint32_t r = 0; r < ranks; ++r) start[r + 1] += start[r];
    for (uint32_t entry : order) next[start[key(entry)]++] = entry;
    order.swap(next);
  }
  return order;
}

// In rank order equal keys are neighbours, so comparing each entry's rank tuple with the one
// before finds any duplicate; equal ranks mean that full values compare equal.
void RzvIndexBulkBuilder::CheckUnique(const IndexColumns& index,
                                      const std::vector<uint32_t>& order) const {
  const RzvIndexDef& def = index.index->Def();
  if (!def.RequiresUniqueKeys()) return;
  for (size_t k = 1; k < order.size(); ++k) {
    bool equal = true;
    for (const Column* column : index.columns) {
      if (column->RankOf(order[k - 1]) != column->RankOf(order[k])) {
        equal = false;
        break;
      }
    }
    if (!equal) continue;
    if (def.Primary()) {
      throw RzvException::Format(30321, "Primary Key constraint '%s' violated. Duplicate found.",
                                 def.Name());
    }
    throw RzvException::Format(30320, "Constraint unique '%s' violated. Duplicate found.",
                               def.Name());
  }
}

// Each stored key is built segment by segment from the column's value image, with null for NULL,
// and is given to the loader with its RecordID in entry order.
void RzvIndexBulkBuilder::Fill(int32_t session, const IndexColumns& index,
                               const std::vector<uint32_t>& order) {
  const RzvRecordKeyRef& key_ref = index.index->KeyRef();
  RzvBTreeBulkLoader loader(index.index->Tree(), session, static_cast<int64_t>(order.size()));
  std::vector<uint8_t> key(static_cast<size_t>(key_ref.StoredKeySize()));
  uint8_t value[RzvRecordID::kSize];
  for (uint32_t entry : order) {
    for (size_t s = 0; s < index.columns.size(); ++s) {
      key_ref.BuildStoredSegment(static_cast<int>(s), index.columns[s]->ValueOf(entry), key.data());
    }
    ids_[entry].Store(value);
    loader.Add(key.data(), value);
  }
  loader.Finish();
  // Advancing the ordinal keeps position caches of the empty tree from being used.
  index.index->MarkChanged();
}

void RzvIndexBulkBuilder::Build(int32_t session) {
  for (const auto& column : columns_) column->Rank();
  // Every unique index is checked before any tree changes; the orders of
  // the others are made one at a time, as each is filled.
  std::vector<std::vector<uint32_t>> orders(indexes_.size());
  // All unique checks run before the first Fill, so a duplicate fails the build while every tree
  // is still empty.
  for (size_t i = 0; i < indexes_.size(); ++i) {
    if (!indexes_[i].index->Def().RequiresUniqueKeys()) continue;
    orders[i] = Order(indexes_[i]);
    CheckUnique(indexes_[i], orders[i]);
  }
  for (size_t i = 0; i < indexes_.size(); ++i) {
    if (!indexes_[i].index->Def().RequiresUniqueKeys()) orders[i] = Order(indexes_[i]);
    Fill(session, indexes_[i], orders[i]);
    // Freeing each order after its fill keeps only the unique indexes' orders and one other alive
    // at once.
    orders[i].clear();
    orders[i].shrink_to_fit();
  }
}

}  // namespace rzv
