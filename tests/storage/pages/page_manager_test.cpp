/*
 * Exercises the page manager through an in-memory page manager that records page writes, reads and
 * freed page numbers, and that can be set to fail reads or a write. Sessions take pages with
 * GetPage, which pins them, and must return each one with PutPage. Pages a session adds or marks
 * dirty sit in that session's dirty list, hidden from other sessions. ApplyChanges writes them and
 * moves them into the shared cache, while CancelChanges drops them. The shared cache has a fixed
 * capacity, serves committed pages and evicts the least recently used unpinned page.
 */
#include "engine/storage/pages/page_manager.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/storage/base/exception.h"
#include "rzv_test_support.h"
#include "storage/memory_page_manager.h"

namespace rzv {
namespace {

using ::rzv::testing::ExpectError;

// The pages are put back in the order b, a, yet the commit writes 0 then 1. The write order is
// therefore not the order of PutPage.
TEST(RzvPageManagerTest, CommittedPagesAreWrittenInOrderAndServedFromTheCache) {
  MemoryPageManager pm;
  RzvPage* a = pm.AddPage(0, RzvPageType::kTableRecord);
  RzvPage* b = pm.AddPage(0, RzvPageType::kTableIndex);
  EXPECT_EQ(a->PageNo(), 0);
  EXPECT_EQ(b->PageNo(), 1);
  EXPECT_TRUE(a->IsDirty());
  EXPECT_LE(a->Header().PageVersion(), kMaxInitialPageVersion);
  EXPECT_EQ(b->Header().PageType(), 12);
  a->Data()[0] = 'a';
  b->Data()[0] = 'b';
  pm.PutPage(b);
  pm.PutPage(a);
  EXPECT_TRUE(pm.HasChanges(0));
  EXPECT_EQ(pm.DirtyPageCount(0), 2u);
  pm.ApplyChanges(0);

  EXPECT_EQ(pm.writes, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(pm.DiskByte(1), 'b');
  EXPECT_FALSE(pm.HasChanges(0));
  EXPECT_EQ(pm.CachedPageCount(), 2u);
  // Another session sees the committed page without a read.
  RzvPage* again = pm.GetPage(1, 0, false, static_cast<uint8_t>(RzvPageType::kTableRecord));
  EXPECT_EQ(again->Data()[0], 'a');
  EXPECT_FALSE(again->IsDirty());
  EXPECT_TRUE(pm.reads.empty());
  pm.PutPage(again);
}

TEST(RzvPageManagerTest, InvalidSessionIdsAndPageNumbersAreRefused) {
  MemoryPageManager pm;
  for (int32_t session : {-1, -3, -100}) {
    // Every entry point refuses each of these negative session ids with the same code.
    EXPECT_EQ(CodeOf([&] { pm.GetPage(session, 0, false, kAnyPageType); }), 20186) << session;
    EXPECT_EQ(CodeOf([&] { pm.AddPage(session, RzvPageType::kTableRecord); }), 20186);
    EXPECT_EQ(CodeOf([&] { pm.DeletePage(session, 0); }), 20186);
    EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(session); }), 20186);
    EXPECT_EQ(CodeOf([&] { pm.CancelChanges(session); }), 20186);
  }
  // A negative page number draws a different code from a bad session id.
  EXPECT_EQ(CodeOf([&] { pm.GetPage(0, -1, false, kAnyPageType); }), 10471);
  EXPECT_EQ(CodeOf([&] { pm.DeletePage(0, -1); }), 10471);
  // The system session is a valid id.
  pm.PutPage(pm.AddPage(kSystemSessionId, RzvPageType::kTableList));
  pm.ApplyChanges(kSystemSessionId);
  EXPECT_EQ(pm.writes.size(), 1u);
}

