// RzvTemporaryIndexPages: the page manager a cursor's temporary indexes
// live in: page images kept in memory, never written to the database file.
// A temporary index is rebuilt from its table whenever the table changed,
// so nothing here needs to survive the cursor. Numbers of freed pages are
// reused lowest first.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "engine/storage/pages/page_manager.h"

namespace rzv {

class RzvTemporaryIndexPages : public RzvPageManager {
 public:
  static constexpr int32_t kPageSize = 16384;

  RzvTemporaryIndexPages();
  ~RzvTemporaryIndexPages() override;

  int32_t GetTotalPageCount() override { return next_; }
  // The images are this manager's own: a cached page is never outdated.
  bool IsCachedPageValid(int32_t, RzvPage*) override { return true; }
  void AllocatePageNo(RzvPage* page) override;
  void FreePageNo(int32_t page_no) override;
  bool ReadPage(RzvPage* page) override;
  void WritePage(RzvPage* page) override;

 private:
  std::map<int32_t, std::vector<uint8_t>> images_;
  std::set<int32_t> free_;
  int32_t next_ = 1;
};

}  // namespace rzv
