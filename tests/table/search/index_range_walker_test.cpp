/*
 * Checks the walker that steps through the part of an index selected by merged scan conditions.
 * Seeded random searches through every index must return the brute-force matches in index order,
 * both forward and backward, and must leave no part taken out. A second test builds index-order
 * bitmaps that map 1-based record numbers of the filtered rows to leaf positions and back, and
 * that go stale after any table change. Other tests cover refused conditions and an empty table. A
 * 100,000-record fixture counts file page reads on a cold cache and checks which access path the
 * chooser picks for a narrow range and for a wide one.
 */
#include "engine/table/search/index_range_walker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/table/search/access_path.h"
#include "engine/table/search/condition_merge.h"
#include "engine/table/search/field_comparison_expression.h"
#include "rzv_test_support.h"
#include "table/search/search_fixture.h"

namespace rzv {
namespace {

using ::rzv::testing::kCat;
using ::rzv::testing::kCode;
using ::rzv::testing::kN;
using ::rzv::testing::SearchTable;
using ::rzv::testing::TableDatabase;
using Op = RzvComparisonOperator;
constexpr int32_t kSession = SearchTable::kSession;

RzvFieldComparison Term(int field, Op op, RzvVariant value, bool ci = false, bool partial = false) {
  RzvFieldComparison t;
  t.FieldNo = field;
  t.Operator = op;
  t.Value = std::move(value);
  t.CaseInsensitive = ci;
  t.Partial = partial;
  return t;
}

RzvVariant Text(const std::string& s) {
  RzvVariant v;
  v.SetAsString(s);
  return v;
}
RzvVariant Int(int32_t n) {
  RzvVariant v;
  v.SetAsInteger(n);
  return v;
}

// The RecordIDs of the whole index in index order.
std::vector<RzvRecordID> IndexOrder(RzvBTreeRecordIndex& index) {
  std::vector<RzvRecordID> out;
  RzvIndexRangeWalker walker(index, kSession, {});
  for (bool ok = walker.First(); ok; ok = walker.Next()) out.push_back(walker.RecordID());
  return out;
}

// The search as a cursor runs it, through one index: offered conditions,
// merged, the range walked, the parts the range guarantees taken out.
struct Outcome {
  bool empty = false;
  std::vector<RzvRecordID> forward, backward;
  double start = 0, end = 0;
};

// Order matters. Conditions are merged first, using the index's key order over n leading fields.
// Parts are taken out only after the merge is found non-empty, and the walker gets the merged
// conditions. Each row is re-read by ID and checked against the remaining terms. Positions are
// read between the forward and backward walks, and the scope puts everything back on return.
Outcome SearchThrough(SearchTable& t, RzvBTreeRecordIndex& index, RzvSearchExpression& e,
                      const std::vector<RzvScanSearchCondition>& offered) {
  Outcome o;
  std::vector<const RzvScanSearchCondition*> in;
  for (const auto& c : offered) in.push_back(&c);
  const RzvMergedConditions merged = RzvMergeIndexConditions(
      in,
      [&](const uint8_t* a, const uint8_t* b, int n) { return index.CompareRecordKeys(a, b, n); });
  if (merged.Empty) {
    o.empty = true;
    return o;
  }
  RzvResidualScope scope;
  // Parts come out for every offered condition, not only for those left after the merge. The
  // brute-force comparison therefore also proves that the merged range still guarantees each
  // offered term.
  for (const auto& c : offered) scope.TakeOut(c);
  RzvIndexRangeWalker walker(index, kSession, merged.Conditions);
  std::vector<uint8_t> record(static_cast<size_t>(t.Fields().WorkingRecordSize()));
  auto keep = [&](const RzvRecordID& id) {
    EXPECT_TRUE(t.Table().ReadRecord(kSession, id, record.data()));
    return e.Evaluate(record.data(), t.Fields());
  };
  for (bool ok = walker.First(); ok; ok = walker.Next()) {
    if (keep(walker.RecordID())) o.forward.push_back(walker.RecordID());
  }
  o.start = walker.StartPosition();
  o.end = walker.EndPosition();
  for (bool ok = walker.Last(); ok; ok = walker.Prior()) {
    if (keep(walker.RecordID())) o.backward.push_back(walker.RecordID());
  }
  return o;
}

TEST(IndexRangeWalkerTest, RandomSearchesThroughEveryIndexMatchBruteForceInIndexOrder) {
  const uint32_t seed = 4242u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  SearchTable t;
  t.FillRandom(rng, 600);
  const RzvFieldDefs& f = t.Fields();
  const auto all = t.All();
  // Rows keyed by record ID, so the brute-force pass runs in ID order, independent of any index.
  std::map<RzvRecordID, std::vector<uint8_t>> records(all.begin(), all.end());
  // Every index must hold every row, NULL keys included, so projecting `expected` onto an index's
  // order gives exactly the order its walk must produce.
  std::map<std::string, std::vector<RzvRecordID>> orders;
  for (int i = 0; i < t.Table().IndexCount(); ++i) {
    orders[t.Table().Index(i).Def().Name()] = IndexOrder(t.Table().Index(i));
    ASSERT_EQ(orders[t.Table().Index(i).Def().Name()].size(), all.size());
  }

  std::vector<std::string> texts = testing::SearchCategories();
  for (const auto& code : testing::SearchCodes()) texts.push_back(code);
  texts.erase(std::remove(texts.begin(), texts.end(), std::string()), texts.end());
  int walked = 0, empty_ranges = 0;
  for (int round = 0; round < 250; ++round) {
    std::vector<RzvFieldComparison> terms;
    // As in the expression test, but with integers from -6 to 37 and partial terms 1 time in 9.
    const int n = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) {
      const int field = std::vector<int>{kCat, kN, kCode}[rng() % 3];
      RzvVariant value;
      if (rng() % 12 == 0) {
        value.SetNull(RzvStorageType::kString);
      } else if (field == kN) {
        value = Int(static_cast<int32_t>(rng() % 44) - 6);
      } else {
        value = Text(texts[rng() % texts.size()]);
      }
      terms.push_back(
          Term(field, static_cast<Op>(rng() % 5), value, rng() % 2 == 0, rng() % 9 == 0));
    }
    RzvFieldComparisonExpression e(f, terms);
    std::set<RzvRecordID> expected;
    for (const auto& [id, record] : records) {
      if (e.Evaluate(record.data(), f)) expected.insert(id);
    }
    for (int i = 0; i < t.Table().IndexCount(); ++i) {
      RzvBTreeRecordIndex& index = t.Table().Index(i);
      SCOPED_TRACE("round " + std::to_string(round) + " index " + index.Def().Name());
      std::vector<RzvScanSearchCondition> offered;
      e.OfferIndexConditions(index.Def(), index.KeyRef(), f, offered);
      if (offered.empty()) continue;
      const Outcome o = SearchThrough(t, index, e, offered);
      // An empty merged range is accepted only when brute force also finds nothing.
      if (o.empty) {
        ++empty_ranges;
        ASSERT_TRUE(expected.empty());
        continue;
      }
      ++walked;
      // The same records, in the index's order, and back.
      std::vector<RzvRecordID> in_order;
      for (const RzvRecordID& id : orders[index.Def().Name()]) {
        if (expected.count(id)) in_order.push_back(id);
      }
      ASSERT_EQ(o.forward, in_order);
      std::reverse(in_order.begin(), in_order.end());
      ASSERT_EQ(o.backward, in_order);
      ASSERT_LE(o.start, o.end);
      for (int p = 0; p < e.PartCount(); ++p) ASSERT_FALSE(e.IsTakenOut(p));
    }
  }
  // Lower bounds that show the random searches really walked ranges and hit contradictions.
  EXPECT_GT(walked, 150);
  EXPECT_GT(empty_ranges, 0);
}

TEST(IndexRangeWalkerTest, IndexOrderBitmapsNumberVisibleRecordsInTheCursorsOrder) {
  std::mt19937 rng(99);
  SearchTable t;
  t.FillRandom(rng, 500);
  const RzvFieldDefs& f = t.Fields();
  RzvBTreeRecordIndex& by_n = t.Table().Index("ByN");
  RzvBTreeRecordIndex& by_cat = t.Table().Index("ByCat");
  RzvFieldComparisonExpression e(
      f, {Term(kCat, Op::kEqual, Text("WORK"), true), Term(kCode, Op::kGreater, Text("a1"))});
  std::vector<uint8_t> record(static_cast<size_t>(f.WorkingRecordSize()));
  auto passes = [&](const RzvRecordID& id) {
    EXPECT_TRUE(t.Table().ReadRecord(kSession, id, record.data()));
    return e.Evaluate(record.data(), f);
  };
  // Built from the whole `ByN` order, independent of the `ByCat` range, to serve as the reference
  // numbering.
  std::vector<RzvRecordID> expected;  // visible records in ByN order
  for (const RzvRecordID& id : IndexOrder(by_n)) {
    if (passes(id)) expected.push_back(id);
  }
  ASSERT_GT(expected.size(), 20u);

  // Cursor order ByN, access through the ByCat range: every leaf of ByN is
  // numbered, each qualifying record's bit found through its ByN path.
  std::vector<RzvScanSearchCondition> offered;
  e.OfferIndexConditions(by_cat.Def(), by_cat.KeyRef(), f, offered);
  ASSERT_EQ(offered.size(), 1u);
  RzvRecordBitmap bitmap;
  bitmap.StartIndexOrder(by_n.Def().ObjectID());
  // Numbering every `ByN` leaf gives one bit position per row, so the bit count equals the record
  // count before any bit is set.
  RzvIndexRangeWalker::AddAllLeaves(by_n, kSession, bitmap);
  EXPECT_EQ(bitmap.Bits().BitCount(), t.Table().RecordCount());
  {
    RzvResidualScope scope;
    scope.TakeOut(offered[0]);
    RzvIndexRangeWalker walker(by_cat, kSession, offered);
    for (bool ok = walker.First(); ok; ok = walker.Next()) {
      const RzvRecordID id = walker.RecordID();
      if (!passes(id)) continue;
      RzvKeyPath path;
      by_n.FindRecordPath(kSession, id, nullptr, path);
      bitmap.Bits().Set(RzvIndexRangeWalker::PositionOfPath(bitmap, path));
    }
  }
  // `MarkBuilt` records the table's modification count. Count and number lookups are used only
  // after this, and `IsCurrent` later compares against the count.
  bitmap.MarkBuilt(t.Table().ModificationCount());
  ASSERT_EQ(bitmap.Count(), static_cast<int32_t>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    // Record numbers are 1-based. Record number i + 1 must map to a position whose record ID is
    // the i-th row in `ByN` order, and that row's path must map back to i + 1.
    const int32_t position = bitmap.PositionOfRecNo(static_cast<int64_t>(i) + 1);
    ASSERT_EQ(RzvIndexRangeWalker::RecordIDOfPosition(by_n, kSession, bitmap, position),
              expected[i]);
    RzvKeyPath path;
    by_n.FindRecordPath(kSession, expected[i], nullptr, path);
    ASSERT_EQ(bitmap.RecNoOfPosition(RzvIndexRangeWalker::PositionOfPath(bitmap, path)),
              static_cast<int32_t>(i) + 1);
  }
  // SetRecNo beyond the count lands on the last visible record.
  EXPECT_EQ(RzvIndexRangeWalker::RecordIDOfPosition(by_n, kSession, bitmap,
                                                    bitmap.PositionOfRecNo(100000)),
            expected.back());

  // Cursor order and access index the same: the walk numbers only the
  // leaves of its range.
  RzvRecordBitmap ranged;
  ranged.StartIndexOrder(by_cat.Def().ObjectID());
  RzvIndexRangeWalker walker(by_cat, kSession, offered);
  // `FillIndexOrderBitmap` returns how many rows the predicate kept. Because cursor order and
  // access path are the same index, only the range's leaves are numbered, which leaves fewer bits
  // than rows.
  EXPECT_EQ(walker.FillIndexOrderBitmap(ranged, passes), static_cast<int64_t>(expected.size()));
  EXPECT_LT(ranged.Bits().BitCount(), t.Table().RecordCount());
  std::vector<RzvRecordID> in_cat_order;
  for (const RzvRecordID& id : IndexOrder(by_cat)) {
    if (std::find(expected.begin(), expected.end(), id) != expected.end()) {
      in_cat_order.push_back(id);
    }
  }
  // Here the numbering follows `ByCat` order, so the reference is `expected` reordered by `ByCat`.
  for (int32_t n = 1; n <= ranged.Count(); ++n) {
    ASSERT_EQ(RzvIndexRangeWalker::RecordIDOfPosition(by_cat, kSession, ranged,
                                                      ranged.PositionOfRecNo(n)),
              in_cat_order[static_cast<size_t>(n - 1)]);
  }

  // Any change of the table makes both stale.
  ranged.MarkBuilt(t.Table().ModificationCount());
  t.Insert(t.Row("work", 1, "b2"));
  EXPECT_FALSE(bitmap.IsCurrent(t.Table().ModificationCount()));
  EXPECT_FALSE(ranged.IsCurrent(t.Table().ModificationCount()));
}

TEST(IndexRangeWalkerTest, ConditionsOnAnotherIndexOrTwoEndsOfAKindAreRefused) {
  SearchTable t;
  RzvBTreeRecordIndex& by_n = t.Table().Index("ByN");
  std::vector<uint8_t> key(static_cast<size_t>(t.Fields().WorkingRecordSize()));
  const int32_t other = t.Table().Index("ByCat").Def().ObjectID();
  auto cond = [&](int32_t id, RzvKeyCondition kind) {
    return RzvScanSearchCondition::ForIndex(id, kind, key, 1);
  };
  // A condition naming another index's object ID is refused when the walker is built, with the
  // index ID and the condition count in the message.
  testing::ExpectError(
      [&] { RzvIndexRangeWalker(by_n, kSession, {cond(other, RzvKeyCondition::kEqual)}); }, 30807,
      "Invalid scan condition - indexID = " + std::to_string(other) + ", count = 1");
  const int32_t id = by_n.Def().ObjectID();
  // A `kLess` together with a `kEqual` on the same index is refused with the same code.
  EXPECT_EQ(testing::CodeOf([&] {
              RzvIndexRangeWalker(
                  by_n, kSession,
                  {cond(id, RzvKeyCondition::kLess), cond(id, RzvKeyCondition::kEqual)});
            }),
            30807);
  // An empty table has an empty range.
  RzvIndexRangeWalker walker(by_n, kSession, {});
  EXPECT_FALSE(walker.First());
  EXPECT_FALSE(walker.Next());
  // With no current row, `RecordID` raises rather than returning an ID.
  EXPECT_EQ(testing::CodeOf([&] { walker.RecordID(); }), 30604);
}

// 100,000 records: what the index paths read, measured on a cold cache.
class PageReadTest : public ::testing::Test {
 protected:
  // K is drawn from [0, `kRecords`), so a K range of width 1000 covers about 1% of rows, and
  // duplicate K values are expected in the non-unique `ByK`.
  static constexpr int kRecords = 100000;

