// Memory tables and the process-wide MEMORY database: record operations
// with indexes and constraints, all-or-nothing changes, transactions that
// leave the table as it is, and BLOB values kept in memory blocks.
#include "engine/table/memory_tables/memory_table_data.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/base/exception.h"
#include "engine/table/memory_tables/memory_database_data.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/table_data/database_data_list.h"
#include "rzv_test_support.h"
#include "table/btree/btree_test_support.h"

namespace rzv::testing {
namespace {

using D = RzvDeclaredType;
constexpr int32_t kSession = 0;

// NAME STRING(20), N INTEGER, NOTE MEMO; unique index on NAME, plain index
// on N descending.
RzvFieldDefs SampleFields() {
  RzvFieldDefs defs;
  defs.Add(RzvFieldDef("NAME", D::kString, 20));
  defs.Add(RzvFieldDef("N", D::kInteger));
  defs.Add(RzvFieldDef("NOTE", D::kMemo));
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

std::vector<uint8_t> Row(const RzvFieldDefs& fields, const std::string& name, int32_t n) {
  return RecordBuilder(fields).Text(0, name.c_str()).Int(1, n).Null(2).Build();
}

int32_t NOf(const RzvFieldDefs& fields, const uint8_t* record) {
  int32_t n = 0;
  ReadFieldValue(fields, 1, record, &n, sizeof n);
  return n;
}

std::vector<int32_t> Walk(RzvTableData& table, const char* index) {
  std::vector<int32_t> out;
  std::vector<uint8_t> buffer(static_cast<size_t>(table.Fields().WorkingRecordSize()));
  RzvGetRecordRequest request;
  request.BeforeFirst = true;
  request.Mode = grmNext;
  request.Buffer = buffer.data();
  RzvIndexPositionCache cache;
  for (;;) {
    table.Index(index).GetRecordAt(kSession, request, cache);
    if (request.Result != grOK) break;
    out.push_back(NOf(table.Fields(), buffer.data()));
  }
  return out;
}

void ExpectConsistent(RzvTableData& table) {
  for (int i = 0; i < table.IndexCount(); ++i) {
    SCOPED_TRACE(table.Index(i).Def().Name());
    table.Index(i).CheckIntegrity(kSession);
    EXPECT_EQ(table.Index(i).RecordCount(kSession), table.RecordCount());
  }
  int64_t walked = 0;
  table.ForEachRecord(kSession, [&](const RzvRecordID&, const uint8_t*) { ++walked; });
  EXPECT_EQ(walked, table.RecordCount());
}

class MemoryTableTest : public ::testing::Test {
 protected:
  MemoryTableTest() {
    table = RzvMemoryTableData::Create(kSession, "T", SampleFields(), SampleIndexes(),
                                       [this] { return ++ids; });
  }
  const RzvFieldDefs& Fields() { return table->Fields(); }
  RzvRecordID Insert(const std::string& name, int32_t n) {
    return table->InsertRecord(kSession, Row(Fields(), name, n).data());
  }

  int32_t ids = 0;
  std::unique_ptr<RzvMemoryTableData> table;
};

TEST_F(MemoryTableTest, KeepsEveryIndexCurrent) {
  EXPECT_EQ(table->TableId(), 1);  // ObjectIDs count from 1
  EXPECT_EQ(table->Fields().Item(0).ObjectID(), 2);
  std::vector<RzvRecordID> ids_of;
  for (int i = 0; i < 3000; ++i) ids_of.push_back(Insert("k" + std::to_string(i), i % 97));
  for (int i = 0; i < 3000; i += 3) table->DeleteRecord(kSession, ids_of[static_cast<size_t>(i)]);
  for (int i = 1; i < 3000; i += 3) {
    table->UpdateRecord(kSession, ids_of[static_cast<size_t>(i)],
                        Row(Fields(), "u" + std::to_string(i), 500 + i).data());
  }
  EXPECT_EQ(table->RecordCount(), 2000);
  ExpectConsistent(*table);
  const std::vector<int32_t> by_n = Walk(*table, "ByN");
  EXPECT_TRUE(std::is_sorted(by_n.rbegin(), by_n.rend()));
  EXPECT_EQ(CodeOf([&] { Insert("u1", 1); }), 30320);  // unique NAME
  EXPECT_EQ(table->RecordCount(), 2000);
}

// Fault of the table operations as first written: an update or delete of a
// deleted record reported success.
TEST_F(MemoryTableTest, RefusesChangesOfDeletedRecords) {
  const RzvRecordID a = Insert("a", 1);
  Insert("b", 2);
  table->DeleteRecord(kSession, a);
  EXPECT_EQ(CodeOf([&] { table->UpdateRecord(kSession, a, Row(Fields(), "c", 3).data()); }), 30703);
  EXPECT_EQ(CodeOf([&] { table->DeleteRecord(kSession, a); }), 30703);
  EXPECT_EQ(table->RecordCount(), 1);
  ExpectConsistent(*table);
}

TEST_F(MemoryTableTest, AFailedStepLeavesTableAndIndexesAsTheyWere) {
  for (int i = 0; i < 400; ++i) Insert("k" + std::to_string(i), i);
  int injected = 0;
  // Each operation fails at each of its steps in turn; a failed one leaves
  // records and indexes exactly as they were.
  for (int op = 0; op < 3; ++op) {
    for (int fail_at = 1; fail_at <= 6; ++fail_at) {
      SCOPED_TRACE(::testing::Message() << "op " << op << " step " << fail_at);
      const std::vector<int32_t> by_n = Walk(*table, "ByN");
      const std::vector<int32_t> by_name = Walk(*table, "ByName");
      const int64_t count = table->RecordCount();
      int steps = 0;
      table->SetFailureHook([&] {
        if (++steps == fail_at) throw RzvException(99999, "injected");
      });
      const RzvRecordID target{static_cast<int32_t>(10 + fail_at), 0};
      const int32_t code = CodeOf([&] {
        if (op == 0) Insert("new" + std::to_string(fail_at), 9000 + fail_at);
        if (op == 1) table->UpdateRecord(kSession, target, Row(Fields(), "u", -fail_at).data());
        if (op == 2) table->DeleteRecord(kSession, target);
      });
      table->SetFailureHook({});
      if (code != 99999) continue;
      ++injected;
      EXPECT_EQ(Walk(*table, "ByN"), by_n);
      EXPECT_EQ(Walk(*table, "ByName"), by_name);
      EXPECT_EQ(table->RecordCount(), count);
      ExpectConsistent(*table);
    }
  }
  EXPECT_GE(injected, 9);
}

// Fault of the memory pages as first written: every memory session shared
// id 0 and a rollback freed the numbers of pages the session had added,
// while those pages were already linked into the trees. Memory tables are
// not transactional now: a rollback leaves the table, every index included,
// as it is.
TEST(MemoryDatabase, RollbackLeavesEveryIndexIntact) {
  RzvMemoryDatabaseData database;
  static const char owner_a = 0, owner_b = 0;
  const int32_t a = database.Connect(&owner_a);
  const int32_t b = database.Connect(&owner_b);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  RzvVolatileTableData& table = database.CreateTable(a, "Log", SampleFields(), SampleIndexes());
  for (int i = 0; i < 100; ++i) {
    table.InsertRecord(a, Row(table.Fields(), "a" + std::to_string(i), i).data());
  }
  database.StartTransaction(a);
  // Enough keys to split pages inside the transaction.
  for (int i = 0; i < 2000; ++i) {
    table.InsertRecord(a, Row(table.Fields(), "t" + std::to_string(i), i).data());
  }
  database.StartTransaction(b);
  table.InsertRecord(b, Row(table.Fields(), "b", 7).data());
  database.RollbackSession(a);
  database.RollbackSession(b);
  EXPECT_EQ(table.RecordCount(), 2101);
  ExpectConsistent(table);
  // Pages freed by mistake would now be handed out again and overwrite
  // linked pages.
  for (int i = 0; i < 2000; ++i) {
    table.InsertRecord(a, Row(table.Fields(), "z" + std::to_string(i), i).data());
  }
  ExpectConsistent(table);
  EXPECT_EQ(Walk(table, "ByName").size(), 4101u);
  database.Disconnect(&owner_a);
  database.Disconnect(&owner_b);
}

TEST(MemoryDatabase, IsProcessWideAndCountsObjectIdsFromOne) {
  RzvMemoryDatabaseData& memory = RzvMemoryDatabaseData::Instance();
  EXPECT_EQ(RzvDatabaseDataList::Process().Find("", "memory"), &memory);
  EXPECT_EQ(&RzvMemoryDatabaseData::Instance(), &memory);
  EXPECT_FALSE(memory.FreeWhenUnused());
  EXPECT_EQ(memory.Kind(), RzvDatabaseKind::kMemory);
  EXPECT_EQ(memory.PageManager(), nullptr);

  RzvMemoryDatabaseData fresh;
  EXPECT_EQ(fresh.NextObjectID(), 1);
  EXPECT_EQ(fresh.NextObjectID(), 2);
  EXPECT_EQ(CodeOf([&] { fresh.CreateTable(kSession, "X", RzvFieldDefs{}, RzvIndexDefs{}); }),
            30706);
  EXPECT_EQ(fresh.TableDataCount(), 0);
  fresh.CreateTable(kSession, "X", SampleFields(), SampleIndexes());
  EXPECT_EQ(CodeOf([&] { fresh.CreateTable(kSession, "x", SampleFields(), {}); }), 30708);
  fresh.RenameTable(kSession, "x", "Y");
  EXPECT_NE(fresh.FindTableData("y"), nullptr);
  fresh.DeleteTable(kSession, "Y");
  EXPECT_EQ(fresh.TableDataCount(), 0);
  // A deleted name can be created again.
  fresh.CreateTable(kSession, "Y", SampleFields(), {});
}

TEST_F(MemoryTableTest, KeepsBlobValuesInBlocksAndFreesThem) {
  const std::vector<uint8_t> text(5000, 'x');
  std::vector<uint8_t> row = Row(Fields(), "a", 1);
  table->WriteBlobValue(row.data(), 2, text);
  const RzvRecordID a = table->InsertRecord(kSession, row.data());
  EXPECT_EQ(table->Blobs().LiveCount(), 1);

  std::vector<uint8_t> stored(row.size());
  ASSERT_TRUE(table->ReadRecord(kSession, a, stored.data()));
  EXPECT_EQ(table->ReadBlobValue(stored.data(), 2), text);

  // A record inserted with another record's value gets its own copy.
  std::vector<uint8_t> copy = stored;
  WriteFieldValue(Fields(), 0, "b", copy.data());
  const RzvRecordID b = table->InsertRecord(kSession, copy.data());
  EXPECT_EQ(table->Blobs().LiveCount(), 2);

  // An update that replaces the value frees the old block; one that keeps
  // it leaves it alone.
  std::vector<uint8_t> edit = stored;
  table->WriteBlobValue(edit.data(), 2, std::vector<uint8_t>(10, 'y'));
  EXPECT_EQ(table->Blobs().LiveCount(), 3);  // the pending value
  table->UpdateRecord(kSession, a, edit.data());
  EXPECT_EQ(table->Blobs().LiveCount(), 2);
  WriteFieldValue(Fields(), 1, std::vector<int32_t>{5}.data(), edit.data());
  table->UpdateRecord(kSession, a, edit.data());
  EXPECT_EQ(table->Blobs().LiveCount(), 2);
  ASSERT_TRUE(table->ReadRecord(kSession, a, stored.data()));
  EXPECT_EQ(table->ReadBlobValue(stored.data(), 2), std::vector<uint8_t>(10, 'y'));

  // An empty value is NULL and keeps no block; a cancelled edit gives its
  // block back.
  std::vector<uint8_t> empty = Row(Fields(), "c", 3);
  table->WriteBlobValue(empty.data(), 2, {});
  EXPECT_TRUE(IsNullBitSet(empty.data(), 2));
  EXPECT_EQ(table->ReadBlobImage(empty.data(), 2), RzvMemoryBlobImage{});
  std::vector<uint8_t> cancelled = Row(Fields(), "d", 4);
  table->WriteBlobValue(cancelled.data(), 2, text);
  table->ReleaseRecordBlobs(cancelled.data());
  EXPECT_EQ(table->Blobs().LiveCount(), 2);

  table->DeleteRecord(kSession, b);
  EXPECT_EQ(table->Blobs().LiveCount(), 1);
  Insert("e", 5);
  table->EmptyTable(kSession);
  EXPECT_EQ(table->Blobs().LiveCount(), 0);
  EXPECT_EQ(table->RecordCount(), 0);
}

// Fault of the table operations as first written: deleting a memory table
// left its BLOB blocks allocated.
TEST_F(MemoryTableTest, DeletingTheTableFreesItsBlobBlocks) {
  for (int i = 0; i < 20; ++i) {
    std::vector<uint8_t> row = Row(Fields(), "n" + std::to_string(i), i);
    table->WriteBlobValue(row.data(), 2, std::vector<uint8_t>(100 + i, 'm'));
    table->InsertRecord(kSession, row.data());
  }
  EXPECT_EQ(table->Blobs().LiveCount(), 20);
  table->DeleteTable(kSession);
  EXPECT_EQ(table->Blobs().LiveCount(), 0);
  EXPECT_EQ(table->Blobs().BytesHeld(), 0);
  EXPECT_FALSE(table->IsOpen());
}

TEST_F(MemoryTableTest, NonNullBlobWithoutBlockAndZeroBlockSizeAreRefused) {
  std::vector<uint8_t> row = Row(Fields(), "a", 1);
  SetNullBit(row.data(), 2, false);  // not NULL, no block
  EXPECT_EQ(CodeOf([&] { table->ReadBlobImage(row.data(), 2); }), 30903);
  EXPECT_EQ(CodeOf([&] { table->InsertRecord(kSession, row.data()); }), 30903);
  EXPECT_EQ(table->RecordCount(), 0);
  RzvFieldDefs fields = SampleFields();
  fields.Item(2).SetBlobBlockSize(0);
  RzvFieldDef note("NOTE", D::kMemo);
  note.SetBlobBlockSize(0);
  EXPECT_EQ(CodeOf([&] { RzvEncodeBlobValue(note, std::vector<uint8_t>(3, 'a')); }), 30909);
}

}  // namespace
}  // namespace rzv::testing
