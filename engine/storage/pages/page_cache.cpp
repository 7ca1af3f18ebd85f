/*
 * Keeps cached pages in a map keyed by page number. The map's nodes also form a doubly linked list
 * from head_ (oldest) to tail_ (most recently inserted or touched). Each list link points into a
 * map node.
 */
#include "engine/storage/pages/page_cache.h"

namespace rzv {

RzvPage* RzvPageCache::Find(int32_t page_no) const {
  auto it = nodes_.find(page_no);
  return it == nodes_.end() ? nullptr : it->second.page.get();
}

void RzvPageCache::Unlink(Node* node) {
  (node->prev ? node->prev->next : head_) = node->next;
  (node->next ? node->next->prev : tail_) = node->prev;
  node->prev = nullptr;
  node->next = nullptr;
}

void RzvPageCache::Append(Node* node) {
  node->prev = tail_;
  node->next = nullptr;
  (tail_ ? tail_->next : head_) = node;
  tail_ = node;
}

bool RzvPageCache::Insert(std::unique_ptr<RzvPage>& page) {
  auto [it, inserted] = nodes_.try_emplace(page->PageNo());
  // On a duplicate page number the unique_ptr is not moved, so the page stays with the caller.
  if (!inserted) return false;
  it->second.page = std::move(page);
  Append(&it->second);
  return true;
}

std::unique_ptr<RzvPage> RzvPageCache::Remove(int32_t page_no) {
  auto it = nodes_.find(page_no);
  if (it == nodes_.end()) return nullptr;
  Unlink(&it->second);
  std::unique_ptr<RzvPage> page = std::move(it->second.page);
  nodes_.erase(it);
  return page;
}

void RzvPageCache::Touch(int32_t page_no) {
  auto it = nodes_.find(page_no);
  // The tail is already the newest, so nothing moves.
  if (it == nodes_.end() || tail_ == &it->second) return;
  Unlink(&it->second);
  Append(&it->second);
}

std::vector<int32_t> RzvPageCache::PageNumbers() const {
  std::vector<int32_t> numbers;
  numbers.reserve(nodes_.size());
  // Oldest first, in list order.
  for (const Node* n = head_; n; n = n->next) numbers.push_back(n->page->PageNo());
  return numbers;
}

void RzvPageCache::Clear() {
  head_ = nullptr;
  tail_ = nullptr;
  // Destroys every cached page along with its node.
  nodes_.clear();
}

}  // namespace rzv
