/*
 * Presents a value stored in an underlying stream from start_position on, either as raw bytes when
 * Plain() holds or as a chain of compressed blocks. Each block is a header (compressed size,
 * uncompressed size, CRC-32 of the uncompressed bytes, distance to the next header) followed by
 * its compressed bytes; every block but the last holds exactly BlockSize uncompressed bytes, so
 * byte p lies in block p / BlockSize. Opening an existing value reads and checks each header into
 * headers_. Reads decode one block at a time through a one-block cache; writes only extend the
 * value, encoding the changed and new blocks into one tail that ReplaceTail writes over the end of
 * the chain.
 */
#include "engine/storage/streams/compressed_blob_stream.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/base/byte_order.h"
#include "engine/storage/base/crc32.h"
#include "engine/storage/base/exception.h"
#include "engine/storage/compression/compression.h"

namespace rzv {

namespace {

constexpr int64_t kHeaderSize = kRzvCompressedBlockHeaderSize;

// The fields take 20 bytes: two int32 sizes, the uint32 checksum and the int64 distance.
void StoreHeader(uint8_t* dst, const RzvCompressedStreamBlockHeader& header) {
  StoreLE<int32_t>(dst, header.compressed_size);
  StoreLE<int32_t>(dst + 4, header.uncomp_size);
  StoreLE<uint32_t>(dst + 8, header.crc32);
  StoreLE<int64_t>(dst + 12, header.distance);
}

// The position is not stored on disk; it is where the header was read.
RzvCompressedStreamBlockHeader LoadHeader(const uint8_t* src, int64_t position) {
  RzvCompressedStreamBlockHeader header;
  header.compressed_size = LoadLE<int32_t>(src);
  header.uncomp_size = LoadLE<int32_t>(src + 4);
  header.crc32 = LoadLE<uint32_t>(src + 8);
  header.distance = LoadLE<int64_t>(src + 12);
  header.position = position;
  return header;
}

[[noreturn]] void ThrowInvalidSettings(const RzvCompressedStreamSettings& s) {
  throw RzvException::Format(
      10140,
      "Invalid compressed stream settings. BlockSize = %d, BlockCount = %d, UncompressedSize = %d, StartPosition = %d, CompAlg = %d",
      s.block_size, s.block_count, s.uncompressed_size, s.start_position, s.comp_alg);
}

[[noreturn]] void ThrowInvalidHeader(size_t index, const RzvCompressedStreamBlockHeader& h) {
  throw RzvException::Format(
      10141,
      "Invalid compressed block header. Block = %d, Position = %d, CompressedSize = %d, UncompSize = %d, Distance = %d",
      index, h.position, h.compressed_size, h.uncomp_size, h.distance);
}

}  // namespace

// Settings take 32 bytes: block size, block count, uncompressed size and start position, then the
// algorithm and mode bytes; Store writes the last two bytes as zero.
RzvCompressedStreamSettings RzvCompressedStreamSettings::Load(const uint8_t* src) {
  RzvCompressedStreamSettings s;
  s.block_size = LoadLE<int32_t>(src);
  s.block_count = LoadLE<int64_t>(src + 4);
  s.uncompressed_size = LoadLE<int64_t>(src + 12);
  s.start_position = LoadLE<int64_t>(src + 20);
  s.comp_alg = src[28];
  s.comp_mode = src[29];
  return s;
}

void RzvCompressedStreamSettings::Store(uint8_t* dst) const {
  StoreLE<int32_t>(dst, block_size);
  StoreLE<int64_t>(dst + 4, block_count);
  StoreLE<int64_t>(dst + 12, uncompressed_size);
  StoreLE<int64_t>(dst + 20, start_position);
  dst[28] = comp_alg;
  dst[29] = comp_mode;
  dst[30] = 0;
  dst[31] = 0;
}

// Higher modes get larger blocks: mode 0 uses 100 KiB, 1 to 3 use 512 KiB, 4 to 6 use 1 MiB, and
// any higher mode 1.5 MiB.
int32_t RzvDefaultCompressedBlockSize(uint8_t comp_mode) {
  if (comp_mode == 0) return 102400;
  if (comp_mode <= 3) return 524288;
  if (comp_mode <= 6) return 1048576;
  return 1572864;
}

RzvCompressedBLOBStream::RzvCompressedBLOBStream(RzvStream& underlying,
                                                 const RzvCompressedStreamSettings& settings,
                                                 bool create, bool allow_short)
    : underlying_(underlying), settings_(settings) {
  if (settings_.comp_alg > kRzvCompressionPpm || settings_.block_size < 0 ||
      settings_.block_count < 0 || settings_.uncompressed_size < 0 ||
      settings_.start_position < 0) {
    ThrowInvalidSettings(settings_);
  }
  // A new stream without a block size gets the mode's default; an existing compressed stream must
  // carry its own, since every read divides by it.
  if (create && settings_.block_size == 0)
    settings_.block_size = RzvDefaultCompressedBlockSize(settings_.comp_mode);
  // Block index = position div BlockSize.
  if (!Plain() && settings_.block_size == 0) ThrowInvalidSettings(settings_);
  SetBlockSize(settings_.block_size > 0 ? settings_.block_size : kRzvDefaultStreamBlockSize);

  const int64_t start = settings_.start_position;
  const int64_t size = underlying_.Size();
  // The start must lie within the underlying stream; a new stream is then cut at it.
  if (start > size)
    throw RzvException::Format(10079, "Cannot set stream position to %d. Position = %d, Size = %d",
                               start, underlying_.Position(), size);
  underlying_.Seek(start, kRzvSeekFromStart);
  empty_end_ = start;
  // A new stream is empty: nothing after the start belongs to it.
  if (create && size > start) underlying_.SetSize(start);
  // Plain streams keep no blocks. An existing one must hold uncompressed_size bytes after the
  // start unless allow_short; the min keeps the sum in the message from overflowing.
  if (Plain()) {
    settings_.block_count = 0;
    if (!create && !allow_short && size - start < settings_.uncompressed_size) {
      throw RzvException::Format(10081, "Stream size = %d too small. Should be at least = %d", size,
                                 start + std::min(settings_.uncompressed_size, INT64_MAX - start));
    }
    return;
  }
  OpenBlocks(create, allow_short);
}

void RzvCompressedBLOBStream::OpenBlocks(bool create, bool allow_short) {
  if (create) {
    settings_.block_count = 0;
    settings_.uncompressed_size = 0;
    return;
  }
  const int64_t start = settings_.start_position;
  const int64_t size = underlying_.Size();
  // No more headers than the bytes after the start could hold, so a damaged
  // count cannot ask for a huge header array.
  int64_t count = settings_.block_count;
  // With 100 bytes after the start and 20-byte headers, room would be 5: a count of 8 then throws,
  // or is cut to 5 under allow_short. needed becomes INT64_MAX when start plus the headers would
  // overflow.
  const int64_t room = (size - start) / kHeaderSize;
  if (count > room) {
    if (!allow_short) {
      const int64_t needed =
          count <= (INT64_MAX - start) / kHeaderSize ? start + count * kHeaderSize : INT64_MAX;
      throw RzvException::Format(10082, "Stream size = %d too small. Should be at least = %d", size,
                                 needed);
    }
    count = room;
  }
  headers_.reserve(static_cast<size_t>(count));
  const int64_t block_size = settings_.block_size;
  int64_t position = start;
  int64_t total = 0;
  // Walks the chain from the start, each next header distance bytes on. Under allow_short a header
  // or block cut off by the end stops the walk and keeps the blocks before it.
  for (int64_t i = 0; i < count; ++i) {
    uint8_t raw[kHeaderSize];
    if (size - position < kHeaderSize ||
        ReadUnderlying(position, raw, kHeaderSize) != kHeaderSize) {
      if (allow_short) break;
      throw RzvException::Format(10082, "Stream size = %d too small. Should be at least = %d", size,
                                 position + kHeaderSize);
    }
    const RzvCompressedStreamBlockHeader header = LoadHeader(raw, position);
    // Accepted only with positive sizes, at most BlockSize uncompressed bytes, and a distance of
    // exactly its compressed bytes plus the header.
    if (header.compressed_size <= 0 || header.uncomp_size <= 0 || header.uncomp_size > block_size ||
        header.distance != header.compressed_size + kHeaderSize) {
      ThrowInvalidHeader(static_cast<size_t>(i), header);
    }
    // Only the last block may be short of BlockSize.
    if (!headers_.empty() && headers_.back().uncomp_size != block_size)
      ThrowInvalidHeader(headers_.size() - 1, headers_.back());
    if (header.distance > size - position) {
      if (allow_short) break;
      throw RzvException::Format(10080,
                                 "Cannot set stream position to %d. Position = %d, Size = %d",
                                 position + header.distance, position, size);
    }
    // A running total that would overflow counts as a bad header.
    if (__builtin_add_overflow(total, header.uncomp_size, &total))
      ThrowInvalidHeader(static_cast<size_t>(i), header);
    headers_.push_back(header);
    position += header.distance;
  }
  // Without allow_short the block sizes must add up to the stored size; under it the stored size
  // becomes what the blocks hold.
  if (!allow_short && total != settings_.uncompressed_size)
    throw RzvException::Format(10093, "Invalid stream size = %d. Should be = %d",
                               settings_.uncompressed_size, total);
  settings_.uncompressed_size = total;
  Recount();
}

void RzvCompressedBLOBStream::Recount() {
  // compressed_size_ counts compressed payload only, not headers.
  compressed_size_ = 0;
  for (const RzvCompressedStreamBlockHeader& header : headers_)
    compressed_size_ += header.compressed_size;
  settings_.block_count = static_cast<int64_t>(headers_.size());
}

int64_t RzvCompressedBLOBStream::ChainEnd() const {
  // With no blocks the chain ends at the start, where the first block would go.
  if (headers_.empty()) return empty_end_;
  return headers_.back().position + headers_.back().distance;
}

int64_t RzvCompressedBLOBStream::Size() {
  // Plain size is whatever the underlying stream holds past the start, never below 0.
  if (Plain()) return std::max<int64_t>(0, underlying_.Size() - settings_.start_position);
  return settings_.uncompressed_size;
}

RzvCompressedStreamSettings RzvCompressedBLOBStream::Settings() {
  RzvCompressedStreamSettings settings = settings_;
  if (Plain()) settings.uncompressed_size = Size();
  return settings;
}

double RzvCompressedBLOBStream::CompressionRate() {
  // Percent saved: 250 compressed bytes for 1000 uncompressed gives 75.0.
  if (Plain() || settings_.uncompressed_size == 0) return 0.0;
  return (1.0 - static_cast<double>(compressed_size_) /
                    static_cast<double>(settings_.uncompressed_size)) *
         100.0;
}

// Reads until count bytes arrive or a read returns nothing; callers compare the count reached with
// what they asked for.
int64_t RzvCompressedBLOBStream::ReadUnderlying(int64_t position, void* buffer, int64_t count) {
  underlying_.Seek(position, kRzvSeekFromStart);
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t got = underlying_.Read(out + done, count - done);
    if (got <= 0) break;
    done += got;
  }
  return done;
}

