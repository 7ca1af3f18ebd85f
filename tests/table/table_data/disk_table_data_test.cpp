/*
 * Exercises the on-disk table store through a fixture table 'Log' with a unique NAME index and a
 * descending N index. The tests cover inserts, updates and deletes, and reopen the table to read
 * back what reached the file. They check page layout, record numbering, refusal of bad definitions
 * and duplicates, and freeing of emptied pages. Further tests make single steps, page allocations
 * or commit writes fail and check that the whole operation is undone. The last tests cover
 * transactions and repair of the table's counters on open.
 */
#include "engine/table/table_data/disk_table_data.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/base/exception.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/table_data/database_checker.h"
#include "rzv_test_support.h"
#include "table/table_data/table_data_fixture.h"

namespace rzv::testing {
namespace {

using D = RzvDeclaredType;
constexpr int32_t kSession = TableDatabase::kSession;

// NAME STRING(20), N INTEGER, ID AUTOINC; indexes: unique on NAME, plain on
// N descending.
RzvFieldDefs SampleFields() {
  RzvFieldDefs defs;
  defs.Add(RzvFieldDef("NAME", D::kString, 20));
  defs.Add(RzvFieldDef("N", D::kInteger));
  defs.Add(RzvFieldDef("ID", D::kAutoinc));
  return defs;
}

RzvIndexDefs SampleIndexes() {
  RzvIndexDefs defs;
  RzvIndexDef by_name;
  by_name.SetName("ByName");
  by_name.SetUnique(true);
  by_name.AddColumn("NAME");
  defs.Add(by_name);
  RzvIndexDef by_n;
  by_n.SetName("ByN");
  by_n.AddColumn("N", true);
  defs.Add(by_n);
  return defs;
}

// A zero id leaves the autoincrement field unset in the built record; any other id is written into
// it.
std::vector<uint8_t> Row(const RzvFieldDefs& fields, const std::string& name, int32_t n,
                         int32_t id = 0) {
  RecordBuilder b(fields);
  b.Text(0, name.c_str()).Int(1, n);
  if (id) b.Int(2, id);
  return b.Build();
}

std::string NameOf(const RzvFieldDefs& fields, const uint8_t* record) {
  char text[32] = {};
  // Yields an empty string when the field cannot be read into the 32-byte buffer.
  return ReadFieldValue(fields, 0, record, text, sizeof text) ? text : "";
}

int32_t NOf(const RzvFieldDefs& fields, const uint8_t* record) {
  int32_t n = 0;
  ReadFieldValue(fields, 1, record, &n, sizeof n);
  return n;
}

// Values of N in the order of index ByN.
std::vector<int32_t> WalkByN(RzvDiskTableData& table) {
  std::vector<int32_t> out;
  // The buffer is sized to the working record so the index walk can copy whole records into it.
  std::vector<uint8_t> buffer(static_cast<size_t>(table.Fields().WorkingRecordSize()));
  RzvGetRecordRequest request;
  request.BeforeFirst = true;
  request.Mode = grmNext;
  request.Buffer = buffer.data();
  RzvIndexPositionCache cache;
  for (;;) {
    // The lower-case name still finds index ByN, which shows that index lookup ignores case.
    table.Index("byn").GetRecordAt(kSession, request, cache);
    // Any result other than grOK, including reaching the end of the index, ends the walk.
    if (request.Result != grOK) break;
    out.push_back(NOf(table.Fields(), buffer.data()));
  }
  return out;
}

class DiskTableDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RzvDiskTableData::CreateTable(db_.Manager(), db_.TableList(), "Log", SampleFields(),
                                  SampleIndexes(), 4);
    OpenTable();
  }
  void OpenTable(bool repair = false) {
    // Opened as 'LOG' although created as 'Log', because table names are matched without regard to
    // case.
    table_ = std::make_unique<RzvDiskTableData>(db_.Manager(), db_.TableList(), "LOG");
    table_->Open(kSession, repair);
  }
  void Reopen(bool repair = false) {
    // The table is destroyed before the database reopens, so no open table outlives the old state.
    table_.reset();
    db_.Reopen();
    OpenTable(repair);
  }
  RzvRecordID Insert(const std::string& name, int32_t n) {
    return table_->InsertRecord(kSession, Row(table_->Fields(), name, n).data());
  }

