// RzvTableData: one open table of one database, shared by every cursor of
// the process that has it open. It owns the table's field list, indexes,
// constraints and records, and it is the only place where records change;
// every change keeps every index current. Kinds: RzvDiskTableData (a table in
// a database file), and the memory and temporary tables of the process-wide
// "MEMORY" and "TEMP" databases.
//
// Record operations are all or nothing: a failed insert, update or delete
// leaves the table as it was, indexes included. Outside a transaction each
// one that succeeds is final at once.
//
// Calls are serialised by the critical section of the table's database; the
// object itself takes no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/table/btree/btree_record_index.h"
#include "engine/table/btree/index_def.h"
#include "engine/table/btree/index_record_source.h"
#include "engine/table/records/base_field_manager.h"
#include "engine/table/records/get_record_request.h"
#include "engine/table/records/record_id.h"
#include "engine/table/table_data/base_record_manager.h"
#include "engine/table/table_data/constraint_def.h"

namespace rzv {

enum class RzvTableKind : uint8_t { kDisk, kMemory, kTemporary };

class RzvTableData : public RzvIndexRecordSource {
 public:
  ~RzvTableData() override = default;

  virtual RzvTableKind Kind() const = 0;
  virtual const std::string& Name() const = 0;
  virtual int32_t TableId() const = 0;
  virtual bool IsOpen() const = 0;

  virtual const RzvFieldDefs& Fields() const = 0;
  virtual RzvBaseFieldManager& FieldManager() = 0;
  virtual int IndexCount() const = 0;
  virtual RzvBTreeRecordIndex& Index(int n) = 0;
  // Case-insensitive; raises when there is no such index.
  virtual RzvBTreeRecordIndex& Index(std::string_view name) = 0;
  virtual int ConstraintCount() const = 0;
  virtual const RzvConstraintDef& Constraint(int n) const = 0;
  virtual RzvBaseRecordManager& RecordManager() = 0;

  virtual int64_t RecordCount() const = 0;
  virtual int32_t ModificationCount() const = 0;

  // Reads under the table's read lock. A cursor brackets every navigation,
  // search, count and RecNo operation with BeginRead / EndRead (nested calls
  // count); a multi-user disk table takes lock kind 1 for it and rereads its
  // most-updated state on the outermost call. Base: nothing.
  virtual void BeginRead(int32_t session) { (void)session; }
  virtual void EndRead(int32_t session) { (void)session; }
  // RecordCount, RecNo and its inverse (1-based, physical order) inside
  // BeginRead / EndRead.
  virtual int64_t CountRecords(int32_t session) { return (void)session, RecordCount(); }
  virtual int64_t RecNoOfRecord(int32_t session, const RzvRecordID& id) {
    return RecordManager().RecNoOfRecord(session, id);
  }
  virtual RzvRecordID RecordAtRecNo(int32_t session, int64_t rec_no) {
    return RecordManager().RecordAtRecNo(session, rec_no);
  }

  // Record operations on a working record (WorkingRecordSize bytes).
  virtual RzvRecordID InsertRecord(int32_t session, const uint8_t* record) = 0;
  virtual void UpdateRecord(int32_t session, const RzvRecordID& id, const uint8_t* record) = 0;
  virtual void DeleteRecord(int32_t session, const RzvRecordID& id) = 0;
  // Navigation in physical order.
  virtual void GetRecord(int32_t session, RzvGetRecordRequest& request) = 0;

  // The table's constraints against a working record (old_record and id
  // given for an update, whose own key is no duplicate). Raises the
  // constraint's message, or returns false when raise is not set.
  virtual bool CheckConstraints(int32_t session, const uint8_t* record, const uint8_t* old_record,
                                const RzvRecordID* id, bool raise = true) = 0;

  // Explicit transactions: record operations do not commit until
  // CommitTransaction; RollbackTransaction cancels them all.
  virtual void StartTransaction() = 0;
  virtual void CommitTransaction(int32_t session) = 0;
  virtual void RollbackTransaction(int32_t session) = 0;
  virtual bool InTransaction() const = 0;
  // After the database rolled the session back: reread the cached state
  // (most-updated values, roots) and drop stale temporary index pages. A
  // table that cannot reread closes itself. Base: nothing.
  virtual void AfterRollback(int32_t session) { (void)session; }

  // Cursors of this process that hold the table. An exclusive attach is
  // refused while any other cursor holds the table, and any attach while one
  // holds it exclusively.
  virtual void Attach(bool exclusive);
  void Detach();
  int CursorCount() const { return cursor_count_; }
  // A cursor of the session opens / closes the table: Attach or Detach, and
  // for a multi-user disk table the open lock (kind 0, or kind 6 when
  // exclusive) of the session. Base: Attach / Detach.
  virtual void OpenTable(int32_t session, bool exclusive) {
    (void)session;
    Attach(exclusive);
  }
  virtual void CloseTable(int32_t session) {
    (void)session;
    Detach();
  }

  // Table operations. Empty and Delete need the caller to be the only
  // cursor (CursorCount at most 1).
  virtual void EmptyTable(int32_t session) = 0;
  virtual void DeleteTable(int32_t session) = 0;
  virtual void RenameTable(int32_t session, std::string_view new_name) = 0;
  virtual void RenameField(int32_t session, std::string_view old_name,
                           std::string_view new_name) = 0;
  virtual void AddIndex(int32_t session, const RzvIndexDef& def) = 0;
  virtual void DeleteIndex(int32_t session, std::string_view name) = 0;

  // Test hook: called before every record operation step that writes; a
  // throwing hook simulates a failure at that step.
  void SetFailureHook(std::function<void()> hook) { failure_hook_ = std::move(hook); }

 protected:
  void Step() const {
    if (failure_hook_) failure_hook_();
  }

 protected:
  // Forgets every attached cursor (the table was closed under them).
  void ForgetCursors() {
    cursor_count_ = 0;
    exclusive_ = false;
  }

 private:
  std::function<void()> failure_hook_;
  int cursor_count_ = 0;
  bool exclusive_ = false;
};

}  // namespace rzv
