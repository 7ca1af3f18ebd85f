/*
 * Checks table operations on a scratch TableDatabase: creating, filling, emptying, deleting and
 * renaming tables, fields and indexes. Each test works on tables made by CreateAndOpen. It
 * compares PagesInUse before and after to find pages left allocated, expects the stated error
 * codes and messages, and reopens the database to see that changes persist.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/base/exception.h"
#include "engine/table/table_data/disk_table_data.h"
#include "rzv_test_support.h"
#include "table/table_data/table_data_fixture.h"

namespace rzv::testing {
namespace {

using D = RzvDeclaredType;
constexpr int32_t kSession = TableDatabase::kSession;

RzvFieldDefs Fields() {
  RzvFieldDefs defs;
  defs.Add(RzvFieldDef("NAME", D::kString, 30));
  defs.Add(RzvFieldDef("N", D::kInteger));
  return defs;
}

RzvIndexDefs Indexes() {
  RzvIndexDefs defs;
  RzvIndexDef def;
  def.SetName("ByN");
  def.AddColumn("N");
  defs.Add(def);
  return defs;
}

// Counts the pages the free-space map marks as used, over every page in the file.
int64_t PagesInUse(RzvDiskPageManager& m) {
  int64_t n = 0;
  const int32_t total = m.GetTotalPageCount();
  for (int32_t p = 0; p < total; ++p) n += m.FreeSpace()->IsPageUsed(p) ? 1 : 0;
  return n;
}

class TableOperationsTest : public ::testing::Test {
 protected:
  // The non-exclusive Attach stays held on the returned table, so later exclusive requests on it
  // conflict with this cursor.
  std::unique_ptr<RzvDiskTableData> CreateAndOpen(const std::string& name) {
    RzvDiskTableData::CreateTable(db_.Manager(), db_.TableList(), name, Fields(), Indexes(), 4);
    auto table = std::make_unique<RzvDiskTableData>(db_.Manager(), db_.TableList(), name);
    table->Open(kSession);
    table->Attach(false);
    return table;
  }
  // Row i gets NAME "row"+i and N = i, so N runs from 0 to count-1.
  void Fill(RzvDiskTableData& table, int count) {
    for (int i = 0; i < count; ++i) {
      const std::string name = "row" + std::to_string(i);
      table.InsertRecord(
          kSession, RecordBuilder(table.Fields()).Text(0, name.c_str()).Int(1, i).Build().data());
    }
  }
  TableDatabase db_;
};

TEST_F(TableOperationsTest, CreateFillDeleteCyclesLeaveNoPagesBehind) {
  const int64_t before = PagesInUse(db_.Manager());
  // The name alternates between "Cycle" and "cycle", and every tenth cycle fills 300 records
  // instead of 5, so the table and its index spread over more pages before DeleteTable must free
  // them.
  for (int cycle = 0; cycle < 100; ++cycle) {
    auto table = CreateAndOpen(cycle % 2 ? "Cycle" : "cycle");
    Fill(*table, cycle % 10 == 0 ? 300 : 5);
    table->DeleteTable(kSession);
    EXPECT_FALSE(table->IsOpen());
  }
  EXPECT_EQ(PagesInUse(db_.Manager()), before);
  // Reload reads the table list back from the file, so an empty list shows that each deletion
  // reached it.
  db_.TableList().Reload(kSession);
  EXPECT_TRUE(db_.TableList().Entries().empty());
}

TEST_F(TableOperationsTest, EmptyFreesRecordsAndAdvancesModificationCount) {
  auto table = CreateAndOpen("T");
  const int64_t empty_pages = PagesInUse(db_.Manager());
  Fill(*table, 500);
  const int32_t modification_count = table->ModificationCount();
  table->EmptyTable(kSession);
  EXPECT_EQ(table->RecordCount(), 0);
  // A reset to 0 could equal a stamp taken before, so EmptyTable must step the count by one.
  EXPECT_EQ(table->ModificationCount(), modification_count + 1)
      << "a reset to 0 would match old stamps";
  EXPECT_EQ(PagesInUse(db_.Manager()), empty_pages);
  ExpectTableConsistent(*table, kSession);
  // The counter wraps as an unsigned 32-bit number.
  table->Records().SetModificationCount(-1);
  // The count was set to -1 (0xFFFFFFFF as unsigned), so one more step wraps it to 0.
  table->EmptyTable(kSession);
  EXPECT_EQ(table->ModificationCount(), 0);
  Fill(*table, 3);
  EXPECT_EQ(table->RecordCount(), 3);
}

TEST_F(TableOperationsTest, ExclusiveOpensExcludeOtherCursorsOfTheProcess) {
  auto table = CreateAndOpen("T");
  const char* message =
      "Cannot access table 'T' in exclusive mode. Probably the table is open by another cursors";
  // Refused because the attach made by CreateAndOpen is still held.
  ExpectError([&] { table->Attach(true); }, 30716, message);
  table->Attach(false);
  ExpectError([&] { table->DeleteTable(kSession); }, 30717,
              "Cannot delete table 'T'. Table is open by another dataset");
  ExpectError([&] { table->EmptyTable(kSession); }, 30722,
              "Cannot empty table 'T'. Table is open by another dataset");
  ExpectError([&] { table->RenameTable(kSession, "U"); }, 30723,
              "Cannot rename table 'T'. Table is open by another dataset");
  // Two detaches undo the attach from CreateAndOpen and the one just above. After that the
  // exclusive attach succeeds, and a shared one is refused until it is released.
  table->Detach();
  table->Detach();
  table->Attach(true);
  ExpectError([&] { table->Attach(false); }, 30716, message);
  table->Detach();
  EXPECT_NO_THROW(table->Attach(false));
}

TEST_F(TableOperationsTest, RenameIsCaseInsensitiveAndRefusesTakenNames) {
  auto a = CreateAndOpen("Alpha");
  auto b = CreateAndOpen("Beta");
  Fill(*a, 10);
  // "BETA" matches the existing "Beta" regardless of case.
  EXPECT_EQ(CodeOf([&] { a->RenameTable(kSession, "BETA"); }), 30708);
  a->RenameTable(kSession, "ALPHA2");
  a->RenameTable(kSession, "alpha2");  // its own name in another case
  a.reset();
  b.reset();
  db_.Reopen();
  RzvDiskTableData reopened(db_.Manager(), db_.TableList(), "Alpha2");
  reopened.Open(kSession);
  // The name is stored as last given, while "Alpha2" still finds the table.
  EXPECT_EQ(reopened.Name(), "alpha2");
  EXPECT_EQ(reopened.RecordCount(), 10);
  RzvDiskTableData gone(db_.Manager(), db_.TableList(), "Alpha");
  EXPECT_EQ(CodeOf([&] { gone.Open(kSession); }), 30711);
}

TEST_F(TableOperationsTest, RenameFieldAndIndexChangesPersist) {
  auto table = CreateAndOpen("T");
  Fill(*table, 100);
  ExpectError([&] { table->RenameField(kSession, "NOPE", "X"); }, 30719, "Field 'NOPE' not found");
  // "n" finds field N and "name" clashes with NAME, so field names also compare without regard to
  // case.
  ExpectError([&] { table->RenameField(kSession, "n", "name"); }, 30720,
              "Cannot rename field 'n'. Field 'name' already exists");
  table->RenameField(kSession, "n", "Number");
  EXPECT_EQ(table->Index("ByN").Def().Columns()[0].FieldName, "Number");

  RzvIndexDef unique;
  unique.SetName("ByName");
  unique.SetUnique(true);
  unique.AddColumn("NAME");
  table->AddIndex(kSession, unique);
  EXPECT_EQ(CodeOf([&] { table->AddIndex(kSession, unique); }), 30611);
  // A unique index over duplicate keys is refused and leaves nothing behind.
  table->InsertRecord(kSession,
                      RecordBuilder(table->Fields()).Text(0, "dup").Int(1, 1).Build().data());
  table->InsertRecord(kSession,
                      RecordBuilder(table->Fields()).Text(0, "dup2").Int(1, 1).Build().data());
  const int64_t pages = PagesInUse(db_.Manager());
  RzvIndexDef unique_n;
  unique_n.SetName("UniqueN");
  unique_n.SetUnique(true);
  unique_n.AddColumn("Number");
  EXPECT_EQ(CodeOf([&] { table->AddIndex(kSession, unique_n); }), 30320);
  EXPECT_EQ(table->IndexCount(), 2);
  // The refused index leaves no page allocated.
  EXPECT_EQ(PagesInUse(db_.Manager()), pages);
  table.reset();
  db_.Reopen();
  RzvDiskTableData reopened(db_.Manager(), db_.TableList(), "t");
  reopened.Open(kSession);
  EXPECT_EQ(reopened.Fields().Item(1).Name(), "Number");
  ASSERT_EQ(reopened.IndexCount(), 2);
  ExpectTableConsistent(reopened, kSession);
  reopened.DeleteIndex(kSession, "byname");
  EXPECT_EQ(reopened.IndexCount(), 1);
  // Deleting ByName frees its pages, so fewer pages are in use than before the refused AddIndex.
  EXPECT_LT(PagesInUse(db_.Manager()), pages);
}

TEST_F(TableOperationsTest, NamesThatDoNotFitAreRefused) {
  RzvFieldDefs defs = Fields();
  EXPECT_NE(CodeOf([&] {
              // 256 characters is one too many for a table name; any error code is accepted here.
              RzvDiskTableData::CreateTable(db_.Manager(), db_.TableList(), std::string(256, 't'),
                                            defs, {}, 4);
            }),
            0);
  auto table = CreateAndOpen(std::string(255, 't'));
  EXPECT_EQ(CodeOf([&] { table->RenameField(kSession, "N", std::string(256, 'f')); }), 30721);
  table->RenameField(kSession, "N", std::string(255, 'f'));
  table.reset();
  db_.Reopen();
  // The name is given in upper case while the table was created in lower case, and Open still
  // finds it.
  RzvDiskTableData reopened(db_.Manager(), db_.TableList(), std::string(255, 'T'));
  reopened.Open(kSession);
  EXPECT_EQ(reopened.Fields().Item(1).Name(), std::string(255, 'f'));
}

}  // namespace
}  // namespace rzv::testing
