// RzvDiskTableData: one table of a disk database: its field list and
// autoincrement counters, its record indexes, its record pages and the two
// transacted internal files that describe them. It is the only place where
// the table's records change, and every change keeps every index current.
//
// Metadata file (page type 8, ZLIB level 1), rewritten whole on every
// structural change:
//   field definitions      int32 count, then each RzvFieldDef
//   index definitions      int32 count of the non-temporary ones, then each
//   constraint definitions int32 count (0: none are stored yet)
//   RecordPageIndex root   int32
//   BLOB manager block     int32 BLOB page index root (-1 until a table
//                          with BLOB fields first needs one)
//
// Most-updated file (page type 9, plain), rewritten after every record change:
//   int32 n, n × int64 autoincrement counters, int32 ModificationCount,
//   int32 RecordCount (low 32 bits, read back sign-extended)
//
// Record operations are all or nothing. Outside a transaction a failed
// operation cancels the session's changes and reloads the cached counters
// before it raises; inside one it marks the transaction failed, and every
// later change is refused until RollbackTransaction.
//
// BLOB fields: a record operation stores the working record's new BLOB
// values (RzvDiskBlobManager) inside the operation, frees a replaced or
// deleted value only from the stored record and only after the record change
// succeeded, and drops the values' cache entries once the operation has
// succeeded, so a failed operation leaves them for a retry. The caller's
// working record is not changed: read the record back for its references.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/storage/internal_files/database_system_files.h"
#include "engine/storage/internal_files/internal_db_transacted_access_file.h"
#include "engine/storage/internal_files/table_list.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/table/blobs/disk_blob_manager.h"
#include "engine/table/btree/btree_record_index.h"
#include "engine/table/btree/index_bulk_builder.h"
#include "engine/table/btree/index_def.h"
#include "engine/table/btree/index_record_source.h"
#include "engine/table/records/base_field_manager.h"
#include "engine/table/table_data/constraint_def.h"
#include "engine/table/table_data/disk_record_manager.h"
#include "engine/table/table_data/table_constraints.h"
#include "engine/table/table_data/table_data.h"

namespace rzv {

class RzvDiskDatabaseData;

class RzvDiskTableData : public RzvTableData {
 public:
  // Creates the table under the table-list lock in the system session and
  // commits; on failure nothing of it stays in the file.
  static void CreateTable(RzvDiskPageManager& page_manager, RzvTableList& table_list,
                          std::string_view name, const RzvFieldDefs& fields,
                          const RzvIndexDefs& indexes,
                          int32_t max_connections = RzvDatabaseSystemFiles::kDefaultMaxConnections,
                          const std::vector<RzvConstraintDef>& constraints = {});

  // A table on its own page manager and table list: no table locks, and its
  // transaction is its own (StartTransaction below).
  RzvDiskTableData(RzvDiskPageManager& page_manager, RzvTableList& table_list,
                   std::string_view name);
  // A table of an open database: the database's sessions own the
  // transactions, and in multi-user mode the table takes its open and read
  // locks in the database's lock manager.
  RzvDiskTableData(RzvDiskDatabaseData& database, std::string_view name);
  ~RzvDiskTableData() override;
  RzvDiskTableData(const RzvDiskTableData&) = delete;
  RzvDiskTableData& operator=(const RzvDiskTableData&) = delete;

  // Reads the table-list entry and both internal files. With repair, a
  // most-updated file that cannot be read or disagrees with the record page
  // index is rebuilt from the record pages.
  void Open(int32_t session, bool repair = false);
  void Close();
  RzvTableKind Kind() const override { return RzvTableKind::kDisk; }
  bool IsOpen() const override { return records_ != nullptr; }

