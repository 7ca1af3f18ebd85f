// RzvBaseSession: what a cursor needs from the engine session it works in:
// the session id, the transaction and multi-user state, the session's
// autoincrement sequence values, the database critical section, the tables
// of the database, and table and record locks between processes.
// RzvLocalSession is the session over a database data of this process.
//
// Cursor operations enter the critical section for their whole duration;
// the section is recursive, so an operation may call another. Lock calls
// always succeed outside multi-user mode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/locks/database_table_lock_manager.h"
#include "engine/table/btree/index_def.h"
#include "engine/table/records/field_def.h"
#include "engine/table/records/record_id.h"
#include "engine/table/records/session_sequence_values.h"
#include "engine/table/table_data/constraint_def.h"
#include "engine/table/table_data/table_data.h"

namespace rzv {

class RzvBaseSession {
 public:
  virtual ~RzvBaseSession() = default;

  virtual int32_t SessionId() const = 0;
  virtual bool InTransaction() const = 0;
  virtual bool IsMultiUser() const = 0;
  virtual RzvSessionSequenceValues& SequenceValues() = 0;

  virtual void EnterCriticalSection() = 0;
  virtual void LeaveCriticalSection() = 0;

  virtual bool TableExists(std::string_view name) = 0;
  virtual std::vector<std::string> GetTableNames() = 0;
  // Creates the table in the session's database; raises when it exists.
  virtual void CreateTable(std::string_view name, const RzvFieldDefs& fields,
                           const RzvIndexDefs& indexes,
                           const std::vector<RzvConstraintDef>& constraints) = 0;
  // The table data of the named table, shared by every cursor of the
  // process (not opened by this call); null when the database has no such
  // table. ReleaseTableData gives it back after the cursor closed it.
  virtual RzvTableData* AcquireTableData(std::string_view name) = 0;
  virtual void ReleaseTableData(RzvTableData& table) = 0;
  // Opens the table for one cursor of this session (RzvTableData::OpenTable),
  // rebuilding its counts from the record pages first when repair is set.
  virtual void OpenTable(RzvTableData& table, bool exclusive, bool repair) = 0;

  // Batches: record operations of the session leave their commit to
  // CommitBatch, which commits them all or, failing, cancels them all and
  // raises. Not called inside a transaction.
  virtual void BeginBatch(RzvTableData& table) = 0;
  virtual void CommitBatch(RzvTableData& table) = 0;
  virtual void RollbackBatch(RzvTableData& table) = 0;

  // Table locks of the kinds 2 to 4 of RzvTableLockKind and the session's
  // record lock on a table; each tried as attempts says. Open and read
  // locks are the table data's own (OpenTable, BeginRead).
  virtual bool LockTable(RzvTableData& table, int32_t kind, RzvLockAttempts attempts) = 0;
  virtual void UnlockTable(RzvTableData& table, int32_t kind) = 0;
  virtual bool LockRecord(RzvTableData& table, const RzvRecordID& id, RzvLockAttempts attempts) = 0;
  virtual void UnlockRecord(RzvTableData& table, const RzvRecordID& id) = 0;

  // Bytes of a page's data area, for the search's cost estimates.
  virtual int32_t PageDataSize() const { return 4096 - 40; }
};

// Holds the database critical section of a session for a scope.
class RzvSessionCriticalSection {
 public:
  explicit RzvSessionCriticalSection(RzvBaseSession& session) : session_(session) {
    session_.EnterCriticalSection();
  }
  ~RzvSessionCriticalSection() { session_.LeaveCriticalSection(); }
  RzvSessionCriticalSection(const RzvSessionCriticalSection&) = delete;
  RzvSessionCriticalSection& operator=(const RzvSessionCriticalSection&) = delete;

 private:
  RzvBaseSession& session_;
};

}  // namespace rzv
