// RzvLocalSession: an engine session on a database open in this process:
// a database file (shared through the process-wide list with every other
// session on the same file and database name), or the process's "MEMORY"
// or "TEMP" database. It owns the session's transaction state (kept by the
// database data, per session id), its autoincrement sequence values, and
// gives cursors the database's critical section, tables and locks.
//
// A session is used by one thread at a time; sessions of one database
// serialise on the database's critical section.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/crypto/password.h"
#include "engine/table/cursor/base_session.h"
#include "engine/table/table_data/database_data.h"
#include "engine/table/table_data/database_data_list.h"
#include "engine/table/table_data/disk_database_data.h"

namespace rzv {

class RzvLocalSession : public RzvBaseSession {
 public:
  // database_name "MEMORY" or "TEMP" (any case) selects the process's
  // memory or temporary database; any other name the file file_name.
  RzvLocalSession(std::string_view database_name, std::string_view file_name = {},
                  RzvPassword password = {}, RzvDiskDatabaseOptions options = {},
                  RzvDatabaseDataList& list = RzvDatabaseDataList::Process());
  ~RzvLocalSession() override;
  RzvLocalSession(const RzvLocalSession&) = delete;
  RzvLocalSession& operator=(const RzvLocalSession&) = delete;

  const std::string& DatabaseName() const { return database_name_; }
  const std::string& FileName() const { return file_name_; }
  bool IsMemoryDatabase() const { return memory_kind_; }

  bool IsConnected() const { return data_ != nullptr; }
  // Connecting to an open database protected by a password takes only the
  // same password: "Database password is invalid.". Disconnecting cancels
  // the session's uncommitted changes.
  void SetConnected(bool connected);
  // Creates the database file (replacing any file of that name); refused
  // with "Cannot create database. Database is already open" while the
  // database is open in this process.
  void CreateDatabase();

  void StartTransaction();
  // Outside a transaction: "Database is not in transaction. Cannot perform
  // operation". A commit that fails cancels the whole transaction, ends it
  // and raises, so nothing of it is left for a later commit.
  void Commit(bool flush = true);
  void Rollback();

  RzvDatabaseData& Data();

  // RzvBaseSession.
  int32_t SessionId() const override { return session_id_; }
  bool InTransaction() const override;
  bool IsMultiUser() const override;
  RzvSessionSequenceValues& SequenceValues() override { return sequence_values_; }
  void EnterCriticalSection() override;
  void LeaveCriticalSection() override;
  bool TableExists(std::string_view name) override;
  std::vector<std::string> GetTableNames() override;
  void CreateTable(std::string_view name, const RzvFieldDefs& fields, const RzvIndexDefs& indexes,
                   const std::vector<RzvConstraintDef>& constraints) override;
  RzvTableData* AcquireTableData(std::string_view name) override;
  void ReleaseTableData(RzvTableData& table) override;
  void OpenTable(RzvTableData& table, bool exclusive, bool repair) override;
  void BeginBatch(RzvTableData& table) override;
  void CommitBatch(RzvTableData& table) override;
  void RollbackBatch(RzvTableData& table) override;
  bool LockTable(RzvTableData& table, int32_t kind, RzvLockAttempts attempts) override;
  void UnlockTable(RzvTableData& table, int32_t kind) override;
  bool LockRecord(RzvTableData& table, const RzvRecordID& id, RzvLockAttempts attempts) override;
  void UnlockRecord(RzvTableData& table, const RzvRecordID& id) override;
  int32_t PageDataSize() const override;

 private:
  RzvDiskDatabaseData& Disk();
  // Commits the session's changes; on failure cancels them all and raises.
  void CommitOrCancel();

  std::string database_name_;
  std::string file_name_;
  RzvPassword password_;
  RzvDiskDatabaseOptions options_;
  RzvDatabaseDataList& list_;
  bool memory_kind_ = false;
  RzvDatabaseData* data_ = nullptr;
  int32_t session_id_ = 0;
  RzvSessionSequenceValues sequence_values_;
};

}  // namespace rzv
