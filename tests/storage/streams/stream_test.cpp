/*
 * Checks the copy methods shared by all streams, SaveToStream and LoadFromStream, using memory
 * streams on both sides. Copies go in pieces of the stream's block size and report progress to a
 * callback. Afterwards each side's position is back where it was. A block size of 0, a short
 * source or a negative range raises a coded error before the destination's content is dropped.
 */
#include "engine/storage/streams/stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/storage/streams/memory_stream.h"
#include "rzv_test_support.h"

namespace rzv {
namespace {

using ::rzv::testing::ExpectError;
using Bytes = std::vector<uint8_t>;

Bytes Content(RzvMemoryStream& s) {
  return Bytes(s.Memory(), s.Memory() + s.Size());
}

// Empties the stream and writes n bytes counting up from seed (wrapping past 255), leaving the
// position at n.
void Fill(RzvMemoryStream& s, size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i);
  s.SetSize(0);
  s.Write(b.data(), static_cast<int64_t>(n));
}

// The whole 250-byte source is copied from its start even though its position is 17. The copy goes
// to the destination's current position, after "head". With block size 100 the pieces are 100, 100
// and 50, so progress reads 0, 40, 80, 100 and a closing 100.
TEST(RzvStreamCopyTest, SaveToStreamCopiesInPiecesReportsProgressAndRestoresBothPositions) {
  RzvMemoryStream src;
  Fill(src, 250, 1);
  src.Seek(17, kRzvSeekFromStart);
  src.SetBlockSize(100);
  std::vector<double> progress;
  // The callback gets the stream doing the copy as its sender.
  src.SetOnProgress([&](RzvStream* sender, double percent) {
    EXPECT_EQ(sender, &src);
    progress.push_back(percent);
  });
  RzvMemoryStream dest;
  dest.Write("head", 4);
  src.SaveToStream(dest);
  EXPECT_EQ(progress, (std::vector<double>{0, 40, 80, 100, 100}));
  EXPECT_EQ(src.Position(), 17);
  EXPECT_EQ(dest.Position(), 4);
  Bytes expected = {'h', 'e', 'a', 'd'};
  const Bytes body = Content(src);
  expected.insert(expected.end(), body.begin(), body.end());
  EXPECT_EQ(Content(dest), expected);
}

TEST(RzvStreamCopyTest, LoadFromStreamReplacesTheContentWithARange) {
  RzvMemoryStream src;
  Fill(src, 300, 0);
  src.Seek(5, kRzvSeekFromStart);
  RzvMemoryStream dest;
  Fill(dest, 1000, 9);
  dest.SetBlockSize(64);
  // Takes 130 bytes starting at source offset 100, so bytes 100 to 229 replace all 1000 old bytes.
  // With block size 64 they arrive as 64, 64 and 2. The destination position ends at 0.
  dest.LoadFromStream(src, 130, 100);
  EXPECT_EQ(src.Position(), 5);
  EXPECT_EQ(dest.Position(), 0);
  const Bytes all = Content(src);
  EXPECT_EQ(Content(dest), Bytes(all.begin() + 100, all.begin() + 230));
  // With no range the whole source is loaded.
  dest.LoadFromStream(src);
  EXPECT_EQ(Content(dest), all);
  // An empty source gives an empty stream.
  RzvMemoryStream empty;
  dest.LoadFromStream(empty);
  EXPECT_EQ(dest.Size(), 0);
}

TEST(RzvStreamCopyTest, RefusedCopiesNameTheirFault) {
  RzvMemoryStream src;
  Fill(src, 50, 3);
  RzvMemoryStream dest;
  Fill(dest, 20, 4);
  const Bytes before = Content(dest);
  dest.SetBlockSize(0);
  src.SetBlockSize(0);
  // Save and Load refuse a zero block size with different codes but the same message.
  ExpectError([&] { src.SaveToStream(dest); }, 10418, "Stream block size = 0 is not allowed");
  ExpectError([&] { dest.LoadFromStream(src); }, 10419, "Stream block size = 0 is not allowed");
  // The refused load has not dropped the content first.
  EXPECT_EQ(Content(dest), before);
  dest.SetBlockSize(16);
  // From offset 20 only 30 of the 40 bytes exist. The first 16-byte piece succeeds and the second
  // gets 14, which the message reports at source position 50.
  ExpectError(
      [&] { dest.LoadFromStream(src, 40, 20); }, 10148,
      "Cannot read from stream. Position = 50, Stream size = 50, Block size = 16, Bytes Read = 14");
  EXPECT_EQ(testing::CodeOf([&] { dest.LoadFromStream(src, -1, 0); }), 10143);
  // Even after refused loads the source is back at 50, where Fill left it.
  EXPECT_EQ(src.Position(), 50);
}

}  // namespace
}  // namespace rzv