  TableDatabase db_;
  std::unique_ptr<RzvDiskTableData> table_;
};

TEST_F(DiskTableDataTest, CreateFillReopenAndReadBackInPhysicalOrder) {
  constexpr int kCount = 300;  // several record pages and index levels
  for (int i = 0; i < kCount; ++i) Insert("name" + std::to_string(i), i % 17);
  Reopen();
  EXPECT_EQ(table_->RecordCount(), kCount);
  EXPECT_EQ(table_->Fields().Count(), 3);
  EXPECT_EQ(table_->IndexCount(), 2);
  ExpectTableConsistent(*table_, kSession);

  std::vector<uint8_t> buffer(static_cast<size_t>(table_->Fields().WorkingRecordSize()));
  RzvGetRecordRequest request;
  request.BeforeFirst = true;
  request.Mode = grmNext;
  request.Buffer = buffer.data();
  std::vector<std::string> names;
  // The default id must compare below every stored id for the first EXPECT_LT to hold.
  RzvRecordID last;
  for (table_->GetRecord(kSession, request); request.Result == grOK;
       table_->GetRecord(kSession, request)) {
    EXPECT_LT(last, request.RecordID) << "physical order is page, then slot";
    last = request.RecordID;
    names.push_back(NameOf(table_->Fields(), buffer.data()));
  }
  EXPECT_EQ(request.Result, grEOF);
  ASSERT_EQ(names.size(), size_t{kCount});
  // Records were appended to pages in insertion order, so physical order matches insertion order
  // here.
  for (int i = 0; i < kCount; ++i)
    EXPECT_EQ(names[static_cast<size_t>(i)], "name" + std::to_string(i));

  // Backwards from after-last, and the 1-based RecNo both ways.
  request = {};
  // Clearing the request drops BeforeFirst and the last position before the backward walk.
  request.AfterLast = true;
  request.Mode = grmPrior;
  int back = 0;
  for (table_->GetRecord(kSession, request); request.Result == grOK;
       table_->GetRecord(kSession, request)) {
    ++back;
  }
  EXPECT_EQ(back, kCount);
  EXPECT_EQ(request.Result, grBOF);
  const RzvRecordID r100 = table_->Records().RecordAtRecNo(kSession, 100);
  EXPECT_EQ(table_->Records().RecNoOfRecord(kSession, r100), 100);
  // RecNo is 1-based and clamps from below: both 0 and -5 give the first record, while one past
  // RecordCount is refused.
  EXPECT_EQ(table_->Records().RecordAtRecNo(kSession, 0),
            table_->Records().RecordAtRecNo(kSession, 1));
  EXPECT_EQ(table_->Records().RecordAtRecNo(kSession, -5),
            table_->Records().RecordAtRecNo(kSession, 1));
  ExpectError([&] { table_->Records().RecordAtRecNo(kSession, kCount + 1); }, 30704,
              "Cannot set RecNo greater than RecordCount");
}

