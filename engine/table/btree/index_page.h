// RzvIndexPage: a view over the data area of an index page (page type 12),
// the one page format of record indexes and page indexes.
//
// Layout (offsets in the data area, little-endian):
//   0  uint8   IsRoot
//   1  uint8   IsLeaf
//   2  int32   PriorSiblingNo: previous page on the same level, -1 = none
//   6  int32   NextSiblingNo: next page on the same level, -1 = none
//   10 uint8   1 when initialised as a new root leaf; never read
//   11 uint8   0: entries carry no extra record id
//   12 uint16  KeySize
//   14 uint16  EntryCount
//   16 uint16  HeaderExtra, 0
//   18         entries, back to back: KeySize key bytes, then the value
//              (leaf: the tree's value size; inner: int32 child page number)
// In an inner page entry j routes to the child holding the keys from its own
// key up to the next entry's key; entry 0's key is all zero bytes and is
// never compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/storage/base/byte_order.h"

namespace rzv {

constexpr int32_t kIndexPageHeaderSize = 18;
constexpr int32_t kChildPageNoSize = 4;

class RzvIndexPage {
 public:
  RzvIndexPage(uint8_t* data, int32_t value_size) : data_(data), value_size_(value_size) {}

  bool IsRoot() const { return data_[0] != 0; }
  void SetRoot(bool v) { data_[0] = v ? 1 : 0; }
  bool IsLeaf() const { return data_[1] != 0; }
  void SetLeaf(bool v) { data_[1] = v ? 1 : 0; }
  int32_t PriorSiblingNo() const { return LoadLE<int32_t>(data_ + 2); }
  void SetPriorSiblingNo(int32_t v) { StoreLE<int32_t>(data_ + 2, v); }
  int32_t NextSiblingNo() const { return LoadLE<int32_t>(data_ + 6); }
  void SetNextSiblingNo(int32_t v) { StoreLE<int32_t>(data_ + 6, v); }
  uint8_t NewRootLeafMark() const { return data_[10]; }
  uint8_t ExtraRecordIdFlag() const { return data_[11]; }
  int32_t KeySize() const { return LoadLE<uint16_t>(data_ + 12); }
  int32_t EntryCount() const { return LoadLE<uint16_t>(data_ + 14); }
  void SetEntryCount(int32_t v) { StoreLE<uint16_t>(data_ + 14, static_cast<uint16_t>(v)); }
  int32_t HeaderExtra() const { return LoadLE<uint16_t>(data_ + 16); }

  // Zeroes the header and sets the fields of an empty page.
  void Init(int32_t key_size, bool is_root, bool is_leaf) {
    std::memset(data_, 0, kIndexPageHeaderSize);
    SetRoot(is_root);
    SetLeaf(is_leaf);
    data_[10] = is_root && is_leaf ? 1 : 0;
    SetPriorSiblingNo(-1);
    SetNextSiblingNo(-1);
    StoreLE<uint16_t>(data_ + 12, static_cast<uint16_t>(key_size));
  }

  int32_t EntrySize() const { return KeySize() + (IsLeaf() ? value_size_ : kChildPageNoSize); }
  uint8_t* Entry(int32_t n) const {
    return data_ + kIndexPageHeaderSize + static_cast<ptrdiff_t>(n) * EntrySize();
  }
  uint8_t* Key(int32_t n) const { return Entry(n); }
  uint8_t* Value(int32_t n) const { return Entry(n) + KeySize(); }
  int32_t ChildPageNo(int32_t n) const { return LoadLE<int32_t>(Value(n)); }

  uint8_t* Data() const { return data_; }

 private:
  uint8_t* data_;
  int32_t value_size_;
};

}  // namespace rzv
