// RzvBlobCache: the new BLOB values of a table's working records, waiting to
// be stored when their record is posted. A working record's BLOB slot names
// its entry by a 4-byte handle (after the 6-byte reference); 0 names none.
//
// Invariants:
//   - a handle is handed out once per process and never again, so a stale
//     or copied working record can never reach an entry made for another
//     record after its own entry was dropped: it finds no entry;
//   - an entry answers only for the field it was made for.
// The table data's database critical section serialises every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace rzv {

// A BLOB value as stored: the image of its compressed BLOB stream with the
// stream's block count and UncompressedSize, and the field settings the
// image was encoded with (block size, algorithm, level).
struct RzvBlobImage {
  std::vector<uint8_t> bytes;
  uint32_t block_count = 0;
  int64_t stream_size = 0;
  int32_t block_size = 0;
  uint8_t comp_alg = 0;
  uint8_t comp_mode = 0;
};

struct RzvBlobCacheEntry {
  int field_no = -1;
  RzvBlobImage image;
  bool modified = false;
};

class RzvBlobCache {
 public:
  RzvBlobCache() = default;
  // Drops whatever is left without a word; Close reports it.
  ~RzvBlobCache() = default;
  RzvBlobCache(const RzvBlobCache&) = delete;
  RzvBlobCache& operator=(const RzvBlobCache&) = delete;

  // Stores the entry under a fresh handle (never 0, never one handed out
  // before in this process); raises when the 32-bit handles are used up.
  uint32_t Add(RzvBlobCacheEntry entry);
  // The entry of handle made for field_no, or null (0, dropped, or another
  // field's).
  RzvBlobCacheEntry* Find(uint32_t handle, int field_no);
  const RzvBlobCacheEntry* Find(uint32_t handle, int field_no) const {
    return const_cast<RzvBlobCache*>(this)->Find(handle, field_no);
  }
  void Drop(uint32_t handle) { entries_.erase(handle); }
  size_t Count() const { return entries_.size(); }
  // Raises "Blob cache not released" when entries are left, after dropping
  // them.
  void Close();

 private:
  std::unordered_map<uint32_t, RzvBlobCacheEntry> entries_;
};

}  // namespace rzv