TEST_F(DiskTableDataTest, RecordsPerPageAndPagesAllocated) {
  // Each case gives data bytes per page, record size and expected slots. For 4056/100 the result
  // is 40, whose 5 bitmap bytes and 4000 slot bytes take 4005 of the 4056 bytes.
  struct Case {
    int32_t data_size, record_size, expected;
  } cases[] = {{4056, 100, 40}, {4056, 4056, 0}, {4056, 4055, 0},
               {4056, 4054, 1}, {984, 1, 873},   {32728, 1, 29090}};
  for (const Case& c : cases) {
    EXPECT_EQ(RzvDiskRecordManager::ComputeRecordsPerPage(c.data_size, c.record_size), c.expected)
        << c.data_size << "/" << c.record_size;
    if (c.expected > 0) {
      // The bitmap and the slots fit (the formula may leave one slot's room).
      const int64_t n = c.expected;
      // One presence bit per slot, rounded up to whole bytes, plus the slots themselves must fit
      // in the page data.
      EXPECT_LE((n + 7) / 8 + n * c.record_size, c.data_size);
    }
  }
  const int32_t per_page = table_->Records().RecordsPerPage();
  const RzvRecordID first = Insert("a", 1);
  // The first insert into an empty table takes slot 0 of a fresh page.
  EXPECT_EQ(first.SlotNo, 0);
  for (int i = 1; i < per_page; ++i)
    EXPECT_EQ(Insert("x" + std::to_string(i), i).PageNo, first.PageNo);
  // After per_page inserts the first page is full, so the next record starts a new page at slot 0.
  const RzvRecordID next = Insert("next", 0);
  EXPECT_NE(next.PageNo, first.PageNo);
  EXPECT_EQ(next.SlotNo, 0);
  // A page with room is used before any new page.
  table_->DeleteRecord(kSession, {first.PageNo, 3});
  // After the delete, exactly per_page slots are free: slot 3 on the first page plus per_page - 1
  // on the second. The loop therefore fills them without needing a new page.
  for (int i = 0; i < per_page; ++i) {
    EXPECT_LE(Insert("again" + std::to_string(i), 3).PageNo, next.PageNo);
  }
  // Every existing slot is now taken, so this insert goes onto a new, higher-numbered page.
  const RzvRecordID last = Insert("full", 3);
  EXPECT_GT(last.PageNo, next.PageNo);
  // A position is PageNo * RecordsPerPage + SlotNo; with 40 records per page, slot 3 of page 2
  // would be position 83.
  EXPECT_EQ(table_->Records().PositionOfRecordID({first.PageNo, 3}),
            int64_t{first.PageNo} * per_page + 3);
  // MaxPosition is one past the last slot of the highest page in use.
  EXPECT_EQ(table_->Records().MaxPosition(kSession), (int64_t{last.PageNo} + 1) * per_page);
  // Positions of page numbers near the int32 limit do not overflow.
  const RzvRecordID far{2000000000, 5};
  EXPECT_EQ(table_->Records().RecordIDOfPosition(table_->Records().PositionOfRecordID(far)), far);
  // A position past the last slot of page INT32_MAX cannot map back to an int32 page number, so it
  // is refused.
  EXPECT_EQ(CodeOf([&] {
              table_->Records().RecordIDOfPosition(int64_t{INT32_MAX} * per_page + per_page);
            }),
            30705);
}

TEST_F(DiskTableDataTest, TooLargeRecordAndBadDefinitionsAreRefused) {
  RzvFieldDefs big;
  // 5000 bytes of text exceed what one record page of this database can hold.
  big.Add(RzvFieldDef("T", D::kString, 5000));
  ExpectError(
      [&] { RzvDiskTableData::CreateTable(db_.Manager(), db_.TableList(), "Big", big, {}, 4); },
      30700,
      "Cannot create table. Record is too large to fit in current database page. Please increase "
      "page size of database file or decrease record size");
  ExpectError(
      [&] { RzvDiskTableData::CreateTable(db_.Manager(), db_.TableList(), "None", {}, {}, 4); },
      30706, "Error creating table - no fields were specified");
  // 'lOG' collides with the existing 'Log' regardless of case.
  EXPECT_EQ(CodeOf([&] {
              RzvDiskTableData::CreateTable(db_.Manager(), db_.TableList(), "lOG", SampleFields(),
                                            {}, 4);
            }),
            30708);
  EXPECT_EQ(CodeOf([&] {
              RzvDiskTableData::CreateTable(db_.Manager(), db_.TableList(), std::string(256, 'n'),
                                            SampleFields(), {}, 4);
            }),
            30707);
  // After all four refusals, the table list reread from the file still holds only 'Log', and the
  // system session has nothing pending.
  db_.TableList().Reload(kSession);
  EXPECT_EQ(db_.TableList().Entries().size(), 1u);
  EXPECT_FALSE(db_.Manager().HasChanges(kSystemSessionId));
}

