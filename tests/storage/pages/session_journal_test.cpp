// Pages taken from the maps by an open that dies before committing them are
// freed by the next writer, and only those: pages of live opens, pages the
// dead open committed, and pages it gave back that another open took since
// stay as they are.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/session_journal.h"
#include "storage/db_test_files.h"

namespace rzv {
namespace {

using ::rzv::testing::ReadAll;
using ::rzv::testing::ScratchDir;
using ::rzv::testing::WriteAll;

constexpr int32_t kPage = 1024;
constexpr int32_t kSession = 0;

class RzvSessionJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RzvDiskPageManager creator(20);
    creator.CreateDatabaseFile(path_, {}, 8, kPage);
    creator.CloseDatabaseFile();
  }

  std::unique_ptr<RzvDiskPageManager> Open(bool multi_user = true) {
    auto m = std::make_unique<RzvDiskPageManager>(20);
    bool needs_repair = false, read_only = false;
    m->OpenDatabaseFile(path_, {}, multi_user, false, needs_repair, read_only);
    return m;
  }

  static std::vector<int32_t> Add(RzvDiskPageManager& m, int n) {
    std::vector<int32_t> pages;
    for (int i = 0; i < n; ++i) {
      RzvPage* p = m.AddPage(kSession, RzvPageType::kTableRecord);
      std::memset(p->Data(), i + 1, 64);
      pages.push_back(p->PageNo());
      m.PutPage(p);
    }
    return pages;
  }

  static int UsedAmong(RzvDiskPageManager& m, const std::vector<int32_t>& pages) {
    int used = 0;
    m.FreeSpace()->Reload();
    for (int32_t p : pages) used += m.FreeSpace()->IsPageUsed(p) ? 1 : 0;
    return used;
  }

  ScratchDir dir_;
  std::string path_ = dir_.File("s.rzv");
};

// An open that goes away with uncommitted pages (its sessions dropped, as
// when its process dies) leaves them listed; a live open's pages are never
// touched, and the next open frees the dead one's.
TEST_F(RzvSessionJournalTest, PagesOfADeadOpenAreFreedAndALiveOnesAreNot) {
  auto live = Open();
  const std::vector<int32_t> kept = Add(*live, 3);
  std::vector<int32_t> lost;
  {
    auto dead = Open();
    lost = Add(*dead, 5);
    EXPECT_NE(dead->SessionJournalPath(), live->SessionJournalPath());
  }  // destroyed without commit or cancel
  EXPECT_TRUE(RzvDiskPageManager::HasDeadSessionJournal(path_));
  EXPECT_EQ(UsedAmong(*live, lost), 5);

  auto next = Open();
  EXPECT_EQ(next->PagesReleasedAtOpen(), 5);
  EXPECT_EQ(UsedAmong(*next, lost), 0);
  EXPECT_EQ(UsedAmong(*next, kept), 3);
  EXPECT_FALSE(RzvDiskPageManager::HasDeadSessionJournal(path_));

  // The live open still commits its pages.
  live->ApplyChanges(kSession);
  EXPECT_EQ(next->ReleaseDeadSessionPages(), 0);
  EXPECT_EQ(UsedAmong(*next, kept), 3);
}

// Entries outliving what they listed: pages the dead open committed (a
// death after the commit, before the list was reset), and a page it gave back
// that another open then took. Neither is freed.
TEST_F(RzvSessionJournalTest, StaleEntriesFreeNothing) {
  auto other = Open();
  Add(*other, 1);  // holds a slot of its own from here on
  std::string journal;
  std::vector<int32_t> committed, returned;
  std::vector<uint8_t> listing_committed, listing_returned;
  {
    auto dead = Open();
    committed = Add(*dead, 4);
    journal = dead->SessionJournalPath();
    ASSERT_NE(journal, other->SessionJournalPath());
    listing_committed = ReadAll(journal);
    dead->ApplyChanges(kSession);
    returned = Add(*dead, 1);
    dead->CancelChanges(kSession);
    listing_returned = ReadAll(journal);
  }
  const std::vector<int32_t> taken = Add(*other, 1);
  ASSERT_EQ(taken, returned) << "the lowest free page is taken again";

  for (const auto& [listing, pages] :
       {std::pair{listing_committed, committed}, std::pair{listing_returned, returned}}) {
    WriteAll(journal, listing);
    RzvDatabaseFile f;
    f.OpenFile(journal, kRzvAccessRead, kRzvShareReadWrite);
    const std::optional<RzvSessionLog> log = RzvSessionJournal::Read(f);
    f.CloseFile();
    ASSERT_TRUE(log.has_value());
    EXPECT_EQ(log->pages, pages);
    auto next = Open();
    EXPECT_EQ(next->PagesReleasedAtOpen(), 0);
    EXPECT_EQ(UsedAmong(*next, committed), 4);
    EXPECT_EQ(UsedAmong(*next, taken), 1);
  }
  other->ApplyChanges(kSession);
}

// A slot whose owner died while this open was already running is taken over
// at this open's first allocation, which frees what the slot listed first.
TEST_F(RzvSessionJournalTest, ClaimingADeadSlotFreesWhatItListed) {
  auto live = Open();
  Add(*live, 1);
  auto m = Open();
  EXPECT_EQ(m->PagesReleasedAtOpen(), 0);
  std::vector<int32_t> lost;
  {
    auto dead = Open();
    lost = Add(*dead, 2);
    EXPECT_EQ(dead->SessionJournalPath(), RzvSessionJournal::PathFor(path_, 2));
  }
  const std::vector<int32_t> mine = Add(*m, 2);
  EXPECT_EQ(m->SessionJournalPath(), RzvSessionJournal::PathFor(path_, 2));
  EXPECT_EQ(mine, lost) << "the dead open's pages were freed before the claim allocated";
  m->ApplyChanges(kSession);
  live->ApplyChanges(kSession);
  EXPECT_FALSE(RzvDiskPageManager::HasDeadSessionJournal(path_));
}

}  // namespace
}  // namespace rzv
