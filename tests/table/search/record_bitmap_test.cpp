/*
 * Checks RzvBitsArray against a plain vector<bool> under random sets and clears. It also covers
 * resizing, refusal of out-of-range bits, the stream round trip and refusal of damaged streams. It
 * then checks RzvRecordBitmap, which in physical order maps set bits to one-based RecNo values and
 * back, and in index order maps leaf entries to bit positions and back. Each bitmap is filled
 * through Bits() or AddLeaf, then stamped with MarkBuilt before it counts as current.
 */
#include "engine/table/search/record_bitmap.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/storage/base/byte_order.h"
#include "engine/table/search/bits_array.h"
#include "rzv_test_support.h"

namespace rzv {
namespace {

using ::rzv::testing::ExpectError;

// Every query of the array against a plain vector<bool>.
void ExpectSameAsReference(const RzvBitsArray& bits, const std::vector<bool>& ref) {
  // Sizes must match first so the per-bit loops below stay inside ref.
  ASSERT_EQ(bits.BitCount(), static_cast<int32_t>(ref.size()));
  std::vector<int32_t> set;
  for (size_t i = 0; i < ref.size(); ++i) {
    if (ref[i]) set.push_back(static_cast<int32_t>(i));
  }
  ASSERT_EQ(bits.SetBitCount(), static_cast<int32_t>(set.size()));
  // Rank(i) counts set bits strictly below i, so before is raised only after the assertion: for
  // ref 0,1,1 the ranks are 0,0,1 and Rank(3) is 2.
  int32_t before = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(ref.size()); ++i) {
    ASSERT_EQ(bits.Get(i), ref[static_cast<size_t>(i)]) << i;
    ASSERT_EQ(bits.Rank(i), before) << i;
    if (ref[static_cast<size_t>(i)]) ++before;
  }
  // Rank takes BitCount itself as an end position and gives the total.
  EXPECT_EQ(bits.Rank(bits.BitCount()), before);
  for (size_t n = 0; n < set.size(); ++n) {
    // NthSetBit is one-based: set[0] is asked for as NthSetBit(1).
    ASSERT_EQ(bits.NthSetBit(static_cast<int32_t>(n) + 1), set[n]) << n;
  }
  // Zero and one past the set count both give -1 rather than an error.
  EXPECT_EQ(bits.NthSetBit(0), -1);
  EXPECT_EQ(bits.NthSetBit(static_cast<int32_t>(set.size()) + 1), -1);
}

TEST(BitsArrayTest, RandomChangesMatchAVectorOfBools) {
  // A fixed seed makes a failure replay, and the trace prints it.
  const uint32_t seed = 20261213u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // Sizes around word and block edges, and one large array.
  for (int32_t size : {0, 1, 63, 64, 65, 511, 512, 513, 5000, 200000}) {
    SCOPED_TRACE("size " + std::to_string(size));
    RzvBitsArray bits(size);
    std::vector<bool> ref(static_cast<size_t>(size));
    // Dense, then sparse, with queries in between so stale block counts show.
    for (int round = 0; round < 4 && size > 0; ++round) {
      // Even rounds make size / 2 + 1 changes and odd rounds 7. For size 64 that is 33, then 7,
      // then 33, then 7, so block counts are queried after both heavy and light changes.
      const int changes = round % 2 == 0 ? size / 2 + 1 : 7;
      for (int c = 0; c < changes; ++c) {
        const auto bit = static_cast<int32_t>(rng() % static_cast<uint32_t>(size));
        // True two times in three, so clears also hit set bits and counts fall as well as rise.
        const bool value = rng() % 3 != 0;
        bits.Set(bit, value);
        ref[static_cast<size_t>(bit)] = value;
      }
      if (size <= 5000) {
        ExpectSameAsReference(bits, ref);
      } else {
        // Spot checks on the large array: a full comparison is quadratic in
        // the reference, not in the array.
        int32_t before = 0;
        for (int32_t i = 0; i < size; ++i) {
          // Rank is checked every 997 positions, before bit i is counted. NthSetBit is checked
          // after it is counted, so before is then the one-based number of bit i among set bits.
          if (i % 997 == 0) {
            ASSERT_EQ(bits.Rank(i), before);
          }
          if (ref[static_cast<size_t>(i)]) {
            ++before;
            if (before % 991 == 0) {
              ASSERT_EQ(bits.NthSetBit(before), i);
            }
          }
        }
        // After the loop, before holds every set bit.
        ASSERT_EQ(bits.SetBitCount(), before);
      }
    }
    // Next and prior set bits agree with a linear search.
    for (int probe = 0; probe < 200 && size > 0; ++probe) {
      const auto from = static_cast<int32_t>(rng() % static_cast<uint32_t>(size));
      int32_t next = -1, prior = -1;
      // Both searches include from itself, so a set bit at from is its own next and prior.
      for (int32_t i = from; i < size; ++i) {
        if (ref[static_cast<size_t>(i)]) {
          next = i;
          break;
        }
      }
      for (int32_t i = from; i >= 0; --i) {
        if (ref[static_cast<size_t>(i)]) {
          prior = i;
          break;
        }
      }
      ASSERT_EQ(bits.NextSetBit(from), next) << from;
      ASSERT_EQ(bits.PriorSetBit(from), prior) << from;
    }
    // Stream round trip.
    std::vector<uint8_t> stream;
    bits.Write(stream);
    // The stream is an 8-byte header plus one byte per eight bits, rounded up: size 65 gives 8 + 9
    // = 17 bytes, and size 0 gives 8.
    ASSERT_EQ(stream.size(), 8u + (static_cast<size_t>(size) + 7) / 8);
    RzvBitsArray back;
    size_t position = 0;
    // Read moves position past exactly what it consumed.
    back.Read(stream, position);
    EXPECT_EQ(position, stream.size());
    EXPECT_TRUE(back == bits);
    if (size <= 5000) ExpectSameAsReference(back, ref);
  }
}

TEST(BitsArrayTest, ResizeKeepsLowBitsAndRecounts) {
  // Set bits 0, 64, 100 and 129; Resize(101) drops 129 and keeps three.
  RzvBitsArray bits(130);
  for (int32_t i : {0, 64, 100, 129}) bits.Set(i);
  bits.Resize(101);
  EXPECT_EQ(bits.SetBitCount(), 3);
  // Bit 129 was dropped when shrinking, so it stays clear after growing back past it.
  bits.Resize(700);  // growing adds clear bits
  EXPECT_EQ(bits.SetBitCount(), 3);
  EXPECT_FALSE(bits.Get(129));
  bits.Set(699);
  // Rank(699) counts 0, 64 and 100; bit 699 itself is the fourth set bit.
  EXPECT_EQ(bits.Rank(699), 3);
  EXPECT_EQ(bits.NthSetBit(4), 699);
  bits.ClearAll();
  EXPECT_EQ(bits.SetBitCount(), 0);
  EXPECT_EQ(bits.NthSetBit(1), -1);
  EXPECT_EQ(bits.Rank(700), 0);
}

TEST(BitsArrayTest, BitsOutsideTheArrayAreRefused) {
  RzvBitsArray bits(10);
  // Get, Set and Rank refuse bits outside their range with 30800, and Rank accepts BitCount but
  // not BitCount + 1. Resize reports its negative size with the same message.
  ExpectError([&] { bits.Get(10); }, 30800, "Invalid bit no = 10, number of bits = 10");
  ExpectError([&] { bits.Set(-1); }, 30800, "Invalid bit no = -1, number of bits = 10");
  ExpectError([&] { bits.Rank(11); }, 30800, "Invalid bit no = 11, number of bits = 10");
  ExpectError([&] { bits.Resize(-5); }, 30800, "Invalid bit no = -5, number of bits = 10");
  // Searching from outside the array finds nothing rather than failing.
  EXPECT_EQ(bits.NextSetBit(10), -1);
  EXPECT_EQ(bits.PriorSetBit(-1), -1);
}

TEST(BitsArrayTest, DamagedStreamsAreRefusedAndLeaveTheArrayAlone) {
  RzvBitsArray source(20);
  source.Set(3);
  source.Set(19);
  std::vector<uint8_t> good;
  source.Write(good);
  // 20 bits need 8 + 3 = 11 bytes.
  ASSERT_EQ(good.size(), 11u);

  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    int32_t code;
    std::string message;
  };
  // Each case is a copy of the good stream with one change applied.
  auto with = [&](auto change) {
    std::vector<uint8_t> s = good;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"short header", {1, 0, 0}, 30801, "Bits array stream is truncated"},
      {"short bits", with([](auto& s) { s.pop_back(); }), 30801, "Bits array stream is truncated"},
      {"huge bit count", with([](auto& s) { StoreLE<int32_t>(s.data(), 0x7FFFFFF0); }), 30801,
       "Bits array stream is truncated"},
      {"negative bit count", with([](auto& s) { StoreLE<int32_t>(s.data(), -8); }), 30802,
       "Invalid number of bits in bits array stream = -8"},
      {"padding bit set", with([](auto& s) { s[10] |= 0x80; }), 30803,
       "Bits array stream has bits set beyond its size"},
      {"wrong set count", with([](auto& s) { StoreLE<int32_t>(s.data() + 4, 3); }), 30804,
       "Set bit count of bits array stream does not match its bits: 3 stored, 2 found"},
      {"negative set count", with([](auto& s) { StoreLE<int32_t>(s.data() + 4, -1); }), 30804,
       "Set bit count of bits array stream does not match its bits: -1 stored, 2 found"},
  };
  // After each refusal, position is unmoved and the target keeps its 5 bits and its one set bit,
  // so Read checks the whole stream before changing anything.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RzvBitsArray target(5);
    target.Set(1);
    size_t position = 0;
    ExpectError([&] { target.Read(c.stream, position); }, c.code, c.message);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(target.BitCount(), 5);
    EXPECT_EQ(target.SetBitCount(), 1);
  }
  // A stream read from the middle of a buffer.
  std::vector<uint8_t> framed = {9, 9};
  framed.insert(framed.end(), good.begin(), good.end());
  // Read starts at the given offset, skipping the two leading bytes, and ends at the buffer's end.
  size_t position = 2;
  RzvBitsArray back;
  back.Read(framed, position);
  EXPECT_TRUE(back == source);
  EXPECT_EQ(position, framed.size());
}