TEST(RzvPageManagerTest, PinsBelongToOneSession) {
  MemoryPageManager pm;
  pm.Store(5, RzvPageType::kTableRecord, 1);
  // Repeated gets by one session return the same object and add one pin each time. The page counts
  // as read only while it is pinned.
  RzvPage* first = pm.GetPage(1, 5, false, kAnyPageType);
  RzvPage* second = pm.GetPage(1, 5, false, kAnyPageType);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->PinCount(), 2);
  EXPECT_TRUE(first->WasRead());
  // Session 2 is refused as long as any pin of session 1 remains, even after one of the two pins
  // is released.
  EXPECT_EQ(CodeOf([&] { pm.GetPage(2, 5, false, kAnyPageType); }), 20090);
  pm.PutPage(first);
  EXPECT_EQ(CodeOf([&] { pm.GetPage(2, 5, false, kAnyPageType); }), 20090);
  pm.PutPage(second);
  EXPECT_FALSE(first->WasRead());
  RzvPage* other = pm.GetPage(2, 5, false, kAnyPageType);
  EXPECT_EQ(other->SessionId(), 2);
  pm.PutPage(other);
  // Session 2 takes over the cached page without a second read.
  EXPECT_EQ(pm.reads.size(), 1u);
}

TEST(RzvPageManagerTest, ChangesStayWithTheirSessionUntilCommit) {
  MemoryPageManager pm;
  pm.Store(3, RzvPageType::kTableRecord, 'o');
  RzvPage* page = pm.GetPage(1, 3, false, kAnyPageType);
  page->Data()[0] = 'n';
  page->SetDirty(true);
  pm.PutPage(page);
  // Returning a dirty page moves it from the shared cache into session 1's dirty list. The disk
  // keeps the old byte until commit.
  EXPECT_EQ(pm.CachedPageCount(), 0u) << "a changed page leaves the shared cache";
  EXPECT_EQ(pm.DirtyPageCount(1), 1u);
  EXPECT_EQ(pm.DiskByte(3), 'o');

  RzvPage* own = pm.GetPage(1, 3, false, kAnyPageType);
  EXPECT_EQ(own, page);
  pm.PutPage(own);
  // Session 2 cannot see the uncommitted 'n', so it gets a copy read from the disk with 'o'.
  RzvPage* other = pm.GetPage(2, 3, false, kAnyPageType);
  EXPECT_EQ(other->Data()[0], 'o');
  pm.PutPage(other);

  pm.ApplyChanges(1);
  EXPECT_EQ(pm.DiskByte(3), 'n');
  // The committed copy replaces the older one in the cache.
  RzvPage* fresh = pm.GetPage(2, 3, false, kAnyPageType);
  EXPECT_EQ(fresh->Data()[0], 'n');
  pm.PutPage(fresh);
}

TEST(RzvPageManagerTest, OlderCopyHeldByAnotherSessionAtCommitIsNotServedAfterwards) {
  MemoryPageManager pm;
  pm.Store(3, RzvPageType::kTableRecord, 'o');
  RzvPage* page = pm.GetPage(1, 3, false, kAnyPageType);
  page->Data()[0] = 'n';
  page->SetDirty(true);
  pm.PutPage(page);
  // Session 2 holds the committed copy while session 1 commits its change.
  RzvPage* held = pm.GetPage(2, 3, false, kAnyPageType);
  pm.ApplyChanges(1);
  EXPECT_EQ(held->Data()[0], 'o') << "a held page does not change under its holder";
  pm.PutPage(held);

  // Once the older copy is released, both sessions get the committed copy.
  for (int32_t session : {1, 2}) {
    RzvPage* again = pm.GetPage(session, 3, false, kAnyPageType);
    EXPECT_EQ(again->Data()[0], 'n') << session;
    pm.PutPage(again);
  }
}

