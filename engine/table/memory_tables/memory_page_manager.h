// RzvMemoryPageManager: the index pages of a memory table, kept in blocks of
// memory for the life of the manager. Every page number has one block and
// one page object bound to it: GetPage hands out that object, and a page
// added by AddPage is bound to the same block, so changes go straight into
// the block and nothing is ever copied, read or written.
//
// Block (kMemoryPageSize = 40 + 4096 bytes): the 40-byte prefix takes the
// page-layer header fields (type, version) that AddPage stamps and GetPage
// checks; the data area behind it is the whole 4096 bytes.
//
// Invariants: a number's bit is set exactly while the number is allocated;
// numbers are handed out lowest free first; blocks are never released
// before the manager, so a freed number's block is reused as is.
//
// Not transactional: there is nothing to roll back to, so the owner commits
// (ApplyChanges) after every operation; CancelChanges must not be used (it
// would free numbers that committed pages link to). Calls are serialised by
// the owner.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/file/page_header.h"
#include "engine/storage/pages/page_manager.h"

namespace rzv {

inline constexpr int32_t kMemoryPageDataSize = 4096;
inline constexpr int32_t kMemoryPageSize = kPageHeaderSize + kMemoryPageDataSize;

class RzvMemoryPageManager : public RzvPageManager {
 public:
  // Bit-array capacity and the block list grow by this many numbers.
  static constexpr int32_t kGrowthStep = 50;

  RzvMemoryPageManager();
  ~RzvMemoryPageManager() override;

  int32_t GetTotalPageCount() override { return highest_ + 1; }
  void AllocatePageNo(RzvPage* page) override;
  void FreePageNo(int32_t page_no) override;
  // Bind the page to its block; "Not released page is allocated" for a
  // number that is not allocated.
  bool ReadPage(RzvPage* page) override;
  void WritePage(RzvPage* page) override;
  RzvPage* GetPage(int32_t session_id, int32_t page_no, bool revalidate,
                   uint8_t expected_type) override;
  // The tail of GetPage for a page held in memory: "Invalid page type..."
  // unless the page is of expected_type (or that is kAnyPageType), then the
  // page pinned for the session.
  static RzvPage* LendPage(RzvPage* page, int32_t session_id, uint8_t expected_type);

  bool IsAllocated(int32_t page_no) const;
  int32_t AllocatedCount() const { return count_; }
  int32_t Capacity() const { return static_cast<int32_t>(bits_.size()); }
  // Bytes held in blocks.
  int64_t MemoryUsed() const { return static_cast<int64_t>(blocks_.size()) * kMemoryPageSize; }

 private:
  void CheckAllocated(int32_t page_no) const;
  void EnsureBlock(int32_t page_no);

  std::vector<uint8_t> bits_;  // one byte per number: simpler than packing
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  std::vector<std::unique_ptr<RzvPage>> pages_;
  int32_t highest_ = -1;
  int32_t count_ = 0;
};

}  // namespace rzv