TEST(RecordBitmapTest, VisibleRecNoIsTheRankOfTheBitPlusOneAndSetRecNoClamps) {
  RzvRecordBitmap bitmap;
  // Ten physical positions; the bitmap is not valid until MarkBuilt.
  bitmap.StartPhysicalOrder(10);
  EXPECT_FALSE(bitmap.IsValid());
  for (int32_t p : {2, 5, 7}) bitmap.Bits().Set(p);
  // The stamp given to MarkBuilt is the only value IsCurrent accepts.
  bitmap.MarkBuilt(41);
  EXPECT_TRUE(bitmap.IsCurrent(41));
  EXPECT_FALSE(bitmap.IsCurrent(42));
  EXPECT_EQ(bitmap.Count(), 3);
  // The first visible record is RecNo 1: its own bit is not counted.
  EXPECT_EQ(bitmap.RecNoOfPosition(2), 1);
  EXPECT_EQ(bitmap.RecNoOfPosition(7), 3);
  // A clear position has RecNo 0.
  EXPECT_EQ(bitmap.RecNoOfPosition(6), 0);
  // SetRecNo 5 with three visible records lands on the third; 0 and below on
  // the first.
  EXPECT_EQ(bitmap.PositionOfRecNo(5), 7);
  EXPECT_EQ(bitmap.PositionOfRecNo(0), 2);
  EXPECT_EQ(bitmap.PositionOfRecNo(-3), 2);
  // RecNo 2 is the second set position, 5.
  EXPECT_EQ(bitmap.PositionOfRecNo(2), 5);
  bitmap.Invalidate();
  EXPECT_FALSE(bitmap.IsCurrent(41));

  RzvRecordBitmap empty;
  empty.StartPhysicalOrder(0);
  // With no set bits there is no position to land on, so the result is -1.
  EXPECT_EQ(empty.PositionOfRecNo(1), -1);
  // 2^31 positions exceed the int32 range of a bits array and are refused with 30805.
  ExpectError([&] { empty.StartPhysicalOrder(int64_t{1} << 31); }, 30805,
              "Table is too large for a filter bitmap: 2147483648 positions");
}

