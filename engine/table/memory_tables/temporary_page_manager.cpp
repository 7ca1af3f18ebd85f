/*
 * Splits page numbers between an inner memory manager, for numbers below limit_, and file pages
 * numbered limit_ + f that sit in a temporary file. File pages are held as RzvPage objects in
 * cache_, ordered by lru_ with the most recent first, and every allocate, free, read, write and
 * GetPage call first dispatches on InMemory. A freed file slot goes into file_free_ for reuse and
 * its number into file_dropped_; ApplyChanges commits and then calls Trim, which drops those pages
 * from the cache, resets the file once no file page is left, and evicts least recently used
 * unpinned pages down to cache_capacity_, writing dirty ones back.
 */
#include "engine/table/memory_tables/temporary_page_manager.h"

#include <algorithm>

#include "engine/storage/base/exception.h"
#include "engine/storage/streams/temporary_stream.h"

namespace rzv {

namespace {
constexpr int32_t kMinCachePages = 16;
}

// limit_ is a tenth of the budget in page-data units, at least 1 and at most INT32_MAX / 2, so
// limit_ + f stays within int32; cache_capacity_ (declared after limit_) is a quarter of it, never
// below 16, so a limit_ of 256 gives 64 and 40 gives 16.
RzvTemporaryPageManager::RzvTemporaryPageManager(int64_t budget, bool disable_temp_files)
    : RzvPageManager(0),
      limit_(static_cast<int32_t>(
          std::clamp<int64_t>(budget / 10 / kMemoryPageDataSize, 1, INT32_MAX / 2))),
      disable_temp_files_(disable_temp_files),
      cache_capacity_(std::max(kMinCachePages, limit_ / 4)) {
  // The base is built with page size 0 and given the real size here.
  SetPageSize(kMemoryPageSize);
}

// Runs before cache_ and inner_ are destroyed, while the buffers those pages point into still
// exist.
RzvTemporaryPageManager::~RzvTemporaryPageManager() {
  // Pages of sessions' lists may be bound to cached or inner buffers.
  ReleaseAllPages();
}

int32_t RzvTemporaryPageManager::GetTotalPageCount() {
  // With files, counts every memory number plus every file slot ever handed out, freed slots
  // included.
  return disable_temp_files_ ? inner_.GetTotalPageCount() : limit_ + file_next_;
}

bool RzvTemporaryPageManager::FileAllocated(int32_t page_no) const {
  // f is the file slot; it is allocated only when handed out and not in file_free_.
  const int32_t f = page_no - limit_;
  return f >= 0 && f < file_next_ && file_free_.count(f) == 0;
}

int64_t RzvTemporaryPageManager::OffsetOf(int32_t page_no) const {
  return static_cast<int64_t>(page_no - limit_) * kMemoryPageSize;
}

void RzvTemporaryPageManager::CheckFileAllocated(int32_t page_no) const {
  if (!FileAllocated(page_no)) throw RzvException(30900, "Not released page is allocated");
}

void RzvTemporaryPageManager::AllocatePageNo(RzvPage* page) {
  // Memory numbers are used while the inner manager holds fewer than limit_ pages.
  if (disable_temp_files_ || inner_.AllocatedCount() < limit_) {
    // The inner manager hands out its lowest free number, below limit_ here.
    inner_.AllocatePageNo(page);
    return;
  }
  if (!file_) file_ = RzvFileStream::CreateTemporary(RzvTemporaryStream::TemporaryDirectory());
  // file_free_ is ordered, so the lowest freed slot is reused first.
  const int32_t f = file_free_.empty() ? file_next_ : *file_free_.begin();
  const int32_t page_no = limit_ + f;
  const int64_t end = static_cast<int64_t>(f + 1) * kMemoryPageSize;
  // Example with page size P: slot 9 needs 10P; a smaller file grows to 15P, so slots 10 to 14
  // need no further resize.
  if (file_->Size() < end) {
    // Half again, so the file grows in few steps and never beyond 1.5 × the
    // pages it holds.
    file_->SetSize(static_cast<int64_t>(f + 1) * kMemoryPageSize * 3 / 2);
  }
  auto fresh = std::make_unique<RzvPage>(page_no);
  fresh->AllocateNewPageBuffer(kMemoryPageSize);
  if (f == file_next_) {
    ++file_next_;
  } else {
    file_free_.erase(f);
  }
  ++file_count_;
  file_dropped_.erase(page_no);
  // A freed number may still sit in the cache if it was pinned at the last Trim; the stale entry
  // is replaced.
  auto old = cache_.find(page_no);
  if (old != cache_.end()) {
    lru_.erase(old->second.lru);
    cache_.erase(old);
  }
  lru_.push_front(page_no);
  RzvPage* cached = fresh.get();
  cache_.emplace(page_no, Cached{std::move(fresh), lru_.begin()});
  page->SetPageNo(page_no);
  // The caller's page shares the cached buffer, so its writes land in the cache.
  page->BindBuffer(cached->Buffer(), kMemoryPageSize);
}

void RzvTemporaryPageManager::FreePageNo(int32_t page_no) {
  if (InMemory(page_no)) {
    inner_.FreePageNo(page_no);
    return;
  }
  CheckFileAllocated(page_no);
  // The slot can be reused at once; only its cache entry waits for the commit.
  file_free_.insert(page_no - limit_);
  --file_count_;
  // The cached object may still be bound to a page of the committing list:
  // it leaves the cache at the end of the commit.
  file_dropped_.insert(page_no);
}

RzvPage* RzvTemporaryPageManager::FilePage(int32_t page_no) {
  CheckFileAllocated(page_no);
  auto it = cache_.find(page_no);
  if (it != cache_.end()) {
    // splice moves the entry to the front without invalidating the iterator stored in Cached.
    lru_.splice(lru_.begin(), lru_, it->second.lru);
    return it->second.page.get();
  }
  if (!file_) throw RzvException(30904, "Invalid pointer");
  auto fresh = std::make_unique<RzvPage>(page_no);
  fresh->AllocateBuffer(kMemoryPageSize);
  if (file_->ReadAt(OffsetOf(page_no), fresh->Buffer(), kMemoryPageSize) != kMemoryPageSize) {
    throw RzvException::Format(30906,
                               "Cannot read from stream. Position = %d, Stream size = %d, Block "
                               "size = %d, Bytes Read = %d",
                               OffsetOf(page_no), file_->Size(), kMemoryPageSize, 0);
  }
  lru_.push_front(page_no);
  RzvPage* page = fresh.get();
  cache_.emplace(page_no, Cached{std::move(fresh), lru_.begin()});
  return page;
}

bool RzvTemporaryPageManager::ReadPage(RzvPage* page) {
  if (InMemory(page->PageNo())) return inner_.ReadPage(page);
  RzvPage* cached = FilePage(page->PageNo());
  // A page with no buffer or a borrowed one gets its own, so the copy fills the page rather than a
  // shared buffer.
  if (!page->HasBuffer() || !page->OwnsBuffer()) page->AllocateBuffer(kMemoryPageSize);
  std::copy_n(cached->Buffer(), kMemoryPageSize, page->Buffer());
  return true;
}

void RzvTemporaryPageManager::WriteBack(RzvPage* page) {
  if (!file_) file_ = RzvFileStream::CreateTemporary(RzvTemporaryStream::TemporaryDirectory());
  file_->WriteAt(OffsetOf(page->PageNo()), page->Buffer(), kMemoryPageSize);
  page->SetDirty(false);
}

void RzvTemporaryPageManager::WritePage(RzvPage* page) {
  if (InMemory(page->PageNo())) {
    inner_.WritePage(page);
    return;
  }
  CheckFileAllocated(page->PageNo());
  auto it = cache_.find(page->PageNo());
  if (it != cache_.end()) {
    RzvPage* cached = it->second.page.get();
    // Copies only when the page does not already share the cached buffer.
    if (cached->Buffer() != page->Buffer()) {
      std::copy_n(page->Buffer(), kMemoryPageSize, cached->Buffer());
    }
    cached->SetDirty(true);  // written when the cache lets it go
    return;
  }
  // An uncached file page goes straight to the file.
  WriteBack(page);
}

RzvPage* RzvTemporaryPageManager::GetPage(int32_t session_id, int32_t page_no, bool revalidate,
                                          uint8_t expected_type) {
  if (InMemory(page_no)) return inner_.GetPage(session_id, page_no, revalidate, expected_type);
  // The session check applies to file pages; memory pages are left to the inner manager.
  if (session_id == kInvalidSessionId || session_id < kSystemSessionId) {
    throw RzvException(20186, "Invalid Session ID");
  }
  return RzvMemoryPageManager::LendPage(FilePage(page_no), session_id, expected_type);
}

void RzvTemporaryPageManager::ApplyChanges(int32_t session_id) {
  // Commit first, so Trim works on the pins left after the commit.
  RzvPageManager::ApplyChanges(session_id);
  Trim();
}

void RzvTemporaryPageManager::Trim() {
  for (int32_t page_no : file_dropped_) {
    auto it = cache_.find(page_no);
    // A dropped page still pinned stays cached; file_dropped_ is cleared anyway, so it leaves
    // later by eviction or reuse.
    if (it == cache_.end() || it->second.page->IsPinned()) continue;
    lru_.erase(it->second.lru);
    cache_.erase(it);
  }
  file_dropped_.clear();
  if (file_ && file_count_ == 0) {
    // No file page left: the file starts again from nothing.
    for (auto it = cache_.begin(); it != cache_.end();) {
      if (it->second.page->IsPinned()) {
        ++it;
        continue;
      }
      lru_.erase(it->second.lru);
      it = cache_.erase(it);
    }
    // The file and numbering restart only when no cached page is left; a pinned one keeps them.
    if (cache_.empty()) {
      file_->SetSize(0);
      file_next_ = 0;
      file_free_.clear();
    }
  }
  auto victim = lru_.end();
  // Walks from the least recently used end, skipping pinned pages, until the cache fits or every
  // entry has been visited.
  while (cache_.size() > static_cast<size_t>(cache_capacity_) && victim != lru_.begin()) {
    --victim;
    auto it = cache_.find(*victim);
    if (it->second.page->IsPinned()) continue;
    if (it->second.page->IsDirty()) WriteBack(it->second.page.get());
    victim = lru_.erase(victim);
    cache_.erase(it);
  }
}

}  // namespace rzv
