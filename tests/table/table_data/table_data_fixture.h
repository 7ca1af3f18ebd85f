// Test helpers for table data: a scratch database with its system files,
// reopened at will, and the check that every index of a table holds exactly
// one entry per record and passes its integrity walk.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/storage/internal_files/database_system_files.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/table/table_data/disk_table_data.h"
#include "storage/db_test_files.h"
#include "table/btree/btree_test_support.h"

namespace rzv::testing {

class TableDatabase {
 public:
  explicit TableDatabase(int32_t page_size = 4096) : path_(dir_.File("tables.rzv")) {
    RzvDiskPageManager creator;
    creator.CreateDatabaseFile(path_, RzvPassword{}, 8, page_size);
    RzvDatabaseSystemFiles files(creator);
    files.Create(4);
    creator.CloseDatabaseFile();
    Open();
  }
  ~TableDatabase() { Close(); }

  RzvDiskPageManager& Manager() { return *manager_; }
  RzvTableList& TableList() { return files_->TableList(); }
  RzvDatabaseSystemFiles& Files() { return *files_; }
  const std::string& Path() const { return path_; }
  void Close() {
    if (!manager_) return;
    files_->Close();
    manager_->CancelChanges(kSession);
    manager_->CloseDatabaseFile();
    files_.reset();
    manager_.reset();
  }
  void Reopen() {
    Close();
    Open();
  }
  void Open() {
    manager_ = std::make_unique<RzvDiskPageManager>();
    bool multi_user = false, needs_repair = false, read_only = false;
    manager_->OpenDatabaseFile(path_, RzvPassword{}, multi_user, false, needs_repair, read_only);
    files_ = std::make_unique<RzvDatabaseSystemFiles>(*manager_);
    files_->Open();
  }

  static constexpr int32_t kSession = 0;

 private:
  ScratchDir dir_;
  std::string path_;
  std::unique_ptr<RzvDiskPageManager> manager_;
  std::unique_ptr<RzvDatabaseSystemFiles> files_;
};

// Every index holds RecordCount entries and passes its integrity walk; the
// record page index sums to RecordCount.
inline void ExpectTableConsistent(RzvDiskTableData& table, int32_t session) {
  for (int i = 0; i < table.IndexCount(); ++i) {
    SCOPED_TRACE(table.Index(i).Def().Name());
    table.Index(i).CheckIntegrity(session);
    EXPECT_EQ(table.Index(i).RecordCount(session), table.RecordCount());
  }
  int64_t sum = 0, walked = 0;
  RzvBTreePageIndex& pages = table.Records().PageIndex();
  for (bool ok = pages.First(session); ok; ok = pages.Next(session)) sum += pages.ValueOf(session);
  table.ForEachRecord(session, [&](const RzvRecordID&, const uint8_t*) { ++walked; });
  EXPECT_EQ(sum, table.RecordCount());
  EXPECT_EQ(walked, table.RecordCount());
}

}  // namespace rzv::testing
