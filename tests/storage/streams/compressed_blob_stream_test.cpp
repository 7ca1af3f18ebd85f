/*
 * Tests a stream that stores its bytes as a chain of compressed blocks inside another stream,
 * starting at a start position. Each block is a 20-byte header followed by its compressed data:
 * the compressed size at +0, the uncompressed size at +4, a CRC at +8 and the distance to the next
 * block at +12. Every block holds the block size except the last, which may be shorter. The
 * helpers build settings and deterministic text, and read a stream whole. They also check the
 * chain against the raw underlying bytes and reopen a copy from the current settings. The tests
 * cover appends, shrinks, zero-filled gaps, refused seeks and writes, damaged images, rollback of
 * failed writes, plain uncompressed windows and a long randomized run against a byte vector.
 */
#include "engine/storage/streams/compressed_blob_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/base/byte_order.h"
#include "engine/storage/base/crc32.h"
#include "engine/storage/compression/compression.h"
#include "engine/storage/streams/file_stream.h"
#include "engine/storage/streams/memory_stream.h"
#include "rzv_test_support.h"
#include "storage/db_test_files.h"

namespace rzv {
namespace {

using ::rzv::testing::CodeOf;
using ::rzv::testing::ExpectError;
using ::rzv::testing::MessageOf;
using Bytes = std::vector<uint8_t>;

// Fields left unset keep their defaults; a block size of 0 lets a newly created stream choose the
// default for the mode, as the settings test checks.
RzvCompressedStreamSettings Settings(uint8_t alg, uint8_t mode, int32_t block_size) {
  RzvCompressedStreamSettings s;
  s.comp_alg = alg;
  s.comp_mode = mode;
  s.block_size = block_size;
  return s;
}

// Day-log-like text: compressible, and different in every block.
Bytes Text(size_t n, uint32_t seed = 1) {
  // A fixed seed makes the text repeat exactly, so tests can compare the stream with the same
  // bytes; passing a different seed gives different text.
  std::mt19937 rng(seed);
  static const char* kWords[] = {"meeting ", "09:05am ", "Group ", "notes ", "call ", "\r\n"};
  Bytes out;
  while (out.size() < n) {
    const char* w = kWords[rng() % 6];
    out.insert(out.end(), w, w + std::strlen(w));
    // Random digits keep successive blocks from holding identical content.
    if (rng() % 4 == 0) out.push_back(static_cast<uint8_t>('0' + rng() % 10));
  }
  // The last word may overshoot, so the text is cut to exactly n bytes.
  out.resize(n);
  return out;
}

Bytes Content(RzvMemoryStream& s) {
  return Bytes(s.Memory(), s.Memory() + s.Size());
}

// Reading moves the position, so the stream is first rewound to 0; the read count must equal Size,
// which confirms nothing is short.
Bytes ReadAllOf(RzvStream& s) {
  Bytes out(static_cast<size_t>(s.Size()));
  s.Seek(0, kRzvSeekFromStart);
  EXPECT_EQ(s.Read(out.data(), static_cast<int64_t>(out.size())), s.Size());
  return out;
}

// The chain invariants, checked against the underlying bytes themselves.
void ExpectWellFormed(RzvCompressedBLOBStream& c, RzvMemoryStream& under) {
  // The first block must sit at the start position and each following block exactly one distance
  // later. Summed uncompressed sizes must equal the recorded size, and the block count must match
  // the header list.
  const RzvCompressedStreamSettings s = c.Settings();
  const auto& headers = c.BlockHeaders();
  int64_t position = s.start_position;
  int64_t total = 0;
  for (size_t i = 0; i < headers.size(); ++i) {
    const auto& h = headers[i];
    EXPECT_EQ(h.position, position) << i;
    EXPECT_EQ(h.distance, h.compressed_size + 20) << i;
    EXPECT_EQ(LoadLE<int32_t>(under.Memory() + position), h.compressed_size) << i;
    EXPECT_EQ(LoadLE<int32_t>(under.Memory() + position + 4), h.uncomp_size) << i;
    // Only the last block may be shorter than the block size.
    if (i + 1 < headers.size()) {
      EXPECT_EQ(h.uncomp_size, s.block_size) << i;
    }
    position += h.distance;
    total += h.uncomp_size;
  }
  EXPECT_EQ(total, s.uncompressed_size);
  EXPECT_EQ(s.block_count, static_cast<int64_t>(headers.size()));
  // No stale bytes may remain after the last block; for example, after a shrink, the underlying
  // stream must have been truncated.
  EXPECT_EQ(under.Size(), position) << "the underlying stream ends where the chain ends";
}

// Opens a second stream over a copy of the underlying bytes with the
// current settings, as the BLOB layer does when it reloads a value.
Bytes Reopened(RzvCompressedBLOBStream& c, RzvMemoryStream& under) {
  // A copy is used so that reopening cannot disturb the stream under test. The false arguments
  // open the existing chain rather than starting a new one, and do not accept a short stream.
  RzvMemoryStream copy;
  const Bytes image = Content(under);
  copy.Write(image.data(), static_cast<int64_t>(image.size()));
  RzvCompressedBLOBStream again(copy, c.Settings(), false, false);
  return ReadAllOf(again);
}

TEST(RzvCompressedBLOBStreamTest, SettingsKeepTheirByteLayoutAndDefaultBlockSizes) {
  RzvCompressedStreamSettings s;
  s.block_size = 0x01020304;
  s.block_count = 5;
  s.uncompressed_size = 0x0102030405060708;
  s.start_position = 9;
  s.comp_alg = 2;
  s.comp_mode = 7;
  uint8_t raw[32];
  // Filling with 0xEE first proves that Store writes the two trailing padding bytes as zero rather
  // than leaving them.
  std::memset(raw, 0xEE, sizeof raw);
  s.Store(raw);
  EXPECT_EQ(LoadLE<int32_t>(raw), 0x01020304);
  EXPECT_EQ(LoadLE<int64_t>(raw + 4), 5);
  EXPECT_EQ(LoadLE<int64_t>(raw + 12), 0x0102030405060708);
  EXPECT_EQ(LoadLE<int64_t>(raw + 20), 9);
  EXPECT_EQ(raw[28], 2);
  EXPECT_EQ(raw[29], 7);
  EXPECT_EQ(raw[30] | raw[31], 0);
  const RzvCompressedStreamSettings back = RzvCompressedStreamSettings::Load(raw);
  EXPECT_EQ(back.uncompressed_size, s.uncompressed_size);
  EXPECT_EQ(back.comp_mode, 7);

  // Mode 0 uses 100 KiB. Modes 1 to 3, 4 to 6 and 7 to 9 share 512 KiB, 1 MiB and 1.5 MiB
  // respectively.
  const int32_t expected[] = {102400,  524288,  524288,  524288,  1048576,
                              1048576, 1048576, 1572864, 1572864, 1572864};
  for (uint8_t mode = 0; mode <= 9; ++mode) {
    EXPECT_EQ(RzvDefaultCompressedBlockSize(mode), expected[mode]) << int{mode};
    RzvMemoryStream under;
    RzvCompressedBLOBStream c(under, Settings(1, mode, 0), true, false);
    EXPECT_EQ(c.Settings().block_size, expected[mode]);
  }
}

TEST(RzvCompressedBLOBStreamTest, TwoAndAHalfBlocksMakeThreeAndAnAppendRewritesTheLastInPlace) {
  const Bytes data = Text(256000 + 10);
  RzvMemoryStream under;
  RzvCompressedBLOBStream c(under, Settings(kRzvCompressionZlib, 6, 102400), true, false);
  // 256000 = 2 * 102400 + 51200, which gives two full blocks and a 51200-byte tail.
  EXPECT_EQ(c.Write(data.data(), 256000), 256000);
  ASSERT_EQ(c.BlockCount(), 3);
  EXPECT_EQ(c.BlockHeaders()[0].uncomp_size, 102400);
  EXPECT_EQ(c.BlockHeaders()[1].uncomp_size, 102400);
  EXPECT_EQ(c.BlockHeaders()[2].uncomp_size, 51200);
  ExpectWellFormed(c, under);
  const auto first_two = Bytes(under.Memory(), under.Memory() + c.BlockHeaders()[2].position);
  const int64_t third = c.BlockHeaders()[2].position;

  // The 10 appended bytes go into the short last block, which is recompressed at the same position
  // (51210 bytes), while the bytes of the first two blocks stay identical.
  EXPECT_EQ(c.Write(data.data() + 256000, 10), 10);
  ASSERT_EQ(c.BlockCount(), 3);
  EXPECT_EQ(c.BlockHeaders()[2].position, third);
  EXPECT_EQ(c.BlockHeaders()[2].uncomp_size, 51210);
  EXPECT_EQ(Bytes(under.Memory(), under.Memory() + third), first_two);
  EXPECT_EQ(c.Size(), 256010);
  EXPECT_EQ(c.Position(), 256010);
  ExpectWellFormed(c, under);
  EXPECT_TRUE(ReadAllOf(c) == data);
  EXPECT_TRUE(Reopened(c, under) == data);
  EXPECT_GT(c.CompressionRate(), 50.0);
  EXPECT_LT(c.CompressionRate(), 100.0);
}

TEST(RzvCompressedBLOBStreamTest, AWriteBelowTheEndRaisesAndChangesNothing) {
  const Bytes data = Text(256000);
  RzvMemoryStream under;
  RzvCompressedBLOBStream c(under, Settings(kRzvCompressionZlib, 6, 102400), true, false);
  c.Write(data.data(), 256000);
  const Bytes image = Content(under);
  c.Seek(1000, kRzvSeekFromStart);
  // Compressed blocks cannot be patched in the middle, so a write below the end is refused with
  // 10097 before anything is written; the message reports the position, size, block size and 0
  // bytes written.
  ExpectError(
      [&] { c.Write("x", 1); }, 10097,
      "Cannot write to stream. Position = 1000, Stream size = 256000, Block size = 102400, Bytes Write = 0");
  // A zero-length write at the same position is accepted and changes nothing.
  EXPECT_EQ(c.Write("x", 0), 0);
  EXPECT_EQ(Content(under), image);
  EXPECT_EQ(c.Size(), 256000);
  EXPECT_TRUE(ReadAllOf(c) == data);
}

TEST(RzvCompressedBLOBStreamTest, ShrinkingIntoABlockKeepsItsBytesAndDropsTheRest) {
  const Bytes data = Text(256000);
  for (uint8_t alg : {kRzvCompressionZlib, kRzvCompressionBzip, kRzvCompressionPpm}) {
    SCOPED_TRACE(RzvCompressionName(alg));
    RzvMemoryStream under;
    RzvCompressedBLOBStream c(under, Settings(alg, 1, 102400), true, false);
    c.Write(data.data(), 256000);
    const auto block0 = Bytes(under.Memory(), under.Memory() + c.BlockHeaders()[1].position);
    c.Seek(0, kRzvSeekFromEnd);
    // 150000 lies inside block 1, which is decoded, cut to 150000 - 102400 = 47600 bytes and
    // recompressed; block 2 is dropped and block 0 is untouched.
    c.SetSize(150000);
    ASSERT_EQ(c.BlockCount(), 2);
    EXPECT_EQ(c.BlockHeaders()[1].uncomp_size, 150000 - 102400);
    EXPECT_EQ(Bytes(under.Memory(), under.Memory() + block0.size()), block0);
    // The position was at the old end (256000) and is pulled back to the new size.
    EXPECT_EQ(c.Position(), 150000);
    ExpectWellFormed(c, under);
    const Bytes prefix(data.begin(), data.begin() + 150000);
    EXPECT_TRUE(ReadAllOf(c) == prefix);
    EXPECT_TRUE(Reopened(c, under) == prefix);
    // A size on a block boundary only cuts.
    c.SetSize(102400);
    EXPECT_EQ(c.BlockCount(), 1);
    ExpectWellFormed(c, under);
    c.SetSize(0);
    EXPECT_EQ(c.BlockCount(), 0);
    // With the start position at 0, an empty stream leaves the underlying stream empty.
    EXPECT_EQ(under.Size(), 0);
  }
}

TEST(RzvCompressedBLOBStreamTest, GrowingAndGapsAreZeroForEveryAlgorithm) {
  for (uint8_t alg = 0; alg <= 3; ++alg) {
    SCOPED_TRACE(RzvCompressionName(alg));
    RzvMemoryStream under;
    // Old bytes in the underlying buffer must not show through.
    const Bytes junk(20000, 0xCC);
    under.Write(junk.data(), 20000);
    // SetSize(0) keeps the memory that held 0xCC, so any gap filled from the old buffer instead of
    // zeros would show up in the comparison.
    under.SetSize(0);
    RzvCompressedBLOBStream c(under, Settings(alg, 3, 1000), true, false);
    c.Write("ab", 2);
    c.Seek(5000, kRzvSeekFromStart);
    c.Write("cd", 2);
    c.SetSize(7500);
    Bytes expected(7500, 0);
    expected[0] = 'a';
    expected[1] = 'b';
    expected[5000] = 'c';
    expected[5001] = 'd';
    EXPECT_TRUE(ReadAllOf(c) == expected);
    // Algorithm 0 is a plain window with no block chain, so the block checks apply only to the
    // others; 7500 bytes in blocks of 1000 makes 8 blocks.
    if (alg != 0) {
      EXPECT_EQ(c.BlockCount(), 8);
      ExpectWellFormed(c, under);
    }
    EXPECT_TRUE(Reopened(c, under) == expected);
  }
}

TEST(RzvCompressedBLOBStreamTest, SeeksAndSizesOutsideTheStreamAreRefused) {
  RzvMemoryStream under;
  RzvCompressedBLOBStream c(under, Settings(kRzvCompressionZlib, 6, 1000), true, false);
  c.Write("abc", 3);
  EXPECT_EQ(CodeOf([&] { c.Seek(-1, kRzvSeekFromStart); }), 10142);
  // Seeking 4 before the end of a 3-byte stream would land at -1, which is refused like a negative
  // start.
  EXPECT_EQ(CodeOf([&] { c.Seek(-4, kRzvSeekFromEnd); }), 10142);
  EXPECT_EQ(CodeOf([&] { c.SetSize(-1); }), 10143);
  c.Seek(INT64_MAX - 1, kRzvSeekFromStart);
  // Writing 2 bytes at INT64_MAX - 1 would give an end past INT64_MAX, so the write is refused
  // with the size code and the size stays 3.
  EXPECT_EQ(CodeOf([&] { c.Write("ab", 2); }), 10143);
  EXPECT_EQ(c.Size(), 3);
  // A seek past the end is only recorded.
  EXPECT_EQ(c.Seek(10, kRzvSeekFromEnd), 13);
  uint8_t b = 0;
  // Reading at a position past the end returns 0 bytes rather than raising an error.
  EXPECT_EQ(c.Read(&b, 1), 0);
}

// A stream image to damage: three ZLIB blocks of 1000 bytes, 2500 bytes.
struct Image {
  Image(uint8_t alg = kRzvCompressionZlib) {
    RzvMemoryStream built;
    // Mode 2 with block size 1000 turns 2500 bytes into blocks of 1000, 1000 and 500.
    RzvCompressedBLOBStream c(built, Settings(alg, 2, 1000), true, false);
    data = Text(2500);
    c.Write(data.data(), 2500);
    settings = c.Settings();
    headers = c.BlockHeaders();
    bytes = Content(built);
  }
  // Opens a stream over (possibly damaged) bytes and settings.
  std::unique_ptr<RzvCompressedBLOBStream> Open(bool allow_short = false) {
    // Each Open copies the current (possibly edited) bytes into a fresh underlying stream; the
    // member keeps it alive while the returned stream uses it, and lets tests inspect it
    // afterwards.
    under = std::make_unique<RzvMemoryStream>();
    under->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    return std::make_unique<RzvCompressedBLOBStream>(*under, settings, false, allow_short);
  }
  // Points into the saved image, so edits here take effect at the next Open.
  uint8_t* Header(size_t i) { return bytes.data() + headers[i].position; }

