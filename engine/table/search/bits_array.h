// RzvBitsArray: a counted bit array for filter bitmaps: one bit per record
// position, with the number of set bits always at hand and two queries that
// turn positions into visible record numbers and back: the rank of a bit
// (set bits strictly before it) and the position of the n-th set bit.
//
// Both queries stay logarithmic over millions of bits: a cumulative count
// of set bits is kept for every block of 512 bits. Changing a bit only
// lowers a watermark; the counts behind it are recomputed on the next query.
//
// Stream format (little-endian):
//   bit count      int32, 0 .. 2^31 - 1
//   set-bit count  int32, 0 .. bit count
//   bits           ceil(bit count / 8) bytes; bit n is bit (n mod 8), counted
//                  from the least significant, of byte n div 8; the unused
//                  high bits of the last byte are 0
// A stream is accepted only when all of that holds and the stored set-bit
// count equals the bits actually set.
//
// Calls are serialised by the owner (a cursor inside the database critical
// section); the const queries update the cached counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace rzv {

class RzvBitsArray {
 public:
  RzvBitsArray() = default;
  explicit RzvBitsArray(int32_t bit_count) { Resize(bit_count); }

  int32_t BitCount() const { return bit_count_; }
  int32_t SetBitCount() const { return set_count_; }

  // Keeps the bits below the new size; new bits are clear. A negative size
  // raises "Invalid bit no = %d, number of bits = %d".
  void Resize(int32_t bit_count);
  // Clears every bit.
  void ClearAll();

  // Raise "Invalid bit no = %d, number of bits = %d" outside 0 .. BitCount-1.
  bool Get(int32_t bit) const;
  void Set(int32_t bit, bool value = true);

  // Number of set bits strictly before bit; bit may be BitCount (all set
  // bits). Raises the bit message outside 0 .. BitCount.
  int32_t Rank(int32_t bit) const;
  // Position of the n-th set bit (n counted from 1), or -1 when n is outside
  // 1 .. SetBitCount.
  int32_t NthSetBit(int32_t n) const;
  // First set bit at or after from / last at or before from, or -1. from
  // may lie outside the array (nothing is found beyond it).
  int32_t NextSetBit(int32_t from) const;
  int32_t PriorSetBit(int32_t from) const;

  // Appends the stream form.
  void Write(std::vector<uint8_t>& out) const;
  // Reads the stream form at position and advances it. A damaged or short
  // stream raises and leaves the array unchanged.
  void Read(std::span<const uint8_t> data, size_t& position);

  friend bool operator==(const RzvBitsArray& a, const RzvBitsArray& b) {
    return a.bit_count_ == b.bit_count_ && a.words_ == b.words_;
  }

 private:
  static constexpr int32_t kWordsPerBlock = 8;  // 512 bits per counted block

  void CheckBit(int32_t bit, int32_t limit) const;
  // Makes block_counts_[0 .. block] valid.
  void UpdateCountsUpTo(size_t block) const;
  size_t BlockCount() const { return (words_.size() + kWordsPerBlock - 1) / kWordsPerBlock; }

  int32_t bit_count_ = 0;
  int32_t set_count_ = 0;
  // Bits beyond bit_count_ in the last word are always 0.
  std::vector<uint64_t> words_;
  // block_counts_[b]: set bits before block b; valid for b <= counted_.
  mutable std::vector<int32_t> block_counts_{0};
  mutable size_t counted_ = 0;
};

}  // namespace rzv
