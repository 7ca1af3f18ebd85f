#include "engine/table/blobs/blob_cache.h"

#include <atomic>

#include "engine/storage/base/exception.h"

namespace rzv {

namespace {

// Process-wide, so that not even a second manager of the same table (the
// table closed and opened again) hands out a handle an old record holds.
std::atomic<uint32_t> next_handle{1};

}  // namespace

uint32_t RzvBlobCache::Add(RzvBlobCacheEntry entry) {
  uint32_t handle = next_handle.load();
  do {
    if (handle == 0) throw RzvException(30751, "Blob cache handles are exhausted");
  } while (!next_handle.compare_exchange_weak(handle, handle + 1));
  entries_.emplace(handle, std::move(entry));
  return handle;
}

RzvBlobCacheEntry* RzvBlobCache::Find(uint32_t handle, int field_no) {
  if (handle == 0) return nullptr;
  auto it = entries_.find(handle);
  if (it == entries_.end() || it->second.field_no != field_no) return nullptr;
  return &it->second;
}

void RzvBlobCache::Close() {
  if (entries_.empty()) return;
  entries_.clear();
  throw RzvException(30740, "Blob cache not released");
}

}  // namespace rzv