  // Two indexes: unique `ById` over the row counter and non-unique `ByK` over the random K. All
  // inserts run in one transaction, committed before the tests run.
  void SetUp() override {
    RzvFieldDefs fields;
    fields.Add(RzvFieldDef("ID", RzvDeclaredType::kInteger));
    fields.Add(RzvFieldDef("K", RzvDeclaredType::kInteger));
    fields.Add(RzvFieldDef("NOTE", RzvDeclaredType::kString, 40));
    RzvIndexDefs indexes;
    RzvIndexDef by_id;
    by_id.SetName("ById");
    by_id.SetUnique(true);
    by_id.AddColumn("ID");
    indexes.Add(by_id);
    RzvIndexDef by_k;
    by_k.SetName("ByK");
    by_k.AddColumn("K");
    indexes.Add(by_k);
    RzvDiskTableData::CreateTable(db_.Manager(), db_.TableList(), "T", fields, indexes, 4);
    Open();
    std::mt19937 rng(5);
    table_->StartTransaction();
    std::vector<uint8_t> r(static_cast<size_t>(table_->Fields().WorkingRecordSize()));
    for (int32_t i = 0; i < kRecords; ++i) {
      // The working record is re-initialized for every row before its three fields are written.
      InitWorkingRecord(table_->Fields(), r.data(), false);
      const auto k = static_cast<int32_t>(rng() % kRecords);
      WriteFieldValue(table_->Fields(), 0, &i, r.data());
      WriteFieldValue(table_->Fields(), 1, &k, r.data());
      WriteFieldValue(table_->Fields(), 2, "some note text", r.data());
      table_->InsertRecord(kSession, r.data());
    }
    table_->CommitTransaction(kSession);
  }
  void Open() {
    table_ = std::make_unique<RzvDiskTableData>(db_.Manager(), db_.TableList(), "T");
    table_->Open(kSession);
  }
  // Drops every cached page: the next reads come from the file.
  void ColdCache() {
    table_.reset();
    db_.Reopen();
    Open();
    db_.Manager().ResetPageReadCounts();
  }
  // Only `field` is set in a working-record-sized key, the layout `ForIndex` conditions compare
  // over their first fields.
  std::vector<uint8_t> Key(int field, int32_t v) {
    std::vector<uint8_t> key(static_cast<size_t>(table_->Fields().WorkingRecordSize()));
    InitWorkingRecord(table_->Fields(), key.data(), false);
    WriteFieldValue(table_->Fields(), field, &v, key.data());
    return key;
  }

