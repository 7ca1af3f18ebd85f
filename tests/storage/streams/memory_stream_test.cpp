/*
 * Checks the memory stream: reads and writes move one position, and Seek accepts any non-negative
 * target. Capacity doubles the size asked for and is kept when shrinking. Gaps and growth are
 * zero-filled. SetSize(0) gives the block back to the memory manager. The stream can take over a
 * block from that allocator. Negative or overflowing positions, sizes and counts raise coded
 * errors and leave the content as it was.
 */
#include "engine/storage/streams/memory_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/base/memory_manager.h"
#include "rzv_test_support.h"

namespace rzv {
namespace {

using ::rzv::testing::CodeOf;
using Bytes = std::vector<uint8_t>;

// Copies exactly Size() bytes from Memory(), so bytes still in the block past the size are not
// compared.
Bytes Content(RzvMemoryStream& s) {
  return Bytes(s.Memory(), s.Memory() + s.Size());
}

TEST(RzvMemoryStreamTest, ReadsWhatWasWrittenAndStopsAtTheEnd) {
  RzvMemoryStream s;
  const Bytes data = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(s.Write(data.data(), 7), 7);
  EXPECT_EQ(s.Size(), 7);
  EXPECT_EQ(s.Capacity(), 14);  // twice the size asked for
  EXPECT_EQ(s.Seek(2, kRzvSeekFromStart), 2);
  Bytes got(10, 0xEE);
  // From position 2 of 7 only 5 bytes remain, so a read asking for 10 returns 5 and the next one
  // returns 0.
  EXPECT_EQ(s.Read(got.data(), 10), 5);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 5), Bytes({3, 4, 5, 6, 7}));
  EXPECT_EQ(s.Read(got.data(), 10), 0);
  // Seek does no bounds check; a read there finds nothing.
  EXPECT_EQ(s.Seek(100, kRzvSeekFromStart), 100);
  EXPECT_EQ(s.Read(got.data(), 1), 0);
  // From the end of 7 bytes, -3 gives 4; one more from the current position gives 5.
  EXPECT_EQ(s.Seek(-3, kRzvSeekFromEnd), 4);
  EXPECT_EQ(s.Seek(1, kRzvSeekFromCurrent), 5);
}

// After SetSize(10) the block still holds 0xAA in bytes 10 to 99. The write at 50 must clear bytes
// 10 to 49 rather than expose them, and growing to 80 must clear bytes 51 to 79.
TEST(RzvMemoryStreamTest, GapsAndGrowthAreZeroEvenOverOldBytes) {
  RzvMemoryStream s;
  const Bytes full(100, 0xAA);
  s.Write(full.data(), 100);
  // Shrinking keeps the capacity, so the old bytes are still in the block.
  s.SetSize(10);
  // Shrinking from 100 to 10 moves the position from the old end back to 10.
  EXPECT_EQ(s.Position(), 10);
  s.Seek(50, kRzvSeekFromStart);
  const uint8_t one = 0x55;
  s.Write(&one, 1);
  Bytes expected(51, 0);
  std::fill(expected.begin(), expected.begin() + 10, 0xAA);
  expected[50] = 0x55;
  EXPECT_EQ(Content(s), expected);
  s.SetSize(80);
  expected.resize(80, 0);
  EXPECT_EQ(Content(s), expected);
}

// Writing 1000 bytes reserves a 2000-byte block, which is why the manager's total drops by 2000
// once SetSize(0) frees it.
TEST(RzvMemoryStreamTest, SetSizeZeroFreesTheBlockAndClampsThePosition) {
  RzvMemoryStream s;
  const Bytes data(1000, 7);
  s.Write(data.data(), 1000);
  const int64_t before = RzvMemoryManager::Instance().TotalAllocated();
  s.SetSize(0);
  EXPECT_EQ(s.Capacity(), 0);
  EXPECT_EQ(s.Memory(), nullptr);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(RzvMemoryManager::Instance().TotalAllocated(), before - 2000);
}

// The allocated block of 5 becomes the stream's content. Its size is taken as the stream size and
// the position starts at 0.
TEST(RzvMemoryStreamTest, TakesOverAnAllocatorBlock) {
  void* block = RzvMemoryManager::Instance().Allocate(5);
  std::memcpy(block, "hello", 5);
  RzvMemoryStream s;
  s.TakeOverBlock(block);
  // The caller's pointer is cleared, so the block now belongs to the stream alone.
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(s.Size(), 5);
  EXPECT_EQ(s.Position(), 0);
  s.Seek(0, kRzvSeekFromEnd);
  // Appending at the end grows past the taken-over block, giving "hello!".
  s.Write("!", 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 6), "hello!");
}

TEST(RzvMemoryStreamTest, RefusesNegativePositionsSizesAndCounts) {
  RzvMemoryStream s;
  s.Write("abc", 3);
  uint8_t b = 0;
  // Each case pairs a label, a call that must be refused, and the code it must raise.
  const struct {
    const char* what;
    std::function<void()> call;
    int32_t code;
  } cases[] = {
      {"seek before the start", [&] { s.Seek(-1, kRzvSeekFromStart); }, 10142},
      {"seek back past the start", [&] { s.Seek(-4, kRzvSeekFromEnd); }, 10142},
      {"seek overflow", [&] { s.Seek(INT64_MAX, kRzvSeekFromEnd); }, 10142},
      {"unknown origin", [&] { s.Seek(0, 3); }, 10142},
      {"negative size", [&] { s.SetSize(-1); }, 10143},
      {"negative read", [&] { s.Read(&b, -1); }, 10143},
      {"negative write", [&] { s.Write(&b, -1); }, 10143},
      {"write end overflow",
       [&] {
         // Seeking to INT64_MAX from the start is allowed, but position plus 1 would overflow, so
         // the write raises.
         s.Seek(INT64_MAX, kRzvSeekFromStart);
         s.Write(&b, 1);
       },
       10143},
      {"block larger than the allocator's",
       [&] {
         // Position 2^40 is accepted, but the block a write there needs is over the allocator's
         // limit, so its code comes from the allocator rather than the stream.
         s.Seek(int64_t{1} << 40, kRzvSeekFromStart);
         s.Write(&b, 1);
       },
       30014},
  };
  // The label is printed with any mismatch so the failing case can be found.
  for (const auto& c : cases) EXPECT_EQ(CodeOf(c.call), c.code) << c.what;
  // The last cases left the position far past the end, and none of the refusals changed the size
  // or the three bytes.
  s.Seek(0, kRzvSeekFromStart);
  EXPECT_EQ(s.Size(), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 3), "abc");
}

}  // namespace
}  // namespace rzv
