/*
 * Keeps each BLOB image as one heap block addressed by a 1-based handle. Put packs the image
 * behind a 12-byte little-endian header, Get unpacks it, and Free returns the handle to a free
 * list that the next Put takes from. Every access goes through At, so a zero, out-of-range or
 * freed handle fails the same way with 30903. live_ and bytes_ track the block count and the bytes
 * held, headers included.
 */
#include "engine/table/memory_tables/memory_blob_store.h"

#include <cstring>

#include "engine/storage/base/byte_order.h"
#include "engine/storage/base/exception.h"

namespace rzv {

RzvMemoryBlobStore::Block& RzvMemoryBlobStore::At(uint32_t handle) const {
  if (!IsLive(handle)) throw RzvException(30903, "Nil pointer occured");
  return *blocks_[handle - 1];
}

bool RzvMemoryBlobStore::IsLive(uint32_t handle) const {
  return handle >= 1 && handle <= blocks_.size() && blocks_[handle - 1] != nullptr;
}

bool RzvMemoryBlobStore::IsPending(uint32_t handle) const {
  return At(handle).pending;
}

void RzvMemoryBlobStore::SetPending(uint32_t handle, bool pending) {
  At(handle).pending = pending;
}

uint32_t RzvMemoryBlobStore::Put(const RzvMemoryBlobImage& image) {
  auto block = std::make_unique<Block>();
  // Example: an image of 100 bytes becomes a 112-byte block, and BytesHeld grows by 112.
  block->data.resize(kBlockHeaderSize + image.bytes.size());
  StoreLE<int32_t>(block->data.data(), image.block_count);
  StoreLE<int64_t>(block->data.data() + 4, image.stream_size);
  if (!image.bytes.empty()) {
    std::memcpy(block->data.data() + kBlockHeaderSize, image.bytes.data(), image.bytes.size());
  }
  uint32_t handle = 0;
  if (!free_.empty()) {
    // The most recently freed handle is reused first.
    handle = free_.back();
    blocks_[handle - 1] = std::move(block);
    free_.pop_back();
  } else {
    // Stops before the block count could exceed what a uint32_t handle can name.
    if (blocks_.size() >= UINT32_MAX - 1) throw RzvException(30903, "Nil pointer occured");
    blocks_.push_back(std::move(block));
    handle = static_cast<uint32_t>(blocks_.size());
  }
  ++live_;
  bytes_ += static_cast<int64_t>(blocks_[handle - 1]->data.size());
  return handle;
}

RzvMemoryBlobImage RzvMemoryBlobStore::Get(uint32_t handle) const {
  const Block& block = At(handle);
  RzvMemoryBlobImage image;
  image.block_count = LoadLE<int32_t>(block.data.data());
  image.stream_size = LoadLE<int64_t>(block.data.data() + 4);
  image.bytes.assign(block.data.begin() + kBlockHeaderSize, block.data.end());
  return image;
}

uint32_t RzvMemoryBlobStore::Duplicate(uint32_t handle) {
  const uint32_t copy = Put(Get(handle));
  // Put marks every new block pending; the copy is made stored at once.
  blocks_[copy - 1]->pending = false;
  return copy;
}

void RzvMemoryBlobStore::Free(uint32_t handle) {
  Block& block = At(handle);
  bytes_ -= static_cast<int64_t>(block.data.size());
  --live_;
  blocks_[handle - 1].reset();
  free_.push_back(handle);
}

void RzvMemoryBlobStore::Clear() {
  blocks_.clear();
  free_.clear();
  live_ = 0;
  bytes_ = 0;
}

}  // namespace rzv
