// RzvStream: the engine's seekable byte stream with 64-bit sizes and
// positions, the base of memory, file, temporary and compressed BLOB streams.
// It adds a lock that callers sharing a stream take around each operation, a
// block size for whole-stream copies and a progress event for them.
//
// Contract of every kind:
//   - the position is never negative; Seek refuses a negative or overflowing
//     result (10142) instead of recording it;
//   - Read returns fewer bytes than asked only at the end of the stream;
//     an operating-system failure raises, it is never reported as 0 bytes;
//   - Write either writes every byte or raises (a compressed stream also
//     refuses a write below its end), and a write or SetSize past the end
//     fills the gap with zero bytes;
//   - a negative count or size raises (10143).
// The streams take no lock themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace rzv {

enum RzvSeekOrigin : int32_t {
  kRzvSeekFromStart = 0,
  kRzvSeekFromCurrent = 1,
  kRzvSeekFromEnd = 2,
};

inline constexpr int32_t kRzvDefaultStreamBlockSize = 102400;

class RzvStream;
// Percent done, 0.0 to 100.0.
using RzvProgressEvent = std::function<void(RzvStream* sender, double percent)>;

class RzvStream {
 public:
  RzvStream() = default;
  virtual ~RzvStream() = default;
  RzvStream(const RzvStream&) = delete;
  RzvStream& operator=(const RzvStream&) = delete;

  // Bytes read, count or fewer at the end of the stream.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Bytes written: count.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // The new position.
  virtual int64_t Seek(int64_t offset, int32_t origin) = 0;
  virtual void SetSize(int64_t size) = 0;
  virtual int64_t Size() = 0;
  int64_t Position() { return Seek(0, kRzvSeekFromCurrent); }

  virtual void Lock() { lock_.lock(); }
  virtual void Unlock() { lock_.unlock(); }

  int32_t BlockSize() const { return block_size_; }
  void SetBlockSize(int32_t block_size) { block_size_ = block_size; }
  void SetOnProgress(RzvProgressEvent on_progress) { on_progress_ = std::move(on_progress); }

  // Copies this stream's whole content, from position 0, to dest's current
  // position in pieces of BlockSize, reporting progress 0, the percentage
  // after each piece and 100. Both positions are restored afterwards.
  void SaveToStream(RzvStream& dest);
  // Replaces this stream's content by the whole of src; src's position is
  // restored and this stream is left at position 0.
  void LoadFromStream(RzvStream& src);
  // Replaces this stream's content by count bytes of src from start.
  void LoadFromStream(RzvStream& src, int64_t count, int64_t start);

 protected:
  // The position Seek(offset, origin) names in a stream of this size at
  // this position; 10142 for an unknown origin, a negative result or an
  // overflow.
  static int64_t SeekTarget(int64_t offset, int32_t origin, int64_t position, int64_t size);
  // 10143 for a negative count, and for a count whose end (position +
  // count) would pass INT64_MAX.
  static void CheckCount(int64_t position, int64_t count);

 private:
  void CheckBlockSize(int32_t code) const;
  void ReportProgress(double percent);
  // Copies count bytes from src's position to dest's position; the codes
  // are the caller's (save or load).
  void CopyPieces(RzvStream& src, RzvStream& dest, int64_t count, int32_t block_code,
                  int32_t read_code, int32_t write_code);

  std::recursive_mutex lock_;
  int32_t block_size_ = kRzvDefaultStreamBlockSize;
  RzvProgressEvent on_progress_;
};

}  // namespace rzv
