#include "engine/storage/streams/memory_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/storage/base/exception.h"
#include "engine/storage/base/memory_manager.h"

namespace rzv {

RzvMemoryStream::~RzvMemoryStream() {
  try {
    Release();
  } catch (...) {
    // A damaged guard must not escape a destructor.
  }
}

void RzvMemoryStream::Release() {
  if (data_) RzvMemoryManager::Instance().Free(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

void RzvMemoryStream::Reserve(int64_t size) {
  if (size > capacity_) {
    // Twice the size asked for, so a run of appends reallocates O(log n)
    // times, but never past the allocator's largest block while the request
    // itself fits (a larger request is the allocator's to refuse).
    constexpr int64_t kLargestBlock = INT32_MAX;
    const int64_t capacity = size <= kLargestBlock / 2 ? size * 2 : std::max(size, kLargestBlock);
    void* block = data_;
    RzvMemoryManager::Instance().Reallocate(block, static_cast<size_t>(capacity), false);
    data_ = static_cast<uint8_t*>(block);
    capacity_ = capacity;
  }
  if (size > size_) std::memset(data_ + size_, 0, static_cast<size_t>(size - size_));
}

int64_t RzvMemoryStream::Read(void* buffer, int64_t count) {
  CheckCount(position_, count);
  if (position_ >= size_) return 0;
  const int64_t n = std::min(count, size_ - position_);
  if (n > 0) std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t RzvMemoryStream::Write(const void* buffer, int64_t count) {
  CheckCount(position_, count);
  if (count == 0) return 0;
  const int64_t end = position_ + count;
  if (end > size_) {
    Reserve(end);
    size_ = end;
  }
  std::memcpy(data_ + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t RzvMemoryStream::Seek(int64_t offset, int32_t origin) {
  position_ = SeekTarget(offset, origin, position_, size_);
  return position_;
}

void RzvMemoryStream::SetSize(int64_t size) {
  CheckCount(0, size);
  if (size == 0) {
    Release();
  } else {
    Reserve(size);
    size_ = size;
  }
  position_ = std::min(position_, size_);
}

void RzvMemoryStream::TakeOverBlock(void*& block) {
  const int64_t size = static_cast<int64_t>(RzvMemoryManager::Instance().SizeOf(block));
  Release();
  data_ = static_cast<uint8_t*>(block);
  block = nullptr;
  size_ = size;
  capacity_ = size;
  position_ = 0;
}

}  // namespace rzv
