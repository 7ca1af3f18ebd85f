/*
 * Serves a memory table's index pages straight from heap blocks. Each page number owns a block and
 * a page object bound to it, created in steps of kGrowthStep by EnsureBlock. One byte per number
 * in bits_ marks allocation, count_ counts the set bytes, and highest_ is the largest number ever
 * handed out, which decides whether AllocatePageNo must search for a hole. ReadPage and GetPage
 * only bind or lend the existing page, and WritePage copies only when a page carries a separate
 * buffer.
 */
#include "engine/table/memory_tables/memory_page_manager.h"

#include <algorithm>

#include "engine/storage/base/exception.h"

namespace rzv {

// The page size is set to the full block, header prefix included.
RzvMemoryPageManager::RzvMemoryPageManager() : RzvPageManager(0) {
  SetPageSize(kMemoryPageSize);
}

RzvMemoryPageManager::~RzvMemoryPageManager() {
  // Pages of sessions' lists may be bound to the blocks; they go first.
  ReleaseAllPages();
}

bool RzvMemoryPageManager::IsAllocated(int32_t page_no) const {
  return page_no >= 0 && static_cast<size_t>(page_no) < bits_.size() &&
         bits_[static_cast<size_t>(page_no)] != 0;
}

void RzvMemoryPageManager::CheckAllocated(int32_t page_no) const {
  if (!IsAllocated(page_no)) throw RzvException(30900, "Not released page is allocated");
}

void RzvMemoryPageManager::EnsureBlock(int32_t page_no) {
  const size_t need = static_cast<size_t>(page_no) + 1;
  if (blocks_.size() < need) {
    // Growth reaches at least kGrowthStep past the current size: from 0 blocks, page 0 creates 50;
    // from 50, page 120 creates up to 121.
    const size_t size = std::max(need, blocks_.size() + kGrowthStep);
    const size_t old = blocks_.size();
    blocks_.resize(size);
    pages_.resize(size);
    for (size_t i = old; i < size; ++i) {
      blocks_[i] = std::make_unique<uint8_t[]>(kMemoryPageSize);
      pages_[i] = std::make_unique<RzvPage>(static_cast<int32_t>(i));
      pages_[i]->BindBuffer(blocks_[i].get(), kMemoryPageSize);
    }
  }
}

void RzvMemoryPageManager::AllocatePageNo(RzvPage* page) {
  int32_t page_no = -1;
  // Every number up to the highest in use: no hole to fill.
  if (count_ <= highest_) {
    auto hole = std::find(bits_.begin(), bits_.begin() + highest_ + 1, uint8_t{0});
    page_no = static_cast<int32_t>(hole - bits_.begin());
  }
  if (page_no < 0) {
    // On a fresh manager highest_ is -1 and count_ is 0, so the first number is 0.
    page_no = highest_ + 1;
    if (static_cast<size_t>(page_no) >= bits_.size()) bits_.resize(bits_.size() + kGrowthStep);
  }
  EnsureBlock(page_no);
  bits_[static_cast<size_t>(page_no)] = 1;
  ++count_;
  highest_ = std::max(highest_, page_no);
  page->SetPageNo(page_no);
  // The caller's page is bound to the same block as the stored page object, so both see one image,
  // which is then initialised.
  page->BindBuffer(blocks_[static_cast<size_t>(page_no)].get(), kMemoryPageSize);
  RzvInitPageBuffer(page->Buffer(), kMemoryPageSize);
}

void RzvMemoryPageManager::FreePageNo(int32_t page_no) {
  CheckAllocated(page_no);
  // highest_ is not lowered and the block is kept, so GetTotalPageCount is unchanged and a later
  // allocation reuses the block.
  bits_[static_cast<size_t>(page_no)] = 0;
  --count_;
}

bool RzvMemoryPageManager::ReadPage(RzvPage* page) {
  CheckAllocated(page->PageNo());
  page->BindBuffer(blocks_[static_cast<size_t>(page->PageNo())].get(), kMemoryPageSize);
  return true;
}

void RzvMemoryPageManager::WritePage(RzvPage* page) {
  CheckAllocated(page->PageNo());
  uint8_t* block = blocks_[static_cast<size_t>(page->PageNo())].get();
  // A page with a buffer of its own carries its changes there.
  if (page->Buffer() != block) std::copy_n(page->Buffer(), kMemoryPageSize, block);
}

RzvPage* RzvMemoryPageManager::GetPage(int32_t session_id, int32_t page_no, bool /*revalidate*/,
                                       uint8_t expected_type) {
  // Rejects the invalid id and any id below the system session's; revalidate is ignored.
  if (session_id == kInvalidSessionId || session_id < kSystemSessionId) {
    throw RzvException(20186, "Invalid Session ID");
  }
  CheckAllocated(page_no);
  return LendPage(pages_[static_cast<size_t>(page_no)].get(), session_id, expected_type);
}

RzvPage* RzvMemoryPageManager::LendPage(RzvPage* page, int32_t session_id, uint8_t expected_type) {
  const uint16_t found = page->Header().PageType();
  if (expected_type != kAnyPageType && found != expected_type) {
    throw RzvException::Format(
        20153, "Invalid page type. Possibly data is corrupted. Expected type %d, but found %d",
        expected_type, found);
  }
  page->SetSessionId(session_id);
  page->Pin();
  return page;
}

}  // namespace rzv
