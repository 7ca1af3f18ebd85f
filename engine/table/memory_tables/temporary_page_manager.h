// RzvTemporaryPageManager: the index pages of a temporary table: the first
// L pages in use live in memory (an inner RzvMemoryPageManager), the rest in
// a temporary file behind a small write-back cache. L = (budget div 10) div
// page size, at least 1; with temporary files disabled everything stays in
// memory.
//
// Numbers: those below L belong to the inner manager; a file page has a
// number L + f and sits at offset f × kMemoryPageSize of the file. Freed file
// numbers are handed out again (lowest first), so the file never holds more
// than 1.5 × the largest number of file pages in use, and it is cut to
// nothing when no file page is left.
//
// Temporary file: "RZV…" in the temporary directory, unlinked as soon as it
// is created, so it vanishes with the manager or the process.
//
// Not transactional, like RzvMemoryPageManager: the owner commits after
// every operation. File pages are written back when the cache evicts them
// (only at a commit, so a page in use is never evicted).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <unordered_map>

#include "engine/storage/pages/page_manager.h"
#include "engine/storage/streams/file_stream.h"
#include "engine/table/memory_tables/memory_page_manager.h"

namespace rzv {

class RzvTemporaryPageManager : public RzvPageManager {
 public:
  // budget: the available memory the limits derive from (bytes).
  RzvTemporaryPageManager(int64_t budget, bool disable_temp_files);
  ~RzvTemporaryPageManager() override;

  int32_t GetTotalPageCount() override;
  void AllocatePageNo(RzvPage* page) override;
  void FreePageNo(int32_t page_no) override;
  bool ReadPage(RzvPage* page) override;
  void WritePage(RzvPage* page) override;
  RzvPage* GetPage(int32_t session_id, int32_t page_no, bool revalidate,
                   uint8_t expected_type) override;
  // Commits, then trims the file-page cache to its capacity.
  void ApplyChanges(int32_t session_id) override;

  int32_t MemoryPageLimit() const { return limit_; }
  int32_t CacheCapacityPages() const { return cache_capacity_; }
  int32_t AllocatedCount() const { return inner_.AllocatedCount() + file_count_; }
  int32_t FilePageCount() const { return file_count_; }
  bool HasFile() const { return file_ != nullptr; }
  int64_t FileSize() const { return file_ ? file_->Size() : 0; }
  std::string FileName() const { return file_ ? file_->FileName() : std::string(); }

 private:
  struct Cached {
    std::unique_ptr<RzvPage> page;
    std::list<int32_t>::iterator lru;
  };

  bool InMemory(int32_t page_no) const { return disable_temp_files_ || page_no < limit_; }
  bool FileAllocated(int32_t page_no) const;
  int64_t OffsetOf(int32_t page_no) const;
  void CheckFileAllocated(int32_t page_no) const;
  // The cached page object of a file page, read on a miss.
  RzvPage* FilePage(int32_t page_no);
  void WriteBack(RzvPage* page);
  void Trim();

  RzvMemoryPageManager inner_;
  const int32_t limit_;
  const bool disable_temp_files_;
  int32_t cache_capacity_;
  std::unique_ptr<RzvFileStream> file_;
  int32_t file_next_ = 0;  // file page slots handed out so far (f < file_next_)
  int32_t file_count_ = 0;
  std::set<int32_t> file_free_;     // freed slots below file_next_
  std::set<int32_t> file_dropped_;  // freed since the last commit: leave the cache then
  std::unordered_map<int32_t, Cached> cache_;
  std::list<int32_t> lru_;  // most recently used first
};

}  // namespace rzv
