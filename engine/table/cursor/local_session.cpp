/*
 * Implements a session on a database open in this process, reaching it through a data object
 * stored at connect time: the process's MEMORY or TEMP singleton, or disk data shared through the
 * database list. Data() guards every operation, throwing 30870 while disconnected, and Disk()
 * further requires disk data, throwing 30871. Most table and transaction calls hold the database's
 * critical section for their whole body. Lock calls succeed without locking unless the database is
 * multi-user and the table is on disk. Commits go through CommitOrCancel, which rolls back and
 * rethrows on failure.
 */
#include "engine/table/cursor/local_session.h"

#include <mutex>

#include "engine/storage/base/exception.h"
#include "engine/storage/file/page_header.h"
#include "engine/storage/internal_files/table_list.h"
#include "engine/storage/locks/table_lock_list.h"
#include "engine/table/memory_tables/memory_database_data.h"
#include "engine/table/memory_tables/temporary_database_data.h"
#include "engine/table/memory_tables/volatile_database_data.h"
#include "engine/table/table_data/disk_table_data.h"

namespace rzv {

RzvLocalSession::RzvLocalSession(std::string_view database_name, std::string_view file_name,
                                 RzvPassword password, RzvDiskDatabaseOptions options,
                                 RzvDatabaseDataList& list)
    : database_name_(database_name),
      file_name_(file_name),
      password_(std::move(password)),
      options_(options),
      list_(list) {
  // Decided once here; SetConnected and CreateDatabase branch on this flag instead of comparing
  // the name again.
  memory_kind_ = RzvTableList::SameName(database_name_, "MEMORY") ||
                 RzvTableList::SameName(database_name_, "TEMP");
}

RzvLocalSession::~RzvLocalSession() {
  // SetConnected(false) returns at once when already disconnected, so destroying an unconnected
  // session does nothing.
  try {
    SetConnected(false);
  } catch (...) {  // disconnecting never throws out of a destructor
  }
}

RzvDatabaseData& RzvLocalSession::Data() {
  if (!data_) throw RzvException(30870, "Session is not connected");
  return *data_;
}

RzvDiskDatabaseData& RzvLocalSession::Disk() {
  RzvDatabaseData& data = Data();
  if (data.Kind() != RzvDatabaseKind::kDisk) {
    throw RzvException(30871, "Operation needs a database file");
  }
  // The kind was checked just above, so the downcast matches the object.
  return static_cast<RzvDiskDatabaseData&>(data);
}

void RzvLocalSession::SetConnected(bool connected) {
  // Repeated calls with the current state do nothing.
  if (connected == IsConnected()) return;
  if (connected) {
    if (memory_kind_) {
      // memory_kind_ is true only for MEMORY or TEMP, so anything not MEMORY here is TEMP.
      RzvDatabaseData& data = RzvTableList::SameName(database_name_, "MEMORY")
                                  ? static_cast<RzvDatabaseData&>(RzvMemoryDatabaseData::Instance())
                                  : RzvTemporaryDatabaseData::Instance();
      session_id_ = data.Connect(this);
      data_ = &data;
      return;
    }
    // The list is given the file, database name, password and options along with this session and
    // session_id_, and returns the data that every later call goes through.
    data_ = &RzvDiskDatabaseData::ConnectSession(file_name_, database_name_, password_, options_,
                                                 this, session_id_, list_);
    return;
  }
  RzvDatabaseData* data = data_;
  // data_ is cleared before the disconnect call, so even if that call throws, the session already
  // reports itself disconnected.
  data_ = nullptr;
  // Sequence values belong to one connection and are dropped on every disconnect.
  sequence_values_.Clear();
  if (memory_kind_) {
    data->Disconnect(this);  // the process keeps its MEMORY and TEMP databases
  } else {
    list_.Disconnect(*data, this);
  }
}

void RzvLocalSession::CreateDatabase() {
  if (memory_kind_) return;
  // The list's lock is held across the check and the creation, so the open state can't change
  // between them through the list.
  std::lock_guard guard(list_.Lock());
  if (list_.Find(file_name_, database_name_)) {
    throw RzvException(30873, "Cannot create database. Database is already open");
  }
  RzvDiskDatabaseData::CreateDatabase(file_name_, password_, options_);
}

bool RzvLocalSession::InTransaction() const {
  // A disconnected session reports false instead of throwing.
  return data_ && data_->InTransaction(session_id_);
}

bool RzvLocalSession::IsMultiUser() const {
  return data_ && data_->IsMultiUser();
}

void RzvLocalSession::StartTransaction() {
  std::lock_guard guard(Data().CriticalSection());
  Data().StartTransaction(session_id_);
}

void RzvLocalSession::CommitOrCancel() {
  RzvDatabaseData& data = Data();
  try {
    data.CommitSession(session_id_);
  } catch (...) {
    // A failed commit (a failed operation inside, a write error) must not
    // leave its pages for the next operation's commit.
    try {
      // A failure of the rollback itself is swallowed, so the exception rethrown below is the
      // commit's own.
      data.RollbackSession(session_id_);
    } catch (...) {
    }
    throw;
  }
}

// The flush argument is not used.
void RzvLocalSession::Commit(bool) {
  std::lock_guard guard(Data().CriticalSection());
  // Checked while holding the critical section, so another session can't change the state between
  // check and commit.
  if (!InTransaction()) {
    throw RzvException(30874, "Database is not in transaction. Cannot perform operation");
  }
  CommitOrCancel();
}

void RzvLocalSession::Rollback() {
  std::lock_guard guard(Data().CriticalSection());
  if (!InTransaction()) {
    throw RzvException(30874, "Database is not in transaction. Cannot perform operation");
  }
  Data().RollbackSession(session_id_);
}

void RzvLocalSession::EnterCriticalSection() {
  // Each Enter must be paired with a Leave made while still connected, because Leave reaches the
  // mutex through Data(), which throws once disconnected.
  Data().CriticalSection().lock();
}

void RzvLocalSession::LeaveCriticalSection() {
  Data().CriticalSection().unlock();
}

bool RzvLocalSession::TableExists(std::string_view name) {
  std::lock_guard guard(Data().CriticalSection());
  // In MEMORY and TEMP a table exists only as open table data; on disk the table list is reloaded
  // for this session before the lookup.
  if (Data().Kind() != RzvDatabaseKind::kDisk) {
    RzvTableData* table = Data().FindTableData(name);
    return table && table->IsOpen();
  }
  Disk().TableList().Reload(session_id_);
  return Disk().TableList().Find(name) != nullptr;
}

std::vector<std::string> RzvLocalSession::GetTableNames() {
  std::lock_guard guard(Data().CriticalSection());
  std::vector<std::string> names;
  if (Data().Kind() != RzvDatabaseKind::kDisk) {
    // Table data that is no longer open is skipped.
    for (int i = 0; i < Data().TableDataCount(); ++i) {
      if (Data().TableDataAt(i).IsOpen()) names.push_back(Data().TableDataAt(i).Name());
    }
    return names;
  }
  Disk().TableList().Reload(session_id_);
  for (const RzvTableListEntry& entry : Disk().TableList().Entries()) names.push_back(entry.name);
  return names;
}

void RzvLocalSession::CreateTable(std::string_view name, const RzvFieldDefs& fields,
                                  const RzvIndexDefs& indexes,
                                  const std::vector<RzvConstraintDef>& constraints) {
  if (Data().Kind() != RzvDatabaseKind::kDisk) {
    // Non-disk data is handled as RzvVolatileDatabaseData, whose CreateTable also takes the
    // session id; no critical section is taken here.
    static_cast<RzvVolatileDatabaseData&>(Data()).CreateTable(session_id_, name, fields, indexes,
                                                              constraints);
    return;
  }
  Disk().CreateTable(name, fields, indexes, constraints);
}

RzvTableData* RzvLocalSession::AcquireTableData(std::string_view name) {
  std::lock_guard guard(Data().CriticalSection());
  if (Data().Kind() == RzvDatabaseKind::kDisk) {
    Disk().TableList().Reload(session_id_);
    // A name missing from the reloaded list gives nullptr, and no table data is created for it.
    if (!Disk().TableList().Find(name)) return nullptr;
    return &Data().FindOrCreateTableData(name);
  }
  RzvTableData* table = Data().FindTableData(name);
  return table && table->IsOpen() ? table : nullptr;
}

void RzvLocalSession::ReleaseTableData(RzvTableData& table) {
  std::lock_guard guard(Data().CriticalSection());
  // Table data still used by a cursor is kept.
  if (table.CursorCount() > 0) return;
  // A memory or temporary table lives on without cursors until deleted.
  if (Data().Kind() != RzvDatabaseKind::kDisk && table.IsOpen()) return;
  // The name is copied first so the argument does not refer into the table being removed.
  Data().RemoveTableData(std::string(table.Name()));
}

void RzvLocalSession::OpenTable(RzvTableData& table, bool exclusive, bool repair) {
  if (table.Kind() == RzvTableKind::kDisk) {
    // Only disk tables take the repair flag.
    static_cast<RzvDiskTableData&>(table).OpenTable(session_id_, exclusive, repair);
  } else {
    table.OpenTable(session_id_, exclusive);
  }
}

void RzvLocalSession::BeginBatch(RzvTableData&) {
  // The table argument is ignored by all three batch calls; a batch covers the whole session's
  // changes.
  Data().BeginBatch(session_id_);
}

void RzvLocalSession::CommitBatch(RzvTableData&) {
  CommitOrCancel();
}

void RzvLocalSession::RollbackBatch(RzvTableData&) {
  Data().RollbackSession(session_id_);
}

bool RzvLocalSession::LockTable(RzvTableData& table, int32_t kind, RzvLockAttempts attempts) {
  // Single-user databases and MEMORY or TEMP tables need no lock, so the attempt counts as
  // granted.
  if (!IsMultiUser() || table.Kind() != RzvTableKind::kDisk) return true;
  return Disk().LockManager().LockTable(
      session_id_, static_cast<RzvDiskTableData&>(table).LockFile(), kind, attempts);
}

void RzvLocalSession::UnlockTable(RzvTableData& table, int32_t kind) {
  if (!IsMultiUser() || table.Kind() != RzvTableKind::kDisk) return;
  Disk().LockManager().UnlockTable(session_id_, static_cast<RzvDiskTableData&>(table).LockFile(),
                                   kind);
}

bool RzvLocalSession::LockRecord(RzvTableData& table, const RzvRecordID& id,
                                 RzvLockAttempts attempts) {
  if (!IsMultiUser() || table.Kind() != RzvTableKind::kDisk) return true;
  // A record lock is identified by the record's page number and slot number.
  return Disk().LockManager().LockRecord(session_id_,
                                         static_cast<RzvDiskTableData&>(table).LockFile(), attempts,
                                         RzvRecordLockId{id.PageNo, id.SlotNo});
}

void RzvLocalSession::UnlockRecord(RzvTableData& table, const RzvRecordID& id) {
  if (!IsMultiUser() || table.Kind() != RzvTableKind::kDisk) return;
  Disk().LockManager().UnlockRecord(session_id_, static_cast<RzvDiskTableData&>(table).LockFile(),
                                    RzvRecordLockId{id.PageNo, id.SlotNo});
}

int32_t RzvLocalSession::PageDataSize() const {
  RzvPageManager* pages = data_ ? data_->PageManager() : nullptr;
  // The usable bytes of a page are its size less the header, for example 4096-byte pages give 4096
  // - kPageHeaderSize; without a page manager the base session's value is used.
  return pages ? pages->PageSize() - kPageHeaderSize : RzvBaseSession::PageDataSize();
}

}  // namespace rzv
