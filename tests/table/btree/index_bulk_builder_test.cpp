// Differential tests of the bulk index build: an index built from all
// records at once must be the index that inserting the records one by one
// builds: the same entries in the same order, the same lookups, a clean
// integrity walk, and a tree that later inserts and deletes keep working on
// (its splits and merges included), before and after a reopen.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "engine/storage/base/exception.h"
#include "engine/table/btree/btree_bulk_loader.h"
#include "engine/table/btree/index_bulk_builder.h"
#include "rzv_test_support.h"
#include "table/btree/index_fixture.h"

namespace rzv {
namespace {

using ::rzv::testing::CodeOf;
using ::rzv::testing::IndexFixture;
using ::rzv::testing::MakeFields;
using ::rzv::testing::MakeIndex;
using ::rzv::testing::RecordBuilder;
using D = RzvDeclaredType;

// Draws a length uniformly from min_len to max_len inclusive, then picks each character with rng()
// % strlen(alphabet), so the alphabet must not be empty; ("ab", 0, 5) can yield "" as well as
// "babab".
std::string RandomText(std::mt19937& rng, const char* alphabet, int min_len, int max_len) {
  std::string s;
  const int len = std::uniform_int_distribution<int>(min_len, max_len)(rng);
  const size_t n = std::char_traits<char>::length(alphabet);
  for (int i = 0; i < len; ++i) s += alphabet[rng() % n];
  return s;
}

// One scenario run against both fixtures: records is how many generated records the table starts
// with, and page_size goes to each scratch database.
struct Case {
  const char* name;
  RzvFieldDefs fields;
  RzvIndexDef def;
  int32_t page_size;
  int records;
  // Fills the record's fields (NULL when a field is left alone).
  std::function<void(std::mt19937&, RecordBuilder&)> make;
};

// The position of a case in this vector is the test parameter, and its seed is derived from it, so
// reordering the cases changes which random data each one gets.
std::vector<Case> Cases() {
  // The first two prefixes differ only in their last character, and truncation may cut any of
  // them, so keys share long leading runs.
  static const char* const kPrefixes[] = {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRSU",
                                          "abcdefghijklmnopqrst"};
  // One record in 20 keeps F0 NULL; rng() % 300 - 150 spans -150..149, so 5000 records give each
  // value many duplicates.
  auto ints = [](std::mt19937& rng, RecordBuilder& b) {
    if (rng() % 20 != 0) b.Int(0, static_cast<int32_t>(rng() % 300) - 150);
  };
  auto desc_ci = [](std::mt19937& rng, RecordBuilder& b) {
    // F0 spans 0..39 and F1 is 1 to 3 letters of "aAbB", so case-insensitive equal texts such as
    // "ab" and "AB" collide often.
    if (rng() % 25 != 0) b.Int(0, static_cast<int32_t>(rng() % 40));
    if (rng() % 20 != 0) b.Text(1, RandomText(rng, "aAbB", 1, 3).c_str());
  };
  auto truncated = [](std::mt19937& rng, RecordBuilder& b) {
    std::string text = kPrefixes[rng() % 3];
    // One time in four the prefix is cut to 0..20 characters before 0..5 letters of 'a'/'b' are
    // appended.
    if (rng() % 4 == 0) text.resize(rng() % 21);
    text += RandomText(rng, "ab", 0, 5);
    // An empty text is never written, so it stays NULL, like the one-in-30 case.
    if (rng() % 30 != 0 && !text.empty()) b.Text(0, text.c_str());
    if (rng() % 10 != 0) b.Int(1, static_cast<int32_t>(rng() % 3));
  };
  auto short_prefix = [](std::mt19937& rng, RecordBuilder& b) {
    // Texts of 4 to 14 letters against an index that keeps 8 characters, so many keys are equal
    // once truncated.
    if (rng() % 15 != 0) b.Text(0, RandomText(rng, "aAbB", 4, 14).c_str());
  };
  auto pairs = [](std::mt19937& rng, RecordBuilder& b) {
    // F0 is drawn from 0..4999 for 20000 records, so duplicates depend on F1, which takes the full
    // 32-bit range through the cast.
    b.Int(0, static_cast<int32_t>(rng() % 5000));
    b.Int(1, static_cast<int32_t>(rng()));
  };
  return {
      {"integers, duplicates and NULLs", MakeFields({{D::kInteger, 0}}), MakeIndex({{"F0"}}), 1024,
       5000, ints},
      {"descending integer, case-insensitive text",
       MakeFields({{D::kInteger, 0}, {D::kString, 10}}),
       MakeIndex({{"F0", true}, {"F1", false, true}}), 1024, 4000, desc_ci},
      {"truncated texts sharing their prefixes", MakeFields({{D::kString, 25}, {D::kInteger, 0}}),
       MakeIndex({{"F0"}, {"F1", true}}), 1024, 3000, truncated},
      {"descending case-insensitive text truncated at 8", MakeFields({{D::kString, 30}}),
       MakeIndex({{"F0", true, true, 8}}), 1024, 3000, short_prefix},
      {"empty table", MakeFields({{D::kInteger, 0}}), MakeIndex({{"F0"}}), 1024, 0, ints},
      {"one record", MakeFields({{D::kInteger, 0}}), MakeIndex({{"F0"}}), 1024, 1, ints},
      {"large pages", MakeFields({{D::kInteger, 0}, {D::kInteger, 0}}),
       MakeIndex({{"F0"}, {"F1", true}}), 32768, 20000, pairs},
  };
}

class IndexBulkBuildTest : public ::testing::TestWithParam<int> {};

TEST_P(IndexBulkBuildTest, EqualsTheIndexBuiltByInserts) {
  // The case is copied out of a freshly built vector.
  const Case c = Cases()[static_cast<size_t>(GetParam())];
  const uint32_t seed = 20261213u + static_cast<uint32_t>(GetParam());
  SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
  std::mt19937 rng(seed);

  // Both fixtures get identical fields, definition and page size, and each creates its index empty
  // in its constructor.
  IndexFixture inserted(c.fields, c.def, c.page_size);
  IndexFixture bulk(c.fields, c.def, c.page_size);
  std::vector<RzvRecordID> ids;
  std::set<RzvRecordID> used;
  // RecordIDs come from 50000 pages times 40 slots; the do-while rejects any id already in used,
  // which is never erased, so an id deleted later is not reused either.
  for (int i = 0; i < c.records; ++i) {
    RzvRecordID id;
    do {
      id = {static_cast<int32_t>(1 + rng() % 50000), static_cast<uint16_t>(rng() % 40)};
    } while (!used.insert(id).second);
    RecordBuilder b = inserted.Record();
    c.make(rng, b);
    ids.push_back(id);
    inserted.Insert(id, b.Build());  // in random RecordID order
  }
  // The bulk index is dropped, given the same records, and created again from them all at once.
  bulk.index->DropIndex(bulk.kS);
  bulk.source.records = inserted.source.records;
  bulk.index->CreateIndex(bulk.kS);

  // Checks integrity, equal forward order, exact reverse order backward and the record count, then
  // 40 random ranks: RecNo is 1-based, so rank 0 is RecNo 1. For each key-prefix length up to the
  // segment count, each condition and both values of last, FindKey on the two indexes must agree
  // on found and on the RecordID reached. It draws from the shared rng, so each call probes other
  // ranks.
  auto compare = [&](const char* when) {
    SCOPED_TRACE(when);
    ASSERT_NO_THROW(bulk.index->CheckIntegrity(bulk.kS));
    const std::vector<RzvRecordID> order = inserted.Forward();
    // Guards against both indexes being equally empty or short: the inserted index must hold every
    // record.
    ASSERT_EQ(order.size(), inserted.source.records.size());
    ASSERT_EQ(bulk.Forward(), order);
    ASSERT_EQ(bulk.Backward(), std::vector<RzvRecordID>(order.rbegin(), order.rend()));
    ASSERT_EQ(bulk.index->RecordCount(bulk.kS), static_cast<int64_t>(order.size()));
    if (order.empty()) {
      // With no records the tree is a single root page.
      EXPECT_EQ(bulk.index->Tree().Height(bulk.kS), 1);
      return;
    }
    const int segments = bulk.index->KeyRef().SegmentCount();
    for (int probe = 0; probe < 40; ++probe) {
      const size_t rank = rng() % order.size();
      EXPECT_EQ(bulk.index->RecNoOfRecord(bulk.kS, order[rank], nullptr),
                static_cast<int64_t>(rank + 1));
      EXPECT_EQ(bulk.index->RecordAtRecNo(bulk.kS, static_cast<int64_t>(rank + 1)), order[rank]);
      const std::vector<uint8_t>& record = bulk.source.records.at(order[rank]);
      for (int fields = 1; fields <= segments; ++fields) {
        for (auto condition :
             {RzvKeyCondition::kEqual, RzvKeyCondition::kGreater, RzvKeyCondition::kLessOrEqual}) {
          for (bool last : {false, true}) {
            RzvKeyPath a, b;
            const bool found_a =
                inserted.index->FindKey(inserted.kS, record.data(), fields, condition, last, a);
            const bool found_b =
                bulk.index->FindKey(bulk.kS, record.data(), fields, condition, last, b);
            // A failing ASSERT here leaves only the lambda, hence the HasFatalFailure checks after
            // each call.
            ASSERT_EQ(found_a, found_b);
            if (found_a) {
              EXPECT_EQ(inserted.index->PathToRecordID(inserted.kS, a),
                        bulk.index->PathToRecordID(bulk.kS, b));
            }
          }
        }
      }
    }
  };
  compare("built");
  if (HasFatalFailure()) return;
  // A bulk-built tree is never taller, and its leaves are fuller.
  EXPECT_LE(bulk.index->Tree().Height(bulk.kS), inserted.index->Tree().Height(inserted.kS));
  EXPECT_LE(bulk.index->Tree().LeafPageCount(bulk.kS),
            inserted.index->Tree().LeafPageCount(inserted.kS));

  // Reopen commits nothing, so without this Commit the loaded pages would not be in the file that
  // is reopened.
  bulk.db.Commit();
  bulk.Reopen();
  compare("after a commit and a reopen");
  if (HasFatalFailure()) return;

  // Later changes split and merge the loaded pages like any others.
  for (int op = 0; op < std::max(200, c.records / 2); ++op) {
    if (!ids.empty() && rng() % 2 == 0) {
      const size_t pick = rng() % ids.size();
      const RzvRecordID id = ids[pick];
      // Swapping the last id into the picked slot removes it in constant time; the order of ids
      // does not matter.
      ids[pick] = ids.back();
      ids.pop_back();
      // Every delete and insert goes to both fixtures alike, so their indexes must still match at
      // the final compare.
      inserted.Delete(id);
      bulk.Delete(id);
      continue;
    }
    RzvRecordID id;
    do {
      id = {static_cast<int32_t>(1 + rng() % 50000), static_cast<uint16_t>(rng() % 40)};
    } while (!used.insert(id).second);
    RecordBuilder b = inserted.Record();
    c.make(rng, b);
    ids.push_back(id);
    inserted.Insert(id, b.Build());
    bulk.Insert(id, b.Build());
  }
  compare("after inserts and deletes");
}

// Range excludes its end, giving one instance per case.
INSTANTIATE_TEST_SUITE_P(Keys, IndexBulkBuildTest,
                         ::testing::Range(0, static_cast<int>(Cases().size())));

TEST(IndexBulkBuildUniqueTest, DuplicatesAreRefusedBeforeAnyTreeChanges) {
  // Case-insensitive "abc" and "ABC" are one key; so are two NULLs.
  struct Refusal {
    // Chooses between the unique and the primary key refusal, each with its own code and message.
    bool primary;
    std::vector<const char*> texts;  // null: NULL
    int code;
    const char* message;
  };
  const Refusal refusals[] = {
      {false, {"x", "abc", "ABC"}, 30320, "Constraint unique 'IX' violated. Duplicate found."},
      {true,
       {nullptr, "y", nullptr},
       30321,
       "Primary Key constraint 'IX' violated. Duplicate found."},
  };
  for (const Refusal& r : refusals) {
    // The column is case-insensitive; the primary case is not marked unique and must still refuse
    // its two NULLs.
    RzvIndexDef def = MakeIndex({{"F0", false, true}}, !r.primary);
    def.SetPrimary(r.primary);
    IndexFixture f(MakeFields({{D::kString, 10}}), def, 1024);
    // Dropping and committing first makes the page count a baseline that a refused build must
    // leave unchanged.
    f.index->DropIndex(f.kS);
    f.db.Commit();
    const int32_t pages = f.db.Manager().GetTotalPageCount();
    for (size_t i = 0; i < r.texts.size(); ++i) {
      RecordBuilder b = f.Record();
      if (r.texts[i]) b.Text(0, r.texts[i]);
      // Rid(i) is {10, i}, so Rid(2) is the third, duplicate record.
      f.source.records[testing::Rid(static_cast<int>(i))] = b.Build();
    }
    std::string message;
    EXPECT_EQ(CodeOf([&] { f.index->CreateIndex(f.kS); }, &message), r.code);
    EXPECT_EQ(message, r.message);
    EXPECT_EQ(f.index->RootPageNo(), -1);
    f.db.Commit();
    EXPECT_EQ(f.db.Manager().GetTotalPageCount(), pages);
    // Without the duplicate it builds.
    f.source.records.erase(testing::Rid(2));
    f.index->CreateIndex(f.kS);
    EXPECT_EQ(f.Forward().size(), 2u);
  }
}

TEST(BTreeBulkLoaderTest, LevelsAreFilledEvenlyAndRefuseMisuse) {
  // Items per page and pages per level: every page but the root gets
  // floor or ceil of an even share, so none is nearly empty.
  EXPECT_EQ(RzvBTreeBulkLoader::PerPage(100, 0.9), 90);
  EXPECT_EQ(RzvBTreeBulkLoader::PerPage(3, 0.5), 2);
  // PagesFor is a ceiling division: 91 items at 90 per page need 2 pages, and 0 items need none.
  EXPECT_EQ(RzvBTreeBulkLoader::PagesFor(0, 90), 0);
  EXPECT_EQ(RzvBTreeBulkLoader::PagesFor(90, 90), 1);
  EXPECT_EQ(RzvBTreeBulkLoader::PagesFor(91, 90), 2);

  IndexFixture f(MakeFields({{D::kInteger, 0}}), MakeIndex({{"F0"}}), 1024);
  const int32_t per_leaf =
      RzvBTreeBulkLoader::PerPage(f.index->EntriesPerPage(), RzvBTreeBulkLoader::kDefaultFill);
  RzvBTree& tree = f.index->Tree();
  uint8_t key[5] = {};
  uint8_t value[6] = {};
  {
    // The loader is told to expect exactly one entry; Finish before it and a second Add after it
    // both raise 30606.
    RzvBTreeBulkLoader loader(tree, f.kS, 1);
    EXPECT_EQ(CodeOf([&] { loader.Finish(); }), 30606);  // fewer entries than announced
    loader.Add(key, value);
    EXPECT_EQ(CodeOf([&] { loader.Add(key, value); }), 30606);  // more
  }
  // per_leaf + 1 entries: two leaves of about half each under the root.
  f.index->EmptyIndex(f.kS);
  {
    // Keys are added in ascending order of i; one entry more than a leaf's share must spill into a
    // second leaf, hence height 2.
    RzvBTreeBulkLoader loader(tree, f.kS, per_leaf + 1);
    for (int i = 0; i <= per_leaf; ++i) {
      key[0] = 0;
      StoreLE<int32_t>(key + 1, i);
      RzvRecordID{1, static_cast<uint16_t>(i)}.Store(value);
      // The record source gets a matching record for every loaded entry.
      f.source.records[RzvRecordID{1, static_cast<uint16_t>(i)}] = f.Record().Int(0, i).Build();
      loader.Add(key, value);
    }
    loader.Finish();
  }
  EXPECT_EQ(tree.Height(f.kS), 2);
  EXPECT_EQ(tree.LeafPageCount(f.kS), 2);
  EXPECT_NO_THROW(f.index->CheckIntegrity(f.kS));
  // A tree that is not empty is not loaded into.
  EXPECT_EQ(CodeOf([&] { RzvBTreeBulkLoader loader(tree, f.kS, 1); }), 30606);
}

}  // namespace
}  // namespace rzv
