#include <gtest/gtest.h>

#include "engine/storage/pages/page_manager.h"
#include "storage/memory_page_manager.h"

namespace rzv {
namespace {

constexpr auto kAny = kAnyPageType;

TEST(PageReadCountsTest, FileReadsAndCacheHitsAreCountedUntilReset) {
  MemoryPageManager pm(/*capacity=*/2);
  for (int i = 0; i < 4; ++i) pm.PutPage(pm.AddPage(0, RzvPageType::kTableRecord));
  pm.ApplyChanges(0);
  pm.ResetPageReadCounts();
  pm.Close();  // an empty cache: every page comes from the file first

  pm.PutPage(pm.GetPage(0, 0, false, kAny));  // read
  pm.PutPage(pm.GetPage(0, 0, false, kAny));  // cached
  pm.PutPage(pm.GetPage(0, 1, false, kAny));  // read
  EXPECT_EQ(pm.PageReadCounts().FileReads, 2);
  EXPECT_EQ(pm.PageReadCounts().CacheHits, 1);

  // A session's own dirty copy is a hit too.
  RzvPage* dirty = pm.GetPage(0, 1, false, kAny);
  dirty->SetDirty(true);
  pm.PutPage(dirty);
  pm.PutPage(pm.GetPage(0, 1, false, kAny));
  EXPECT_EQ(pm.PageReadCounts().CacheHits, 3);
  pm.CancelChanges(0);

  // A cached page that must be revalidated and is stale is read again.
  pm.cache_valid = false;
  pm.PutPage(pm.GetPage(0, 0, true, kAny));
  EXPECT_EQ(pm.PageReadCounts().FileReads, 3);
  pm.cache_valid = true;

  // Beyond the cache capacity pages are read again.
  for (int32_t page : {2, 3, 0, 1}) pm.PutPage(pm.GetPage(0, page, false, kAny));
  EXPECT_GE(pm.PageReadCounts().FileReads, 5);

  pm.ResetPageReadCounts();
  EXPECT_EQ(pm.PageReadCounts().FileReads, 0);
  EXPECT_EQ(pm.PageReadCounts().CacheHits, 0);
}

}  // namespace
}  // namespace rzv
