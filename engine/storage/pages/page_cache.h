// RzvPageCache: the page manager's shared cache of pages, found by page
// number through a hash map and kept in least-recently-used order on a list
// threaded through the map's nodes, so lookups, insertions, removals and
// touches take constant time whatever the number of cached pages. Nothing
// needs the cached pages in page-number order. The cache owns its pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/storage/pages/page.h"

namespace rzv {

class RzvPageCache {
 public:
  RzvPageCache() = default;
  RzvPageCache(const RzvPageCache&) = delete;
  RzvPageCache& operator=(const RzvPageCache&) = delete;

  size_t Size() const { return nodes_.size(); }
  bool Empty() const { return nodes_.empty(); }

  RzvPage* Find(int32_t page_no) const;
  // Inserts a page whose number is not cached yet as the most recently used;
  // returns false (and leaves the page with the caller) when the number is
  // already present.
  [[nodiscard]] bool Insert(std::unique_ptr<RzvPage>& page);
  // Takes the page out of the cache; nullptr when it is not there.
  std::unique_ptr<RzvPage> Remove(int32_t page_no);
  // Marks the page as the most recently used.
  void Touch(int32_t page_no);

  // The least recently used page that satisfies accept, or nullptr.
  template <typename Accept>
  RzvPage* LeastRecentlyUsed(Accept accept) const {
    for (const Node* n = head_; n; n = n->next) {
      if (accept(*n->page)) return n->page.get();
    }
    return nullptr;
  }
  // Calls f(const RzvPage&) for every page, in no particular order; f must
  // not change the cache.
  template <typename F>
  void ForEach(F f) const {
    for (const Node* n = head_; n; n = n->next) f(*n->page);
  }
  std::vector<int32_t> PageNumbers() const;
  // Destroys every page.
  void Clear();

 private:
  // Nodes of an unordered_map keep their address across rehashing, so the
  // recency list can link them directly. head_ is the least recently used.
  struct Node {
    std::unique_ptr<RzvPage> page;
    Node* prev = nullptr;
    Node* next = nullptr;
  };

  void Unlink(Node* node);
  void Append(Node* node);

  std::unordered_map<int32_t, Node> nodes_;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
};

}  // namespace rzv
