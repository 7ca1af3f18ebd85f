// RzvDatabaseData: one physical database open in this process, shared by
// every session attached to it. It owns the table data of the tables those
// sessions have opened, the page manager of disk kinds, the source of new
// ObjectID values and the transaction state of each attached session.
// Kinds: RzvDiskDatabaseData (a database file) and the process-wide "MEMORY"
// and "TEMP" databases, which have no page manager.
//
// Every table operation of every session runs inside CriticalSection(), so
// sessions of one process never meet inside a table data. The process-wide
// list (RzvDatabaseDataList) finds the data of a database and frees it when
// its last session leaves; its lock is always taken before a critical
// section, never inside one.
//
// Transactions belong to sessions: record operations of a session in a
// transaction or a batch do not commit; CommitSession writes all of them,
// RollbackSession cancels them and makes every table data reread its state.
// A record operation that fails inside a transaction marks it failed; then
// only a rollback is accepted.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/storage/pages/page_manager.h"
#include "engine/table/table_data/table_data.h"

namespace rzv {

enum class RzvDatabaseKind : uint8_t { kDisk, kMemory, kTemporary };

class RzvDatabaseData {
 public:
  RzvDatabaseData(std::string_view file_name, std::string_view database_name);
  virtual ~RzvDatabaseData();
  RzvDatabaseData(const RzvDatabaseData&) = delete;
  RzvDatabaseData& operator=(const RzvDatabaseData&) = delete;

  virtual RzvDatabaseKind Kind() const = 0;
  // Empty for the memory kinds.
  const std::string& FileName() const { return file_name_; }
  const std::string& DatabaseName() const { return database_name_; }
  // The key of the process-wide list: both names upper-cased.
  static std::string ListKey(std::string_view file_name, std::string_view database_name);

  std::recursive_mutex& CriticalSection() { return critical_section_; }

  // Attached sessions, identified by their owner (any stable address) with
  // the session id they use on the page manager and the lock files. Connect
  // gives the session its id (disk kinds: a slot of the sessions file in
  // multi-user mode, else 0); Disconnect gives it back and forgets the
  // session's transaction.
  virtual int32_t Connect(const void* owner);
  virtual void Disconnect(const void* owner);
  int SessionCount() const { return static_cast<int>(sessions_.size()); }
  bool IsAttached(const void* owner) const;
  // Whether the list frees the data when its last session leaves.
  virtual bool FreeWhenUnused() const { return true; }

  // The table data of that name (case-insensitive), made by NewTableData when
  // there is none yet; nothing is opened.
  RzvTableData& FindOrCreateTableData(std::string_view name);
  // nullptr when there is none.
  RzvTableData* FindTableData(std::string_view name);
  // Frees a table data no cursor holds (after a delete, or when the last
  // cursor closed it); false when cursors still hold it.
  bool RemoveTableData(std::string_view name);
  int TableDataCount() const { return static_cast<int>(tables_.size()); }
  RzvTableData& TableDataAt(int n) { return *tables_[static_cast<size_t>(n)]; }

  // Null for the memory kinds.
  virtual RzvPageManager* PageManager() { return nullptr; }
  // Multi-user: tables and records are also locked across processes.
  bool IsMultiUser() const { return multi_user_; }
  // A fresh ObjectID: the file's NextObjectID for disk kinds, a counter from
  // 1 for the memory kinds.
  virtual int32_t NextObjectID() = 0;

  // Transactions and batches of one session.
  void StartTransaction(int32_t session);
  bool InTransaction(int32_t session) const;
  void BeginBatch(int32_t session);
  void EndBatch(int32_t session);
  // Whether record operations of the session leave their commit to a later
  // CommitSession (in a transaction or a batch).
  bool DefersCommit(int32_t session) const;
  // Marks the session's transaction failed; CheckWritable refuses changes
  // until a rollback.
  void MarkTransactionFailed(int32_t session);
  bool TransactionFailed(int32_t session) const;
  // 30710 while the session's transaction is marked failed.
  void CheckWritable(int32_t session) const;

  // Commits the session's changes (ends its transaction and batch). On
  // failure the changes are cancelled as by RollbackSession and the error
  // raised.
  virtual void CommitSession(int32_t session);
  // Cancels the session's changes and makes every table data reread its most
  // updated state; ends its transaction and batch.
  virtual void RollbackSession(int32_t session);

 protected:
  virtual std::unique_ptr<RzvTableData> NewTableData(std::string_view name) = 0;
  void SetMultiUser(bool multi_user) { multi_user_ = multi_user; }
  // Table data rereads after a rollback; a table that cannot reread is
  // closed by its own AfterRollback.
  void ReloadTables(int32_t session);
  struct SessionState {
    bool in_transaction = false;
    bool in_batch = false;
    bool failed = false;
  };
  SessionState& State(int32_t session) { return states_[session]; }
  void ForgetSession(int32_t session) { states_.erase(session); }
  // Owner → session id of every attached session.
  std::unordered_map<const void*, int32_t> sessions_;

 private:
  const SessionState* FindState(int32_t session) const;

  std::string file_name_;
  std::string database_name_;
  std::recursive_mutex critical_section_;
  std::vector<std::unique_ptr<RzvTableData>> tables_;
  std::unordered_map<int32_t, SessionState> states_;
  bool multi_user_ = false;
};

}  // namespace rzv
