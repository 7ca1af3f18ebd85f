/*
 * Tests the record index and its key layout. RzvRecordKeyRef turns field and index definitions
 * into segment sizes and stored key bytes; the index is then checked for entry order, uniqueness
 * checks, splits and merges, navigation by position, RecNo and key, updates, and refusal of
 * oversized keys and damaged pages. Most tests build an IndexFixture from fields, an index
 * definition and a page size, insert records under ids from Rid, and compare the Forward/Backward
 * walks or search results with expected ids. Damaged-page tests write page bytes through a PageRef
 * held in a block that ends before the index is called again, then compare the code that CodeOf
 * reports.
 */
#include "engine/table/btree/btree_record_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/storage/base/exception.h"
#include "rzv_test_support.h"
#include "table/btree/index_fixture.h"

namespace rzv {
namespace {

using ::rzv::testing::CodeOf;
using ::rzv::testing::IndexFixture;
using ::rzv::testing::MakeFields;
using ::rzv::testing::MakeIndex;
using ::rzv::testing::Rid;
using D = RzvDeclaredType;

TEST(RecordKeyRefTest, SegmentSizesFollowTruncationAtMaxIndexedSize) {
  struct Case {
    D type;
    int32_t size;
    int32_t max_indexed;
    int32_t stored;
    int32_t full;
  } cases[] = {
      {D::kString, 25, 20, 23, 27},  // truncated: null byte, 20 bytes, two zeros
      {D::kString, 25, 30, 27, 27},  // room for the whole value
      {D::kString, 10, 20, 12, 12},  // short field: never truncated
      {D::kInteger, 0, 20, 5, 5},
      {D::kInteger, 0, 2, 5, 5},  // only texts and bytes are truncated
      {D::kFloat, 0, 20, 9, 9},
      {D::kWideString, 25, 20, 23, 53},  // 52 bytes of UTF-16, 20 kept
      {D::kWideString, 25, 21, 24, 53},  // an odd count keeps 20 bytes, size as given
  };
  // Each case is a single-field index. A failure prints the type and size so the failing row can
  // be identified.
  for (const Case& c : cases) {
    RzvFieldDefs fields = MakeFields({{c.type, c.size}});
    RzvRecordKeyRef ref(MakeIndex({{"F0", false, false, c.max_indexed}}), fields);
    EXPECT_EQ(ref.StoredKeySize(), c.stored) << static_cast<int>(c.type) << " " << c.size;
    EXPECT_EQ(ref.FullKeySize(), c.full) << static_cast<int>(c.type) << " " << c.size;
  }
  RzvFieldDefs pair = MakeFields({{D::kString, 25}, {D::kInteger, 0}});
  RzvRecordKeyRef ref(MakeIndex({{"F0"}, {"f1"}}), pair);  // names match case-insensitively
  // 28 is the 23 bytes of the truncated text segment plus the 5 of the integer, and the integer's
  // segment therefore starts at offset 23.
  EXPECT_EQ(ref.StoredKeySize(), 28);
  EXPECT_EQ(ref.Segment(1).StoredOffset, 23);
}

TEST(RecordKeyRefTest, MissingAndBlobFieldsAreRefused) {
  RzvFieldDefs fields = MakeFields({{D::kInteger, 0}, {D::kMemo, 0}});
  std::string message;
  // An index field name not present in the fields is refused, with the name quoted in the message.
  EXPECT_EQ(CodeOf([&] { RzvRecordKeyRef(MakeIndex({{"NOPE"}}), fields); }, &message), 20050);
  EXPECT_EQ(message, "Cannot find index field 'NOPE'");
  EXPECT_EQ(CodeOf([&] { RzvRecordKeyRef(MakeIndex({{"F1"}}), fields); }, &message), 30602);
  // rfind with position 0 only matches at the start, so this checks that the message begins with
  // the quoted text.
  EXPECT_EQ(message.rfind("Cannot index BLOB field 'F1'. Direct indexing", 0), 0u);
}

TEST(RecordKeyRefTest, StoredKeyHoldsNullFlagsAndTheCopiedPrefix) {
  RzvFieldDefs fields = MakeFields({{D::kString, 25}, {D::kInteger, 0}});
  RzvRecordKeyRef ref(MakeIndex({{"F0"}, {"F1"}}), fields);
  // The text has 25 characters, so only its first 20 reach the stored key.
  std::vector<uint8_t> rec =
      testing::RecordBuilder(fields).Text(0, "abcdefghijklmnopqrstuvwxy").Null(1).Build();
  // Layout of the 28 bytes: flag 0 for a present value, 20 text bytes, two zero bytes, then the
  // integer's flag and 4 value bytes.
  std::vector<uint8_t> key(28);
  ref.BuildStoredKey(rec.data(), key.data());
  EXPECT_EQ(key[0], 0);
  EXPECT_EQ(std::string(key.begin() + 1, key.begin() + 21), "abcdefghijklmnopqrst");
  EXPECT_EQ(key[21], 0);
  EXPECT_EQ(key[22], 0);
  EXPECT_EQ(key[23], 1);  // NULL integer: flag only
  // The NULL integer's four value bytes are left zero.
  EXPECT_EQ(std::count(key.begin() + 24, key.end(), 0), 4);
}

// Inserts records (text or NULL for field 0, integer for field 1) under ids
// 0.. in the given order and expects the index order as a list of ids.
struct OrderCase {
  const char* name;
  RzvIndexColumn column;
  std::vector<const char*> texts;  // nullptr = NULL
  // Ids in the order the index must hold them, where id i is the record built from texts[i].
  std::vector<int> expected;
};

// The second initializer of a column marks it descending and the third case-insensitive, as the
// case names show. A text column with no size limit keeps 20 characters in the stored key.
TEST(RecordIndexOrderTest, KeysOrderByValueThenFullKeyThenRecordID) {
  const std::string p20 = "abcdefghijklmnopqrst";
  const std::string late_b = p20 + "b";
  const std::string late_a = p20 + "a";
  const std::string late_a2 = p20 + "aa";
  // The prefixes differ only in case; the collator ranks letters before
  // case, so the later letters decide.
  const std::string upper_a = "ABCDEFGHIJKLMNOPQRSTa";
  const std::string lower_b = p20 + "b";
  // In the first case all four stored keys are the same 20 bytes, and the full keys order p20 <
  // p20+"a" < p20+"aa" < p20+"b", the reverse of insertion. With equal values, "b","a","b","a"
  // gives the a's (ids 1, 3) before the b's (ids 0, 2). With case ignored, "ABC" and "abc" tie,
  // and ids 0 and 2 come before "abd".
  std::vector<OrderCase> cases = {
      {"truncated prefixes tie, full keys decide",
       {"F0"},
       {late_b.c_str(), late_a2.c_str(), late_a.c_str(), p20.c_str()},
       {3, 2, 1, 0}},
      {"case-only prefix difference, later letters decide",
       {"F0"},
       {lower_b.c_str(), upper_a.c_str()},
       {1, 0}},
      {"equal values by RecordID", {"F0"}, {"b", "a", "b", "a"}, {1, 3, 0, 2}},
      {"NULL first ascending", {"F0"}, {"b", nullptr, "a"}, {1, 2, 0}},
      {"NULL last descending", {"F0", true}, {"b", nullptr, "a"}, {0, 2, 1}},
      {"descending truncated", {"F0", true}, {late_a.c_str(), late_b.c_str()}, {1, 0}},
      {"case-insensitive equal by RecordID", {"F0", false, true}, {"ABC", "abd", "abc"}, {0, 2, 1}},
  };
  for (const OrderCase& c : cases) {
    // A fresh fixture per case keeps the cases from seeing each other's entries.
    IndexFixture f(MakeFields({{D::kString, 25}}), MakeIndex({c.column}), 1024);
    for (size_t i = 0; i < c.texts.size(); ++i) {
      auto b = f.Record();
      if (c.texts[i]) b.Text(0, c.texts[i]);
      f.Insert(Rid(static_cast<int>(i)), b.Build());
    }
    std::vector<RzvRecordID> expected;
    for (int n : c.expected) expected.push_back(Rid(n));
    EXPECT_EQ(f.Forward(), expected) << c.name;
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(f.Backward(), expected) << c.name;
    f.index->CheckIntegrity(f.kS);
  }
}

// Uniqueness is judged on the whole value with case ignored, not only on the stored 20-character
// prefix.
TEST(RecordIndexUniqueTest, CaseInsensitiveUniqueRejectsOnlyRealDuplicates) {
  const std::string p20(20, 'x');
  IndexFixture f(MakeFields({{D::kString, 25}}), MakeIndex({{"F0", false, true}}, true), 1024);
  f.Insert(Rid(1), f.Record().Text(0, "abc").Build());
  f.Insert(Rid(2), f.Record().Text(0, (p20 + "A").c_str()).Build());
  // "ABC" equals the stored "abc" once case is ignored, so it counts as a duplicate.
  EXPECT_FALSE(f.index->IsKeyUnique(f.kS, f.Record().Text(0, "ABC").Build().data()));
  // Differs only after the indexed prefix: not a duplicate.
  EXPECT_TRUE(f.index->IsKeyUnique(f.kS, f.Record().Text(0, (p20 + "B").c_str()).Build().data()));
  // p20+"a" shares the stored prefix with p20+"A" and equals it in full with case ignored.
  EXPECT_FALSE(f.index->IsKeyUnique(f.kS, f.Record().Text(0, (p20 + "a").c_str()).Build().data()));

  // An update is never refused against its own entry: only the case or only
  // the bytes past the prefix change.
  auto old1 = f.source.records[Rid(1)];
  auto old2 = f.source.records[Rid(2)];
  EXPECT_TRUE(f.index->IsUpdatedKeyUnique(f.kS, old1.data(),
                                          f.Record().Text(0, "ABC").Build().data(), Rid(1)));
  EXPECT_TRUE(f.index->IsUpdatedKeyUnique(
      f.kS, old2.data(), f.Record().Text(0, (p20 + "Z").c_str()).Build().data(), Rid(2)));
  // ... but it is against another record's.
  EXPECT_FALSE(f.index->IsUpdatedKeyUnique(f.kS, old2.data(),
                                           f.Record().Text(0, "Abc").Build().data(), Rid(2)));

  // A non-unique index never refuses.
  IndexFixture plain(MakeFields({{D::kString, 25}}), MakeIndex({{"F0"}}), 1024);
  plain.Insert(Rid(1), plain.Record().Text(0, "abc").Build());
  // On a non-unique index, an exact duplicate is reported as unique.
  EXPECT_TRUE(plain.index->IsKeyUnique(plain.kS, plain.Record().Text(0, "abc").Build().data()));
}

TEST(RecordIndexUniqueTest, UniqueIndexOverDuplicatesIsNotCreatedAndLeavesNoTree) {
  testing::ScratchDatabase db(1024);
  testing::MapRecordSource source;
  RzvFieldDefs fields = MakeFields({{D::kInteger, 0}});
  // Record 299 gets the value 5, which record 5 already has, so the build meets the duplicate only
  // at its very end.
  for (int i = 0; i < 300; ++i) {
    source.records[Rid(i)] = testing::RecordBuilder(fields).Int(0, i == 299 ? 5 : i).Build();
  }
  RzvBTreeRecordIndex index(db.Manager(), source, fields, MakeIndex({{"F0"}}, true));
  std::string message;
  EXPECT_EQ(CodeOf([&] { index.CreateIndex(0); }, &message), 30320);
  EXPECT_EQ(message, "Constraint unique 'IX' violated. Duplicate found.");
  // After the refused build, no root is kept and calls that need a tree, such as RecordCount, are
  // refused.
  EXPECT_EQ(index.RootPageNo(), -1);
  EXPECT_EQ(CodeOf([&] { index.RecordCount(0); }), 20064);
  db.Commit();  // the partial tree's pages are given back, not leaked
  EXPECT_EQ(db.Manager().GetTotalPageCount(), 6);  // as many as a new database has
  // With the duplicate gone, the same object builds the index and counts the 299 remaining
  // records.
  source.records.erase(Rid(299));
  index.CreateIndex(0);
  EXPECT_EQ(index.RecordCount(0), 299);
}

TEST(RecordIndexTreeTest, RootSplitKeepsTheRootPageAndMakesItAnInnerPage) {
  IndexFixture f(MakeFields({{D::kInteger, 0}}), MakeIndex({{"F0"}}), 1024);
  int32_t root = f.index->RootPageNo();
  int32_t capacity = f.index->EntriesPerPage();
  // (1024 - 40 - 18) / 11 = 966 / 11 = 87 entries fit in one leaf.
  EXPECT_EQ(capacity, (1024 - 40 - 18) / 11);
  for (int i = 0; i < capacity; ++i) f.Insert(Rid(i), f.Record().Int(0, i).Build());
  EXPECT_EQ(f.index->Tree().Height(f.kS), 1);
  // Entry 88 overflows the single leaf. The root page keeps its number and becomes an inner page
  // over two new leaves.
  f.Insert(Rid(capacity), f.Record().Int(0, capacity).Build());
  EXPECT_EQ(f.index->RootPageNo(), root);
  EXPECT_EQ(f.index->Tree().Height(f.kS), 2);
  {
    RzvBTree::PageRef page(f.index->Tree(), f.kS, root);
    EXPECT_TRUE(page.View().IsRoot());
    EXPECT_FALSE(page.View().IsLeaf());
    EXPECT_EQ(page.View().EntryCount(), 2);
  }
  f.index->CheckIntegrity(f.kS);
  // Deleting back below one page's worth folds the leaves into the root.
  for (int i = 0; i < capacity / 2 + 2; ++i) f.Delete(Rid(i));
  EXPECT_EQ(f.index->Tree().Height(f.kS), 1);
  EXPECT_EQ(f.index->RootPageNo(), root);
  f.index->CheckIntegrity(f.kS);
}

TEST(RecordIndexTreeTest, KeysLeftInTheFirstLeafAreFoundAfterItIsMerged) {
  // The first leaf has no left neighbour; it must absorb its right
  // neighbour (not move its keys behind a higher separator).
  IndexFixture f(MakeFields({{D::kInteger, 0}}), MakeIndex({{"F0"}}), 1024);
  // 3 * 87 = 261 entries. Deleting every odd id leaves 131 and thins each leaf enough to force
  // merges.
  int n = f.index->EntriesPerPage() * 3;
  for (int i = 0; i < n; ++i) f.Insert(Rid(i), f.Record().Int(0, i).Build());
  for (int i = 1; i < n; i += 2) f.Delete(Rid(i));
  f.index->CheckIntegrity(f.kS);
  for (int i = 0; i < n; i += 2) {
    RzvKeyPath path;
    ASSERT_TRUE(f.index->FindKey(f.kS, f.Record().Int(0, i).Build().data(), 1,
                                 RzvKeyCondition::kEqual, false, path))
        << i;
    EXPECT_EQ(f.index->PathToRecordID(f.kS, path), Rid(i));
    // Only even ids remain, so id i has rank i / 2 + 1, for example id 10 is record number 6.
    EXPECT_EQ(f.index->RecNoOfRecord(f.kS, Rid(i), nullptr), i / 2 + 1);
  }
}

TEST(RecordIndexTreeTest, DuplicatesAcrossSplitsAreFoundFromTheFirstAndTheLast) {
  // Many equal keys, inserted in descending RecordID order so every insert
  // lands in front of the run, spread over several leaves.
  IndexFixture f(MakeFields({{D::kString, 25}, {D::kInteger, 0}}), MakeIndex({{"F0"}}), 1024);
  // Only the first 20 characters are used, followed by the digit i % 7. The stored keys of all
  // these entries are therefore equal, and only the full key tells the seven groups apart.
  const std::string same = "same prefix for every key!";
  int n = f.index->EntriesPerPage() * 5;
  // "aaa" and "zzz" bracket the run, giving searches below and above it something to land on.
  f.Insert(Rid(5000), f.Record().Text(0, "aaa").Build());
  f.Insert(Rid(5001), f.Record().Text(0, "zzz").Build());
  for (int i = n - 1; i >= 0; --i) {
    f.Insert(Rid(i),
             f.Record().Text(0, (same.substr(0, 20) + std::to_string(i % 7)).c_str()).Build());
  }
  f.index->CheckIntegrity(f.kS);
  // The run must span several leaves, or the first/last search would never cross a page.
  ASSERT_GT(f.index->Tree().Height(f.kS), 1);
  // Keys equal over the whole value (the i % 7 == 3 group).
  auto probe = f.Record().Text(0, (same.substr(0, 20) + "3").c_str()).Build();
  RzvKeyPath first, last;
  ASSERT_TRUE(f.index->FindKey(f.kS, probe.data(), 1, RzvKeyCondition::kEqual, false, first));
  ASSERT_TRUE(f.index->FindKey(f.kS, probe.data(), 1, RzvKeyCondition::kEqual, true, last));
  std::vector<int> group;
  for (int i = 0; i < n; ++i) {
    if (i % 7 == 3) group.push_back(i);
  }
  EXPECT_EQ(f.index->PathToRecordID(f.kS, first), Rid(group.front()));
  EXPECT_EQ(f.index->PathToRecordID(f.kS, last), Rid(group.back()));
  // The RecNo span from first to last equals the group's size, showing that the group is
  // contiguous and that no entry of it was missed.
  int64_t span = f.index->Tree().RecNo(f.kS, last) - f.index->Tree().RecNo(f.kS, first) + 1;
  EXPECT_EQ(span, static_cast<int64_t>(group.size()));
  // The five conditions around the group.
  RzvKeyPath p;
  ASSERT_TRUE(f.index->FindKey(f.kS, probe.data(), 1, RzvKeyCondition::kGreater, false, p));
  // The first entry above group 3 is the smallest id of group 4, which is 4.
  EXPECT_EQ(f.index->PathToRecordID(f.kS, p), Rid(4));
  ASSERT_TRUE(f.index->FindKey(f.kS, probe.data(), 1, RzvKeyCondition::kLess, true, p));
  int last_of_group2 = n - 1;
  while (last_of_group2 % 7 != 2) --last_of_group2;
  EXPECT_EQ(f.index->PathToRecordID(f.kS, p), Rid(last_of_group2));
  ASSERT_TRUE(f.index->FindKey(f.kS, probe.data(), 1, RzvKeyCondition::kGreaterOrEqual, false, p));
  EXPECT_EQ(f.index->PathToRecordID(f.kS, p), Rid(3));
  ASSERT_TRUE(f.index->FindKey(f.kS, probe.data(), 1, RzvKeyCondition::kLessOrEqual, true, p));
  EXPECT_EQ(f.index->PathToRecordID(f.kS, p), Rid(group.back()));
  ASSERT_TRUE(f.index->FindKey(f.kS, probe.data(), 1, RzvKeyCondition::kLess, false, p));
  // kLess with last=false returns the first entry below the key, which is the lowest key in the
  // index: "aaa".
  EXPECT_EQ(f.index->PathToRecordID(f.kS, p), Rid(5000));
  auto above = f.Record().Text(0, "zzzz").Build();
  // "zzzz" sorts after "zzz", so no entry is greater or equal.
  EXPECT_FALSE(f.index->FindKey(f.kS, above.data(), 1, RzvKeyCondition::kGreaterOrEqual, false, p));
  EXPECT_FALSE(f.index->FindKey(f.kS, above.data(), 1, RzvKeyCondition::kEqual, true, p));
}

TEST(RecordIndexNavigationTest, EndsRecNoAndPositionCache) {
  // A descending index over one integer, so larger values come first.
  IndexFixture f(MakeFields({{D::kInteger, 0}}), MakeIndex({{"F0", true}}), 1024);
  RzvGetRecordRequest r;
  r.Mode = grmNext;
  r.BeforeFirst = true;
  f.index->GetRecordAt(f.kS, r, f.cache);
  EXPECT_EQ(r.Result, grEOF);
  // On an empty index, record number 1 is refused.
  EXPECT_EQ(CodeOf([&] { f.index->RecordAtRecNo(f.kS, 1); }), 30618);
  const int n = 500;
  // 37 is coprime to 500, so values (i * 37) % 500 cover 0..499 once each. Rid(0) holds 0, the
  // smallest value, and top holds 499.
  for (int i = 0; i < n; ++i) f.Insert(Rid(i), f.Record().Int(0, (i * 37) % n).Build());
  // Descending: the largest value comes first.
  EXPECT_EQ(f.index->RecNoOfRecord(f.kS, Rid(0), nullptr), n);
  RzvRecordID top = f.index->RecordAtRecNo(f.kS, 1);
  EXPECT_EQ(f.index->RecNoOfRecord(f.kS, top, nullptr), 1);
  // A record number past the count (n + 1 = 501) is refused with a code different from the
  // empty-index one.
  EXPECT_EQ(CodeOf([&] { f.index->RecordAtRecNo(f.kS, n + 1); }), 30617);

  // Stepping from the last gives EOF, from the first BOF.
  r = {};
  r.Mode = grmNext;
  r.RecordID = Rid(0);
  f.index->GetRecordAt(f.kS, r, f.cache);
  EXPECT_EQ(r.Result, grEOF);
  EXPECT_TRUE(r.AfterLast);
  r = {};
  r.Mode = grmPrior;
  r.RecordID = top;
  f.index->GetRecordAt(f.kS, r, f.cache);
  EXPECT_EQ(r.Result, grBOF);
  EXPECT_TRUE(r.BeforeFirst);
  // r still carries BeforeFirst from the step above, so asking for the current record has no
  // record to return and is refused.
  r.Mode = grmCurrent;
  EXPECT_EQ(CodeOf([&] { f.index->GetRecordAt(f.kS, r, f.cache); }), 30622);

  // Walks from the cache read no records; a cache of an older ordinal is
  // not trusted.
  r = {};
  r.Mode = grmNext;
  r.BeforeFirst = true;
  f.index->GetRecordAt(f.kS, r, f.cache);
  // The second step starts from the record the first returned and finds its place through the
  // cache, which reads no source records.
  int64_t reads = f.source.reads;
  f.index->GetRecordAt(f.kS, r, f.cache);
  EXPECT_EQ(f.source.reads, reads);
  // The insert of value 500 changes the tree, so the cached position is of an older state. The
  // step from top must be resolved afresh.
  f.Insert(Rid(n), f.Record().Int(0, n).Build());
  r.RecordID = top;
  f.index->GetRecordAt(f.kS, r, f.cache);
  EXPECT_EQ(r.Result, grOK);
  // The new value 500 is rank 1 and top is rank 2, so the record after top is rank 3.
  EXPECT_EQ(f.index->RecNoOfRecord(f.kS, r.RecordID, nullptr), 3);
}

// A walk over several levels of pages meets every entry once in each
// direction, the backward walk in the reverse order of the forward one.
TEST(RecordIndexNavigationTest, WalksForwardAndBackwardAcrossPages) {
  IndexFixture f(MakeFields({{D::kInteger, 0}}), MakeIndex({{"F0"}}), 1024);
  const int n = 700;
  // 37 is coprime to 700, so each value 0..699 appears once, and id i holds value (i * 37) % 700.
  for (int i = 0; i < n; ++i) f.Insert(Rid(i), f.Record().Int(0, (i * 37) % n).Build());
  auto walk = [&](bool forward) {
    std::vector<RzvRecordID> ids;
    RzvGetRecordRequest r;
    r.Mode = forward ? grmNext : grmPrior;
    (forward ? r.BeforeFirst : r.AfterLast) = true;
    for (f.index->GetRecordAt(f.kS, r, f.cache); r.Result == grOK;
         f.index->GetRecordAt(f.kS, r, f.cache)) {
      ids.push_back(r.RecordID);
    }
    EXPECT_EQ(r.Result, forward ? grEOF : grBOF);
    return ids;
  };
  const std::vector<RzvRecordID> forward = walk(true);
  std::vector<RzvRecordID> backward = walk(false);
  ASSERT_EQ(forward.size(), static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(forward[static_cast<size_t>(k)], Rid((k * 473) % n)) << k;  // 37 * 473 = 1 mod 700
  }
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, forward);
}

TEST(RecordIndexNavigationTest, GetRecordByKeyFindsTheNeighboursOfAKey) {
  // The fixture takes its default page size here. F0 is i rounded down to tens and F1 is i, so ids
  // 40..49 share F0 = 40 and are ordered by F1.
  IndexFixture f(MakeFields({{D::kInteger, 0}, {D::kInteger, 0}}), MakeIndex({{"F0"}, {"F1"}}));
  for (int i = 0; i < 100; ++i) f.Insert(Rid(i), f.Record().Int(0, i / 10 * 10).Int(1, i).Build());
  RzvGetRecordRequest r;
  r.Mode = grmNext;
  std::vector<uint8_t> buffer(static_cast<size_t>(f.Fields().WorkingRecordSize()));
  r.Buffer = buffer.data();
  auto key = f.Record().Int(0, 35).Build();
  // Only one segment (F0) is compared. grmNext with F0 = 35 gives the first entry above it, id 40,
  // whose record bytes are copied into the buffer.
  f.index->GetRecordByKey(f.kS, r, f.cache, key.data(), 1);
  EXPECT_EQ(r.RecordID, Rid(40));
  EXPECT_EQ(buffer, f.source.records[Rid(40)]);
  r.Mode = grmPrior;
  // grmPrior gives the last entry below 35, which is the F0 = 30 group's highest F1, id 39.
  f.index->GetRecordByKey(f.kS, r, f.cache, key.data(), 1);
  EXPECT_EQ(r.RecordID, Rid(39));
  key = f.Record().Int(0, 95).Build();
  r.Mode = grmNext;
  // No F0 is above 95 (the largest is 90), so the search ends at EOF.
  f.index->GetRecordByKey(f.kS, r, f.cache, key.data(), 1);
  EXPECT_EQ(r.Result, grEOF);
}

TEST(RecordIndexUpdateTest, UpdateMovesTheEntryOnlyWhenTheKeyBytesChange) {
  IndexFixture f(MakeFields({{D::kString, 25}, {D::kInteger, 0}}),
                 MakeIndex({{"F0", false, true}}));
  f.Insert(Rid(1), f.Record().Text(0, "b").Int(1, 1).Build());
  f.Insert(Rid(2), f.Record().Text(0, "c").Build());
  auto old1 = f.source.records[Rid(1)];
  auto same_key = f.Record().Text(0, "b").Int(1, 99).Build();
  auto moved = f.Record().Text(0, "d").Build();
  for (auto phase : {RzvUpdatePhase::kBefore, RzvUpdatePhase::kAfter}) {
    // Only F1 changes, which is not part of the key, so both phases run while the source still
    // holds the old record and the entry stays where it is.
    f.index->UpdateKey(f.kS, old1.data(), same_key.data(), Rid(1), phase);
  }
  f.source.records[Rid(1)] = same_key;
  EXPECT_EQ(f.Forward(), (std::vector<RzvRecordID>{Rid(1), Rid(2)}));
  // The key does change here. kBefore runs with the old record in the source, the source is then
  // replaced, and kAfter runs with the new one.
  f.index->UpdateKey(f.kS, same_key.data(), moved.data(), Rid(1), RzvUpdatePhase::kBefore);
  f.source.records[Rid(1)] = moved;
  f.index->UpdateKey(f.kS, same_key.data(), moved.data(), Rid(1), RzvUpdatePhase::kAfter);
  EXPECT_EQ(f.Forward(), (std::vector<RzvRecordID>{Rid(2), Rid(1)}));
  std::string message;
  // The entry now sits under "d", so a delete by the old "b" key finds nothing.
  EXPECT_EQ(CodeOf([&] { f.index->DeleteKey(f.kS, same_key.data(), Rid(1)); }, &message), 30616);
  EXPECT_EQ(message, "Index error: cannot delete entry. Entry not found");
}

TEST(RecordIndexPagesTest, TooLongKeysAndDamagedPagesAreRefused) {
  testing::ScratchDatabase db(1024);
  testing::MapRecordSource source;
  RzvFieldDefs fields = MakeFields({{D::kString, 1000}});
  // 303-byte keys: 3 leaf entries fit in the 966 bytes of a 1024-byte page;
  // 323-byte keys would not.
  EXPECT_EQ(
      CodeOf([&] {
        // With 300 kept characters a stored key is 303 bytes: the flag, 300 bytes and two zero
        // bytes. CodeOf reports 0 when construction succeeds.
        RzvBTreeRecordIndex(db.Manager(), source, fields, MakeIndex({{"F0", false, false, 300}}));
      }),
      0);
  EXPECT_EQ(
      CodeOf([&] {
        RzvBTreeRecordIndex(db.Manager(), source, fields, MakeIndex({{"F0", false, false, 320}}));
      }),
      30623);

  IndexFixture f(MakeFields({{D::kInteger, 0}}), MakeIndex({{"F0"}}), 1024);
  for (int i = 0; i < 300; ++i) f.Insert(Rid(i), f.Record().Int(0, i).Build());
  int32_t leaf;
  {
    RzvBTree::PageRef root(f.index->Tree(), f.kS, f.index->RootPageNo());
    // ChildPageNo(1) is the root's second child, a leaf with neighbours on both sides.
    leaf = root.View().ChildPageNo(1);
  }
  struct Damage {
    const char* what;
    int offset;
    uint8_t value;
    int32_t code;
  } damages[] = {
      {"KeySize", 12, 9, 30625},
      {"EntryCount past the page", 15, 0x7F, 30625},
      {"order of two entries", 18 + 1, 0x7F, 30613},
      {"sibling link", 2, 0x33, 30615},
  };
  // Each damage is written, checked and then undone, so each check sees exactly one damaged byte,
  // and the final CheckIntegrity proves the page was restored.
  for (const Damage& d : damages) {
    RzvBTree::PageRef page(f.index->Tree(), f.kS, leaf);
    uint8_t saved = page.View().Data()[d.offset];
    page.View().Data()[d.offset] = d.value;
    std::string message;
    EXPECT_EQ(CodeOf([&] { f.index->CheckIntegrity(f.kS); }, &message), d.code) << d.what;
    // Only the header damages report the page-number message. The entry-order and sibling-link
    // errors are compared by code alone.
    if (d.code == 30625) {
      EXPECT_EQ(message, "Invalid index page. PageNo=" + std::to_string(leaf)) << d.what;
    }
    page.View().Data()[d.offset] = saved;
  }
  f.index->CheckIntegrity(f.kS);
}

TEST(RecordIndexPagesTest, KeysWithoutTerminatorAreNeverReadPastTheirSegment) {
  // Found by fuzzing: a damaged text segment without a zero byte made the
  // comparison run off the key (a sanitizer build shows it).
  IndexFixture f(MakeFields({{D::kString, 25}, {D::kInteger, 0}}), MakeIndex({{"F0"}, {"F1"}}),
                 1024);
  for (int i = 0; i < 3; ++i) f.Insert(Rid(i), f.Record().Text(0, "abc").Int(1, i).Build());
  {
    // Three entries fit in one leaf, so the root page is that leaf.
    RzvBTree::PageRef leaf(f.index->Tree(), f.kS, f.index->RootPageNo());
    // The middle entry: the walk compares its copy with the next one.
    uint8_t* key = leaf.View().Key(1);
    std::fill(key, key + f.index->KeyRef().StoredKeySize(), uint8_t{'x'});
    // Every byte of the middle key, the zero that ends the text included, becomes 'x'. The flag
    // byte is then reset to 0, meaning a present value.
    key[0] = 0;  // not NULL
  }
  int32_t code = CodeOf([&] { f.index->CheckIntegrity(f.kS); });
  // Whether the 'x' key still orders between its neighbours is not fixed, so either an order error
  // or a pass is accepted. The check must end with a reported code.
  EXPECT_TRUE(code == 0 || code == 30613) << code;
  RzvKeyPath path;
  auto probe = f.Record().Text(0, "xxxxxxxxxxxxxxxxxxxxxxxxx").Build();
  // 25 'x' characters cover the whole text field. The search must finish without an error escaping
  // FindKey.
  EXPECT_EQ(CodeOf([&] {
              f.index->FindKey(f.kS, probe.data(), 1, RzvKeyCondition::kGreaterOrEqual, false,
                               path);
            }),
            0);
}

TEST(RecordIndexPagesTest, CircularSiblingLinksEndWalksWithAnError) {
  IndexFixture f(MakeFields({{D::kInteger, 0}}), MakeIndex({{"F0"}}), 1024);
  for (int i = 0; i < 300; ++i) f.Insert(Rid(i), f.Record().Int(0, i).Build());
  int32_t leaf;
  {
    RzvBTree::PageRef root(f.index->Tree(), f.kS, f.index->RootPageNo());
    leaf = root.View().ChildPageNo(2);
    RzvBTree::PageRef page(f.index->Tree(), f.kS, leaf);
    // Both links of the third leaf now point back at itself, so any walk along the leaves that
    // reaches it never moves on.
    page.View().SetPriorSiblingNo(leaf);
    page.View().SetNextSiblingNo(leaf);
  }
  RzvKeyPath path;
  ASSERT_TRUE(f.index->FindKey(f.kS, f.Record().Int(0, 299).Build().data(), 1,
                               RzvKeyCondition::kEqual, false, path));
  ASSERT_NE(path.LeafLevel().PageNo, leaf);  // the last leaf: its RecNo walks through the loop
  // A RecNo for the last leaf walks the sibling chain and meets the loop; RecordCount meets it
  // too. Both report the same code, and the integrity check reports the sibling-link code seen
  // above.
  EXPECT_EQ(CodeOf([&] { f.index->Tree().RecNo(f.kS, path); }), 30614);
  EXPECT_EQ(CodeOf([&] { f.index->RecordCount(f.kS); }), 30614);
  EXPECT_EQ(CodeOf([&] { f.index->CheckIntegrity(f.kS); }), 30615);
}

TEST(KeyPathTest, PositionOfDeepPathsStaysBelowOneAndOrdered) {
  // Eight levels of 1000 entries: the denominator (1e24) is past any
  // 64-bit integer.
  RzvKeyPath a, b;
  // Push takes a level number, an index and a count of entries at that level. Level 0 is 500 of
  // 1000, and every deeper level is 999 of 1000.
  for (int level = 0; level < 8; ++level) {
    a.Push(level, level == 0 ? 500 : 999, 1000);
    b.Push(level, level == 0 ? 500 : (level == 1 ? 998 : 999), 1000);
  }
  // The position is about 0.5 + 0.999 / 1000 × (1 + 0.001 + ...), which is close to 0.501.
  EXPECT_GT(a.Position(), 0.5009);
  EXPECT_LT(a.Position(), 0.5011);
  EXPECT_LT(b.Position(), a.Position());
  // b differs only at level 1, by one entry of 1000 × 1000, so it lies 1e-6 below a.
  EXPECT_NEAR(a.Position() - b.Position(), 1e-6, 1e-9);
  EXPECT_EQ(RzvKeyPath::Compare(b, a), -1);
  RzvKeyPath c;
  c.Push(99, 0, 1);
  // c's single level is numbered 99 while a's run 0..7, and comparing the two paths is refused.
  EXPECT_EQ(CodeOf([&] { RzvKeyPath::Compare(a, c); }), 30621);
  RzvKeyPath full;
  for (int i = 0; i < RzvKeyPath::kMaxDepth; ++i) full.Push(i, 0, 1);
  // A path already at kMaxDepth levels refuses one more Push.
  EXPECT_EQ(CodeOf([&] { full.Push(1, 0, 1); }), 30624);
}

}  // namespace
}  // namespace rzv