  const std::string& Name() const override { return name_; }
  int32_t TableId() const override { return table_id_; }
  const RzvFieldDefs& Fields() const override { return field_manager_.FieldDefs(); }
  RzvBaseFieldManager& FieldManager() override { return field_manager_; }
  int IndexCount() const override { return static_cast<int>(indexes_.size()); }
  RzvBTreeRecordIndex& Index(int n) override { return *indexes_[static_cast<size_t>(n)]; }
  RzvBTreeRecordIndex& Index(std::string_view name) override;
  RzvDiskRecordManager& Records() { return *records_; }
  // The table's lock file (kinds 2 to 5 and record locks are the cursor's).
  RzvInternalDBDirectAccessFile& LockFile() { return lock_file_; }
  RzvBaseRecordManager& RecordManager() override { return *records_; }
  // BLOB streams, images and cache entries of this table's working records.
  RzvDiskBlobManager& Blobs() { return *blobs_; }
  int64_t RecordCount() const override { return records_->RecordCount(); }
  int32_t ModificationCount() const override { return records_->ModificationCount(); }

  // Record operations on a working record. Unique and primary indexes refuse
  // duplicates with "Constraint unique '%s' violated. Duplicate found.".
  RzvRecordID InsertRecord(int32_t session, const uint8_t* record) override;
  void UpdateRecord(int32_t session, const RzvRecordID& id, const uint8_t* record) override;
  void DeleteRecord(int32_t session, const RzvRecordID& id) override;
  void GetRecord(int32_t session, RzvGetRecordRequest& request) override;

  // Explicit transactions of a table on its own: record operations do not
  // commit until CommitTransaction; RollbackTransaction cancels them all. A
  // table of a database data forwards commit and rollback to the database
  // (which ends the session's transaction); sessions start theirs there.
  void StartTransaction() override;
  void CommitTransaction(int32_t session) override;
  void RollbackTransaction(int32_t session) override;
  bool InTransaction() const override { return in_transaction_; }
  void AfterRollback(int32_t session) override;

  // Read lock (kind 1, 2250 tries 40 ms apart: 20221 "Table is locked") of a
  // multi-user table, with the most-updated file reread on the outermost
  // BeginRead of the session.
  void BeginRead(int32_t session) override;
  void EndRead(int32_t session) override;
  int64_t CountRecords(int32_t session) override;
  int64_t RecNoOfRecord(int32_t session, const RzvRecordID& id) override;
  RzvRecordID RecordAtRecNo(int32_t session, int64_t rec_no) override;

  // Open (with repair when asked) and attach; in multi-user mode also the
  // open lock, kind 0 or kind 6 (20209 / 20208). CloseTable releases the
  // lock and detaches; the last cursor closes the table.
  void OpenTable(int32_t session, bool exclusive) override;
  void OpenTable(int32_t session, bool exclusive, bool repair);
  void CloseTable(int32_t session) override;

  // Cursors of this process that hold the table. An exclusive attach is
  // refused while any other cursor holds the table, and any attach while one
  // holds it exclusively.

  // Table operations; each commits the session. Empty and Delete need the
  // caller to be the only cursor (CursorCount at most 1).
  void EmptyTable(int32_t session) override;
  // Frees every page of the table and removes its entry; the object is
  // closed afterwards.
  void DeleteTable(int32_t session) override;
  void RenameTable(int32_t session, std::string_view new_name) override;
  void RenameField(int32_t session, std::string_view old_name, std::string_view new_name) override;
  void AddIndex(int32_t session, const RzvIndexDef& def) override;
  void DeleteIndex(int32_t session, std::string_view name) override;

  // Bulk fill of an empty table (copies and rebuilds). Between
  // BeginBulkInsert and EndBulkInsert, InsertRecord appends each record (its
  // BLOB values included) without touching the indexes and without
  // committing; EndBulkInsert builds every index from the appended records
  // in one pass (RzvIndexBulkBuilder), writes the counters and commits it
  // all at once. Unique keys are checked when the indexes are built. A
  // record that fails its constraints is refused and changes nothing; any
  // failure after a page changed, a failure of EndBulkInsert and
  // CancelBulkInsert cancel the session's changes, so the table is empty
  // again. The session's changes stay in memory until the commit. Update,
  // delete and structural changes are refused meanwhile (30734).
  //
  // Only for the sole cursor of a single-user table with no records,
  // outside a transaction (30733 otherwise); CanBulkInsert says whether
  // BeginBulkInsert would accept.
  bool CanBulkInsert(int32_t session) const;
  void BeginBulkInsert(int32_t session);
  void EndBulkInsert(int32_t session);
  void CancelBulkInsert(int32_t session);
  bool InBulkInsert() const { return bulk_ != nullptr; }

