// Both page managers of memory and temporary tables: numbering, blocks,
// the "Not released page is allocated" check, and the temporary file that
// takes the pages beyond the in-memory limit.
#include "engine/table/memory_tables/memory_page_manager.h"

#include <sys/stat.h>

#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/base/exception.h"
#include "engine/table/memory_tables/temporary_page_manager.h"
#include "rzv_test_support.h"

namespace rzv::testing {
namespace {

constexpr int32_t kSession = 0;
constexpr auto kType = RzvPageType::kTableIndex;

TEST(MemoryPageManager, HandsOutLowestFreeNumberAndRefusesFreedPages) {
  RzvMemoryPageManager pages;
  std::vector<int32_t> numbers;
  for (int i = 0; i < 60; ++i) {
    RzvPage* page = pages.AddPage(kSession, kType);
    numbers.push_back(page->PageNo());
    pages.PutPage(page);
  }
  pages.ApplyChanges(kSession);
  EXPECT_EQ(numbers.front(), 0);
  EXPECT_EQ(numbers.back(), 59);
  EXPECT_EQ(pages.Capacity(), 100);  // grown in steps of 50
  EXPECT_EQ(pages.AllocatedCount(), 60);

  pages.DeletePage(kSession, 7);
  pages.DeletePage(kSession, 3);
  pages.ApplyChanges(kSession);
  EXPECT_EQ(CodeOf([&] { pages.GetPage(kSession, 7, true, kAnyPageType); }), 30900);
  try {
    pages.GetPage(kSession, 3, true, kAnyPageType);
    FAIL();
  } catch (const RzvException& e) {
    EXPECT_EQ(e.Message(), "Not released page is allocated");
  }
  RzvPage* again = pages.AddPage(kSession, kType);
  EXPECT_EQ(again->PageNo(), 3);  // a freed number is the next one handed out
  pages.PutPage(again);
  pages.ApplyChanges(kSession);
  EXPECT_EQ(pages.AllocatedCount(), 59);
}

TEST(MemoryPageManager, PagesAreBoundToTheirBlocks) {
  RzvMemoryPageManager pages;
  EXPECT_EQ(pages.PageSize() - kPageHeaderSize, kMemoryPageDataSize);  // the whole 4096 bytes
  RzvPage* added = pages.AddPage(kSession, kType);
  const int32_t no = added->PageNo();
  std::memset(added->Data(), 0xAB, kMemoryPageDataSize);
  RzvPage* fetched = pages.GetPage(kSession, no, true, static_cast<uint8_t>(kType));
  // One block: what one page object wrote, the other sees without a commit.
  EXPECT_EQ(fetched->Buffer(), added->Buffer());
  EXPECT_FALSE(fetched->OwnsBuffer());
  EXPECT_EQ(fetched->Data()[kMemoryPageDataSize - 1], 0xAB);
  pages.PutPage(fetched);
  pages.PutPage(added);
  pages.ApplyChanges(kSession);
  RzvPage* later = pages.GetPage(kSession, no, true, static_cast<uint8_t>(kType));
  EXPECT_EQ(later->Data()[100], 0xAB);
  pages.PutPage(later);
  EXPECT_EQ(CodeOf([&] { pages.GetPage(kSession, no, true, 11); }), 20153);
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

TEST(TemporaryPageManager, SpillsBeyondItsLimitAndReadsEverythingBack) {
  // 40 KiB budget: a tenth is one page in memory; the cache keeps 16.
  RzvTemporaryPageManager pages(40960, false);
  ASSERT_EQ(pages.MemoryPageLimit(), 1);
  std::vector<int32_t> numbers;
  for (int i = 0; i < 200; ++i) {
    RzvPage* page = pages.AddPage(kSession, kType);
    numbers.push_back(page->PageNo());
    std::memset(page->Data(), i & 0xFF, kMemoryPageDataSize);
    pages.PutPage(page);
    pages.ApplyChanges(kSession);
    // The file never holds more than half again the file pages in use.
    EXPECT_LE(pages.FileSize(),
              static_cast<int64_t>(pages.FilePageCount()) * kMemoryPageSize * 3 / 2);
  }
  EXPECT_EQ(numbers[0], 0);
  EXPECT_EQ(numbers[1], 1);
  EXPECT_EQ(pages.FilePageCount(), 199);
  // File pages start at offset 0: no hole of the in-memory limit's size.
  EXPECT_LE(pages.FileSize(), 199LL * kMemoryPageSize * 3 / 2);
  EXPECT_GE(pages.FileSize(), 199LL * kMemoryPageSize);
  ASSERT_TRUE(pages.HasFile());
  EXPECT_FALSE(FileExists(pages.FileName()));  // unlinked at creation

  for (int i = 199; i >= 0; --i) {
    RzvPage* page =
        pages.GetPage(kSession, numbers[static_cast<size_t>(i)], true, static_cast<uint8_t>(kType));
    EXPECT_EQ(page->Data()[0], i & 0xFF) << i;
    EXPECT_EQ(page->Data()[kMemoryPageDataSize - 1], i & 0xFF) << i;
    pages.PutPage(page);
  }
  // Freed file numbers are reused; with none in use the file starts again.
  for (size_t i = 1; i < numbers.size(); ++i) pages.DeletePage(kSession, numbers[i]);
  pages.ApplyChanges(kSession);
  EXPECT_EQ(pages.FilePageCount(), 0);
  EXPECT_EQ(pages.FileSize(), 0);
  EXPECT_EQ(CodeOf([&] { pages.GetPage(kSession, numbers[5], true, kAnyPageType); }), 30900);
}

TEST(TemporaryPageManager, DisabledTempFilesKeepEverythingInMemory) {
  RzvTemporaryPageManager pages(40960, true);
  for (int i = 0; i < 30; ++i) {
    RzvPage* page = pages.AddPage(kSession, kType);
    EXPECT_EQ(page->PageNo(), i);
    pages.PutPage(page);
  }
  pages.ApplyChanges(kSession);
  EXPECT_FALSE(pages.HasFile());
  EXPECT_EQ(pages.AllocatedCount(), 30);
}

}  // namespace
}  // namespace rzv::testing
