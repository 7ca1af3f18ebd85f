// The bulk fill of an empty disk table and AddIndex on a filled one: the
// indexes they build equal those that inserting record by record builds,
// the file passes the database check, and a failure at any step (a table
// step, a page allocation, a page write of the commit) leaves the table as
// it was before.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/base/exception.h"
#include "engine/table/table_data/database_checker.h"
#include "engine/table/table_data/disk_table_data.h"
#include "rzv_test_support.h"
#include "table/table_data/table_data_fixture.h"

namespace rzv {
namespace {

using ::rzv::testing::ExpectTableConsistent;
using ::rzv::testing::RecordBuilder;
using ::rzv::testing::TableDatabase;
using D = RzvDeclaredType;
using Point = RzvPageManager::FaultPoint;

constexpr int32_t kSession = TableDatabase::kSession;

RzvFieldDefs Fields() {
  RzvFieldDefs defs;
  defs.Add(RzvFieldDef("NAME", D::kString, 12));
  defs.Add(RzvFieldDef("N", D::kInteger));
  defs.Add(RzvFieldDef("TEXT", D::kString, 30));
  defs.Add(RzvFieldDef("ID", D::kAutoinc));
  return defs;
}

RzvIndexDef Index(const char* name, std::vector<RzvIndexColumn> columns, bool unique = false) {
  RzvIndexDef def;
  def.SetName(name);
  def.SetUnique(unique);
  for (const RzvIndexColumn& c : columns) {
    def.AddColumn(c.FieldName, c.Descending, c.CaseInsensitive, c.MaxIndexedSize);
  }
  return def;
}

// Unique names, duplicate and NULL numbers, case variants and long shared
// prefixes in a case-insensitive descending text truncated at 10.
RzvIndexDefs Indexes() {
  RzvIndexDefs defs;
  defs.Add(Index("ByName", {{"NAME"}}, true));
  defs.Add(Index("ByN", {{"N", true}, {"NAME"}}));
  defs.Add(Index("ByText", {{"TEXT", true, true, 10}, {"N"}}));
  return defs;
}

struct Row {
  std::string name;
  bool n_null;
  int32_t n;
  std::string text;  // empty: NULL
};

std::vector<Row> Rows(int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Row> rows;
  static const char* const kPrefixes[] = {"Meeting with the", "MEETING WITH THE", "Support"};
  for (int i = 0; i < count; ++i) {
    Row r{"r" + std::to_string(i), rng() % 10 == 0, static_cast<int32_t>(rng() % 40) - 20, ""};
    if (rng() % 8 != 0) r.text = std::string(kPrefixes[rng() % 3]) + " " + "ab"[rng() % 2];
    rows.push_back(r);
  }
  return rows;
}

std::vector<uint8_t> Record(const RzvFieldDefs& fields, const Row& r) {
  RecordBuilder b(fields);
  b.Text(0, r.name.c_str());
  if (!r.n_null) b.Int(1, r.n);
  if (!r.text.empty()) b.Text(2, r.text.c_str());
  return b.Build();
}

std::string NameOf(const RzvFieldDefs& fields, const uint8_t* record) {
  char text[32] = {};
  return ReadFieldValue(fields, 0, record, text, sizeof text) ? text : "";
}

// The record names in the order of index n.
std::vector<std::string> Walk(RzvDiskTableData& table, int n) {
  std::vector<std::string> out;
  std::vector<uint8_t> record(static_cast<size_t>(table.Fields().WorkingRecordSize()));
  RzvIndexPositionCache cache;
  RzvGetRecordRequest r;
  r.Mode = grmNext;
  r.BeforeFirst = true;
  r.Buffer = record.data();
  for (;;) {
    table.Index(n).GetRecordAt(kSession, r, cache);
    if (r.Result != grOK) break;
    out.push_back(NameOf(table.Fields(), record.data()));
  }
  return out;
}

// Commits without flushing: these tests commit once per record.
void NoFlush(TableDatabase& db) {
  db.Manager().SetSynchronous(RzvSynchronous::kOff);
}

std::unique_ptr<RzvDiskTableData> Create(TableDatabase& db, const char* name,
                                         const RzvIndexDefs& indexes) {
  RzvDiskTableData::CreateTable(db.Manager(), db.TableList(), name, Fields(), indexes, 4);
  auto table = std::make_unique<RzvDiskTableData>(db.Manager(), db.TableList(), name);
  table->OpenTable(kSession, false);
  return table;
}

void BulkFill(RzvDiskTableData& table, const std::vector<Row>& rows) {
  table.BeginBulkInsert(kSession);
  for (const Row& r : rows) table.InsertRecord(kSession, Record(table.Fields(), r).data());
  table.EndBulkInsert(kSession);
}

TEST(BulkInsertTest, BuildsTheIndexesThatInsertsBuild) {
  for (int count : {0, 1, 700}) {
    SCOPED_TRACE(count);
    TableDatabase db(1024);
    NoFlush(db);
    const std::vector<Row> rows = Rows(count, 20261213u + static_cast<uint32_t>(count));
    auto inserted = Create(db, "Inserted", Indexes());
    for (const Row& r : rows)
      inserted->InsertRecord(kSession, Record(inserted->Fields(), r).data());
    auto bulk = Create(db, "Bulk", Indexes());
    BulkFill(*bulk, rows);
    EXPECT_FALSE(db.Manager().HasChanges(kSession));
    EXPECT_EQ(bulk->RecordCount(), count);
    EXPECT_EQ(bulk->ModificationCount(), inserted->ModificationCount());
    EXPECT_EQ(RzvCheckDatabase(db.Manager(), db.Files()), std::vector<std::string>{});
    for (int i = 0; i < bulk->IndexCount(); ++i) {
      SCOPED_TRACE(bulk->Index(i).Def().Name());
      EXPECT_EQ(Walk(*bulk, i), Walk(*inserted, i));
    }
    // The file as committed; then the usual record operations on it.
    bulk.reset();
    inserted.reset();
    db.Reopen();
    NoFlush(db);
    bulk = std::make_unique<RzvDiskTableData>(db.Manager(), db.TableList(), "Bulk");
    bulk->OpenTable(kSession, false);
    inserted = std::make_unique<RzvDiskTableData>(db.Manager(), db.TableList(), "Inserted");
    inserted->OpenTable(kSession, false);
    ExpectTableConsistent(*bulk, kSession);
    std::vector<RzvRecordID> ids;
    bulk->ForEachRecord(kSession,
                        [&](const RzvRecordID& id, const uint8_t*) { ids.push_back(id); });
    std::vector<RzvRecordID> other;
    inserted->ForEachRecord(kSession,
                            [&](const RzvRecordID& id, const uint8_t*) { other.push_back(id); });
    for (size_t i = 0; i < ids.size(); i += 3) {
      bulk->DeleteRecord(kSession, ids[i]);
      inserted->DeleteRecord(kSession, other[i]);
    }
    for (const Row& r : Rows(count / 2, 7)) {
      Row renamed = r;
      renamed.name = "n" + r.name;
      bulk->InsertRecord(kSession, Record(bulk->Fields(), renamed).data());
      inserted->InsertRecord(kSession, Record(inserted->Fields(), renamed).data());
    }
    ExpectTableConsistent(*bulk, kSession);
    for (int i = 0; i < bulk->IndexCount(); ++i) {
      std::vector<std::string> a = Walk(*bulk, i), b = Walk(*inserted, i);
      // Equal keys may now sit in other slots: compare as sets per order.
      EXPECT_EQ(std::multiset<std::string>(a.begin(), a.end()),
                std::multiset<std::string>(b.begin(), b.end()));
    }
    EXPECT_EQ(RzvCheckDatabase(db.Manager(), db.Files()), std::vector<std::string>{});
  }
}

TEST(BulkInsertTest, RefusalsLeaveTheTableEmptyOrUntouched) {
  TableDatabase db(1024);
  NoFlush(db);
  auto table = Create(db, "Log", Indexes());
  std::vector<Row> rows = Rows(50, 1);
  // A duplicate of the unique index is found when the indexes are built:
  // nothing of the fill stays.
  rows.push_back(rows[7]);
  table->BeginBulkInsert(kSession);
  for (const Row& r : rows) table->InsertRecord(kSession, Record(table->Fields(), r).data());
  std::string message;
  EXPECT_EQ(testing::CodeOf([&] { table->EndBulkInsert(kSession); }, &message), 30320);
  EXPECT_EQ(message, "Constraint unique 'ByName' violated. Duplicate found.");
  EXPECT_FALSE(table->InBulkInsert());
  EXPECT_FALSE(db.Manager().HasChanges(kSession));
  EXPECT_EQ(table->RecordCount(), 0);
  ExpectTableConsistent(*table, kSession);
  EXPECT_EQ(RzvCheckDatabase(db.Manager(), db.Files()), std::vector<std::string>{});

  // Meanwhile updates, deletes and structural changes wait for the end.
  table->BeginBulkInsert(kSession);
  const RzvRecordID id = table->InsertRecord(kSession, Record(table->Fields(), rows[0]).data());
  EXPECT_EQ(testing::CodeOf([&] { table->DeleteRecord(kSession, id); }), 30734);
  EXPECT_EQ(testing::CodeOf([&] {
              table->UpdateRecord(kSession, id, Record(table->Fields(), rows[1]).data());
            }),
            30734);
  EXPECT_EQ(testing::CodeOf([&] { table->EmptyTable(kSession); }), 30734);
  EXPECT_EQ(testing::CodeOf([&] { table->BeginBulkInsert(kSession); }), 30733);
  table->CancelBulkInsert(kSession);
  EXPECT_EQ(table->RecordCount(), 0);
  EXPECT_FALSE(db.Manager().HasChanges(kSession));

  // Only an empty table is filled in bulk.
  BulkFill(*table, {rows[0], rows[1]});
  EXPECT_FALSE(table->CanBulkInsert(kSession));
  EXPECT_EQ(testing::CodeOf([&] { table->BeginBulkInsert(kSession); }), 30733);
  EXPECT_EQ(table->RecordCount(), 2);
  ExpectTableConsistent(*table, kSession);
}

enum class Fault { kTableStep, kAllocate, kWrite };

// Fails the k-th table step, page allocation or commit write of operation,
// for k = 1, 2, ... until it succeeds; after each failure nothing is left
// uncommitted, the table is as unchanged() expects, every index is
// consistent and the file passes the database check.
void FailEveryStep(TableDatabase& db, RzvDiskTableData& table, Fault fault,
                   const std::function<void()>& operation, const std::function<void()>& unchanged) {
  int failures = 0;
  for (int k = 1;; ++k) {
    ASSERT_LT(k, 3000);
    int seen = 0;
    auto fail = [&] {
      if (++seen == k) throw RzvException(99999, "injected");
    };
    if (fault == Fault::kTableStep) {
      table.SetFailureHook(fail);
    } else {
      const Point point = fault == Fault::kAllocate ? Point::kAllocate : Point::kWrite;
      db.Manager().SetFaultHookForTest([&, point](Point p) {
        if (p == point) fail();
      });
    }
    bool failed = false;
    try {
      operation();
    } catch (const RzvException& e) {
      ASSERT_EQ(e.NativeError(), 99999) << e.what();
      failed = true;
    }
    table.SetFailureHook(nullptr);
    db.Manager().SetFaultHookForTest({});
    if (!failed) break;
    ++failures;
    ASSERT_FALSE(table.InBulkInsert());
    ASSERT_FALSE(db.Manager().HasChanges(kSession)) << k;
    unchanged();
    ExpectTableConsistent(table, kSession);
    ASSERT_EQ(RzvCheckDatabase(db.Manager(), db.Files()), std::vector<std::string>{}) << k;
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(failures, 1);
}

TEST(BulkInsertFaultTest, AFailedFillLeavesTheTableEmpty) {
  TableDatabase db(1024);
  NoFlush(db);
  auto table = Create(db, "Log", Indexes());
  const std::vector<Row> rows = Rows(300, 3);
  for (Fault fault : {Fault::kTableStep, Fault::kAllocate, Fault::kWrite}) {
    SCOPED_TRACE(static_cast<int>(fault));
    FailEveryStep(
        db, *table, fault, [&] { BulkFill(*table, rows); },
        [&] { EXPECT_EQ(table->RecordCount(), 0); });
    if (HasFailure()) return;
    EXPECT_EQ(table->RecordCount(), 300);
    ExpectTableConsistent(*table, kSession);
    EXPECT_EQ(RzvCheckDatabase(db.Manager(), db.Files()), std::vector<std::string>{});
    table->EmptyTable(kSession);
  }
}

TEST(BulkInsertFaultTest, AFailedAddIndexLeavesTheTableAsItWas) {
  TableDatabase db(1024);
  NoFlush(db);
  RzvIndexDefs first;
  first.Add(Index("ByName", {{"NAME"}}, true));
  auto table = Create(db, "Log", first);
  for (const Row& r : Rows(400, 4))
    table->InsertRecord(kSession, Record(table->Fields(), r).data());
  const std::vector<std::string> by_name = Walk(*table, 0);
  // AddIndex has no record steps: its pages are what can fail.
  for (Fault fault : {Fault::kAllocate, Fault::kWrite}) {
    SCOPED_TRACE(static_cast<int>(fault));
    FailEveryStep(
        db, *table, fault,
        [&] {
          table->AddIndex(kSession, Index("ByText", {{"TEXT", true, true, 10}, {"N"}}));
        },
        [&] {
          EXPECT_EQ(table->IndexCount(), 1);
          EXPECT_EQ(table->RecordCount(), 400);
          EXPECT_EQ(Walk(*table, 0), by_name);
        });
    if (HasFailure()) return;
    ASSERT_EQ(table->IndexCount(), 2);
    ExpectTableConsistent(*table, kSession);
    table->DeleteIndex(kSession, "ByText");
  }
  // Built by AddIndex on a filled table, the index equals one filled by
  // inserts.
  table->AddIndex(kSession, Index("ByText", {{"TEXT", true, true, 10}, {"N"}}));
  auto inserted = Create(db, "Inserted", Indexes());
  for (const Row& r : Rows(400, 4)) {
    inserted->InsertRecord(kSession, Record(inserted->Fields(), r).data());
  }
  EXPECT_EQ(Walk(*table, 1), Walk(*inserted, 2));
  EXPECT_EQ(RzvCheckDatabase(db.Manager(), db.Files()), std::vector<std::string>{});
}

}  // namespace
}  // namespace rzv
