/*
 * Builds an encrypted database directly through the page manager and table layer, then runs the
 * rzv tool's tables and check commands on it as a separate process. The database holds a GND table
 * of 500 records with a two-column primary index, and a Notes table with a compressed MEMO and a
 * plain BLOB field. SetUp records the index root page and the blob reference of the large Scan
 * value. The check tests reopen the file, overwrite one header field on that page, and expect
 * check to name the affected table, field or index and the page. Each test starts from a fresh
 * file made by SetUp.
 */
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/storage/base/byte_order.h"
#include "engine/storage/internal_files/database_system_files.h"
#include "engine/storage/pages/page_pin.h"
#include "engine/table/blobs/local_blob_stream.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/table_data/disk_table_data.h"
#include "storage/db_test_files.h"

namespace rzv {
namespace {

using ::testing::HasSubstr;

// Reads in text mode, which is enough here because the tool's output is compared only with
// "\n"-terminated text.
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
    // The same password object is used by the later reopen calls and in every tool command line.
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
    // The tables test expects these two columns to print as "DAYDATE DESC, Note NOCASE", which
    // ties the boolean arguments to those flags.
    by_date.AddColumn("DAYDATE", true);
    by_date.AddColumn("Note", false, true);
    indexes.Add(by_date);
    RzvDiskTableData::CreateTable(m, files.TableList(), "GND", fields, indexes, 4);
    RzvDiskTableData table(m, files.TableList(), "GND");
    table.Open(0);
    // Only field 1 (Note) is set, so every key differs by its note text while DAYDATE keeps the
    // value InitWorkingRecord gave it.
    for (int i = 0; i < 500; ++i) {
      std::vector<uint8_t> record(static_cast<size_t>(table.Fields().WorkingRecordSize()));
      InitWorkingRecord(table.Fields(), record.data(), false);
      const std::string note = "note " + std::to_string(i);
      WriteFieldValue(table.Fields(), 1, note.c_str(), record.data());
      table.InsertRecord(0, record.data());
    }
    // The root page number is kept so that CheckPassesAndNamesADamagedIndexPage can corrupt that
    // exact page after the table is closed.
    root_ = table.Index(0).RootPageNo();
    table.Close();
    // Notes: Text MEMO (ZLIB 6), Scan BLOB (plain), one small and one large
    // value.
    RzvFieldDefs note_fields;
    RzvFieldDef text("Text", RzvDeclaredType::kMemo);
    // Algorithm 1 with mode 6 is what the tables test expects to see printed as "compression ZLIB
    // level 6".
    text.SetBlobCompressionAlgorithm(1);
    text.SetBlobCompressionMode(6);
    note_fields.Add(text);
    note_fields.Add(RzvFieldDef("Scan", RzvDeclaredType::kBlob));
    RzvDiskTableData::CreateTable(m, files.TableList(), "Notes", note_fields, {}, 4);
    RzvDiskTableData notes(m, files.TableList(), "Notes");
    notes.Open(0);
    // Both values are written to field 1 (Scan). scan_ is overwritten on each pass, so it ends up
    // holding the reference of the 50000-byte value.
    for (size_t size : {100, 50000}) {
      std::vector<uint8_t> record(static_cast<size_t>(notes.Fields().WorkingRecordSize()));
      InitWorkingRecord(notes.Fields(), record.data(), false);
      auto stream = notes.Blobs().OpenBlobStream(0, record.data(), 1, RzvBlobStreamMode::kWrite);
      std::vector<uint8_t> bytes(size);
      for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7919 >> 3);
      stream->Write(bytes.data(), static_cast<int64_t>(size));
      notes.Blobs().CloseBlobStream(*stream);
      const RzvRecordID id = notes.InsertRecord(0, record.data());
      std::vector<uint8_t> stored(record.size());
      notes.ReadRecord(0, id, stored.data());
      // The reference is taken from the record as read back after the insert, so it matches what
      // check reaches by walking the table.
      scan_ = notes.Blobs().SlotReference(stored.data(), 1);
    }
    notes.Close();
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
  // This initializer depends on dir_ being declared, and therefore constructed, before db_.
  std::string db_ = dir_.File("t.rzv");
  int32_t root_ = -1;
  RzvBlobReference scan_;  // the large value
};

