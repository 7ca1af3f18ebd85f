#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/storage/base/byte_order.h"
#include "engine/storage/internal_files/database_system_files.h"
#include "engine/storage/pages/page_pin.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/table_data/disk_table_data.h"
#include "storage/db_test_files.h"

namespace rzv {
namespace {

using ::testing::HasSubstr;

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RzvTablesCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RzvDiskPageManager m;
    m.CreateDatabaseFile(db_, RzvPassword{"secret", 0}, 8, 4096);
    RzvDatabaseSystemFiles files(m);
    files.Create(4);
    RzvFieldDefs fields;
    fields.Add(RzvFieldDef("DAYDATE", RzvDeclaredType::kDate));
    fields.Add(RzvFieldDef("Note", RzvDeclaredType::kString, 30));
    RzvIndexDefs indexes;
    RzvIndexDef by_date;
    by_date.SetName("DateDesc");
    by_date.SetPrimary(true);
    by_date.AddColumn("DAYDATE", true);
    by_date.AddColumn("Note", false, true);
    indexes.Add(by_date);
    RzvDiskTableData::CreateTable(m, files.TableList(), "GND", fields, indexes, 4);
    RzvDiskTableData table(m, files.TableList(), "GND");
    table.Open(0);
    for (int i = 0; i < 500; ++i) {
      std::vector<uint8_t> record(static_cast<size_t>(table.Fields().WorkingRecordSize()));
      InitWorkingRecord(table.Fields(), record.data(), false);
      const std::string note = "note " + std::to_string(i);
      WriteFieldValue(table.Fields(), 1, note.c_str(), record.data());
      table.InsertRecord(0, record.data());
    }
    root_ = table.Index(0).RootPageNo();
    table.Close();
    files.Close();
    m.CloseDatabaseFile();
  }
  struct ToolRun {
    int exit_code;
    std::string out;
  };
  ToolRun Run(const std::string& args) {
    const std::string out = dir_.File("out.txt");
    const std::string cmd = std::string(RZV_TOOL_PATH) + " " + args + " >" + out + " 2>&1";
    int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out)};
  }

  testing::ScratchDir dir_;
  std::string db_ = dir_.File("t.rzv");
  int32_t root_ = -1;
};

TEST_F(RzvTablesCheckTest, TablesListsFieldsIndexesAndCounts) {
  ToolRun r = Run("tables " + db_ + " --password secret");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("Table GND (id "));
  EXPECT_THAT(r.out, HasSubstr(": 500 records"));
  EXPECT_THAT(r.out, HasSubstr("  field Note STRING 30\n"));
  EXPECT_THAT(r.out, HasSubstr("  index DateDesc (DAYDATE DESC, Note NOCASE) primary\n"));
}

TEST_F(RzvTablesCheckTest, CheckPassesAndNamesADamagedIndexPage) {
  ToolRun ok = Run("check " + db_ + " --password secret");
  EXPECT_EQ(ok.exit_code, 0) << ok.out;
  EXPECT_EQ(ok.out, "ok\n");
  {
    RzvDiskPageManager m;
    bool multi_user = false, needs_repair = false, read_only = false;
    m.OpenDatabaseFile(db_, RzvPassword{"secret", 0}, multi_user, false, needs_repair, read_only);
    RzvPagePin pin(m, m.GetPage(0, root_, false, kAnyPageType));
    StoreLE<uint16_t>(pin->Data() + 14, 60000);  // EntryCount past the page
    pin->SetDirty(true);
    pin.Reset();
    m.ApplyChanges(0);
    m.CloseDatabaseFile();
  }
  ToolRun bad = Run("check " + db_ + " --password secret");
  EXPECT_EQ(bad.exit_code, 1) << bad.out;
  EXPECT_THAT(bad.out, HasSubstr("Table 'GND': index 'DateDesc': "));
  EXPECT_THAT(bad.out, HasSubstr("PageNo=" + std::to_string(root_)));
}

}  // namespace
}  // namespace rzv