TEST(RzvPageManagerTest, CommitRefusesHeldPagesAndChangesNothing) {
  MemoryPageManager pm;
  pm.Store(0, RzvPageType::kTableRecord, 0);
  pm.Store(1, RzvPageType::kTableRecord, 0);
  RzvPage* added = pm.AddPage(1, RzvPageType::kTableRecord);
  pm.PutPage(added);
  pm.DeletePage(1, 0);

  // A page from the shared cache still pinned by the session.
  RzvPage* held = pm.GetPage(1, 1, false, kAnyPageType);
  EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(1); }), 20152);
  pm.PutPage(held);
  // A page of its own dirty list still pinned.
  RzvPage* dirty = pm.GetPage(1, added->PageNo(), false, kAnyPageType);
  EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(1); }), 20086);
  EXPECT_TRUE(pm.writes.empty());
  EXPECT_TRUE(pm.freed.empty()) << "a refused commit frees nothing";
  // A page left clean in the dirty list.
  dirty->SetDirty(false);
  pm.PutPage(dirty);
  EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(1); }), 20085);
  EXPECT_TRUE(pm.freed.empty());
}

TEST(RzvPageManagerTest, DeletedPagesAreFreedOnceAndNeverWritten) {
  MemoryPageManager pm;
  pm.Store(4, RzvPageType::kTableRecord, 0);
  RzvPage* page = pm.GetPage(1, 4, false, kAnyPageType);
  page->SetDirty(true);
  pm.PutPage(page);
  // The second delete of the same page has no further effect. The commit frees page 4 once and
  // never writes its dirty change.
  pm.DeletePage(1, 4);
  pm.DeletePage(1, 4);
  EXPECT_TRUE(pm.freed.empty()) << "nothing is freed before the commit";
  pm.ApplyChanges(1);
  EXPECT_EQ(pm.freed, (std::vector<int32_t>{4}));
  EXPECT_TRUE(pm.writes.empty());
  EXPECT_EQ(pm.DirtyPageCount(1), 0u);
  EXPECT_EQ(pm.FindCachedPage(4), nullptr);
}

TEST(RzvPageManagerTest, CancelDropsChangesAndFreesAddedPages) {
  MemoryPageManager pm;
  pm.Store(0, RzvPageType::kTableRecord, 'o');
  RzvPage* changed = pm.GetPage(1, 0, false, kAnyPageType);
  changed->Data()[0] = 'n';
  changed->SetDirty(true);
  pm.PutPage(changed);
  RzvPage* added = pm.AddPage(1, RzvPageType::kTableBlob);
  int32_t added_no = added->PageNo();

  // Cancel is refused while the session still pins a page it added.
  EXPECT_EQ(CodeOf([&] { pm.CancelChanges(1); }), 20088) << "added page still pinned";
  pm.PutPage(added);
  pm.DeletePage(1, 0);
  // Cancel frees only the added page and drops the change to page 0 along with its pending delete.
  // A later read sees 'o' again, and a later commit frees nothing more.
  pm.CancelChanges(1);
  EXPECT_EQ(pm.freed, (std::vector<int32_t>{added_no}));
  EXPECT_FALSE(pm.HasChanges(1));
  EXPECT_TRUE(pm.writes.empty());
  RzvPage* reread = pm.GetPage(1, 0, false, kAnyPageType);
  EXPECT_EQ(reread->Data()[0], 'o');
  pm.PutPage(reread);
  pm.ApplyChanges(1);
  EXPECT_EQ(pm.freed.size(), 1u) << "the cancelled delete is forgotten";

  // A changed page that the session still holds in the shared cache.
  RzvPage* held = pm.GetPage(1, 0, false, kAnyPageType);
  held->SetDirty(true);
  // A page of the shared cache that the session pinned and marked dirty also blocks cancel. Once
  // returned, its change is dropped and the disk keeps 'o'.
  EXPECT_EQ(CodeOf([&] { pm.CancelChanges(1); }), 20088);
  pm.PutPage(held);
  pm.CancelChanges(1);
  EXPECT_EQ(pm.DiskByte(0), 'o');
}

