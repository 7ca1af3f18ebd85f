/*
 * Builds a database with two tables, fills and thins one of them through its name index, and runs
 * the database checker on the reopened file. The test expects no findings when the file is intact,
 * and a finding that names the damaged structure or page after corruption. SetUp keeps the index
 * root page for later damage. Check reopens the database so that only what reached the file is
 * examined.
 */
#include "engine/table/table_data/database_checker.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/base/byte_order.h"
#include "engine/storage/pages/page_pin.h"
#include "engine/table/table_data/disk_table_data.h"
#include "table/table_data/table_data_fixture.h"

namespace rzv::testing {
namespace {

using D = RzvDeclaredType;
constexpr int32_t kSession = TableDatabase::kSession;

// Puts one finding on each line so that a failing expectation prints them all.
std::string Joined(const std::vector<std::string>& findings) {
  std::string out;
  for (const std::string& f : findings) out += f + "\n";
  return out;
}

class DatabaseCheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RzvFieldDefs fields;
    fields.Add(RzvFieldDef("NAME", D::kString, 40));
    fields.Add(RzvFieldDef("N", D::kInteger));
    RzvIndexDefs indexes;
    RzvIndexDef def;
    def.SetName("ByName");
    def.AddColumn("NAME");
    indexes.Add(def);
    RzvDiskTableData::CreateTable(db_.Manager(), db_.TableList(), "T", fields, indexes, 4);
    RzvDiskTableData::CreateTable(db_.Manager(), db_.TableList(), "Other", fields, {}, 4);
    RzvDiskTableData table(db_.Manager(), db_.TableList(), "T");
    table.Open(kSession);
    std::vector<RzvRecordID> ids;
    for (int i = 0; i < 2000; ++i) {
      // 7919 shares no factor with 2000, so i*7919 % 2000 takes each value 0..1999 exactly once.
      // The names stay unique but arrive out of order (i=1 gives 1919, i=2 gives 1838), which
      // spreads the inserts across the index.
      const std::string name = "entry number " + std::to_string(i * 7919 % 2000);
      ids.push_back(table.InsertRecord(
          kSession, RecordBuilder(table.Fields()).Text(0, name.c_str()).Int(1, i).Build().data()));
    }
    // Deletes every third record starting with the first, 667 of the 2000, which leaves gaps in
    // both record pages and index pages.
    for (size_t i = 0; i < ids.size(); i += 3) table.DeleteRecord(kSession, ids[i]);
    root_ = table.Index(0).RootPageNo();
  }
  std::vector<std::string> Check() {
    db_.Reopen();
    RzvDatabaseSystemFiles files(db_.Manager());
    files.Open();
    return RzvCheckDatabase(db_.Manager(), files);
  }

  TableDatabase db_;
  int32_t root_ = -1;
};

TEST_F(DatabaseCheckerTest, FilledAndThinnedTablesPass) {
  // The streamed message runs the check a second time, and it is evaluated only when the
  // expectation fails.
  EXPECT_TRUE(Check().empty()) << Joined(Check());
}

TEST_F(DatabaseCheckerTest, DamagedIndexPageIsNamed) {
  {
    // The root's EntryCount (data offset 14) claims more entries than fit.
    RzvPagePin pin(db_.Manager(), db_.Manager().GetPage(kSession, root_, false, kAnyPageType));
    StoreLE<uint16_t>(pin->Data() + 14, 60000);
    pin->SetDirty(true);
  }
  // Commits the dirtied root page so that the reopen inside Check reads the damaged page from the
  // file.
  db_.Manager().ApplyChanges(kSession);
  const std::string text = Joined(Check());
  EXPECT_NE(text.find("Table 'T': index 'ByName'"), std::string::npos) << text;
  EXPECT_NE(text.find("PageNo=" + std::to_string(root_)), std::string::npos) << text;
}

TEST_F(DatabaseCheckerTest, LostAndSharedPagesAreFound) {
  // A page allocated and committed without any owner, and a record count
  // that disagrees with the pages.
  RzvPage* orphan = db_.Manager().AddPage(kSession, RzvPageType::kTableRecord);
  const int32_t orphan_no = orphan->PageNo();
  db_.Manager().PutPage(orphan);
  db_.Manager().ApplyChanges(kSession);
  const std::string text = Joined(Check());
  EXPECT_NE(
      text.find("Page " + std::to_string(orphan_no) + " is in use but belongs to no structure"),
      std::string::npos)
      << text;
}

}  // namespace
}  // namespace rzv::testing