TEST_F(RzvTablesCheckTest, TablesListsFieldsIndexesAndCounts) {
  ToolRun r = Run("tables " + db_ + " --password secret");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("Table GND (id "));
  EXPECT_THAT(r.out, HasSubstr(": 500 records"));
  EXPECT_THAT(r.out, HasSubstr("  field Note STRING 30\n"));
  EXPECT_THAT(r.out, HasSubstr("  index DateDesc (DAYDATE DESC, Note NOCASE) primary\n"));
  EXPECT_THAT(r.out, HasSubstr("Table Notes (id "));
  EXPECT_THAT(r.out, HasSubstr("  field Text MEMO 0 compression ZLIB level 6 block 102400\n"));
  EXPECT_THAT(r.out, HasSubstr("  field Scan BLOB 0 compression NONE block 102400\n"));
}

TEST_F(RzvTablesCheckTest, CheckNamesTheRecordOfADamagedBlobValue) {
  // The corruption below is aimed at the page named by scan_.PageNo, and it relies on the
  // reference carrying this BlobID.
  ASSERT_EQ(scan_.BlobID, -1);
  {
    RzvDiskPageManager m;
    bool multi_user = false, needs_repair = false, read_only = false;
    // The flags are out-parameters filled in by the open and are not checked here.
    m.OpenDatabaseFile(db_, RzvPassword{"secret", 0}, multi_user, false, needs_repair, read_only);
    RzvPagePin pin(m, m.GetPage(0, scan_.PageNo, false, kAnyPageType));
    StoreLE<int32_t>(pin->Data() + 28, 2);  // ListCount against the stored size
    pin->SetDirty(true);
    // The pin is released before ApplyChanges and the close, so no page is still held when the
    // change is written.
    pin.Reset();
    m.ApplyChanges(0);
    m.CloseDatabaseFile();
  }
  ToolRun bad = Run("check " + db_ + " --password secret");
  EXPECT_EQ(bad.exit_code, 1) << bad.out;
  EXPECT_THAT(bad.out, HasSubstr("Table 'Notes': record ("));
  EXPECT_THAT(bad.out,
              HasSubstr("field 'Scan': Damaged BLOB page. PageNo=" + std::to_string(scan_.PageNo)));
  // Its pages now belong to nothing the walk could reach.
  EXPECT_THAT(bad.out, HasSubstr("is in use but belongs to no structure"));
}

TEST_F(RzvTablesCheckTest, CheckPassesAndNamesADamagedIndexPage) {
  // An untouched file must produce exactly "ok\n", so check prints nothing else when it succeeds.
  ToolRun ok = Run("check " + db_ + " --password secret");
  EXPECT_EQ(ok.exit_code, 0) << ok.out;
  EXPECT_EQ(ok.out, "ok\n");
  {
    RzvDiskPageManager m;
    bool multi_user = false, needs_repair = false, read_only = false;
    m.OpenDatabaseFile(db_, RzvPassword{"secret", 0}, multi_user, false, needs_repair, read_only);
    // This is the same root page recorded in SetUp. The write below targets a 16-bit header field
    // instead of the 32-bit one used in the blob test.
    RzvPagePin pin(m, m.GetPage(0, root_, false, kAnyPageType));
    StoreLE<uint16_t>(pin->Data() + 14, 60000);  // EntryCount past the page
    pin->SetDirty(true);
    pin.Reset();
    m.ApplyChanges(0);
    m.CloseDatabaseFile();
  }
  ToolRun bad = Run("check " + db_ + " --password secret");
  EXPECT_EQ(bad.exit_code, 1) << bad.out;
  // The report must name both the table and the index, followed by the page number.
  EXPECT_THAT(bad.out, HasSubstr("Table 'GND': index 'DateDesc': "));
  EXPECT_THAT(bad.out, HasSubstr("PageNo=" + std::to_string(root_)));
}

}  // namespace
}  // namespace rzv