TEST(RzvPageManagerTest, CacheEvictsTheLeastRecentlyUsedUnpinnedPage) {
  MemoryPageManager pm(1000);
  for (int32_t no = 0; no < 1000; ++no) pm.PutPage(pm.GetPage(0, no, false, kAnyPageType));
  EXPECT_EQ(pm.CachedPageCount(), 1000u);
  // Touching page 0 makes page 1 the oldest; a pinned page is never evicted.
  pm.PutPage(pm.GetPage(0, 0, false, kAnyPageType));
  RzvPage* pinned = pm.GetPage(0, 1, false, kAnyPageType);
  pm.PutPage(pm.GetPage(0, 1000, false, kAnyPageType));
  EXPECT_EQ(pm.CachedPageCount(), 1000u);
  EXPECT_NE(pm.FindCachedPage(0), nullptr);
  EXPECT_NE(pm.FindCachedPage(1), nullptr);
  EXPECT_EQ(pm.FindCachedPage(2), nullptr);
  pm.PutPage(pinned);
  EXPECT_EQ(pm.reads.size(), 1001u);

  MemoryPageManager plain(1000);
  // With no touches or pins, reading the 1001st page evicts page 0, the first page read.
  for (int32_t no = 0; no <= 1000; ++no) plain.PutPage(plain.GetPage(0, no, false, kAnyPageType));
  EXPECT_EQ(plain.CachedPageCount(), 1000u);
  EXPECT_EQ(plain.FindCachedPage(0), nullptr) << "the first page read goes first";
  EXPECT_NE(plain.FindCachedPage(1000), nullptr);
}

TEST(RzvPageManagerTest, CommittedPagesOverCapacityAreDiscarded) {
  MemoryPageManager pm(1);
  // With capacity 1, the committed pages 0, 1 and 2 are cached in turn, each evicting the one
  // before, so only page 2 remains.
  for (int i = 0; i < 3; ++i) pm.PutPage(pm.AddPage(0, RzvPageType::kTableRecord));
  pm.ApplyChanges(0);
  EXPECT_EQ(pm.writes.size(), 3u);
  EXPECT_EQ(pm.CachedPageCount(), 1u);
  // The last page written stays: a full cache evicts older pages for it.
  EXPECT_NE(pm.FindCachedPage(2), nullptr);
  EXPECT_EQ(pm.FindCachedPage(0), nullptr);
  // Never a pinned one: with every cached page held, the new one is dropped.
  RzvPage* held = pm.GetPage(1, 2, false, kAnyPageType);
  // Page 1 is no longer cached, so session 0 reads it from the disk. At commit the only cached
  // page, 2, is pinned by session 1, so the committed page 1 is not cached.
  RzvPage* changed = pm.GetPage(0, 1, false, kAnyPageType);
  changed->SetDirty(true);
  pm.PutPage(changed);
  pm.ApplyChanges(0);
  EXPECT_EQ(pm.FindCachedPage(1), nullptr);
  EXPECT_EQ(pm.FindCachedPage(2), held);
  pm.PutPage(held);
}

TEST(RzvPageManagerTest, BadReadsAreNotServedFromTheCache) {
  MemoryPageManager pm;
  pm.Store(7, RzvPageType::kTableIndex, 0);
  const uint8_t record = static_cast<uint8_t>(RzvPageType::kTableRecord);
  // The page on disk is an index page (type 12), but a record page (type 10) is asked for. The
  // mismatched page is not kept in the cache.
  ExpectError([&] { pm.GetPage(0, 7, false, record); }, 20153,
              "Invalid page type. Possibly data is corrupted. Expected type 10, but found 12");
  EXPECT_EQ(pm.FindCachedPage(7), nullptr);

  // A failed read is an error naming the page, and nothing is kept of it.
  pm.unreadable.insert(8);
  ExpectError([&] { pm.GetPage(0, 8, false, kAnyPageType); }, 10473, "Cannot read page. PageNo: 8");
  EXPECT_EQ(pm.FindCachedPage(8), nullptr);
  pm.unreadable.clear();
  // Once reads work again, the page is read anew and carries no failed-read version.
  RzvPage* good = pm.GetPage(0, 8, false, kAnyPageType);
  EXPECT_NE(good->Header().PageVersion(), kFailedPageVersion);
  pm.PutPage(good);
}