TEST_F(DiskTableDataTest, UpdatedKeyFieldMovesInEveryIndex) {
  std::vector<RzvRecordID> ids;
  for (int i = 0; i < 50; ++i) ids.push_back(Insert("k" + std::to_string(i), i));
  // Changes both key fields of record 10, so it must move in ByName and in ByN.
  table_->UpdateRecord(kSession, ids[10], Row(table_->Fields(), "renamed", 1000).data());
  Reopen();
  std::vector<int32_t> expected;
  for (int i = 0; i < 50; ++i) expected.push_back(i == 10 ? 1000 : i);
  // Sorting through reverse iterators gives descending order, matching ByN, with 1000 first.
  std::sort(expected.rbegin(), expected.rend());
  EXPECT_EQ(WalkByN(*table_), expected);
  std::vector<uint8_t> record(static_cast<size_t>(table_->Fields().WorkingRecordSize()));
  ASSERT_TRUE(table_->ReadRecord(kSession, ids[10], record.data()));
  EXPECT_EQ(NameOf(table_->Fields(), record.data()), "renamed");
  // The old name is free again, the new one is taken.
  EXPECT_NO_THROW(Insert("k10", 7));
  ExpectError([&] { Insert("renamed", 7); }, 30320,
              "Constraint unique 'ByName' violated. Duplicate found.");
  ExpectTableConsistent(*table_, kSession);
}

TEST_F(DiskTableDataTest, DuplicatesAreRefusedAndLeaveTheTableUnchanged) {
  const RzvRecordID a = Insert("a", 1);
  Insert("b", 2);
  // Taken after the two good inserts; the refused insert and update below must not change it.
  const int32_t modification_count = table_->ModificationCount();
  ExpectError([&] { Insert("a", 3); }, 30320,
              "Constraint unique 'ByName' violated. Duplicate found.");
  ExpectError([&] { table_->UpdateRecord(kSession, a, Row(table_->Fields(), "b", 1).data()); },
              30320, "Constraint unique 'ByName' violated. Duplicate found.");
  // Updating a record without changing its key is no duplicate of itself.
  EXPECT_NO_THROW(table_->UpdateRecord(kSession, a, Row(table_->Fields(), "a", 9).data()));
  // Only the accepted update counts; the two refusals add nothing.
  EXPECT_EQ(table_->ModificationCount(), modification_count + 1);
  EXPECT_EQ(table_->RecordCount(), 2);
  // Outside a transaction, each operation either commits or undoes itself, so no change stays
  // pending.
  EXPECT_FALSE(db_.Manager().HasChanges(kSession));
  ExpectTableConsistent(*table_, kSession);
}

TEST_F(DiskTableDataTest, DeletingDownToEmptyFreesEveryRecordPage) {
  std::vector<RzvRecordID> ids;
  for (int i = 0; i < 600; ++i) ids.push_back(Insert("d" + std::to_string(i), i));
  std::set<int32_t> pages;
  for (const RzvRecordID& id : ids) pages.insert(id.PageNo);
  ASSERT_GT(pages.size(), 2u);
  // Middle first, then the rest: every page is emptied at some point.
  for (size_t i = 0; i < ids.size(); i += 2) table_->DeleteRecord(kSession, ids[i]);
  // The first pass left every page half full; this second pass empties each page in turn.
  for (size_t i = 1; i < ids.size(); i += 2) table_->DeleteRecord(kSession, ids[i]);
  EXPECT_EQ(table_->RecordCount(), 0);
  // No page remains listed in the record page index, and each page that was freed is back in free
  // space.
  EXPECT_FALSE(table_->Records().PageIndex().First(kSession));
  for (int32_t page_no : pages)
    EXPECT_FALSE(db_.Manager().FreeSpace()->IsPageUsed(page_no)) << page_no;
  RzvGetRecordRequest request;
  request.BeforeFirst = true;
  request.Mode = grmNext;
  table_->GetRecord(kSession, request);
  EXPECT_EQ(request.Result, grEOF);
  EXPECT_EQ(table_->Records().MaxPosition(kSession), 1);
  // Deleting a record that is already deleted is reported as not found.
  ExpectError([&] { table_->DeleteRecord(kSession, ids[0]); }, 30703, "Record not found");
  Reopen();
  EXPECT_EQ(table_->RecordCount(), 0);
  ExpectTableConsistent(*table_, kSession);
}

