// RzvDiskDatabaseData: a database file open in this process. It owns the
// file's page manager, its system files (directory, sessions file, table
// list), the active-sessions object that hands out connection slots and the
// table lock manager; table data made here are RzvDiskTableData working
// through all of them.
//
// Sessions: in multi-user mode each connection takes a slot of the sessions
// file and uses it as its session id; in single-user mode the first
// connection claims every slot (when no other process holds one, else the
// database is read-only here) and every session uses id 0.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/storage/crypto/password.h"
#include "engine/storage/internal_files/database_system_files.h"
#include "engine/storage/locks/active_sessions_file.h"
#include "engine/storage/locks/database_table_lock_manager.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/table/table_data/database_data.h"
#include "engine/table/table_data/database_data_list.h"

namespace rzv {

class RzvDiskTableData;

// How a database file is opened or created.
struct RzvDiskDatabaseOptions {
  bool multi_user = false;
  bool exclusive = false;
  // Creation only.
  int32_t page_size = 4096;
  int32_t extent_page_count = 8;
  int32_t max_connections = RzvDatabaseSystemFiles::kDefaultMaxConnections;
};

class RzvDiskDatabaseData : public RzvDatabaseData {
 public:
  RzvDiskDatabaseData(std::string_view file_name, std::string_view database_name);
  ~RzvDiskDatabaseData() override;

  // Creates (replacing) the file with its system files, and closes it again.
  static void CreateDatabase(const std::string& file_name, const RzvPassword& password,
                             const RzvDiskDatabaseOptions& options = {});

  // Opens the file with the password; on failure the data stays closed.
  void Open(const RzvPassword& password, const RzvDiskDatabaseOptions& options = {});
  // Closes every table data and the file. 20097 while a session has
  // uncommitted changes.
  void Close();
  bool IsOpen() const { return page_manager_ && page_manager_->IsOpen(); }

  // Connects a session of this process through the process-wide list:
  // finds the open data of (file_name, database_name) or opens it. An open
  // data protected by a password takes only the same password: 20298
  // "Database password is invalid.".
  static RzvDiskDatabaseData& ConnectSession(
      const std::string& file_name, std::string_view database_name, const RzvPassword& password,
      const RzvDiskDatabaseOptions& options, const void* owner, int32_t& session_id,
      RzvDatabaseDataList& list = RzvDatabaseDataList::Process());

  RzvDatabaseKind Kind() const override { return RzvDatabaseKind::kDisk; }
  int32_t Connect(const void* owner) override;
  void Disconnect(const void* owner) override;
  RzvPageManager* PageManager() override { return page_manager_.get(); }
  int32_t NextObjectID() override;

  RzvDiskPageManager& DiskPageManager() { return *page_manager_; }
  RzvDatabaseSystemFiles& SystemFiles() { return *system_files_; }
  RzvTableList& TableList() { return system_files_->TableList(); }
  RzvActiveSessionsFile& Sessions() { return *sessions_file_; }
  RzvDatabaseTableLockManager& LockManager() { return *lock_manager_; }
  const RzvPassword& Password() const { return password_; }
  bool IsReadOnly() const { return read_only_; }
  bool NeedsRepair() const { return needs_repair_; }
  // Attempts of the tables' read locks (kReadLockAttempts unless set).
  void SetReadLockAttempts(RzvLockAttempts attempts) { read_attempts_ = attempts; }
  const RzvLockAttempts& ReadLockAttempts() const { return read_attempts_; }

  // Creates a table (see RzvDiskTableData::CreateTable).
  void CreateTable(std::string_view name, const RzvFieldDefs& fields, const RzvIndexDefs& indexes,
                   const std::vector<RzvConstraintDef>& constraints = {});
  // The disk table data of that name, made when there is none.
  RzvDiskTableData& DiskTable(std::string_view name);

  // A rollback also forgets every lock kind 3 / 4 the session took for
  // posting; a commit takes kind 4 on the tables it changed first.
  void CommitSession(int32_t session) override;
  void RollbackSession(int32_t session) override;

 protected:
  std::unique_ptr<RzvTableData> NewTableData(std::string_view name) override;

 private:
  std::unique_ptr<RzvDiskPageManager> page_manager_;
  std::unique_ptr<RzvDatabaseSystemFiles> system_files_;
  std::unique_ptr<RzvActiveSessionsFile> sessions_file_;
  std::unique_ptr<RzvDatabaseTableLockManager> lock_manager_;
  RzvPassword password_;
  bool read_only_ = false;
  bool needs_repair_ = false;
  RzvLockAttempts read_attempts_ = RzvDatabaseTableLockManager::kReadLockAttempts;
};

}  // namespace rzv