TEST(RecordBitmapTest, IndexOrderSpaceIsOneBitPerEntryWhateverTheTreeShape) {
  // A deep tree of small leaves: the numbering of the key-path product would
  // need (P + 1)^depth positions; ranks need exactly the entry count.
  RzvRecordBitmap bitmap;
  // 7 is the index object ID, returned by IndexObjectID.
  bitmap.StartIndexOrder(7);
  const int32_t leaves = 5000;
  int64_t entries = 0;
  for (int32_t leaf = 0; leaf < leaves; ++leaf) {
    // Counts cycle 3 to 7, and each AddLeaf appends one bit per entry: 1000 cycles of 25 give
    // 25000 bits.
    const int32_t count = 3 + leaf % 5;
    bitmap.AddLeaf(1000 + leaf * 3, count);
    entries += count;
  }
  EXPECT_EQ(bitmap.Bits().BitCount(), entries);
  EXPECT_TRUE(bitmap.IsIndexOrder());
  EXPECT_EQ(bitmap.IndexObjectID(), 7);
  // Leaf entries map to positions and back.
  int32_t position = 0;
  // A leaf's first position is the sum of earlier leaves' counts. Leaf 123 follows 24 full cycles
  // (600) plus counts 3, 4 and 5, so it starts at 612, and its entry 2 is position 614.
  for (int32_t leaf = 0; leaf < leaves; leaf += 123) {
    position = 0;
    for (int32_t l = 0; l < leaf; ++l) position += 3 + l % 5;
    const int32_t page = 1000 + leaf * 3;
    EXPECT_EQ(bitmap.PositionOfLeafEntry(page, 2), position + 2);
    int32_t page_no = 0, entry_no = 0;
    ASSERT_TRUE(bitmap.LeafEntryOfPosition(position + 2, page_no, entry_no));
    EXPECT_EQ(page_no, page);
    EXPECT_EQ(entry_no, 2);
  }
  // An unknown page, or an entry number at or past the leaf's count, gives -1.
  EXPECT_EQ(bitmap.PositionOfLeafEntry(999, 0), -1);   // not a leaf of the index
  EXPECT_EQ(bitmap.PositionOfLeafEntry(1000, 3), -1);  // beyond the leaf's entries
  int32_t page_no = 0, entry_no = 0;
  // The position equal to the entry count is one past the last bit.
  EXPECT_FALSE(bitmap.LeafEntryOfPosition(static_cast<int32_t>(entries), page_no, entry_no));
  // A leaf met twice is a damaged sibling chain.
  ExpectError([&] { bitmap.AddLeaf(1000, 3); }, 30806,
              "Index leaf listed twice in filter bitmap. PageNo=1000");
}

}  // namespace
}  // namespace rzv