  TableDatabase db_;
  std::unique_ptr<RzvDiskTableData> table_;
};

TEST_F(PageReadTest, UniqueEqualityReadsAHandfulAndAOnePercentRangeUnderTwoPercent) {
  // The page total is taken before any cold cache and serves as the scale for both bounds.
  const int64_t table_pages = db_.Manager().GetTotalPageCount();
  RzvBTreeRecordIndex* by_id = &table_->Index("ById");

  // Equality on the unique index: both ends found and the record read.
  ColdCache();
  // `ColdCache` replaces `table_`, so the index reference taken before it would dangle and must be
  // taken again.
  by_id = &table_->Index("ById");
  RzvScanSearchCondition eq = RzvScanSearchCondition::ForIndex(
      by_id->Def().ObjectID(), RzvKeyCondition::kEqual, Key(0, 54321), 1);
  RzvIndexRangeWalker one(*by_id, kSession, {eq});
  ASSERT_TRUE(one.First());
  std::vector<uint8_t> record(static_cast<size_t>(table_->Fields().WorkingRecordSize()));
  ASSERT_TRUE(table_->ReadRecord(kSession, one.RecordID(), record.data()));
  EXPECT_FALSE(one.Next());
  const int64_t equality_reads = db_.Manager().PageReadCounts().FileReads;
  // A single-key lookup on the unique index, plus one record read, may cost at most 8 file reads,
  // whatever the table size.
  EXPECT_LE(equality_reads, 8) << "of " << table_pages;

  // K in [40000, 41000): about 1% of the records.
  ColdCache();
  RzvBTreeRecordIndex& by_k = table_->Index("ByK");
  const int32_t k_id = by_k.Def().ObjectID();
  RzvIndexRangeWalker range(
      by_k, kSession,
      {RzvScanSearchCondition::ForIndex(k_id, RzvKeyCondition::kGreaterOrEqual, Key(1, 40000), 1),
       RzvScanSearchCondition::ForIndex(k_id, RzvKeyCondition::kLess, Key(1, 41000), 1)});
  int64_t found = 0;
  for (bool ok = range.First(); ok; ok = range.Next()) {
    range.RecordID();
    ++found;
  }
  // About 1000 matches expected, with a tolerance of ±250. File reads must stay below 2% of the
  // table's pages.
  EXPECT_NEAR(static_cast<double>(found), kRecords / 100.0, kRecords / 400.0);
  const int64_t range_reads = db_.Manager().PageReadCounts().FileReads;
  EXPECT_LT(range_reads, table_pages / 50) << "of " << table_pages;
  RecordProperty("table_pages", static_cast<int>(table_pages));
  RecordProperty("equality_reads", static_cast<int>(equality_reads));
  RecordProperty("range_reads", static_cast<int>(range_reads));

  // The choice: the 1% range wins over the full scan, with positions from
  // the walker's key paths; a range over most of the table loses to it.
  RzvAccessStatistics stats;
  stats.RecordCount = table_->RecordCount();
  stats.StoredRecordSize = table_->Fields().StoredRecordSize();
  stats.PageDataSize = db_.Manager().PageSize() - kPageHeaderSize;
  stats.ScanRecords = stats.RecordCount;
  RzvAccessCandidate c;
  c.IndexObjectID = k_id;
  c.KeySize = by_k.KeyRef().StoredKeySize();
  c.StartPosition = range.StartPosition();
  c.EndPosition = range.EndPosition();
  EXPECT_NEAR(c.EndPosition - c.StartPosition, 0.01, 0.003);
  EXPECT_EQ(RzvChooseAccessPath({c}, stats).IndexObjectID, k_id);
  // K > 3000 covers about 97% of the rows. `Locate` sets the positions without walking the range,
  // and with so wide a range the chooser prefers the full scan.
  RzvIndexRangeWalker most(
      by_k, kSession,
      {RzvScanSearchCondition::ForIndex(k_id, RzvKeyCondition::kGreater, Key(1, 3000), 1)});
  ASSERT_TRUE(most.Locate());
  c.StartPosition = most.StartPosition();
  c.EndPosition = most.EndPosition();
  EXPECT_TRUE(RzvChooseAccessPath({c}, stats).FullScan());
}

}  // namespace
}  // namespace rzv
