/*
 * Checks the page cache, which owns pages keyed by page number and keeps them in recency order
 * from least to most recently used. Insert takes a page only when its number is new. Find and
 * Remove look pages up by number, and Touch moves a page to the most recent end. LeastRecentlyUsed
 * returns the oldest page that a predicate accepts.
 */
#include "engine/storage/pages/page_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace rzv {
namespace {

std::unique_ptr<RzvPage> Page(int32_t no) {
  return std::make_unique<RzvPage>(no);
}

TEST(RzvPageCacheTest, FindsInsertsAndRemovesThroughRehashing) {
  RzvPageCache cache;
  // Enough pages to rehash the map several times: the recency links must
  // survive it.
  const int32_t n = 2500;
  for (int32_t i = 0; i < n; ++i) {
    // 7919 shares no factor with 2500, so i * 7919 % n visits every number in 0..n-1 exactly once,
    // in scrambled order: i = 0 gives 0, and i = 1 gives 419.
    auto page = Page((i * 7919) % n);
    ASSERT_TRUE(cache.Insert(page));
    ASSERT_EQ(page, nullptr) << "the cache took the page";
  }
  auto duplicate = Page(42);
  EXPECT_FALSE(cache.Insert(duplicate));
  ASSERT_NE(duplicate, nullptr) << "a refused page stays with the caller";
  ASSERT_EQ(cache.Size(), static_cast<size_t>(n));
  EXPECT_EQ(cache.Find(1234)->PageNo(), 1234);
  EXPECT_EQ(cache.Find(n), nullptr);

  EXPECT_EQ(cache.Remove(1234)->PageNo(), 1234);
  EXPECT_EQ(cache.Remove(1234), nullptr);
  EXPECT_EQ(cache.Find(1234), nullptr);
  std::vector<int32_t> numbers = cache.PageNumbers();
  ASSERT_EQ(numbers.size(), static_cast<size_t>(n - 1));
  EXPECT_EQ(numbers.front(), 0);  // inserted first, never touched
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
  size_t visited = 0;
  cache.ForEach([&](const RzvPage&) { ++visited; });
  EXPECT_EQ(visited, numbers.size());
  cache.Clear();
  EXPECT_TRUE(cache.Empty());
  EXPECT_EQ(cache.LeastRecentlyUsed([](const RzvPage&) { return true; }), nullptr);
}

TEST(RzvPageCacheTest, LeastRecentlyUsedFollowsInsertionsTouchesAndRemovals) {
  RzvPageCache cache;
  for (int32_t no : {30, 10, 20}) {
    auto page = Page(no);
    ASSERT_TRUE(cache.Insert(page));
  }
  auto any = [](const RzvPage&) { return true; };
  // The insertion order 30, 10, 20 makes 30 the oldest. Touching it leaves 10, 20, 30, and pinning
  // 10 makes the unpinned predicate fall through to 20.
  EXPECT_EQ(cache.LeastRecentlyUsed(any)->PageNo(), 30);
  cache.Touch(30);
  cache.Touch(99);  // not cached: nothing happens
  EXPECT_EQ(cache.LeastRecentlyUsed(any)->PageNo(), 10);
  cache.Find(10)->Pin();
  EXPECT_EQ(cache.LeastRecentlyUsed([](const RzvPage& p) { return !p.IsPinned(); })->PageNo(), 20);
  EXPECT_EQ(cache.LeastRecentlyUsed([](const RzvPage&) { return false; }), nullptr);
  // Removing the first, a middle and the last page keeps the rest linked.
  for (int32_t no : {40, 50}) {
    auto page = Page(no);
    ASSERT_TRUE(cache.Insert(page));
  }
  (void)cache.Remove(10);
  (void)cache.Remove(30);
  (void)cache.Remove(50);
  // Before the removals the order was 10, 20, 30, 40, 50. Dropping 10, 30 and 50 leaves 20 then
  // 40, and touching 20 moves it behind 40.
  EXPECT_EQ(cache.PageNumbers(), (std::vector<int32_t>{20, 40}));
  cache.Touch(20);
  EXPECT_EQ(cache.PageNumbers(), (std::vector<int32_t>{40, 20}));
}

}  // namespace
}  // namespace rzv
