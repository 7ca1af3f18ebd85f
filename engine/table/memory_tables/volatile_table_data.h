// RzvVolatileTableData: what memory and temporary tables share: a table
// that lives only in this process, with its field list, its indexes (the
// same B-trees as disk tables, over the table's own page manager), its
// constraints and a record manager of its kind. Nothing of it is written to
// a database file.
//
// Not transactional: every record and table operation is final as soon as
// it returns, inside an explicit transaction too, and RollbackTransaction
// leaves the table as it is. Each operation is all or nothing on its own: a
// failed step undoes the steps before it (index keys, the record, BLOB
// values) and the page manager is committed either way, so no page a tree
// links to is ever given back.
//
// Calls are serialised by the critical section of the owning database.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/pages/page_manager.h"
#include "engine/table/memory_tables/blob_image.h"
#include "engine/table/table_data/table_constraints.h"
#include "engine/table/table_data/table_data.h"

namespace rzv {

class RzvVolatileTableData : public RzvTableData {
 public:
  // Hands out the database's next ObjectID.
  using ObjectIdSource = std::function<int32_t()>;

  ~RzvVolatileTableData() override;
  RzvVolatileTableData(const RzvVolatileTableData&) = delete;
  RzvVolatileTableData& operator=(const RzvVolatileTableData&) = delete;

  const std::string& Name() const override { return name_; }
  int32_t TableId() const override { return table_id_; }
  // False once the table is deleted.
  bool IsOpen() const override { return records_ != nullptr; }

  const RzvFieldDefs& Fields() const override { return field_manager_.FieldDefs(); }
  RzvBaseFieldManager& FieldManager() override { return field_manager_; }
  int IndexCount() const override { return static_cast<int>(indexes_.size()); }
  RzvBTreeRecordIndex& Index(int n) override { return *indexes_[static_cast<size_t>(n)]; }
  RzvBTreeRecordIndex& Index(std::string_view name) override;
  int ConstraintCount() const override { return static_cast<int>(constraints_.size()); }
  const RzvConstraintDef& Constraint(int n) const override {
    return *constraints_[static_cast<size_t>(n)];
  }
  RzvBaseRecordManager& RecordManager() override;
  RzvPageManager& PageManager() { return *pages_; }

  int64_t RecordCount() const override;
  int32_t ModificationCount() const override;

  RzvRecordID InsertRecord(int32_t session, const uint8_t* record) override;
  void UpdateRecord(int32_t session, const RzvRecordID& id, const uint8_t* record) override;
  void DeleteRecord(int32_t session, const RzvRecordID& id) override;
  void GetRecord(int32_t session, RzvGetRecordRequest& request) override;
  bool CheckConstraints(int32_t session, const uint8_t* record, const uint8_t* old_record,
                        const RzvRecordID* id, bool raise = true) override;

  // Only remembered: see the header comment.
  void StartTransaction() override { in_transaction_ = true; }
  void CommitTransaction(int32_t) override { in_transaction_ = false; }
  void RollbackTransaction(int32_t) override { in_transaction_ = false; }
  bool InTransaction() const override { return in_transaction_; }

  void Attach(bool exclusive) override;

  void EmptyTable(int32_t session) override;
  // Drops the indexes, the records and the BLOB values at once; the table
  // is closed afterwards, and its cursors still hold the object.
  void DeleteTable(int32_t session) override;
  void RenameTable(int32_t session, std::string_view new_name) override;
  void RenameField(int32_t session, std::string_view old_name, std::string_view new_name) override;
  void AddIndex(int32_t session, const RzvIndexDef& def) override;
  void DeleteIndex(int32_t session, std::string_view name) override;

  bool ReadRecord(int32_t session, const RzvRecordID& id, uint8_t* record) override;
  void ForEachRecord(int32_t session,
                     const std::function<void(const RzvRecordID&, const uint8_t*)>& visit) override;

  // BLOB values of a working record. WriteBlobImage puts a new value into
  // the record (an empty one makes the field NULL); it reaches the table
  // when the record is inserted or updated. ReadBlobImage gives a NULL
  // field as an empty image.
  virtual RzvBlobImage ReadBlobImage(const uint8_t* record, int field_no) = 0;
  virtual void WriteBlobImage(uint8_t* record, int field_no, const RzvBlobImage& image) = 0;
  // Drops the values written into a working record that is not posted.
  virtual void ReleaseRecordBlobs(uint8_t* /*record*/) {}
  // The same through the field's compressed-stream format.
  std::vector<uint8_t> ReadBlobValue(const uint8_t* record, int field_no);
  void WriteBlobValue(uint8_t* record, int field_no, std::span<const uint8_t> value);

 protected:
  RzvVolatileTableData(std::string_view name, ObjectIdSource ids,
                       std::unique_ptr<RzvPageManager> pages);
  // Installs fields, indexes and constraints (each with a fresh ObjectID)
  // and the record manager; "Error creating table - no fields were
  // specified" for an empty field list.
  void Create(int32_t session, const RzvFieldDefs& fields, const RzvIndexDefs& indexes,
              const std::vector<RzvConstraintDef>& constraints,
              const std::function<std::unique_ptr<RzvBaseRecordManager>(int32_t)>& make_records);

  // Refuses changes the kind does not allow (temporary tables: update and
  // delete).
  virtual void CheckUpdatable() const {}
  // Takes back the record just inserted, after a later step failed.
  virtual void UndoInsert(int32_t session, const RzvRecordID& id) = 0;

  // BLOB hooks around a record change. BeforeStore may change the record's
  // BLOB slots (a value another record owns gets a copy); StoreFailed undoes
  // it; AfterStore releases the values of old_record (null for an insert)
  // that the new record no longer names; AfterDelete releases the values of
  // a deleted record; ClearBlobs releases every stored value.
  virtual void BlobsBeforeStore(uint8_t* /*record*/, const uint8_t* /*old_record*/) {}
  virtual void BlobsStoreFailed(const uint8_t* /*record*/, const uint8_t* /*old_record*/) {}
  virtual void BlobsAfterStore(const uint8_t* /*record*/, const uint8_t* /*old_record*/) {}
  virtual void BlobsAfterDelete(const uint8_t* /*record*/) {}
  virtual void ClearBlobs(int32_t /*session*/) {}

  void CheckOpen() const;
  void CheckBlobField(int field_no) const;
  RzvTableRecordRules Rules() const;
  // Commits the page manager after an operation, failed or not: a failed
  // one has undone itself, and what is left to commit is that undo.
  void Settle(int32_t session);
  // The same inside a failure: a second failure is not reported.
  void SettleQuietly(int32_t session);

  std::string name_;
  int32_t table_id_ = -1;
  ObjectIdSource ids_;
  std::unique_ptr<RzvPageManager> pages_;
  RzvBaseFieldManager field_manager_;
  std::unique_ptr<RzvBaseRecordManager> records_;
  RzvRecordIndexes indexes_;
  RzvConstraintDefList constraints_;

 private:
  void CheckSoleCursor(int32_t code, const char* message_template) const;

  bool in_transaction_ = false;
};

}  // namespace rzv