  int ConstraintCount() const override { return static_cast<int>(constraints_.size()); }
  const RzvConstraintDef& Constraint(int n) const override {
    return *constraints_[static_cast<size_t>(n)];
  }
  // The table's constraints against a working record (old_record and id
  // given for an update, whose own key is no duplicate). Raises the
  // constraint's message, or returns false when raise is not set.
  bool CheckConstraints(int32_t session, const uint8_t* record, const uint8_t* old_record,
                        const RzvRecordID* id, bool raise = true) override;

  // RzvIndexRecordSource.
  bool ReadRecord(int32_t session, const RzvRecordID& id, uint8_t* record) override;
  void ForEachRecord(int32_t session,
                     const std::function<void(const RzvRecordID&, const uint8_t*)>& visit) override;

 private:
  void CheckOpen() const;
  void CheckWritable() const;
  void CheckWritable(int32_t session) const;
  // Whether the session's record operations leave their commit for later.
  bool DefersCommit(int32_t session) const;
  bool TakesLocks() const;
  // Runs a record operation all or nothing (see the header comment).
  template <typename Operation>
  void RunRecordOperation(int32_t session, Operation operation);
  void ReloadState(int32_t session);
  void OpenManagers(int32_t session);
  std::vector<uint8_t> MetadataImage() const;
  void WriteMetadata(int32_t session);
  void ReadMetadata(int32_t session);
  void WriteMostUpdated(int32_t session);
  void ReadMostUpdated(int32_t session);
  void RepairPageIndex(int32_t session);
  // Raises code with message_template (the table name its one argument)
  // while another cursor holds the table.
  void CheckSoleCursor(int32_t code, const char* message_template) const;
  // Runs a structural change and commits; on failure cancels the session and
  // reads the table's state back from the file.
  template <typename Change>
  void RunStructuralChange(int32_t session, Change change);
  void CheckNoBulkInsert() const;
  // Cancels the session's changes and reads the counters back.
  void CancelAndReload(int32_t session);
  // What the shared constraint rules read of this table.
  RzvTableRecordRules Rules() const;
  // Writes the record's new BLOB values inside a record operation; a BLOB
  // page index made on first need goes into the metadata.
  RzvBlobStoreResult StoreBlobs(int32_t session, uint8_t* record, const uint8_t* old_record);
  // Every record's BLOB values and the shared BLOB pages.
  void FreeAllBlobs(int32_t session);

  RzvDiskDatabaseData* database_ = nullptr;
  RzvDiskPageManager& page_manager_;
  RzvTableList& table_list_;
  std::string name_;
  int32_t table_id_ = -1;
  RzvInternalDBTransactedAccessFile metadata_file_;
  RzvInternalDBTransactedAccessFile most_updated_file_;
  RzvInternalDBDirectAccessFile lock_file_;
  // Nesting of BeginRead per session.
  std::unordered_map<int32_t, int> read_depth_;
  // The open lock each session holds: kind 0 or 6, one entry per cursor.
  std::unordered_map<int32_t, std::vector<int32_t>> open_locks_;
  RzvBaseFieldManager field_manager_;
  std::unique_ptr<RzvDiskRecordManager> records_;
  std::unique_ptr<RzvDiskBlobManager> blobs_;
  std::vector<std::unique_ptr<RzvBTreeRecordIndex>> indexes_;
  int32_t record_page_index_root_ = kInvalidPageNo;
  // As committed; the manager's root runs ahead inside an operation.
  int32_t blob_page_index_root_ = kInvalidPageNo;
  std::vector<std::unique_ptr<RzvConstraintDef>> constraints_;
  bool in_transaction_ = false;
  bool transaction_failed_ = false;
  // The keys of the records appended by a bulk fill, while one runs.
  std::unique_ptr<RzvIndexBulkBuilder> bulk_;
};

}  // namespace rzv
