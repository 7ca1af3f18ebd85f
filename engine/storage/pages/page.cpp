/*
 * Manages the buffer a page holds and the stamps it keeps per session. Buffers come from
 * RzvMemoryManager and are freed only when the page owns them; a bound view is dropped without
 * being freed. The stamps live in a small vector searched in order, with at most one entry per
 * session id.
 */
#include "engine/storage/pages/page.h"

#include "engine/storage/base/memory_manager.h"

namespace rzv {

RzvPage::~RzvPage() {
  // A guard fault reported by the allocator must not escape a destructor.
  try {
    FreeBuffer();
  } catch (...) {
  }
}

void RzvPage::FreeBuffer() {
  if (buffer_ && owns_buffer_) RzvMemoryManager::Instance().Free(buffer_);
  buffer_ = nullptr;
  // Puts the page back to its constructed state: no buffer, size 0, owning.
  owns_buffer_ = true;
  size_ = 0;
}

void RzvPage::BindBuffer(uint8_t* buffer, int32_t size) {
  FreeBuffer();
  buffer_ = buffer;
  size_ = size;
  owns_buffer_ = false;
}

void RzvPage::AllocateBuffer(int32_t page_size) {
  // Allocates before freeing, so if the allocation throws, the old buffer is still in place.
  auto* fresh = static_cast<uint8_t*>(
      RzvMemoryManager::Instance().AllocateZeroed(static_cast<size_t>(page_size)));
  FreeBuffer();
  buffer_ = fresh;
  size_ = page_size;
  owns_buffer_ = true;
}

void RzvPage::AllocateNewPageBuffer(int32_t page_size) {
  AllocateBuffer(page_size);
  RzvInitPageBuffer(buffer_, page_size);
}

std::optional<int64_t> RzvPage::SessionStamp(int32_t session_id) const {
  for (const auto& [id, stamp] : stamps_) {
    if (id == session_id) return stamp;
  }
  return std::nullopt;
}

void RzvPage::SetSessionStamp(int32_t session_id, int64_t stamp) {
  for (auto& [id, value] : stamps_) {
    if (id == session_id) {
      value = stamp;
      return;
    }
  }
  // An unknown session gets a new entry, so no id appears twice.
  stamps_.emplace_back(session_id, stamp);
}

}  // namespace rzv