void RzvCompressedBLOBStream::WriteUnderlying(int64_t position, const void* buffer, int64_t count,
                                              int32_t code) {
  // An empty write returns before seeking; a short write throws with the caller's code.
  if (count == 0) return;
  underlying_.Seek(position, kRzvSeekFromStart);
  const int64_t put = underlying_.Write(buffer, count);
  if (put != count)
    throw RzvException::Format(
        code,
        "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
        position, underlying_.Size(), count, put);
}

void RzvCompressedBLOBStream::DecompressBlock(const RzvCompressedStreamBlockHeader& header,
                                              const uint8_t* data,
                                              std::vector<uint8_t>* out) const {
  // A block must decompress to exactly its header's size and match its CRC-32; each failure has
  // its own code.
  const size_t expected = static_cast<size_t>(header.uncomp_size);
  size_t out_size = expected;
  if (!DecompressBuffer(settings_.comp_alg, data, static_cast<size_t>(header.compressed_size),
                        &out_size, out)) {
    throw RzvException::Format(10087,
                               "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d",
                               settings_.comp_alg, header.compressed_size, header.uncomp_size);
  }
  if (out_size != expected)
    throw RzvException::Format(10088,
                               "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d",
                               out_size, header.uncomp_size);
  const uint32_t crc = RzvCrc32(out->data(), out_size);
  if (crc != header.crc32)
    throw RzvException::Format(10089, "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d",
                               crc, header.crc32);
}