// Every step of an insert, update and delete (page writes, page-index and
// index changes, the most-updated rewrite and the commit) is made to fail in
// turn until the operation succeeds.
TEST_F(DiskTableDataTest, FailureAtAnyStepUndoesTheWholeOperation) {
  for (int i = 0; i < 60; ++i) Insert("f" + std::to_string(i), i);
  const RzvRecordID victim = table_->Records().RecordAtRecNo(kSession, 30);
  enum Op { kInsert, kUpdate, kDelete };
  for (Op op : {kInsert, kUpdate, kDelete}) {
    SCOPED_TRACE(op);
    // k selects which call of the hook throws. k grows until the operation finishes without
    // reaching a k-th step, so every step fails once.
    for (int k = 1;; ++k) {
      // Bounds the loop in case an operation never completes.
      ASSERT_LT(k, 100);
      const int64_t count = table_->RecordCount();
      const int32_t modification_count = table_->ModificationCount();
      int step = 0;
      // step counts hook calls within this attempt only, because it is reset each round.
      table_->SetFailureHook([&] {
        if (++step == k) throw RzvException(99999, "injected");
      });
      bool failed = false;
      try {
        if (op == kInsert) Insert("new", 500);
        if (op == kUpdate)
          table_->UpdateRecord(kSession, victim, Row(table_->Fields(), "upd", -4).data());
        if (op == kDelete) table_->DeleteRecord(kSession, victim);
      } catch (const RzvException& e) {
        ASSERT_EQ(e.NativeError(), 99999);
        failed = true;
      }
      table_->SetFailureHook(nullptr);
      // Success means the operation has been applied exactly once, and the next op starts from
      // that state.
      if (!failed) break;
      // After each failed attempt nothing is pending and the counts are as before. Every index
      // must also match the records, and the database check must find nothing.
      EXPECT_FALSE(db_.Manager().HasChanges(kSession)) << k;
      EXPECT_EQ(table_->RecordCount(), count);
      EXPECT_EQ(table_->ModificationCount(), modification_count);
      ExpectTableConsistent(*table_, kSession);
      EXPECT_EQ(RzvCheckDatabase(db_.Manager(), db_.Files()), std::vector<std::string>{}) << k;
    }
  }
  Reopen();
  // Back to 60: the insert added one record and the delete removed the updated victim.
  EXPECT_EQ(table_->RecordCount(), 60);
  std::vector<int32_t> walked = WalkByN(*table_);
  // 500 is the largest N, so the new record heads the descending ByN walk.
  EXPECT_EQ(walked.front(), 500);
  EXPECT_EQ(std::count(walked.begin(), walked.end(), -4), 0) << "the updated record was deleted";
  ExpectTableConsistent(*table_, kSession);
}

