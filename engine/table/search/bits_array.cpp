/*
 * Implements RzvBitsArray over 64-bit words, grouped eight to a block for the cached cumulative
 * counts. Set lowers the counted_ watermark, and Rank and NthSetBit extend the counts lazily
 * through UpdateCountsUpTo before using them. NextSetBit and PriorSetBit are built from those two
 * queries. Resize and Read rebuild set_count_ and the counts when bits may have been dropped or
 * replaced.
 */
#include "engine/table/search/bits_array.h"

#include <algorithm>
#include <bit>

#include "engine/storage/base/byte_order.h"
#include "engine/storage/base/exception.h"

namespace rzv {

namespace {

constexpr int32_t kBitsPerWord = 64;

size_t WordCountFor(int32_t bits) {
  // The count is computed in 64 bits because 2^31 - 1 plus 63 overflows int32; for example, 65
  // bits need 2 words.
  return static_cast<size_t>((static_cast<int64_t>(bits) + kBitsPerWord - 1) / kBitsPerWord);
}

// Position of the n-th (1-based) set bit of word, which has at least n.
int32_t SelectInWord(uint64_t word, int32_t n) {
  // Each step clears the lowest set bit: 0b10110 with n = 2 becomes 0b10100, whose lowest set bit
  // is at position 2.
  for (int32_t i = 1; i < n; ++i) word &= word - 1;
  return std::countr_zero(word);
}

}  // namespace

void RzvBitsArray::CheckBit(int32_t bit, int32_t limit) const {
  if (bit < 0 || bit >= limit) {
    // The message shows bit_count_ even when Rank allows one position past it.
    throw RzvException::Format(30800, "Invalid bit no = %d, number of bits = %d", bit, bit_count_);
  }
}

void RzvBitsArray::Resize(int32_t bit_count) {
  if (bit_count < 0) {
    throw RzvException::Format(30800, "Invalid bit no = %d, number of bits = %d", bit_count,
                               bit_count_);
  }
  const bool shrinking = bit_count < bit_count_;
  words_.resize(WordCountFor(bit_count), 0);
  if (bit_count % kBitsPerWord != 0) {
    // Clears the bits past the new size in the last word; for 70 bits, only the low 6 bits of word
    // 1 are kept.
    words_.back() &= (uint64_t{1} << (bit_count % kBitsPerWord)) - 1;
  }
  bit_count_ = bit_count;
  block_counts_.resize(BlockCount() + 1, 0);
  // Shrinking may drop set bits, so the total is recounted and no block count is trusted.
  if (shrinking) {
    // Growing adds clear bits only, so the count and the block counts hold.
    int64_t set = 0;
    for (uint64_t w : words_) set += std::popcount(w);
    set_count_ = static_cast<int32_t>(set);
    counted_ = 0;
  }
  counted_ = std::min(counted_, block_counts_.size() - 1);
}

void RzvBitsArray::ClearAll() {
  std::fill(words_.begin(), words_.end(), 0);
  set_count_ = 0;
  std::fill(block_counts_.begin(), block_counts_.end(), 0);
  // All counts are now 0 and correct, so every block is marked as counted.
  counted_ = block_counts_.size() - 1;
}

bool RzvBitsArray::Get(int32_t bit) const {
  CheckBit(bit, bit_count_);
  return (words_[static_cast<size_t>(bit / kBitsPerWord)] >> (bit % kBitsPerWord)) & 1u;
}

void RzvBitsArray::Set(int32_t bit, bool value) {
  CheckBit(bit, bit_count_);
  uint64_t& word = words_[static_cast<size_t>(bit / kBitsPerWord)];
  const uint64_t mask = uint64_t{1} << (bit % kBitsPerWord);
  // An unchanged bit returns early and leaves the counts valid.
  if (((word & mask) != 0) == value) return;
  if (value) {
    word |= mask;
    ++set_count_;
  } else {
    word &= ~mask;
    --set_count_;
  }
  // Counts before the bit's own block stay right.
  counted_ = std::min(counted_, static_cast<size_t>(bit / (kBitsPerWord * kWordsPerBlock)));
}

void RzvBitsArray::UpdateCountsUpTo(size_t block) const {
  while (counted_ < block) {
    const size_t first = counted_ * kWordsPerBlock;
    // The last block may hold fewer than eight words.
    const size_t last = std::min(first + kWordsPerBlock, words_.size());
    int32_t n = 0;
    for (size_t i = first; i < last; ++i) n += std::popcount(words_[i]);
    block_counts_[counted_ + 1] = block_counts_[counted_] + n;
    ++counted_;
  }
}

int32_t RzvBitsArray::Rank(int32_t bit) const {
  CheckBit(bit, bit_count_ + 1);
  // This also keeps words_[word] in range: with 64 bits, bit 64 would index a word that does not
  // exist.
  if (bit == bit_count_) return set_count_;
  const size_t word = static_cast<size_t>(bit / kBitsPerWord);
  const size_t block = word / kWordsPerBlock;
  UpdateCountsUpTo(block);
  int32_t rank = block_counts_[block];
  for (size_t i = block * kWordsPerBlock; i < word; ++i) rank += std::popcount(words_[i]);
  const int32_t in_word = bit % kBitsPerWord;
  // Example: bit 600 lies in word 9 of block 1, so its rank is block_counts_[1] plus the set bits
  // of word 8 plus the set bits among the low 24 bits of word 9.
  if (in_word != 0) rank += std::popcount(words_[word] & ((uint64_t{1} << in_word) - 1));
  return rank;
}

int32_t RzvBitsArray::NthSetBit(int32_t n) const {
  if (n < 1 || n > set_count_) return -1;
  const size_t blocks = BlockCount();
  UpdateCountsUpTo(blocks);
  // The last block that starts with fewer than n set bits before it.
  auto it = std::upper_bound(block_counts_.begin(),
                             block_counts_.begin() + static_cast<std::ptrdiff_t>(blocks), n - 1);
  // block_counts_[0] is 0, never above n - 1, so the search never stops at the first entry and
  // block is at least 0; for example, counts 0, 5, 9 with n = 6 give block 1 with 1 bit left to
  // find.
  const size_t block = static_cast<size_t>(it - block_counts_.begin()) - 1;
  int32_t remaining = n - block_counts_[block];
  const size_t last = std::min((block + 1) * kWordsPerBlock, words_.size());
  for (size_t i = block * kWordsPerBlock; i < last; ++i) {
    const int32_t in_word = std::popcount(words_[i]);
    if (remaining <= in_word) {
      return static_cast<int32_t>(i) * kBitsPerWord + SelectInWord(words_[i], remaining);
    }
    remaining -= in_word;
  }
  return -1;  // unreachable while the counts are right
}

int32_t RzvBitsArray::NextSetBit(int32_t from) const {
  if (from >= bit_count_) return -1;
  if (from < 0) from = 0;
  // Rank counts the set bits before from, so the next set bit is the one after them; NthSetBit
  // returns -1 when none remain.
  return NthSetBit(Rank(from) + 1);
}

int32_t RzvBitsArray::PriorSetBit(int32_t from) const {
  if (from < 0) return -1;
  // With an empty array, from becomes -1, Rank(0) returns 0 and the result is -1.
  if (from >= bit_count_) from = bit_count_ - 1;
  const int32_t through = Rank(from + 1);  // set bits at or before from
  return through == 0 ? -1 : NthSetBit(through);
}

void RzvBitsArray::Write(std::vector<uint8_t>& out) const {
  const size_t bytes = (static_cast<size_t>(bit_count_) + 7) / 8;
  const size_t start = out.size();
  out.resize(start + 8 + bytes);
  uint8_t* p = out.data() + start;
  StoreLE<int32_t>(p, bit_count_);
  StoreLE<int32_t>(p + 4, set_count_);
  for (size_t i = 0; i < bytes; ++i) {
    // Bytes are taken from each word least significant first, so the stream does not depend on the
    // host's byte order.
    p[8 + i] = static_cast<uint8_t>(words_[i / 8] >> (8 * (i % 8)));
  }
}

void RzvBitsArray::Read(std::span<const uint8_t> data, size_t& position) {
  // position is checked against the size first so that the subtraction cannot wrap.
  if (position > data.size() || data.size() - position < 8) {
    throw RzvException(30801, "Bits array stream is truncated");
  }
  const uint8_t* p = data.data() + position;
  const int32_t bits = LoadLE<int32_t>(p);
  const int32_t stored_set = LoadLE<int32_t>(p + 4);
  if (bits < 0) {
    throw RzvException::Format(30802, "Invalid number of bits in bits array stream = %d", bits);
  }
  const size_t bytes = (static_cast<size_t>(bits) + 7) / 8;
  if (data.size() - position - 8 < bytes) {
    throw RzvException(30801, "Bits array stream is truncated");
  }
  // Decoding into a local vector leaves the members untouched until every check has passed.
  std::vector<uint64_t> words(WordCountFor(bits), 0);
  for (size_t i = 0; i < bytes; ++i) {
    words[i / 8] |= static_cast<uint64_t>(p[8 + i]) << (8 * (i % 8));
  }
  if (bits % kBitsPerWord != 0 && (words.back() >> (bits % kBitsPerWord)) != 0) {
    throw RzvException(30803, "Bits array stream has bits set beyond its size");
  }
  int64_t found = 0;
  for (uint64_t w : words) found += std::popcount(w);
  if (found != stored_set) {
    throw RzvException::Format(
        30804, "Set bit count of bits array stream does not match its bits: %d stored, %d found",
        stored_set, static_cast<int32_t>(found));
  }
  words_ = std::move(words);
  bit_count_ = bits;
  set_count_ = stored_set;
  // Only block_counts_[0] is valid now; the rest is rebuilt on demand.
  block_counts_.assign(BlockCount() + 1, 0);
  counted_ = 0;
  position += 8 + bytes;
}

}  // namespace rzv
