// RzvCompressedBLOBStream: a BLOB value kept in an underlying stream as a
// chain of independently compressed blocks, so that a read decompresses only
// the blocks it touches (block index = position div BlockSize). With
// algorithm 0 (NONE) it is a plain window onto the underlying stream from the
// start position on.
//
// Settings (32 bytes, kept by the BLOB layer beside the value):
//   +0  int32  BlockSize         uncompressed bytes per block; 0 = by mode
//   +4  int64  block count
//   +12 int64  UncompressedSize
//   +20 int64  start position of the first block in the underlying stream
//   +28 uint8  CompAlg           0 NONE, 1 ZLIB, 2 BZIP, 3 PPM
//   +29 uint8  CompMode          1..9
//   +30 byte[2] reserved (0)
//
// Underlying stream, from the start position, blocks back to back:
//   +0  int32  CompressedSize    bytes of compressed data after the header
//   +4  int32  UncompSize        BlockSize, except in the last block
//   +8  uint32 Crc32             storage CRC-32 of the uncompressed bytes
//   +12 int64  distance to the next header = CompressedSize + 20
//   +20 byte[CompressedSize]     CompressBuffer output
// The chain ends at the last header's position + its distance; a change of
// the stream cuts the underlying stream there.
//
// Invariants (checked when the stream is opened, kept by every change):
//   - BlockSize > 0; every block but the last holds exactly BlockSize bytes,
//     the last 1..BlockSize; their sum is UncompressedSize;
//   - every header and its data lie inside the underlying stream.
// A compressed stream is written only at or after its end: a write below the
// end raises 10097. Writes and SetSize compute every new block in memory
// before they touch the underlying stream and restore the bytes they
// overwrote when a write to it fails, so a failed change (a damaged block, a
// compression failure, a full disk) leaves the stream as it was. The last
// decoded block is kept, so reading a block piece by piece decodes it once.
// A read that meets a damaged block raises and leaves the position where the
// read began.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/streams/stream.h"

namespace rzv {

inline constexpr size_t kRzvCompressedStreamSettingsSize = 32;
inline constexpr int64_t kRzvCompressedBlockHeaderSize = 20;

struct RzvCompressedStreamSettings {
  int32_t block_size = 0;
  int64_t block_count = 0;
  int64_t uncompressed_size = 0;
  int64_t start_position = 0;
  uint8_t comp_alg = 0;
  uint8_t comp_mode = 0;

  static RzvCompressedStreamSettings Load(const uint8_t* src);
  void Store(uint8_t* dst) const;
};

// Default BlockSize of a mode: 0 -> 102400, 1..3 -> 524288, 4..6 -> 1048576,
// 7..9 (and above) -> 1572864.
int32_t RzvDefaultCompressedBlockSize(uint8_t comp_mode);

struct RzvCompressedStreamBlockHeader {
  int32_t compressed_size = 0;
  int32_t uncomp_size = 0;
  uint32_t crc32 = 0;
  int64_t distance = 0;
  // Where the header stands in the underlying stream.
  int64_t position = 0;
};

using RzvCompressedStreamBlockHeadersArray = std::vector<RzvCompressedStreamBlockHeader>;

class RzvCompressedBLOBStream : public RzvStream {
 public:
  // Opens the stream on underlying (not owned; it must outlive this
  // stream). create: a new, empty stream (block count and size are ignored
  // and the underlying stream is cut at the start position). allow_short: an underlying stream that
  // ends before the last block keeps the blocks that are wholly there instead of failing.
  RzvCompressedBLOBStream(RzvStream& underlying, const RzvCompressedStreamSettings& settings,
                          bool create, bool allow_short);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int32_t origin) override;
  void SetSize(int64_t size) override;
  int64_t Size() override;

  // The settings as they stand now: block count and UncompressedSize follow
  // every change. Block count is 0 for algorithm 0.
  RzvCompressedStreamSettings Settings();
  const RzvCompressedStreamBlockHeadersArray& BlockHeaders() const { return headers_; }
  int64_t BlockCount() const { return static_cast<int64_t>(headers_.size()); }
  // Sum of the blocks' CompressedSize; 0 for algorithm 0.
  int64_t CompressedSize() const { return compressed_size_; }
  // (1 - compressed / uncompressed) * 100; 0 for algorithm 0 or no data.
  double CompressionRate();

 private:
  bool Plain() const { return settings_.comp_alg == 0; }
  void OpenBlocks(bool create, bool allow_short);
  int64_t ChainEnd() const;
  // Decoded bytes of block i; the reference stays valid until the next call
  // or change.
  const std::vector<uint8_t>& DecodeBlock(size_t i);
  // The one path from compressed bytes to a block's bytes: decompresses,
  // checks the size against the header and the CRC-32.
  void DecompressBlock(const RzvCompressedStreamBlockHeader& header, const uint8_t* data,
                       std::vector<uint8_t>* out) const;
  // Appends header and compressed data of bytes to tail; returns the header.
  RzvCompressedStreamBlockHeader EncodeBlock(const uint8_t* bytes, int32_t size, int64_t position,
                                             std::vector<uint8_t>* tail) const;
  // Adds zeros zero bytes and then count bytes of data at the end.
  void Append(const uint8_t* data, int64_t count, int64_t zeros);
  // Makes the underlying stream end with tail from position on; when this
  // fails, the bytes it overwrote and the old size are put back.
  void ReplaceTail(int64_t position, const std::vector<uint8_t>& tail);
  // Reads count bytes at position of the underlying stream; returns the
  // number read.
  int64_t ReadUnderlying(int64_t position, void* buffer, int64_t count);
  void WriteUnderlying(int64_t position, const void* buffer, int64_t count, int32_t code);
  void Recount();

  RzvStream& underlying_;
  RzvCompressedStreamSettings settings_;
  RzvCompressedStreamBlockHeadersArray headers_;
  int64_t position_ = 0;
  int64_t compressed_size_ = 0;
  // Chain end while no block exists (the start position).
  int64_t empty_end_ = 0;
  // The last decoded block, kept across reads; cached_block_ -1 = none.
  int64_t cached_block_ = -1;
  std::vector<uint8_t> cached_bytes_;
};

}  // namespace rzv