TEST(RzvPageManagerTest, RevalidationRereadsOnlyPagesNobodyIsChanging) {
  MemoryPageManager pm;
  pm.Store(2, RzvPageType::kTableRecord, 'o');
  pm.PutPage(pm.GetPage(0, 2, false, kAnyPageType));
  pm.Store(2, RzvPageType::kTableRecord, 'x');  // another process committed

  pm.cache_valid = true;
  // With the cache marked valid, a revalidating get still serves the cached 'o'. With it marked
  // invalid, the get rereads the disk and finds 'x', which makes the second recorded read.
  RzvPage* page = pm.GetPage(0, 2, true, kAnyPageType);
  EXPECT_EQ(page->Data()[0], 'o');
  pm.PutPage(page);
  pm.cache_valid = false;
  page = pm.GetPage(0, 2, true, kAnyPageType);
  EXPECT_EQ(page->Data()[0], 'x');
  EXPECT_EQ(pm.reads.size(), 2u);

  // Session 0 is changing the page: session 1 neither rereads nor gets it.
  page->Data()[0] = 'm';
  page->SetDirty(true);
  // Session 0 holds the page dirty, so session 1 is refused before any reread, and session 0's 'm'
  // is not overwritten.
  EXPECT_EQ(CodeOf([&] { pm.GetPage(1, 2, true, kAnyPageType); }), 20090);
  EXPECT_EQ(page->Data()[0], 'm');
  pm.PutPage(page);
  pm.ApplyChanges(0);
}

TEST(RzvPageManagerTest, FailedCommitKeepsOnlyUnwrittenPagesForCancel) {
  MemoryPageManager pm;
  for (int i = 0; i < 3; ++i) pm.PutPage(pm.AddPage(0, RzvPageType::kTableRecord));
  pm.ApplyChanges(0);
  for (int32_t no = 0; no < 3; ++no) {
    RzvPage* page = pm.GetPage(0, no, false, kAnyPageType);
    page->Data()[0] = 'n';
    page->SetDirty(true);
    pm.PutPage(page);
  }
  // With failing_write set to 1, only page 0 is written before the commit fails. Page 0 leaves the
  // dirty list and stays written, while pages 1 and 2 remain for CancelChanges, which cannot undo
  // page 0 on disk.
  pm.failing_write = 1;
  pm.writes.clear();
  EXPECT_EQ(CodeOf([&] { pm.ApplyChanges(0); }), 10469);
  EXPECT_EQ(pm.writes, (std::vector<int32_t>{0}));
  EXPECT_EQ(pm.DirtyPageCount(0), 2u);
  pm.CancelChanges(0);
  EXPECT_EQ(pm.DiskByte(0), 'n');
  EXPECT_EQ(pm.DiskByte(1), 0);
}

TEST(RzvPageManagerTest, CloseRefusesUncommittedPagesButDestructionDoesNot) {
  auto pm = std::make_unique<MemoryPageManager>();
  pm->PutPage(pm->AddPage(0, RzvPageType::kTableRecord));
  // Close refuses while a session has uncommitted pages and releases nothing. Destroying the
  // manager discards those pages without an error.
  ExpectError([&] { pm->Close(); }, 20097, "Cannot free not commited pages");
  EXPECT_EQ(pm->DirtyPageCount(0), 1u) << "nothing released after a refusal";
  pm.reset();  // destroys the uncommitted page without throwing

  MemoryPageManager committed;
  committed.PutPage(committed.AddPage(0, RzvPageType::kTableRecord));
  committed.ApplyChanges(0);
  committed.Close();
  // Once everything is committed, Close empties the shared cache.
  EXPECT_EQ(committed.CachedPageCount(), 0u);
}

}  // namespace
}  // namespace rzv