const std::vector<uint8_t>& RzvCompressedBLOBStream::DecodeBlock(size_t i) {
  // The returned reference stays valid only until another block is decoded or the cache is
  // replaced.
  if (cached_block_ == static_cast<int64_t>(i)) return cached_bytes_;
  const RzvCompressedStreamBlockHeader& header = headers_[i];
  std::vector<uint8_t> data(static_cast<size_t>(header.compressed_size));
  const int64_t at = header.position + kHeaderSize;
  const int64_t got = ReadUnderlying(at, data.data(), header.compressed_size);
  if (got != header.compressed_size)
    throw RzvException::Format(
        10086,
        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
        at, underlying_.Size(), header.compressed_size, got);
  std::vector<uint8_t> bytes;
  DecompressBlock(header, data.data(), &bytes);
  // The cache changes only after the block decoded and checked, so a failure keeps the previous
  // one.
  cached_bytes_ = std::move(bytes);
  cached_block_ = static_cast<int64_t>(i);
  return cached_bytes_;
}

RzvCompressedStreamBlockHeader RzvCompressedBLOBStream::EncodeBlock(
    const uint8_t* bytes, int32_t size, int64_t position, std::vector<uint8_t>* tail) const {
  RzvCompressedStreamBlockHeader header;
  header.uncomp_size = size;
  // The checksum is over the uncompressed bytes, as DecompressBlock checks it; header and
  // compressed bytes are appended to tail, so successive calls lay blocks end to end at the
  // positions the caller passes.
  header.crc32 = RzvCrc32(bytes, static_cast<size_t>(size));
  header.position = position;
  std::vector<uint8_t> packed;
  // The size limit keeps the distance, compressed size plus header, within int32.
  if (!CompressBuffer(settings_.comp_alg, settings_.comp_mode, bytes, static_cast<size_t>(size),
                      &packed) ||
      packed.size() > static_cast<size_t>(INT32_MAX - kHeaderSize)) {
    throw RzvException::Format(
        10085, "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d",
        settings_.comp_alg, settings_.comp_mode, size, packed.size());
  }
  header.compressed_size = static_cast<int32_t>(packed.size());
  header.distance = header.compressed_size + kHeaderSize;
  const size_t at = tail->size();
  tail->resize(at + static_cast<size_t>(header.distance));
  StoreHeader(tail->data() + at, header);
  std::memcpy(tail->data() + at + kHeaderSize, packed.data(), packed.size());
  return header;
}