// The k-th page allocation, and the k-th page write of the commit, of an
// insert, an update and a delete fail in turn until the operation succeeds
// (small pages, so records need new pages and index leaves split). After
// every failure the file passes the database check, every index holds
// RecordCount entries, nothing is left uncommitted, and at the end the file
// holds exactly the three successful operations.
TEST(DiskTableDataFaultTest, AllocationAndCommitWriteFailuresUndoTheOperation) {
  // 1024-byte pages keep the number of records per page low, so the fill needs new pages and index
  // leaves split sooner.
  TableDatabase db(1024);
  RzvDiskTableData::CreateTable(db.Manager(), db.TableList(), "Log", SampleFields(),
                                SampleIndexes(), 4);
  auto table = std::make_unique<RzvDiskTableData>(db.Manager(), db.TableList(), "Log");
  table->Open(kSession);
  auto insert = [&](const std::string& name, int32_t n) {
    return table->InsertRecord(kSession, Row(table->Fields(), name, n).data());
  };
  // Every record page full, so the next insert needs a new one.
  const int32_t per_page = table->Records().RecordsPerPage();
  // Fills exactly four pages, so the next insert cannot find a free slot.
  for (int i = 0; i < 4 * per_page; ++i) insert("f" + std::to_string(i), i);
  // RecNo per_page + 1 is the first record of the second page.
  const RzvRecordID victim = table->Records().RecordAtRecNo(kSession, per_page + 1);

  enum Op { kInsert, kUpdate, kDelete };
  using Point = RzvPageManager::FaultPoint;
  // Tracks the record count that the successful operations so far should leave.
  int64_t expected = table->RecordCount();
  for (Op op : {kInsert, kUpdate, kDelete}) {
    for (Point point : {Point::kAllocate, Point::kWrite}) {
      SCOPED_TRACE(::testing::Message() << "op " << op << " point " << static_cast<int>(point));
      int failures = 0;
      for (int k = 1;; ++k) {
        ASSERT_LT(k, 200);
        const int32_t modification_count = table->ModificationCount();
        int seen = 0;
        // Only the chosen fault point counts: its k-th occurrence throws, while the other point
        // passes.
        db.Manager().SetFaultHookForTest([&](Point p) {
          if (p == point && ++seen == k) throw RzvException(99999, "injected");
        });
        bool failed = false;
        try {
          // The update and the delete of the allocation pass act on a record
          // the write pass leaves alone, so each pair changes the table once.
          const std::string tag = point == Point::kAllocate ? "a" : "w";
          if (op == kInsert) insert("new" + tag, point == Point::kAllocate ? -1 : -2);
          if (op == kUpdate) {
            const RzvRecordID id =
                point == Point::kAllocate ? victim : table->Records().RecordAtRecNo(kSession, 3);
            // N varies with k, but only the value from the successful attempt is kept.
            table->UpdateRecord(kSession, id, Row(table->Fields(), "upd" + tag, -10 - k).data());
          }
          if (op == kDelete) {
            // The write pass's update at RecNo 3 does not touch RecNo 2, so the record named updw
            // survives.
            const RzvRecordID id =
                point == Point::kAllocate ? victim : table->Records().RecordAtRecNo(kSession, 2);
            table->DeleteRecord(kSession, id);
          }
        } catch (const RzvException& e) {
          ASSERT_EQ(e.NativeError(), 99999) << e.what();
          failed = true;
        }
        db.Manager().SetFaultHookForTest({});
        if (!failed) break;
        ++failures;
        EXPECT_FALSE(db.Manager().HasChanges(kSession)) << k;
        EXPECT_EQ(table->RecordCount(), expected) << k;
        EXPECT_EQ(table->ModificationCount(), modification_count) << k;
        ExpectTableConsistent(*table, kSession);
        EXPECT_EQ(RzvCheckDatabase(db.Manager(), db.Files()), std::vector<std::string>{}) << k;
      }
      // Updates leave the count alone; an insert or a delete moves it by one once it succeeds.
      if (op == kInsert) ++expected;
      if (op == kDelete) --expected;
      EXPECT_EQ(table->RecordCount(), expected);
      // Every commit writes pages; an insert onto full pages allocates.
      if (point == Point::kWrite || op == kInsert) {
        EXPECT_GT(failures, 0);
      }
    }
  }
  table.reset();
  db.Reopen();
  // After reopening, the file itself must still pass the database check.
  EXPECT_EQ(RzvCheckDatabase(db.Manager(), db.Files()), std::vector<std::string>{});
  table = std::make_unique<RzvDiskTableData>(db.Manager(), db.TableList(), "Log");
  table->Open(kSession);
  EXPECT_EQ(table->RecordCount(), expected);
  ExpectTableConsistent(*table, kSession);
  std::multiset<std::string> names;
  table->ForEachRecord(kSession, [&](const RzvRecordID&, const uint8_t* record) {
    const std::string name = NameOf(table->Fields(), record);
    // Names not starting with 'f' are the ones written by the passes; the initial fill is skipped.
    if (name.rfind("f", 0) != 0) names.insert(name);
  });
  // The allocation pass's updated record is the one its delete removed.
  EXPECT_EQ(names, (std::multiset<std::string>{"newa", "neww", "updw"}));
}

