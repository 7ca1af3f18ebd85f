/*
 * Tests the page index, an ordered tree keyed by page number that keeps one value per page:
 * AddToPage raises it and SetPage replaces or adjusts it, with the limit given to the constructor
 * as the cap. Each test builds a scratch database of 1024-byte pages, constructs the index from
 * the manager, a kind and that limit, and calls Create before any other call. Every call passes
 * the session kS. Reads go through Find, FindPageWithRoom and the First/Next/Last/Prior walk with
 * CurrentPageNo and ValueOf. The last test reopens the file and rebuilds the object from the root
 * page number that Create returned.
 */
#include "engine/table/btree/btree_page_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "rzv_test_support.h"
#include "table/btree/btree_test_support.h"

namespace rzv {
namespace {

using ::rzv::testing::CodeOf;
using ::rzv::testing::ScratchDatabase;
using Kind = RzvBTreePageIndex::Kind;
constexpr int32_t kS = ScratchDatabase::kSession;

// With a limit of 3, page 7 reaches 3 through one add in the loop and two more, so the fourth add
// is the one refused as full. The value stays at 3.
TEST(PageIndexTest, AddSetAndWalkInPageNumberOrder) {
  ScratchDatabase db(1024);
  RzvBTreePageIndex index(db.Manager(), Kind::kRecordPages, 3);
  index.Create(kS);
  for (int32_t page : {40, 7, 19}) index.AddToPage(kS, 1, page);
  index.AddToPage(kS, 1, 7);
  index.AddToPage(kS, 1, 7);
  std::string message;
  EXPECT_EQ(CodeOf([&] { index.AddToPage(kS, 1, 7); }, &message), 30620);
  EXPECT_EQ(message, "Cannot add data item to page. Page is full");
  EXPECT_EQ(index.Find(kS, 7), 3);

  std::vector<std::pair<int32_t, int32_t>> walked;
  // Pages went in as 40, 7, 19, yet the walk yields them in ascending page number, each with its
  // value.
  for (bool more = index.First(kS); more; more = index.Next(kS)) {
    walked.emplace_back(index.CurrentPageNo(kS), index.ValueOf(kS));
  }
  EXPECT_EQ(walked, (std::vector<std::pair<int32_t, int32_t>>{{7, 3}, {19, 1}, {40, 1}}));
  ASSERT_TRUE(index.Last(kS));
  EXPECT_EQ(index.CurrentPageNo(kS), 40);
  ASSERT_TRUE(index.Prior(kS));
  EXPECT_EQ(index.CurrentPageNo(kS), 19);

  // With 0 as the second argument the value is replaced (1 becomes 2). With 1 it is adjusted (2
  // plus -1 gives 1), as the Find results show.
  index.SetPage(kS, 0, 2, 19);
  EXPECT_EQ(index.Find(kS, 19), 2);
  index.SetPage(kS, 1, -1, 19);
  EXPECT_EQ(index.Find(kS, 19), 1);
  // A relative change to page 5, which the index does not hold, is refused rather than creating an
  // entry.
  EXPECT_EQ(CodeOf([&] { index.SetPage(kS, 1, -1, 5); }), 20064);
  EXPECT_EQ(CodeOf([&] { index.ValueOf(kS); }), 30604);  // changes drop the position
}

// With a limit of 10, a page holding 1 has room for 1 more. Once its value reaches 0, by
// adjustment or by replacement, it is gone from Find, from FindPageWithRoom and from the walk.
TEST(PageIndexTest, PageWhoseCountReachesZeroIsNoLongerOffered) {
  ScratchDatabase db(1024);
  RzvBTreePageIndex index(db.Manager(), Kind::kRecordPages, 10);
  index.Create(kS);
  index.AddToPage(kS, 1, 12);
  EXPECT_EQ(index.FindPageWithRoom(kS, 1), 12);
  index.SetPage(kS, 1, -1, 12);  // its last record went: the caller frees the page
  EXPECT_EQ(index.Find(kS, 12), -1);
  EXPECT_EQ(index.FindPageWithRoom(kS, 1), -1);
  index.AddToPage(kS, 1, 13);
  index.SetPage(kS, 0, 0, 13);
  EXPECT_EQ(index.FindPageWithRoom(kS, 1), -1);
  EXPECT_FALSE(index.First(kS));
}

TEST(PageIndexTest, BlobRoomRuleAndBoundedSearchFromBothEnds) {
  ScratchDatabase db(1024);
  // The limit is 984, the page size less 40. Each of the 1000 pages below is filled to 974, so a
  // request for 20 reaches 994, and none fit.
  const int32_t data_size = 1024 - 40;
  RzvBTreePageIndex index(db.Manager(), Kind::kBlobPages, data_size);
  index.Create(kS);
  // Enough pages for several leaves, all full but one in the middle and the
  // first.
  const int32_t pages = 1000;
  for (int32_t p = 0; p < pages; ++p) index.AddToPage(kS, data_size - 10, 100 + p);
  // More than one level is needed so that the bounded search from each end has to cross leaves.
  ASSERT_GT(index.Tree().Height(kS), 1);
  EXPECT_EQ(index.FindPageWithRoom(kS, 20), -1);
  // Page 600 now has room, but it sits in the middle of 1000 entries, so neither bounded walk
  // reaches it and the search still returns -1.
  index.SetPage(kS, 0, 100, 100 + pages / 2);  // beyond both bounded walks
  EXPECT_EQ(index.FindPageWithRoom(kS, 20), -1);
  index.SetPage(kS, 0, 100, 101);
  EXPECT_EQ(index.FindPageWithRoom(kS, 20), 101);
  index.SetPage(kS, 0, 100, 100 + pages - 2);
  EXPECT_EQ(index.FindPageWithRoom(kS, 20), 100 + pages - 2);  // from the end first
  // used + amount must stay below data size - 2.
  index.SetPage(kS, 0, data_size - 2 - 21, 100 + pages - 2);
  index.SetPage(kS, 0, data_size - 10, 101);
  EXPECT_EQ(index.FindPageWithRoom(kS, 21), -1);
  EXPECT_EQ(index.FindPageWithRoom(kS, 20), 100 + pages - 2);
  index.CheckIntegrity(kS);
}

// Applies 20000 random changes over pages 0..2999 to both the index and a std::map, with a limit
// of 60000 so that no add is ever refused as full.
TEST(PageIndexTest, RandomChangesMatchAMapAndSurviveReopen) {
  ScratchDatabase db(1024);
  RzvBTreePageIndex index(db.Manager(), Kind::kRecordPages, 60000);
  int32_t root = index.Create(kS);
  std::map<int32_t, int32_t> reference;
  std::mt19937 rng(77);
  for (int op = 0; op < 20000; ++op) {
    int32_t page = static_cast<int32_t>(rng() % 3000);
    auto it = reference.find(page);
    // A page not yet present is always added, because a decrement there would be refused.
    // Otherwise adds and decrements are chosen evenly.
    if (it == reference.end() || rng() % 2 == 0) {
      index.AddToPage(kS, 1, page);
      ++reference[page];
    } else {
      index.SetPage(kS, 1, -1, page);
      // The map drops a page whose count reaches 0, mirroring the index, which removes such an
      // entry.
      if (--it->second == 0) reference.erase(it);
    }
  }
  auto check = [&] {
    index.CheckIntegrity(kS);
    std::map<int32_t, int32_t> walked;
    for (bool more = index.First(kS); more; more = index.Next(kS)) {
      walked[index.CurrentPageNo(kS)] = index.ValueOf(kS);
    }
    EXPECT_EQ(walked, reference);
  };
  check();
  db.Commit();
  db.Reopen();
  // A fresh object knows no tree until SetRoot hands it the root page that Create returned before
  // the commit.
  RzvBTreePageIndex reopened(db.Manager(), Kind::kRecordPages, 60000);
  reopened.SetRoot(root);
  std::map<int32_t, int32_t> walked;
  for (bool more = reopened.First(kS); more; more = reopened.Next(kS)) {
    walked[reopened.CurrentPageNo(kS)] = reopened.ValueOf(kS);
  }
  EXPECT_EQ(walked, reference);
  // Clear empties the tree but keeps it usable, so First only reports no entries. Free then
  // releases the tree and resets the root page number to -1.
  reopened.Clear(kS);
  EXPECT_FALSE(reopened.First(kS));
  reopened.Free(kS);
  EXPECT_EQ(reopened.RootPageNo(), -1);
}

}  // namespace
}  // namespace rzv