void RzvCompressedBLOBStream::ReplaceTail(int64_t position, const std::vector<uint8_t>& tail) {
  const int64_t old_end = underlying_.Size();
  const int64_t length = static_cast<int64_t>(tail.size());
  const int64_t new_end = position + length;
  // The bytes the new tail will cover, put back if the change fails.
  const int64_t overlap = std::clamp<int64_t>(old_end - position, 0, length);
  std::vector<uint8_t> saved(static_cast<size_t>(overlap));
  const int64_t got = ReadUnderlying(position, saved.data(), overlap);
  if (got != overlap)
    throw RzvException::Format(
        10086,
        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
        position, old_end, overlap, got);
  try {
    WriteUnderlying(position, tail.data(), length, 10100);
    // Whatever followed the old chain (the tail of a longer block rewritten
    // shorter, stale bytes) is no part of the value.
    if (old_end > new_end) underlying_.SetSize(new_end);
    const int64_t now = underlying_.Size();
    if (now != new_end)
      throw RzvException::Format(10092, "Invalid stream size = %d. Should be = %d", now, new_end);
  } catch (...) {
    // Puts the saved bytes and the old length back, then rethrows.
    try {
      WriteUnderlying(position, saved.data(), overlap, 10101);
      underlying_.SetSize(old_end);
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
}

void RzvCompressedBLOBStream::Append(const uint8_t* data, int64_t count, int64_t zeros) {
  int64_t total = 0;
  int64_t new_size = 0;
  // The zeros plus the data, and the new total, are checked for int64 overflow before anything is
  // written.
  if (__builtin_add_overflow(zeros, count, &total) ||
      __builtin_add_overflow(settings_.uncompressed_size, total, &new_size)) {
    throw RzvException::Format(10143, "Invalid stream size. Position = %d, Count = %d",
                               settings_.uncompressed_size, count);
  }
  if (total == 0) return;
  const int64_t block_size = settings_.block_size;
  int64_t zeros_left = zeros;
  const uint8_t* next = data;
  // Fills n bytes: the gap's zeros first, then the caller's data.
  auto take = [&](uint8_t* dst, int64_t n) {
    const int64_t z = std::min(n, zeros_left);
    std::memset(dst, 0, static_cast<size_t>(z));
    zeros_left -= z;
    if (n > z) {
      std::memcpy(dst + z, next, static_cast<size_t>(n - z));
      next += n - z;
    }
  };

  size_t first_changed = headers_.size();
  int64_t tail_position = ChainEnd();
  std::vector<uint8_t> tail;
  RzvCompressedStreamBlockHeadersArray added;
  std::vector<uint8_t> block;
  int64_t left = total;
  // A short last block is filled first and re-encoded at its own position, so the tail starts
  // there. Example: BlockSize 100, last block 60 bytes, 150 appended: 40 fill it, then blocks of
  // 100 and 10 follow.
  if (!headers_.empty() && headers_.back().uncomp_size < block_size) {
    first_changed = headers_.size() - 1;
    // Copied, not referenced, since block later becomes the cache.
    block = DecodeBlock(first_changed);
    const size_t old = block.size();
    const int64_t n = std::min<int64_t>(left, block_size - static_cast<int64_t>(old));
    // Grown by insert, not resize(old + n): GCC's -O3 cannot see that old + n
    // does not wrap and warns of a huge memset (-Wstringop-overflow).
    block.insert(block.end(), static_cast<size_t>(n), 0);
    take(block.data() + old, n);
    left -= n;
    tail_position = headers_.back().position;
    added.push_back(
        EncodeBlock(block.data(), static_cast<int32_t>(block.size()), tail_position, &tail));
  }
  // Each block is encoded at the position it will have: the tail's start plus what the tail
  // already holds.
  while (left > 0) {
    const int64_t n = std::min(left, block_size);
    block.resize(static_cast<size_t>(n));
    take(block.data(), n);
    left -= n;
    added.push_back(EncodeBlock(block.data(), static_cast<int32_t>(n),
                                tail_position + static_cast<int64_t>(tail.size()), &tail));
  }
  // Disk first, headers_ after: when ReplaceTail throws, the in-memory chain still matches the
  // restored bytes.
  ReplaceTail(tail_position, tail);

  headers_.resize(first_changed);
  headers_.insert(headers_.end(), added.begin(), added.end());
  settings_.uncompressed_size = new_size;
  Recount();
  // block holds the last block's bytes, whether built in the loop or only extended above.
  cached_block_ = static_cast<int64_t>(headers_.size()) - 1;
  cached_bytes_ = std::move(block);
}

int64_t RzvCompressedBLOBStream::Read(void* buffer, int64_t count) {
  CheckCount(position_, count);
  const int64_t size = Size();
  if (position_ >= size || count == 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  if (Plain()) {
    const int64_t got = ReadUnderlying(settings_.start_position + position_, out,
                                       std::min(count, size - position_));
    position_ += got;
    return got;
  }
  const int64_t block_size = settings_.block_size;
  // A failed read reports no count, so it leaves the position where the
  // read began.
  int64_t position = position_;
  int64_t done = 0;
  while (done < count && position < size) {
    // Example: BlockSize 100, position 250: block 2, offset 50, copying at most the bytes left in
    // it before block 3.
    const int64_t index = position / block_size;
    const std::vector<uint8_t>& bytes = DecodeBlock(static_cast<size_t>(index));
    const int64_t offset = position - index * block_size;
    const int64_t n = std::min(count - done, static_cast<int64_t>(bytes.size()) - offset);
    if (n <= 0) throw RzvException::Format(10090, "Cannot read from stream. ReadSize = %d", n);
    std::memcpy(out + done, bytes.data() + offset, static_cast<size_t>(n));
    done += n;
    position += n;
  }
  position_ = position;
  return done;
}

int64_t RzvCompressedBLOBStream::Write(const void* buffer, int64_t count) {
  CheckCount(position_, count);
  if (count == 0) return 0;
  if (Plain()) {
    int64_t at = 0;
    // Plain writes go to start + position, rejected when that sum would overflow.
    if (__builtin_add_overflow(settings_.start_position, position_, &at))
      throw RzvException::Format(10143, "Invalid stream size. Position = %d, Count = %d", position_,
                                 count);
    CheckCount(at, count);
    WriteUnderlying(at, buffer, count, 10100);
    position_ += count;
    return count;
  }
  const int64_t size = settings_.uncompressed_size;
  // Blocks are only ever added at the end; an edit below it would have to
  // rewrite every block after it.
  if (position_ < size)
    throw RzvException::Format(
        10097,
        "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
        position_, size, settings_.block_size, 0);
  // Writing past the end fills the gap with zeros: size 1000, position 1200, 10 bytes makes 200
  // zeros then the data, size 1210.
  Append(static_cast<const uint8_t*>(buffer), count, position_ - size);
  position_ += count;
  return count;
}

int64_t RzvCompressedBLOBStream::Seek(int64_t offset, int32_t origin) {
  position_ = SeekTarget(offset, origin, position_, Size());
  return position_;
}

void RzvCompressedBLOBStream::SetSize(int64_t size) {
  CheckCount(0, size);
  if (Plain()) {
    CheckCount(settings_.start_position, size);
    underlying_.SetSize(settings_.start_position + size);
    position_ = std::min(position_, size);
    return;
  }
  const int64_t current = settings_.uncompressed_size;
  if (size > current) {
    // Growing appends zeros.
    Append(nullptr, 0, size - current);
  } else if (size < current) {
    const int64_t block_size = settings_.block_size;
    // Example: BlockSize 100, new size 250: keep 2 whole blocks, rest 50, and block 2 is
    // re-encoded from its first 50 bytes at its own position. For size 200 the tail is empty and
    // ReplaceTail only cuts the stream at block 2's header.
    const size_t keep = static_cast<size_t>(size / block_size);
    const int64_t rest = size % block_size;
    const int64_t tail_position = keep < headers_.size() ? headers_[keep].position : ChainEnd();
    std::vector<uint8_t> tail;
    std::vector<uint8_t> block;
    RzvCompressedStreamBlockHeader rewritten;
    // The block the new end falls into is decoded and recompressed before
    // anything is cut, so a damaged block leaves the stream as it was.
    if (rest > 0) {
      const std::vector<uint8_t>& bytes = DecodeBlock(keep);
      block.assign(bytes.begin(), bytes.begin() + rest);
      rewritten = EncodeBlock(block.data(), static_cast<int32_t>(rest), tail_position, &tail);
    }
    ReplaceTail(tail_position, tail);
    headers_.resize(keep);
    if (rest > 0) headers_.push_back(rewritten);
    settings_.uncompressed_size = size;
    Recount();
    if (rest > 0) {
      cached_block_ = static_cast<int64_t>(keep);
      cached_bytes_ = std::move(block);
    } else if (cached_block_ >= static_cast<int64_t>(keep)) {
      cached_block_ = -1;
      cached_bytes_.clear();
    }
  }
  // A position past the new end moves to it.
  position_ = std::min(position_, size);
}

}  // namespace rzv