TEST_F(DiskTableDataTest, FailedOperationInATransactionAllowsOnlyRollback) {
  Insert("kept", 1);
  table_->StartTransaction();
  Insert("t1", 2);
  int step = 0;
  table_->SetFailureHook([&] {
    // The second hook call of the t2 insert throws, after t1 has already succeeded inside the
    // transaction.
    if (++step == 2) throw RzvException(99999, "injected");
  });
  EXPECT_EQ(CodeOf([&] { Insert("t2", 3); }), 99999);
  table_->SetFailureHook(nullptr);
  // Once a step has failed, further inserts and the commit are refused with the same code until
  // rollback.
  EXPECT_EQ(CodeOf([&] { Insert("t3", 4); }), 30710);
  EXPECT_EQ(CodeOf([&] { table_->CommitTransaction(kSession); }), 30710);
  table_->RollbackTransaction(kSession);
  // Rollback also undoes t1, leaving only 'kept'.
  EXPECT_EQ(table_->RecordCount(), 1);
  ExpectTableConsistent(*table_, kSession);
  // A transaction that succeeds commits once at its end.
  table_->StartTransaction();
  for (int i = 0; i < 20; ++i) Insert("tx" + std::to_string(i), i);
  // Inside a transaction the inserts stay pending instead of committing one by one.
  EXPECT_TRUE(db_.Manager().HasChanges(kSession));
  table_->CommitTransaction(kSession);
  Reopen();
  // 21 is 'kept' plus the 20 committed inserts.
  EXPECT_EQ(table_->RecordCount(), 21);
  ExpectTableConsistent(*table_, kSession);
}

TEST_F(DiskTableDataTest, RepairRebuildsCountsAndAutoincFromTheRecordPages) {
  for (int i = 0; i < 120; ++i) {
    // Explicit ids 1 to 120 fill the autoincrement field.
    table_->InsertRecord(kSession, Row(table_->Fields(), "r" + std::to_string(i), i, i + 1).data());
  }
  table_.reset();
  // A most-updated file that claims 3 records and a reset counter.
  {
    const RzvTableListEntry entry = db_.TableList().Get("log");
    RzvInternalDBTransactedAccessFile most_updated(db_.Manager(), RzvPageType::kTableMostUpdated);
    most_updated.Open(entry.most_updated_page_no);
    std::vector<uint8_t> image(4 + 3 * 8 + 4 + 4, 0);
    image[0] = 3;
    image[image.size() - 4] = 3;
    // Written as one image and then applied, so the damaged counters are what the next open reads.
    most_updated.WriteFile(kSession, image);
    db_.Manager().ApplyChanges(kSession);
  }
  OpenTable(/*repair=*/false);
  EXPECT_EQ(table_->RecordCount(), 3) << "without repair the file is believed";
  table_.reset();
  // With repair, the count comes from the record pages instead of the file.
  OpenTable(/*repair=*/true);
  EXPECT_EQ(table_->RecordCount(), 120);
  ExpectTableConsistent(*table_, kSession);
  // The next autoincrement value is past every stored one.
  std::vector<uint8_t> row = Row(table_->Fields(), "after", 0);
  const RzvRecordID id = table_->InsertRecord(kSession, row.data());
  (void)id;
  // Index 2 is the ID field, the table's only autoincrement column.
  EXPECT_EQ(table_->FieldManager().AutoincLastValues()[2], 120);
  Reopen();
  EXPECT_EQ(table_->RecordCount(), 121);
}

TEST_F(DiskTableDataTest, DamagedMostUpdatedFileIsRepairedOnOpen) {
  for (int i = 0; i < 10; ++i) Insert("m" + std::to_string(i), i);
  table_.reset();
  const RzvTableListEntry entry = db_.TableList().Get("Log");
  RzvInternalDBTransactedAccessFile most_updated(db_.Manager(), RzvPageType::kTableMostUpdated);
  most_updated.Open(entry.most_updated_page_no);
  // A two-byte image replaces the file's contents. Opening without repair then fails, while
  // opening with repair recounts the 10 records.
  most_updated.WriteFile(kSession, std::vector<uint8_t>{1, 2});
  db_.Manager().ApplyChanges(kSession);
  EXPECT_NE(CodeOf([&] { OpenTable(false); }), 0);
  OpenTable(true);
  EXPECT_EQ(table_->RecordCount(), 10);
  ExpectTableConsistent(*table_, kSession);
}

}  // namespace
}  // namespace rzv::testing