  Bytes data;
  RzvCompressedStreamSettings settings;
  RzvCompressedStreamBlockHeadersArray headers;
  Bytes bytes;
  std::unique_ptr<RzvMemoryStream> under;
};

// Each case damages a fresh image and expects opening to fail with its own code. Settings that are
// impossible on their own give 10140 and a bad block header gives 10141. Blocks or headers that
// run past the data give 10080 or 10082.
TEST(RzvCompressedBLOBStreamTest, DamagedSettingsAndHeadersAreRefusedWhenOpened) {
  const struct {
    const char* what;
    std::function<void(Image&)> damage;
    int32_t code;
  } cases[] = {
      {"block size 0", [](Image& m) { m.settings.block_size = 0; }, 10140},
      {"negative block size", [](Image& m) { m.settings.block_size = -1000; }, 10140},
      {"negative start", [](Image& m) { m.settings.start_position = -1; }, 10140},
      {"negative size", [](Image& m) { m.settings.uncompressed_size = -1; }, 10140},
      {"unknown algorithm", [](Image& m) { m.settings.comp_alg = 4; }, 10140},
      {"start past the end", [](Image& m) { m.settings.start_position = 100000; }, 10079},
      {"count past the stream", [](Image& m) { m.settings.block_count = INT64_MAX; }, 10082},
      {"size not what the blocks hold", [](Image& m) { m.settings.uncompressed_size = 2499; },
       10093},
      {"block larger than the block size",
       [](Image& m) { StoreLE<int32_t>(m.Header(2) + 4, 1001); }, 10141},
      {"empty block", [](Image& m) { StoreLE<int32_t>(m.Header(2) + 4, 0); }, 10141},
      {"short middle block", [](Image& m) { StoreLE<int32_t>(m.Header(1) + 4, 999); }, 10141},
      {"no compressed data", [](Image& m) { StoreLE<int32_t>(m.Header(0), 0); }, 10141},
      {"negative compressed size", [](Image& m) { StoreLE<int32_t>(m.Header(0), -20); }, 10141},
      {"distance not size + 20",
       [](Image& m) { StoreLE<int64_t>(m.Header(0) + 12, LoadLE<int64_t>(m.Header(0) + 12) + 1); },
       10141},
      {"block data past the end",
       [](Image& m) {
         // The compressed size is near the int32 maximum and the distance is set to match it, so
         // the header passes its own checks and only the length of the data reveals the fault.
         StoreLE<int32_t>(m.Header(2), 0x7FFFFF00);
         StoreLE<int64_t>(m.Header(2) + 12, int64_t{0x7FFFFF00} + 20);
       },
       10080},
      {"cut inside the last block", [](Image& m) { m.bytes.resize(m.bytes.size() - 5); }, 10080},
      {"cut inside a header",
       [](Image& m) { m.bytes.resize(static_cast<size_t>(m.headers[2].position) + 7); }, 10082},
  };
  for (const auto& c : cases) {
    Image image;
    c.damage(image);
    EXPECT_EQ(CodeOf([&] { image.Open(); }), c.code) << c.what;
  }
  // A short middle block (999 of 1000) must name the block, its position and all its header fields
  // in the error message.
  Image image;
  StoreLE<int32_t>(image.Header(1) + 4, 999);
  ExpectError([&] { image.Open(); }, 10141,
              "Invalid compressed block header. Block = 1, Position = " +
                  std::to_string(image.headers[1].position) +
                  ", CompressedSize = " + std::to_string(image.headers[1].compressed_size) +
                  ", UncompSize = 999, Distance = " + std::to_string(image.headers[1].distance));
}

TEST(RzvCompressedBLOBStreamTest, AShortStreamMayKeepItsWholeBlocks) {
  for (size_t cut : {size_t{5}, size_t{30}}) {
    Image image;
    // Cuts 5 bytes (inside block 2's 20-byte header) or 30 bytes (into its data); with allow_short
    // set, the stream keeps blocks 0 and 1 and reads as 2000 bytes.
    image.bytes.resize(static_cast<size_t>(image.headers[2].position) + cut);
    auto c = image.Open(/*allow_short=*/true);
    EXPECT_EQ(c->BlockCount(), 2) << cut;
    EXPECT_TRUE(ReadAllOf(*c) == Bytes(image.data.begin(), image.data.begin() + 2000)) << cut;
  }
}

TEST(RzvCompressedBLOBStreamTest, ADamagedBlockFailsItsReadAndOnlyItsRead) {
  for (uint8_t alg : {kRzvCompressionZlib, kRzvCompressionBzip, kRzvCompressionPpm}) {
    SCOPED_TRACE(RzvCompressionName(alg));
    Image image(alg);
    // Flips one bit halfway through block 1's compressed data, so either the decoder fails (10087)
    // or the CRC check fails (10089).
    image.Header(1)[20 + image.headers[1].compressed_size / 2] ^= 0x10;
    auto c = image.Open();
    Bytes buf(3000);
    std::string message;
    const int32_t code = CodeOf([&] { c->Read(buf.data(), 2500); }, &message);
    EXPECT_TRUE(code == 10087 || code == 10089) << code << " " << message;
    // The failed 2500-byte read returns no partial data and leaves the position at 0; the
    // undamaged blocks 0 and 2 still read afterwards.
    EXPECT_EQ(c->Position(), 0) << "a failed read does not move";
    EXPECT_EQ(c->Read(buf.data(), 1000), 1000);
    EXPECT_TRUE(Bytes(buf.begin(), buf.begin() + 1000) ==
                Bytes(image.data.begin(), image.data.begin() + 1000));
    c->Seek(2000, kRzvSeekFromStart);
    EXPECT_EQ(c->Read(buf.data(), 500), 500);
    EXPECT_TRUE(Bytes(buf.begin(), buf.begin() + 500) ==
                Bytes(image.data.begin() + 2000, image.data.end()));
  }
}

TEST(RzvCompressedBLOBStreamTest, EachBlockCheckNamesItsFault) {
  {
    Image image;
    const uint32_t crc = LoadLE<uint32_t>(image.Header(0) + 8);
    // Changes only the stored CRC, so decoding succeeds and the checksum comparison is what fails;
    // the message shows both values.
    StoreLE<uint32_t>(image.Header(0) + 8, crc ^ 1);
    auto c = image.Open();
    uint8_t b = 0;
    ExpectError([&] { c->Read(&b, 1); }, 10089,
                "Decompress buffer failed. CheckSum = " + std::to_string(crc) +
                    ", Header.Crc32 = " + std::to_string(crc ^ 1));
  }
  {
    // The last block's data decodes to fewer bytes than its header says.
    Image image;
    StoreLE<int32_t>(image.Header(2) + 4, 600);
    // The settings size is raised to match the edited header (2000 + 600), so the stream opens and
    // the fault is found only when block 2 is decoded.
    image.settings.uncompressed_size = 2600;
    auto c = image.Open();
    c->Seek(2000, kRzvSeekFromStart);
    uint8_t b = 0;
    ExpectError([&] { c->Read(&b, 1); }, 10088,
                "Decompress buffer failed. UncompSize = 500, Header.UncompSize = 600");
  }
  {
    // ... or to more: the size check, or a decoder that stops one byte past
    // the expected size, fails the read.
    Image image;
    StoreLE<int32_t>(image.Header(2) + 4, 400);
    image.settings.uncompressed_size = 2400;
    auto c = image.Open();
    c->Seek(2000, kRzvSeekFromStart);
    uint8_t b = 0;
    const int32_t code = CodeOf([&] { c->Read(&b, 1); });
    EXPECT_TRUE(code == 10087 || code == 10088) << code;
  }
  {
    // A PPM block whose parameter word is not variant G.
    Image image(kRzvCompressionPpm);
    uint8_t* word = image.Header(0) + 20;
    // Keeps the low 12 bits of the first word of block 0's data and replaces the bits above them
    // with 5.
    StoreLE<uint32_t>(word, (LoadLE<uint32_t>(word) & 0xFFF) | (5u << 12));
    auto c = image.Open();
    uint8_t b = 0;
    ExpectError([&] { c->Read(&b, 1); }, 10087,
                "Decompress buffer failed. CompAlg = 3, InSize = " +
                    std::to_string(image.headers[0].compressed_size) + ", OutSize = 1000");
  }
}

TEST(RzvCompressedBLOBStreamTest, AFailedShrinkLeavesTheStreamAsItWas) {
  Image image;
  // Corrupts byte 5 of block 1's compressed data; shrinking to 1500 must decode block 1 to keep
  // its first 500 bytes, so the shrink fails.
  image.Header(1)[25] ^= 0xFF;
  auto c = image.Open();
  const Bytes before = Content(*image.under);
  EXPECT_NE(CodeOf([&] { c->SetSize(1500); }), 0);
  // The failed shrink leaves the underlying bytes, size, block count and block 2 all as they were.
  EXPECT_EQ(Content(*image.under), before);
  EXPECT_EQ(c->Size(), 2500);
  EXPECT_EQ(c->BlockCount(), 3);
  c->Seek(2000, kRzvSeekFromStart);
  Bytes tail(500);
  EXPECT_EQ(c->Read(tail.data(), 500), 500);
  EXPECT_TRUE(tail == Bytes(image.data.begin() + 2000, image.data.end()));
}

// A memory stream that runs out of room: a write passing the limit stores
// what fits and then fails, as a full disk does.
class FullStream : public RzvMemoryStream {
 public:
  int64_t Write(const void* buffer, int64_t count) override {
    // Room is what is left before the limit from the current position; a write that needs more
    // stores only that room and then throws, leaving partial bytes behind.
    const int64_t room = std::max<int64_t>(0, limit - Position());
    if (count <= room) return RzvMemoryStream::Write(buffer, count);
    RzvMemoryStream::Write(buffer, room);
    throw RzvException(99999, "No space left on device");
  }
  int64_t limit = INT64_MAX;
};

TEST(RzvCompressedBLOBStreamTest, AFailedWriteToTheUnderlyingStreamPutsItsBytesBack) {
  Image image;
  const Bytes more = Text(1800, 9);
  for (int64_t room : {int64_t{10}, int64_t{300}}) {
    FullStream under;
    under.Write(image.bytes.data(), static_cast<int64_t>(image.bytes.size()));
    RzvCompressedBLOBStream c(under, image.settings, false, false);
    // The last block is rewritten in place and two blocks follow it; the
    // write fails inside the rewritten block or after it.
    under.limit = image.headers[2].position + room;
    c.Seek(0, kRzvSeekFromEnd);
    EXPECT_EQ(CodeOf([&] { c.Write(more.data(), static_cast<int64_t>(more.size())); }), 99999);
    // The stream must restore the original last block and the original length of the underlying
    // stream, since the partial write had already overwritten them.
    EXPECT_TRUE(Content(under) == image.bytes) << room;
    EXPECT_EQ(c.Size(), 2500);
    EXPECT_EQ(c.Position(), 2500);
    EXPECT_TRUE(ReadAllOf(c) == image.data) << room;
    // Once the limit is lifted, the same append succeeds, which shows the stream's state was fully
    // restored.
    under.limit = INT64_MAX;
    c.Seek(0, kRzvSeekFromEnd);
    c.Write(more.data(), static_cast<int64_t>(more.size()));
    Bytes expected = image.data;
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_TRUE(Reopened(c, under) == expected) << room;
  }
}

TEST(RzvCompressedBLOBStreamTest, BytesAfterTheChainAreCutOnTheFirstChange) {
  Image image;
  const size_t chain_end = image.bytes.size();
  // 700 stray bytes follow the chain; reading ignores them, and the checks below require that the
  // first change truncates them.
  image.bytes.insert(image.bytes.end(), 700, 0xAB);
  {
    auto c = image.Open();
    EXPECT_TRUE(ReadAllOf(*c) == image.data);
    c->Seek(0, kRzvSeekFromEnd);
    c->Write("++", 2);
    ExpectWellFormed(*c, *image.under);
  }
  {
    // A shorter rewrite of the last block leaves nothing of the old one.
    auto c = image.Open();
    // Block 2 is cut to 1 byte, so its new compressed form is shorter than the old one and the
    // underlying stream ends before the old chain end.
    c->SetSize(2001);
    ExpectWellFormed(*c, *image.under);
    EXPECT_LT(image.under->Size(), static_cast<int64_t>(chain_end));
  }
}

TEST(RzvCompressedBLOBStreamTest, AStartPositionKeepsTheBytesBeforeIt) {
  for (uint8_t alg : {kRzvCompressionNone, kRzvCompressionBzip}) {
    RzvMemoryStream under;
    under.Write("prefix old value", 16);
    RzvCompressedStreamSettings s = Settings(alg, 9, 100);
    s.start_position = 6;
    Bytes data = Text(450);
    {
      // Creating a new stream truncates the underlying stream at the start position, dropping "
      // old value" but keeping the first 6 bytes.
      RzvCompressedBLOBStream c(under, s, true, false);
      EXPECT_EQ(under.Size(), 6) << "a new stream owns nothing after its start";
      EXPECT_EQ(c.Size(), 0);
      c.Write(data.data(), 450);
      c.SetSize(420);
      // The counts and size live in the settings, so they are copied out before reopening.
      s = c.Settings();
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(under.Memory()), 6), "prefix");
    RzvCompressedBLOBStream again(under, s, false, false);
    data.resize(420);
    EXPECT_TRUE(ReadAllOf(again) == data) << int{alg};
    EXPECT_EQ(again.Settings().uncompressed_size, 420);
  }
}

TEST(RzvCompressedBLOBStreamTest, AnUncompressedStreamIsAWindowThatMustHoldItsSize) {
  RzvMemoryStream under;
  under.Write("0123456789", 10);
  RzvCompressedStreamSettings s = Settings(kRzvCompressionNone, 0, 0);
  s.start_position = 2;
  s.uncompressed_size = 9;
  // A plain window at start 2 holding 9 bytes needs 11 bytes underneath, but there are only 10.
  ExpectError([&] { RzvCompressedBLOBStream c(under, s, false, false); }, 10081,
              "Stream size = 10 too small. Should be at least = 11");
  s.uncompressed_size = 8;
  RzvCompressedBLOBStream c(under, s, false, false);
  c.Seek(3, kRzvSeekFromStart);
  c.Write("ab", 2);  // plain windows may be edited anywhere
  // The write at window offset 3 lands at underlying offset 5, since the window starts at 2.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(under.Memory()), 10), "01234ab789");
  EXPECT_EQ(c.CompressionRate(), 0.0);
  EXPECT_EQ(c.Settings().block_count, 0);
}

TEST(RzvCompressedBLOBStreamTest, AReadOnlyUnderlyingStreamRefusesEveryChange) {
  testing::ScratchDir dir;
  const std::string name = dir.File("blob.bin");
  Image image;
  testing::WriteAll(name, image.bytes);
  RzvFileStream file(name, kRzvFileStreamOpenRead);
  RzvCompressedBLOBStream c(file, image.settings, false, false);
  c.Seek(0, kRzvSeekFromEnd);
  // Both changes are refused with 10150 because the underlying file is open for reading only; the
  // file bytes and the stream contents stay as they were.
  EXPECT_EQ(CodeOf([&] { c.Write("x", 1); }), 10150);
  EXPECT_EQ(CodeOf([&] { c.SetSize(1200); }), 10150);
  EXPECT_EQ(c.Size(), 2500);
  EXPECT_TRUE(ReadAllOf(c) == image.data);
  EXPECT_TRUE(testing::ReadAll(name) == image.bytes);
}

// Random writes, appends, sizes, seeks and reads against a byte vector, with
// the chain checked and the stream reopened from its settings as it goes.
TEST(RzvCompressedBLOBStreamTest, BehavesLikeAByteVectorUnderRandomOperations) {
  for (uint8_t alg = 0; alg <= 3; ++alg) {
    const uint32_t seed = 20261211u + alg;
    SCOPED_TRACE(::testing::Message() << RzvCompressionName(alg) << " seed " << seed);
    std::mt19937 rng(seed);
    auto below = [&](int64_t n) { return n <= 0 ? 0 : static_cast<int64_t>(rng() % n); };
    // Block sizes of 40 to 639 keep blocks small, so 1500 steps cross many block boundaries.
    const int32_t block_size = 40 + static_cast<int32_t>(rng() % 600);
    RzvMemoryStream under;
    RzvCompressedBLOBStream c(under, Settings(alg, 1 + rng() % 9, block_size), true, false);
    Bytes model;
    int64_t position = 0;
    for (int step = 0; step < 1500; ++step) {
      const int op = static_cast<int>(rng() % 6);
      const int64_t size = static_cast<int64_t>(model.size());
      if (op <= 1) {  // write at the end, past it, or (refused unless plain) below it
        // Op 0 writes at the end or leaves a gap of up to 2 * 199 bytes; op 1 picks any position
        // up to the end.
        const int64_t at = op == 0 ? size + below(3) * below(200) : below(size + 1);
        const Bytes data = Text(static_cast<size_t>(1 + below(3 * block_size)), rng());
        c.Seek(at, kRzvSeekFromStart);
        // Compressed streams refuse writes below the end, but the seek has still moved the
        // position there.
        if (alg != 0 && at < size) {
          ASSERT_EQ(CodeOf([&] { c.Write(data.data(), static_cast<int64_t>(data.size())); }),
                    10097);
          position = at;
          continue;
        }
        ASSERT_EQ(c.Write(data.data(), static_cast<int64_t>(data.size())),
                  static_cast<int64_t>(data.size()));
        // The model zero-fills any gap, matching the stream's zero-filled gaps.
        if (model.size() < at + data.size()) model.resize(at + data.size(), 0);
        std::copy(data.begin(), data.end(), model.begin() + at);
        position = at + static_cast<int64_t>(data.size());
      } else if (op == 2) {
        const int64_t n = rng() % 3 == 0 ? size + below(2 * block_size) : below(size + 1);
        c.SetSize(n);
        model.resize(static_cast<size_t>(n), 0);
        // A shrink pulls the position back to the new size; growing leaves it where it was.
        position = std::min(position, n);
      } else if (op == 3) {
        position = below(size + 50);
        ASSERT_EQ(c.Seek(position, kRzvSeekFromStart), position);
      } else {
        const int64_t at = below(size + 10);
        const int64_t want = below(4 * block_size);
        c.Seek(at, kRzvSeekFromStart);
        Bytes got(static_cast<size_t>(want));
        const int64_t n = c.Read(got.data(), want);
        // A read past the end returns 0; otherwise it returns at most the bytes that remain.
        const int64_t expected = std::max<int64_t>(0, std::min(want, size - at));
        ASSERT_EQ(n, expected) << "step " << step;
        if (n > 0) {
          ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, model.begin() + at)) << step;
        }
        position = at + n;
      }
      ASSERT_EQ(c.Size(), static_cast<int64_t>(model.size())) << "step " << step;
      ASSERT_EQ(c.Position(), position) << "step " << step;
      if (alg != 0) ExpectWellFormed(c, under);
      // Reopening a copy every 25 steps checks that the saved settings alone describe the data.
      if (step % 25 == 0) {
        ASSERT_TRUE(Reopened(c, under) == model) << "step " << step;
      }
    }
    ASSERT_TRUE(ReadAllOf(c) == model);
  }
}

}  // namespace
}  // namespace rzv
