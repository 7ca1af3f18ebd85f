// RzvMemoryBlobStore: the BLOB values of a memory table, one memory block
// per value, named by a 32-bit handle (1-based; 0 = none) that the working
// record keeps in the first 4 bytes of the field's BLOB slot.
//
// Block: int32 BlockCount, int64 StreamSize (the value's length), then the
// compressed-stream image.
//
// A block is pending while only a cursor's working record names it (a value
// written but not yet posted) and stored once a posted record owns it. A
// stored block belongs to exactly one stored record, so freeing a record's
// values can never free another's. Calls are serialised by the owner.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/table/memory_tables/blob_image.h"

namespace rzv {

class RzvMemoryBlobStore {
 public:
  static constexpr int32_t kBlockHeaderSize = 12;

  // A new pending block holding image.
  uint32_t Put(const RzvMemoryBlobImage& image);
  // "Nil pointer occured" for a handle that names no block.
  RzvMemoryBlobImage Get(uint32_t handle) const;
  bool IsLive(uint32_t handle) const;
  bool IsPending(uint32_t handle) const;
  void SetPending(uint32_t handle, bool pending);
  // A new stored copy of the block.
  uint32_t Duplicate(uint32_t handle);
  void Free(uint32_t handle);
  // Frees every block, pending ones included.
  void Clear();

  int64_t LiveCount() const { return live_; }
  int64_t BytesHeld() const { return bytes_; }

 private:
  struct Block {
    bool pending = true;
    std::vector<uint8_t> data;
  };
  Block& At(uint32_t handle) const;

  std::vector<std::unique_ptr<Block>> blocks_;
  std::vector<uint32_t> free_;
  int64_t live_ = 0;
  int64_t bytes_ = 0;
};

}  // namespace rzv
