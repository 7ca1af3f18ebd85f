/*
 * Keeps temporary index pages in memory, storing each written page as a byte image keyed by page
 * number. Freed numbers are reused before a new number is taken from the counter. Reading a page
 * that was never written, or that was freed, gives a freshly initialised buffer, and reads always
 * succeed.
 */
#include "engine/table/cursor/temporary_index_pages.h"

#include <algorithm>

#include "engine/storage/file/page_header.h"
#include "engine/storage/pages/page.h"

namespace rzv {

RzvTemporaryIndexPages::RzvTemporaryIndexPages() : RzvPageManager(64) {
  SetPageSize(kPageSize);
}

RzvTemporaryIndexPages::~RzvTemporaryIndexPages() = default;

void RzvTemporaryIndexPages::AllocatePageNo(RzvPage* page) {
  int32_t no = next_;
  if (!free_.empty()) {
    no = *free_.begin();
    free_.erase(free_.begin());
  } else {
    ++next_;
  }
  page->SetPageNo(no);
}

void RzvTemporaryIndexPages::FreePageNo(int32_t page_no) {
  // Dropping the image makes a reused number read back as an initialised page.
  images_.erase(page_no);
  free_.insert(page_no);
}

bool RzvTemporaryIndexPages::ReadPage(RzvPage* page) {
  auto it = images_.find(page->PageNo());
  if (it == images_.end()) {
    RzvInitPageBuffer(page->Buffer(), kPageSize);
  } else {
    std::copy(it->second.begin(), it->second.end(), page->Buffer());
  }
  return true;
}

void RzvTemporaryIndexPages::WritePage(RzvPage* page) {
  images_[page->PageNo()].assign(page->Buffer(), page->Buffer() + kPageSize);
}

}  // namespace rzv
