// RzvMemoryStream: a stream over one block of the engine allocator. Growing
// past the capacity reallocates to twice the size asked for; SetSize(0)
// frees the block. Bytes between the old end and a new one (a write past the
// end, a larger SetSize) are always zero, never stale memory.
//
// Invariants: size_ <= capacity_ == allocator size of data_ (0 without a
// block); position_ >= 0 and may lie past size_ (Seek does no bounds check).
#pragma once

#include <cstdint>

#include "engine/storage/streams/stream.h"

namespace rzv {

class RzvMemoryStream : public RzvStream {
 public:
  RzvMemoryStream() = default;
  ~RzvMemoryStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int32_t origin) override;
  void SetSize(int64_t size) override;
  int64_t Size() override { return size_; }

  // Takes over a block of RzvMemoryManager (block becomes nullptr); its
  // allocator size becomes the stream size and the position goes to 0.
  void TakeOverBlock(void*& block);
  const uint8_t* Memory() const { return data_; }
  int64_t Capacity() const { return capacity_; }

 private:
  // Makes room for size bytes, zeroing [size_, size); size_ is not changed.
  void Reserve(int64_t size);
  void Release();

  uint8_t* data_ = nullptr;
  int64_t size_ = 0;
  int64_t capacity_ = 0;
  int64_t position_ = 0;
};

}  // namespace rzv
