/*
 * Implements the shared table logic for memory and temporary tables over a page manager and a
 * record manager supplied by the subclass. Each record change follows the same path: normalise a
 * private copy, check constraints and unique keys, run the BLOB hooks, store the record and its
 * index keys, and undo the finished steps on failure. Every path ends in Settle or SettleQuietly,
 * so the page manager is applied whether or not the operation succeeded. The open state is simply
 * records_ being non-null: Create sets it and DeleteTable or a failed Create clears it. Schema
 * changes demand that the calling cursor is the only one.
 */
#include "engine/table/memory_tables/volatile_table_data.h"

#include <algorithm>

#include "engine/storage/base/exception.h"
#include "engine/storage/internal_files/table_list.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/table_data/index_maintenance.h"
#include "engine/table/types/field_types.h"

namespace rzv {

RzvVolatileTableData::RzvVolatileTableData(std::string_view name, ObjectIdSource ids,
                                           std::unique_ptr<RzvPageManager> pages)
    : name_(name), ids_(std::move(ids)), pages_(std::move(pages)) {}

// The indexes hold references to this table, the page manager and the field list. Clearing them
// first, then the record manager, ensures they are gone before pages_ and field_manager_ are
// destroyed.
RzvVolatileTableData::~RzvVolatileTableData() {
  indexes_.clear();
  records_.reset();
}

void RzvVolatileTableData::Create(
    int32_t session, const RzvFieldDefs& fields, const RzvIndexDefs& indexes,
    const std::vector<RzvConstraintDef>& constraints,
    const std::function<std::unique_ptr<RzvBaseRecordManager>(int32_t)>& make_records) {
  if (fields.Count() == 0) {
    throw RzvException(30706, "Error creating table - no fields were specified");
  }
  // A live record manager means the table is open; a closed table can be created again.
  if (records_) throw RzvException::Format(30708, "Table '%s' already exists", name_);
  // IDs are taken in a fixed order: the table, then each field, then each index, then each
  // constraint. With a source counting from 1 and three fields, the table gets 1, the fields get 2
  // to 4, and the first index gets 5.
  table_id_ = ids_();
  RzvFieldDefs defs;
  defs.Assign(fields);
  defs.Validate();
  for (int i = 0; i < defs.Count(); ++i) defs.Item(i).SetObjectID(ids_());
  field_manager_.SetFieldDefs(defs);
  // The record manager is created once the fields exist, so the table counts as open while the
  // indexes are built. The catch below resets it, closing the table again on failure.
  records_ = make_records(Fields().WorkingRecordSize());
  try {
    for (int i = 0; i < indexes.Count(); ++i) {
      RzvIndexDef def = indexes.Item(i);
      // Only indexes already built in this loop are compared, which rejects a name that appears
      // twice in the given list.
      for (const auto& index : indexes_) {
        if (RzvTableList::SameName(index->Def().Name(), def.Name())) {
          throw RzvException::Format(30611, "Index '%s' already exists", def.Name());
        }
      }
      def.SetObjectID(ids_());
      // The root page number is reset so that CreateIndex builds a new tree over this table's page
      // manager rather than trusting a page from the definition.
      def.SetRootPageNo(kInvalidPageNo);
      auto index = std::make_unique<RzvBTreeRecordIndex>(*pages_, *this, Fields(), def);
      index->CreateIndex(session);
      indexes_.push_back(std::move(index));
    }
    for (const RzvConstraintDef& c : constraints) {
      auto def = std::make_unique<RzvConstraintDef>(c);
      def->SetObjectID(ids_());
      RzvBindConstraint(Rules(), *def);
      constraints_.push_back(std::move(def));
    }
    Settle(session);
  } catch (...) {
    // Pages already taken by built indexes are applied before the members are dropped, and a
    // second error is swallowed.
    SettleQuietly(session);
    indexes_.clear();
    constraints_.clear();
    records_.reset();
    throw;
  }
}

RzvTableRecordRules RzvVolatileTableData::Rules() const {
  // Every call builds a fresh rule set, so the row count reflects the latest change. A closed
  // table reports 0 rows.
  return {name_,    table_id_,    Fields(),
          indexes_, constraints_, records_ ? records_->RecordCount() : 0};
}

void RzvVolatileTableData::CheckOpen() const {
  if (!records_) throw RzvException::Format(30709, "Table '%s' is not open", name_);
}

void RzvVolatileTableData::Settle(int32_t session) {
  pages_->ApplyChanges(session);
}

void RzvVolatileTableData::SettleQuietly(int32_t session) {
  try {
    pages_->ApplyChanges(session);
  } catch (...) {  // the failure being reported is the first one
  }
}

RzvBaseRecordManager& RzvVolatileTableData::RecordManager() {
  CheckOpen();
  return *records_;
}

int64_t RzvVolatileTableData::RecordCount() const {
  return records_ ? records_->RecordCount() : 0;
}

int32_t RzvVolatileTableData::ModificationCount() const {
  return records_ ? records_->ModificationCount() : 0;
}

RzvBTreeRecordIndex& RzvVolatileTableData::Index(std::string_view name) {
  for (auto& index : indexes_) {
    if (RzvTableList::SameName(index->Def().Name(), name)) return *index;
  }
  throw RzvException::Format(30609, "Index '%s' not found", std::string(name));
}

bool RzvVolatileTableData::CheckConstraints(int32_t session, const uint8_t* record,
                                            const uint8_t* old_record, const RzvRecordID* id,
                                            bool raise) {
  CheckOpen();
  return RzvCheckConstraints(session, Rules(), record, old_record, id, raise);
}

RzvRecordID RzvVolatileTableData::InsertRecord(int32_t session, const uint8_t* record) {
  CheckOpen();
  if (!record) throw RzvException(30903, "Nil pointer occured");
  // The caller's buffer is never changed: normalisation, the BLOB hooks and the store all work on
  // this copy of the working record.
  std::vector<uint8_t> normal(record, record + Fields().WorkingRecordSize());
  NormalizeRecord(Fields(), normal.data());
  // Constraints and unique keys are checked before any change, so a rejected row needs no undo.
  RzvCheckConstraints(session, Rules(), normal.data(), nullptr, nullptr, true);
  RzvCheckUniqueKeys(session, indexes_, normal.data(), nullptr, nullptr);
  const RzvStepHook step = [this] { Step(); };
  RzvRecordID id;
  // This runs before the try, so a failure inside it reaches the caller without BlobsStoreFailed
  // being called.
  BlobsBeforeStore(normal.data(), nullptr);
  try {
    Step();
    id = records_->Insert(session, normal.data());
    try {
      RzvInsertIndexKeys(session, indexes_, normal.data(), id, step);
    } catch (...) {
      // If an index key fails, the stored record is taken back before the outer handler undoes the
      // BLOB changes and applies the pages.
      UndoInsert(session, id);
      throw;
    }
  } catch (...) {
    BlobsStoreFailed(normal.data(), nullptr);
    SettleQuietly(session);
    throw;
  }
  BlobsAfterStore(normal.data(), nullptr);
  Settle(session);
  return id;
}

void RzvVolatileTableData::UpdateRecord(int32_t session, const RzvRecordID& id,
                                        const uint8_t* record) {
  CheckOpen();
  CheckUpdatable();
  if (!record) throw RzvException(30903, "Nil pointer occured");
  // The current row is read first because the constraint, unique-key and BLOB checks compare
  // against it, and the restore action writes it back.
  std::vector<uint8_t> old_record(static_cast<size_t>(Fields().WorkingRecordSize()));
  if (!records_->ReadRecord(session, id, old_record.data())) {
    throw RzvException(30703, "Record not found");
  }
  std::vector<uint8_t> normal(record, record + Fields().WorkingRecordSize());
  NormalizeRecord(Fields(), normal.data());
  RzvCheckConstraints(session, Rules(), normal.data(), old_record.data(), &id, true);
  RzvCheckUniqueKeys(session, indexes_, normal.data(), old_record.data(), &id);
  const RzvStepHook step = [this] { Step(); };
  BlobsBeforeStore(normal.data(), old_record.data());
  try {
    // The index update is handed two actions: one stores the new row, throwing if the record has
    // vanished, and one writes the old row back. RzvUpdateIndexKeys decides when each runs.
    RzvUpdateIndexKeys(
        session, indexes_, old_record.data(), normal.data(), id, step,
        [&] {
          if (!records_->Update(session, normal.data(), id)) {
            throw RzvException(30703, "Record not found");
          }
        },
        [&] { records_->Update(session, old_record.data(), id); });
  } catch (...) {
    BlobsStoreFailed(normal.data(), old_record.data());
    SettleQuietly(session);
    throw;
  }
  BlobsAfterStore(normal.data(), old_record.data());
  Settle(session);
}

void RzvVolatileTableData::DeleteRecord(int32_t session, const RzvRecordID& id) {
  CheckOpen();
  CheckUpdatable();
  std::vector<uint8_t> old_record(static_cast<size_t>(Fields().WorkingRecordSize()));
  if (!records_->ReadRecord(session, id, old_record.data())) {
    throw RzvException(30703, "Record not found");
  }
  const RzvStepHook step = [this] { Step(); };
  try {
    // Keys are removed before the record. If the record delete then fails, the keys are put back
    // without the step hook, and an error during that restore is dropped in favour of the first
    // one.
    RzvDeleteIndexKeys(session, indexes_, old_record.data(), id, step);
    try {
      Step();
      if (!records_->Delete(session, id)) throw RzvException(30703, "Record not found");
    } catch (...) {
      try {
        RzvInsertIndexKeys(session, indexes_, old_record.data(), id, nullptr);
      } catch (...) {  // the first failure is the one to report
      }
      throw;
    }
  } catch (...) {
    SettleQuietly(session);
    throw;
  }
  // BLOB values are released only once both the keys and the record are gone, so a failed delete
  // keeps them.
  BlobsAfterDelete(old_record.data());
  Settle(session);
}

void RzvVolatileTableData::GetRecord(int32_t session, RzvGetRecordRequest& request) {
  CheckOpen();
  records_->GetRecord(session, request);
}

bool RzvVolatileTableData::ReadRecord(int32_t session, const RzvRecordID& id, uint8_t* record) {
  // Unlike most methods here, this returns false on a closed table instead of throwing.
  return records_ && records_->ReadRecord(session, id, record);
}

void RzvVolatileTableData::ForEachRecord(
    int32_t session, const std::function<void(const RzvRecordID&, const uint8_t*)>& visit) {
  if (records_) records_->ForEachRecord(session, visit);
}

void RzvVolatileTableData::Attach(bool exclusive) {
  CheckOpen();
  RzvTableData::Attach(exclusive);
}

void RzvVolatileTableData::CheckSoleCursor(int32_t code, const char* message_template) const {
  CheckOpen();
  if (CursorCount() > 1) throw RzvException::Format(code, message_template, name_);
}

void RzvVolatileTableData::EmptyTable(int32_t session) {
  CheckSoleCursor(30722, "Cannot empty table '%s'. Table is open by another dataset");
  try {
    RzvFieldDefs defs;
    defs.Assign(Fields());
    // The field list is reinstalled with the same ObjectIDs. Unlike RenameField, the autoinc
    // counters are not saved around SetFieldDefs.
    for (int i = 0; i < defs.Count(); ++i) defs.Item(i).SetObjectID(Fields().Item(i).ObjectID());
    field_manager_.SetFieldDefs(defs);
    for (auto& index : indexes_) index->EmptyIndex(session);
    ClearBlobs(session);
    records_->Clear(session);
  } catch (...) {
    SettleQuietly(session);
    throw;
  }
  Settle(session);
}

void RzvVolatileTableData::DeleteTable(int32_t session) {
  CheckSoleCursor(30717, "Cannot delete table '%s'. Table is open by another dataset");
  try {
    for (auto& index : indexes_) index->DropIndex(session);
  } catch (...) {
    SettleQuietly(session);
    throw;
  }
  Settle(session);
  ClearBlobs(session);
  indexes_.clear();
  constraints_.clear();
  // The records are cleared before the manager is released. Resetting records_ is what turns
  // IsOpen false.
  records_->Clear(session);
  records_.reset();
  // The deleting cursor still holds the object; the database frees it once
  // no cursor does (RemoveTableData).
}

void RzvVolatileTableData::RenameTable(int32_t /*session*/, std::string_view new_name) {
  CheckSoleCursor(30723, "Cannot rename table '%s'. Table is open by another dataset");
  if (new_name.empty() || new_name.size() > RzvTableList::kMaxNameLength) {
    throw RzvException::Format(30707, "Invalid table name '%s'", std::string(new_name));
  }
  name_ = std::string(new_name);
  // The constraints keep their own copy of the table name, so each one is updated here as well.
  for (auto& c : constraints_) c->table_name = name_;
}

void RzvVolatileTableData::RenameField(int32_t session, std::string_view old_name,
                                       std::string_view new_name) {
  CheckSoleCursor(30724, "Cannot change table '%s'. Table is open by another dataset");
  // The checks come before any change, in this order: the field exists, the new name is not
  // another field's, and the new name is valid. A rename to the same field's own name passes the
  // second check.
  const int n = Fields().FindByName(old_name);
  if (n < 0) throw RzvException::Format(30719, "Field '%s' not found", std::string(old_name));
  const int other = Fields().FindByName(new_name);
  if (other >= 0 && other != n) {
    throw RzvException::Format(30720, "Cannot rename field '%s'. Field '%s' already exists",
                               std::string(old_name), std::string(new_name));
  }
  if (new_name.empty() || new_name.size() > RzvMetaObjectDef::kMaxNameLength) {
    throw RzvException::Format(30721, "Invalid field name '%s'", std::string(new_name));
  }
  (void)session;
  const std::string old_text(Fields().Item(n).Name());
  RzvFieldDefs defs;
  defs.Assign(Fields());
  // The field ObjectIDs are copied over, so constraints that refer to the field by ID still match
  // after the rename.
  for (int i = 0; i < defs.Count(); ++i) defs.Item(i).SetObjectID(Fields().Item(i).ObjectID());
  defs.Item(n).SetName(new_name);
  RzvIndexDefs index_defs;
  for (const auto& index : indexes_) {
    // Each definition is copied from the live index, root page included, so the rebuilt index
    // objects below open the existing trees instead of creating new ones.
    RzvIndexDef def = index->Def();
    for (RzvIndexColumn& column : def.Columns()) {
      if (RzvTableList::SameName(column.FieldName, old_text)) {
        column.FieldName = std::string(new_name);
      }
    }
    index_defs.Add(def);
  }
  // The indexes refer to the field list: they are reopened over the new one.
  const std::vector<int64_t> counters = field_manager_.AutoincLastValues();
  indexes_.clear();
  field_manager_.SetFieldDefs(defs);
  field_manager_.RestoreAutoincValues(counters);
  for (int i = 0; i < index_defs.Count(); ++i) {
    indexes_.push_back(
        std::make_unique<RzvBTreeRecordIndex>(*pages_, *this, Fields(), index_defs.Item(i)));
  }
  const int32_t field_id = Fields().Item(n).ObjectID();
  for (auto& c : constraints_) {
    // Only NOT NULL and CHECK constraints tie object_id to a field. Column lists are matched by
    // field ID for every constraint type.
    if ((c->Type() == RzvConstraintType::kNotNull || c->Type() == RzvConstraintType::kCheck) &&
        c->object_id == field_id) {
      c->object_name = std::string(new_name);
    }
    for (RzvConstraintColumn& column : c->columns) {
      if (column.field_id == field_id) column.field_name = std::string(new_name);
    }
  }
}

void RzvVolatileTableData::AddIndex(int32_t session, const RzvIndexDef& def) {
  CheckSoleCursor(30724, "Cannot change table '%s'. Table is open by another dataset");
  for (const auto& index : indexes_) {
    if (RzvTableList::SameName(index->Def().Name(), def.Name())) {
      throw RzvException::Format(30611, "Index '%s' already exists", def.Name());
    }
  }
  RzvIndexDef copy = def;
  copy.SetRootPageNo(kInvalidPageNo);
  // The constraint is derived from the definition before IDs are assigned. With a counting source,
  // the index takes the next ID and the constraint the one after.
  std::unique_ptr<RzvConstraintDef> constraint = RzvIndexConstraint(copy);
  copy.SetObjectID(ids_());
  auto index = std::make_unique<RzvBTreeRecordIndex>(*pages_, *this, Fields(), copy);
  try {
    index->CreateIndex(session);
  } catch (...) {
    SettleQuietly(session);
    throw;
  }
  Settle(session);
  // The index is added to the table only after its tree is built and the pages are applied, so a
  // failed create leaves indexes_ unchanged.
  indexes_.push_back(std::move(index));
  if (constraint) {
    constraint->SetObjectID(ids_());
    RzvBindConstraint(Rules(), *constraint);
    constraints_.push_back(std::move(constraint));
  }
}

void RzvVolatileTableData::DeleteIndex(int32_t session, std::string_view name) {
  CheckSoleCursor(30724, "Cannot change table '%s'. Table is open by another dataset");
  RzvBTreeRecordIndex& target = Index(name);
  try {
    target.DropIndex(session);
  } catch (...) {
    SettleQuietly(session);
    throw;
  }
  Settle(session);
  // target refers into indexes_, so its ID is read before the erase below destroys it. Only
  // PRIMARY and UNIQUE constraints bound to that index are removed.
  const int32_t index_id = target.Def().ObjectID();
  std::erase_if(constraints_, [&](const auto& c) {
    return (c->Type() == RzvConstraintType::kPrimary || c->Type() == RzvConstraintType::kUnique) &&
           c->object_id == index_id;
  });
  indexes_.erase(std::find_if(indexes_.begin(), indexes_.end(),
                              [&](const auto& p) { return p.get() == &target; }));
}

void RzvVolatileTableData::CheckBlobField(int field_no) const {
  CheckOpen();
  if (field_no < 0 || field_no >= Fields().Count() ||
      !IsBlobStorageType(Fields().Item(field_no).StorageType())) {
    throw RzvException::Format(30911, "Field #%d is not a BLOB field", field_no);
  }
}

std::vector<uint8_t> RzvVolatileTableData::ReadBlobValue(const uint8_t* record, int field_no) {
  CheckBlobField(field_no);
  const RzvBlobImage image = ReadBlobImage(record, field_no);
  // A NULL or empty field yields an empty vector without decoding.
  if (image.stream_size == 0) return {};
  return RzvDecodeBlobValue(Fields().Item(field_no), image);
}

void RzvVolatileTableData::WriteBlobValue(uint8_t* record, int field_no,
                                          std::span<const uint8_t> value) {
  CheckBlobField(field_no);
  // The value is encoded in the field's compressed-stream format, and the subclass's
  // WriteBlobImage stores it.
  WriteBlobImage(record, field_no, RzvEncodeBlobValue(Fields().Item(field_no), value));
}

}  // namespace rzv
