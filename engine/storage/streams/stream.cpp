/*
 * Holds the checks and copies that every stream shares. SeekTarget and CheckCount raise 10142 and
 * 10143 on a bad target or count, and no position is touched before they pass. SaveToStream and
 * LoadFromStream both use CopyPieces, which moves at most the block size at a time through one
 * buffer and reports progress from 0 to 100.
 */
#include "engine/storage/streams/stream.h"

#include <algorithm>
#include <vector>

#include "engine/storage/base/exception.h"

namespace rzv {

int64_t RzvStream::SeekTarget(int64_t offset, int32_t origin, int64_t position, int64_t size) {
  const bool known = origin >= kRzvSeekFromStart && origin <= kRzvSeekFromEnd;
  // An unknown origin takes base 0 here, but known is false, so it still raises below.
  const int64_t base = origin == kRzvSeekFromCurrent ? position
                       : origin == kRzvSeekFromEnd   ? size
                                                     : 0;
  int64_t target = 0;
  // Position 10, offset -20, from current gives -10, which raises 10142. So does a sum that
  // overflows int64.
  if (!known || __builtin_add_overflow(base, offset, &target) || target < 0)
    throw RzvException::Format(
        10142, "Invalid stream seek. Offset = %d, Origin = %d, Position = %d, Size = %d", offset,
        origin, position, size);
  return target;
}

void RzvStream::CheckCount(int64_t position, int64_t count) {
  int64_t end = 0;
  if (count < 0 || __builtin_add_overflow(position, count, &end))
    throw RzvException::Format(10143, "Invalid stream size. Position = %d, Count = %d", position,
                               count);
}

void RzvStream::CheckBlockSize(int32_t code) const {
  if (block_size_ <= 0) throw RzvException(code, "Stream block size = 0 is not allowed");
}

void RzvStream::ReportProgress(double percent) {
  if (on_progress_) on_progress_(this, percent);
}

void RzvStream::CopyPieces(RzvStream& src, RzvStream& dest, int64_t count, int32_t block_code,
                           int32_t read_code, int32_t write_code) {
  CheckBlockSize(block_code);
  // The buffer is min(block size, count) bytes. A count of 0 skips the loop but still reports 0
  // and then 100.
  std::vector<uint8_t> piece(static_cast<size_t>(std::min<int64_t>(block_size_, count)));
  ReportProgress(0.0);
  int64_t done = 0;
  while (done < count) {
    const int64_t want = std::min<int64_t>(block_size_, count - done);
    const int64_t got = src.Read(piece.data(), want);
    // A source that ends before count bytes raises read_code instead of leaving a short copy.
    if (got != want)
      throw RzvException::Format(
          read_code,
          "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
          src.Position(), src.Size(), block_size_, got);
    const int64_t put = dest.Write(piece.data(), want);
    if (put != want)
      throw RzvException::Format(
          write_code,
          "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
          dest.Position(), dest.Size(), block_size_, put);
    done += want;
    ReportProgress(100.0 * static_cast<double>(done) / static_cast<double>(count));
  }
  ReportProgress(100.0);
}

// Copies the whole stream, from offset 0, into dest at dest's position. On success both positions
// go back to where they were. On failure only this stream's position is put back.
void RzvStream::SaveToStream(RzvStream& dest) {
  const int64_t own_position = Position();
  const int64_t dest_position = dest.Position();
  Seek(0, kRzvSeekFromStart);
  try {
    CopyPieces(*this, dest, Size(), 10418, 10146, 10147);
  } catch (...) {
    Seek(own_position, kRzvSeekFromStart);
    throw;
  }
  Seek(own_position, kRzvSeekFromStart);
  dest.Seek(dest_position, kRzvSeekFromStart);
}

void RzvStream::LoadFromStream(RzvStream& src) {
  LoadFromStream(src, src.Size(), 0);
}

void RzvStream::LoadFromStream(RzvStream& src, int64_t count, int64_t start) {
  CheckCount(start, count);
  // Checked before the content is dropped.
  CheckBlockSize(10419);
  const int64_t src_position = src.Position();
  // Empties this stream before copying, so count bytes of src from start become its whole content.
  // It ends at position 0, with src back at its old position.
  SetSize(0);
  src.Seek(start, kRzvSeekFromStart);
  try {
    CopyPieces(src, *this, count, 10419, 10148, 10149);
  } catch (...) {
    src.Seek(src_position, kRzvSeekFromStart);
    throw;
  }
  src.Seek(src_position, kRzvSeekFromStart);
  Seek(0, kRzvSeekFromStart);
}

}  // namespace rzv
