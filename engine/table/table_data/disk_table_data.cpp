/*
 * Keeps one disk table of a database file: its table-list entry, its metadata and counter files,
 * its lock file, and the record, BLOB and B-tree index managers built from the metadata. Record
 * writes go through RunRecordOperation: after the operation it writes the counter file, then
 * either applies the session's page changes or leaves them pending for a transaction. A pending
 * failure marks the transaction failed, and an immediate failure cancels the changes and reloads
 * state. Structural changes such as empty, delete, rename, add index and drop index go through
 * RunStructuralChange. On failure it rereads metadata, managers and counters from the file. In
 * multi-user mode, reads hold a table read lock per session, counted by nesting depth, and opening
 * a table takes an open or exclusive lock.
 */
#include "engine/table/table_data/disk_table_data.h"

#include <algorithm>

#include "engine/storage/base/byte_order.h"
#include "engine/storage/base/exception.h"
#include "engine/storage/compression/compression.h"
#include "engine/storage/internal_files/internal_db_direct_access_file.h"
#include "engine/table/records/metadata_stream.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/table_data/disk_database_data.h"
#include "engine/table/table_data/index_maintenance.h"
#include "engine/table/types/field_types.h"

namespace rzv {

namespace {

// The lock file of a new table gets this many slots per allowed connection. max_connections 10
// gives 120 slots, and 0 or below is treated as 1, giving 12.
constexpr int32_t kLockFileSlotsPerConnection = 12;

// Lock and unlock of the table-list lock as one scope.
class TablesLock {
 public:
  // Takes the table-list lock for the scope, so concurrent creates, deletes and renames see the
  // list one at a time.
  explicit TablesLock(RzvDiskPageManager& page_manager) : page_manager_(page_manager) {
    page_manager_.LockTables();
  }
  ~TablesLock() {
    // An unlock failure is swallowed. The destructor may be running while the first exception
    // unwinds, and a second throw would terminate the program.
    try {
      page_manager_.UnlockTables();
    } catch (...) {  // the original failure is the one to report
    }
  }
  TablesLock(const TablesLock&) = delete;
  TablesLock& operator=(const TablesLock&) = delete;

 private:
  RzvDiskPageManager& page_manager_;
};

}  // namespace

void RzvDiskTableData::CreateTable(RzvDiskPageManager& page_manager, RzvTableList& table_list,
                                   std::string_view name, const RzvFieldDefs& fields,
                                   const RzvIndexDefs& indexes, int32_t max_connections,
                                   const std::vector<RzvConstraintDef>& constraints) {
  // Field, name and BLOB checks run before any lock is taken or any page is changed.
  if (fields.Count() == 0) {
    throw RzvException(30706, "Error creating table - no fields were specified");
  }
  if (name.empty() || name.size() > RzvTableList::kMaxNameLength) {
    throw RzvException::Format(30707, "Invalid table name '%s'", std::string(name));
  }
  bool has_blobs = false;
  for (int i = 0; i < fields.Count(); ++i) {
    const RzvFieldDef& f = fields.Item(i);
    if (!IsBlobStorageType(f.StorageType())) continue;
    has_blobs = true;
    if (f.BlobCompressionAlgorithm() > kRzvCompressionPpm) {
      throw RzvException::Format(
          30757,
          "Invalid BlobCompressionAlgorithm = %d for blob field '%s'. Cannot create table '%s'",
          static_cast<int32_t>(f.BlobCompressionAlgorithm()), f.Name(), std::string(name));
    }
    // A compression mode is required (1 to 9) only when a compression algorithm is set. Algorithm
    // 0 accepts any mode.
    if (f.BlobCompressionAlgorithm() != 0 &&
        (f.BlobCompressionMode() < 1 || f.BlobCompressionMode() > 9)) {
      throw RzvException::Format(
          30758,
          "Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. Cannot create "
          "table '%s'",
          f.Name(), std::string(name));
    }
  }
  // All pages of a new table are written as the system session and applied in one step at the end.
  constexpr int32_t session = kSystemSessionId;
  TablesLock lock(page_manager);
  try {
    // The list is reread under the lock, so the duplicate check sees tables created by other
    // processes.
    table_list.Reload(session);
    if (table_list.Find(name)) {
      throw RzvException::Format(30708, "Table '%s' already exists", std::string(name));
    }
    // A temporary table object assembles the managers and writes the metadata. It is never opened
    // for use, and its record manager and indexes are released once the changes are applied.
    RzvDiskTableData table(page_manager, table_list, name);
    // The table, each field, each index and each constraint draw separate ids from the same
    // object-id counter.
    table.table_id_ = page_manager.GetNextObjectID();
    RzvFieldDefs defs;
    defs.Assign(fields);
    defs.Validate();
    for (int i = 0; i < defs.Count(); ++i) defs.Item(i).SetObjectID(page_manager.GetNextObjectID());
    table.field_manager_.SetFieldDefs(defs);

    RzvTableListEntry entry;
    entry.name = std::string(name);
    entry.table_id = table.table_id_;
    entry.metadata_page_no = table.metadata_file_.Create(session);
    entry.most_updated_page_no = table.most_updated_file_.Create(session);
    RzvInternalDBDirectAccessFile locks(page_manager, page_manager.PageSize(),
                                        RzvPageType::kTableLocks);
    // Each system file is created first, and its first page number is stored in the table-list
    // entry that is added last.
    entry.lock_file_page_no = locks.Create(
        page_manager, session, std::max<int32_t>(1, max_connections) * kLockFileSlotsPerConnection);

    table.records_ = std::make_unique<RzvDiskRecordManager>(
        page_manager, table.Fields(), table.table_id_, page_manager.DataSize());
    table.record_page_index_root_ = table.records_->PageIndex().Create(session);
    // BLOB storage is created only when at least one field uses BLOB storage. Otherwise the BLOB
    // root keeps its default value.
    if (has_blobs) {
      RzvDiskBlobManager blobs(page_manager, table.Fields(), table.table_id_,
                               page_manager.DataSize(), kInvalidPageNo);
      table.blob_page_index_root_ = blobs.CreateBlobStorage(session);
    }
    for (int i = 0; i < indexes.Count(); ++i) {
      RzvIndexDef def = indexes.Item(i);
      // Temporary index definitions are not stored. Each stored name must differ from every
      // earlier definition in the list.
      if (def.Temporary()) continue;
      for (int j = 0; j < i; ++j) {
        if (RzvTableList::SameName(indexes.Item(j).Name(), def.Name())) {
          throw RzvException::Format(30611, "Index '%s' already exists", def.Name());
        }
      }
      def.SetObjectID(page_manager.GetNextObjectID());
      // The index is created with no root page, and CreateIndex builds its tree.
      def.SetRootPageNo(kInvalidPageNo);
      auto index = std::make_unique<RzvBTreeRecordIndex>(page_manager, table, table.Fields(), def);
      index->CreateIndex(session);
      table.indexes_.push_back(std::move(index));
    }
    for (const RzvConstraintDef& c : constraints) {
      auto def = std::make_unique<RzvConstraintDef>(c);
      def->SetObjectID(page_manager.GetNextObjectID());
      RzvBindConstraint(table.Rules(), *def);
      table.constraints_.push_back(std::move(def));
    }
    // Metadata is written after the indexes are created, so their definitions are in the image.
    // The table-list entry is added just before the changes are applied.
    table.WriteMetadata(session);
    table.WriteMostUpdated(session);
    table_list.Add(session, entry);
    page_manager.ApplyChanges(session);
    table.records_.reset();
    table.indexes_.clear();
  } catch (...) {
    // Every page written by the system session is discarded. The list is then reread because Add
    // may have changed its in-memory copy.
    page_manager.CancelChanges(session);
    try {
      table_list.Reload(session);
    } catch (...) {  // the list is reread on the next use
    }
    throw;
  }
}

// The files are bound to the page manager here but are not opened until Open reads the table-list
// entry.
RzvDiskTableData::RzvDiskTableData(RzvDiskPageManager& page_manager, RzvTableList& table_list,
                                   std::string_view name)
    : page_manager_(page_manager),
      table_list_(table_list),
      name_(name),
      metadata_file_(page_manager, RzvPageType::kTableMetaData),
      most_updated_file_(page_manager, RzvPageType::kTableMostUpdated),
      lock_file_(page_manager, page_manager.PageSize(), RzvPageType::kTableLocks) {}

RzvDiskTableData::RzvDiskTableData(RzvDiskDatabaseData& database, std::string_view name)
    : RzvDiskTableData(database.DiskPageManager(), database.TableList(), name) {
  // Only tables created through a database data have database_. Without one, TakesLocks is false
  // and only StartTransaction defers commits.
  database_ = &database;
}

RzvDiskTableData::~RzvDiskTableData() = default;

void RzvDiskTableData::CheckOpen() const {
  // records_ is the open flag. Open creates it, and Close and failed loads drop it.
  if (!records_) throw RzvException::Format(30709, "Table '%s' is not open", name_);
}

void RzvDiskTableData::CheckWritable() const {
  CheckOpen();
  // After a failed operation in a transaction, every write is refused until RollbackTransaction
  // clears the flag.
  if (transaction_failed_) {
    throw RzvException(30710,
                       "A record operation of this transaction failed. Rollback the transaction");
  }
}

void RzvDiskTableData::CheckWritable(int32_t session) const {
  CheckWritable();
  if (database_) database_->CheckWritable(session);
}

bool RzvDiskTableData::DefersCommit(int32_t session) const {
  return in_transaction_ || (database_ && database_->DefersCommit(session));
}

bool RzvDiskTableData::TakesLocks() const {
  return database_ && database_->IsMultiUser();
}

RzvBTreeRecordIndex& RzvDiskTableData::Index(std::string_view name) {
  for (auto& index : indexes_) {
    if (RzvTableList::SameName(index->Def().Name(), name)) return *index;
  }
  throw RzvException::Format(30609, "Index '%s' not found", std::string(name));
}

void RzvDiskTableData::Open(int32_t session, bool repair) {
  // Opening an open table does nothing, so repeated cursor opens share one loaded state.
  if (records_) return;
  try {
    table_list_.Reload(session);
    const RzvTableListEntry* entry = table_list_.Find(name_);
    if (!entry) throw RzvException::Format(30711, "Table '%s' not found", name_);
    // The name as stored in the table list replaces the name the table was asked for.
    name_ = entry->name;
    table_id_ = entry->table_id;
    metadata_file_.Open(entry->metadata_page_no);
    most_updated_file_.Open(entry->most_updated_page_no);
    lock_file_.Open(entry->lock_file_page_no);
    ReadMetadata(session);
    OpenManagers(session);
    if (!repair) {
      ReadMostUpdated(session);
      return;
    }
    // Repair mode compares the sum of the page index values with the stored record count. A
    // mismatch, or any read error there, rebuilds the page index from the pages.
    bool consistent = true;
    try {
      ReadMostUpdated(session);
      int64_t sum = 0;
      RzvBTreePageIndex& pages = records_->PageIndex();
      for (bool ok = pages.First(session); ok; ok = pages.Next(session)) {
        sum += pages.ValueOf(session);
      }
      consistent = sum == records_->RecordCount();
    } catch (const RzvException&) {
      consistent = false;
    }
    if (!consistent) RepairPageIndex(session);
  } catch (...) {
    // Any failure drops everything loaded so far, so the table is never left half-open.
    Close();
    throw;
  }
}

void RzvDiskTableData::OpenManagers(int32_t session) {
  (void)session;
  // The record manager is rebuilt on every call and set to the root read from the metadata.
  records_ = std::make_unique<RzvDiskRecordManager>(page_manager_, Fields(), table_id_,
                                                    page_manager_.DataSize());
  records_->PageIndex().SetRoot(record_page_index_root_);
  // Kept across a reload: its cache holds the working records' new values.
  if (blobs_) {
    blobs_->SetIndexRoot(blob_page_index_root_);
  } else {
    // The BLOB manager asks the file's free-space map whether a page is in use. The free-space
    // object is captured by pointer.
    RzvDatabaseFreeSpaceManager* free_space = page_manager_.FreeSpace();
    blobs_ = std::make_unique<RzvDiskBlobManager>(
        page_manager_, Fields(), table_id_, page_manager_.DataSize(), blob_page_index_root_,
        [free_space](int32_t page_no) { return free_space->IsPageUsed(page_no); });
  }
}

void RzvDiskTableData::Close() {
  // The bulk builder goes before the indexes because it holds raw pointers to them.
  bulk_.reset();
  indexes_.clear();
  records_.reset();
  blobs_.reset();
  metadata_file_.Close();
  most_updated_file_.Close();
  lock_file_.Close();
  read_depth_.clear();
  in_transaction_ = false;
  transaction_failed_ = false;
}

// The image holds the field definitions, the index definitions, a constraint count followed by the
// constraints, the record page index root, and the BLOB root. ReadMetadata reads them back in the
// same order.
std::vector<uint8_t> RzvDiskTableData::MetadataImage() const {
  std::vector<uint8_t> image;
  RzvMetadataWriter out(&image);
  Fields().Write(out);
  RzvIndexDefs defs;
  for (const auto& index : indexes_) defs.Add(index->Def());
  defs.Write(out);
  out.WriteLE<int32_t>(static_cast<int32_t>(constraints_.size()));
  for (const auto& c : constraints_) c->Write(out);
  out.WriteLE<int32_t>(record_page_index_root_);
  // An open BLOB manager's current root is stored rather than the last applied one.
  out.WriteLE<int32_t>(blobs_ ? blobs_->IndexRoot() : blob_page_index_root_);
  return image;
}

void RzvDiskTableData::WriteMetadata(int32_t session) {
  metadata_file_.WriteFile(session, MetadataImage(), kRzvCompressionZlib, 1);
}

void RzvDiskTableData::ReadMetadata(int32_t session) {
  // Everything is parsed into locals first. Members change only after every check has passed, so a
  // bad image leaves the table's previous definitions in place.
  const std::vector<uint8_t> image = metadata_file_.ReadFile(session);
  RzvMetadataReader in(image);
  RzvBaseFieldManager fields;
  fields.ReadFieldDefs(in);
  if (fields.FieldDefs().Count() == 0) {
    throw RzvException::Format(30712, "Invalid table metadata. Table name: \"%s\"", name_);
  }
  RzvIndexDefs defs;
  defs.Read(in);
  const int32_t constraint_count = in.ReadLE<int32_t>();
  // Each definition takes at least 20 bytes.
  if (constraint_count < 0 || static_cast<size_t>(constraint_count) > in.Remaining() / 20) {
    throw RzvException::Format(30712, "Invalid table metadata. Table name: \"%s\"", name_);
  }
  std::vector<std::unique_ptr<RzvConstraintDef>> constraints;
  for (int32_t i = 0; i < constraint_count; ++i) constraints.push_back(RzvConstraintDef::Read(in));
  const int32_t root = in.ReadLE<int32_t>();
  const int32_t blob_root = in.ReadLE<int32_t>();
  // A table always has a record page index, so a root of 0 or below means the metadata is
  // unusable.
  if (root <= 0) {
    throw RzvException::Format(30712, "Invalid table metadata. Table name: \"%s\"", name_);
  }
  field_manager_.SetFieldDefs(fields.FieldDefs());
  record_page_index_root_ = root;
  blob_page_index_root_ = blob_root;
  constraints_ = std::move(constraints);
  indexes_.clear();
  // Index objects are recreated from the stored definitions. Objects from an earlier load are
  // dropped.
  for (int i = 0; i < defs.Count(); ++i) {
    indexes_.push_back(
        std::make_unique<RzvBTreeRecordIndex>(page_manager_, *this, Fields(), defs.Item(i)));
  }
}

void RzvDiskTableData::WriteMostUpdated(int32_t session) {
  // The buffer is sized from the field count. Three fields give (24 + 8)·4 = 128 bytes. The writer
  // fills this fixed span, and the image is then cut to the bytes actually written.
  const size_t reserved = (8 * static_cast<size_t>(Fields().Count()) + 8) * 4;
  std::vector<uint8_t> image(reserved);
  RzvMetadataWriter out(std::span<uint8_t>(image.data(), image.size()));
  try {
    field_manager_.WriteAutoincValues(out);
    out.WriteLE<int32_t>(records_->ModificationCount());
    // The record count is stored as 32 bits.
    out.WriteLE<int32_t>(static_cast<int32_t>(records_->RecordCount()));
  } catch (const RzvException&) {
    throw RzvException(30714, "Invalid table header data");
  }
  image.resize(out.Position());
  most_updated_file_.WriteFile(session, image);
}

void RzvDiskTableData::ReadMostUpdated(int32_t session) {
  // Reads the fields in the order WriteMostUpdated writes them: autoincrement values, modification
  // count, record count.
  const std::vector<uint8_t> image = most_updated_file_.ReadFile(session);
  RzvMetadataReader in(image);
  field_manager_.ReadAutoincValues(in);
  const int32_t modification_count = in.ReadLE<int32_t>();
  const int32_t record_count = in.ReadLE<int32_t>();
  if (record_count < 0) throw RzvException(30714, "Invalid table header data");
  records_->SetModificationCount(modification_count);
  records_->SetRecordCount(record_count);
}

void RzvDiskTableData::RepairPageIndex(int32_t session) {
  if (records_->RecordsPerPage() <= 1 && records_->RecordSize() >= page_manager_.DataSize()) {
    throw RzvException::Format(
        30715, "Cannot repair table pages index for larg records table. Table name: \"%s\"", name_);
  }
  // The index is emptied and rebuilt by scanning every page that the free-space map marks as used.
  // GetRecordPage keeps only this table's valid record pages.
  RzvBTreePageIndex& pages = records_->PageIndex();
  pages.Clear(session);
  const int32_t total = page_manager_.GetTotalPageCount();
  int64_t sum = 0;
  // Page 0 is never scanned.
  for (int32_t page_no = 1; page_no < total; ++page_no) {
    if (!page_manager_.FreeSpace()->IsPageUsed(page_no)) continue;
    RzvPage* page = nullptr;
    try {
      page = records_->GetRecordPage(session, page_no);
    } catch (const RzvException&) {
      continue;  // unreadable pages are not this table's
    }
    if (!page) continue;
    const int32_t used = records_->UsedSlots(page);
    page_manager_.PutPage(page);
    if (used == 0) continue;
    // Each page is listed with its count of set bits, and the record count becomes the sum of
    // those counts.
    pages.AddToPage(session, used, page_no);
    sum += used;
  }
  records_->SetRecordCount(sum);
  // Counters that could not be read must never hand out a value a record
  // already holds: each restarts from the largest value stored.
  std::vector<int64_t> highest = field_manager_.AutoincLastValues();
  const RzvFieldDefs& defs = Fields();
  records_->ForEachRecord(session, [&](const RzvRecordID&, const uint8_t* record) {
    for (int f = 0; f < defs.Count(); ++f) {
      if (!IsAutoincType(defs.Item(f).DataType()) || IsNullBitSet(record, f)) continue;
      uint8_t buffer[8] = {};
      ReadFieldValue(defs, f, record, buffer, sizeof buffer);
      // Fields with 8 bytes of data are read as int64. All others are read as int32.
      const int64_t value =
          DatasetDataSize(defs.Item(f)) == 8 ? LoadLE<int64_t>(buffer) : LoadLE<int32_t>(buffer);
      highest[static_cast<size_t>(f)] = std::max(highest[static_cast<size_t>(f)], value);
    }
  });
  field_manager_.RestoreAutoincValues(highest);
  // After the repair the modification count is advanced, both files are rewritten and the changes
  // are applied at once.
  records_->BumpModificationCount();
  WriteMetadata(session);
  WriteMostUpdated(session);
  page_manager_.ApplyChanges(session);
}

void RzvDiskTableData::ReloadState(int32_t session) {
  // Counters and record count come from the file. Both page index roots go back to the last
  // applied values held in this object.
  ReadMostUpdated(session);
  records_->PageIndex().SetRoot(record_page_index_root_);
  blobs_->SetIndexRoot(blob_page_index_root_);
}

template <typename Operation>
void RzvDiskTableData::RunRecordOperation(int32_t session, Operation operation) {
  // A failed transaction or a read-only database stops the operation before it changes anything.
  CheckWritable(session);
  const bool deferred = DefersCommit(session);
  try {
    operation();
    Step();
    WriteMostUpdated(session);
    // When not deferred, the changes are applied at once. The BLOB root is copied only after they
    // are applied, so ReloadState returns to an applied root.
    if (!deferred) {
      Step();
      page_manager_.ApplyChanges(session);
      blob_page_index_root_ = blobs_->IndexRoot();
    }
  } catch (...) {
    // Deferred changes stay pending. The failure marks the transaction failed so that only a
    // rollback can follow. Without deferral, the session's changes are cancelled here.
    if (deferred) {
      if (in_transaction_) transaction_failed_ = true;
      if (database_) database_->MarkTransactionFailed(session);
    } else {
      CancelAndReload(session);
    }
    throw;
  }
}

void RzvDiskTableData::CancelAndReload(int32_t session) {
  // Discards the session's unapplied pages, then resets the counters and roots to the file's
  // state.
  page_manager_.CancelChanges(session);
  try {
    ReloadState(session);
  } catch (...) {  // a table that cannot reload is closed, not half-used
    Close();
  }
}

RzvTableRecordRules RzvDiskTableData::Rules() const {
  // The indexes of a bulk fill are empty until it ends: duplicates are
  // found when they are built.
  return {name_,    table_id_,    Fields(),
          indexes_, constraints_, records_ && !bulk_ ? records_->RecordCount() : 0};
}

void RzvDiskTableData::CheckNoBulkInsert() const {
  if (bulk_) {
    throw RzvException::Format(30734, "Table '%s' is being filled in bulk", name_);
  }
}

bool RzvDiskTableData::CanBulkInsert(int32_t session) const {
  // A fill is allowed only on an open, empty table with a single cursor, no transaction, no locks
  // and no pending page changes. This is why cancelling all of the session's changes undoes
  // exactly the fill.
  return records_ && !bulk_ && !transaction_failed_ && !DefersCommit(session) && !TakesLocks() &&
         CursorCount() <= 1 && records_->RecordCount() == 0 && !page_manager_.HasChanges(session);
}

void RzvDiskTableData::BeginBulkInsert(int32_t session) {
  CheckWritable(session);
  if (!CanBulkInsert(session)) {
    throw RzvException::Format(30733, "Cannot fill table '%s' in bulk", name_);
  }
  std::vector<RzvBTreeRecordIndex*> indexes;
  for (const auto& index : indexes_) indexes.push_back(index.get());
  bulk_ = std::make_unique<RzvIndexBulkBuilder>(std::move(indexes));
  // Records are appended to the page added last instead of searching the page index.
  records_->SetAppending(true);
}

void RzvDiskTableData::EndBulkInsert(int32_t session) {
  CheckOpen();
  if (!bulk_) throw RzvException::Format(30733, "Cannot fill table '%s' in bulk", name_);
  // bulk_ is cleared before the build starts, so the table leaves bulk mode whether the build
  // succeeds or fails.
  std::unique_ptr<RzvIndexBulkBuilder> builder = std::move(bulk_);
  records_->SetAppending(false);
  try {
    Step();
    builder->Build(session);
    builder.reset();
    Step();
    WriteMostUpdated(session);
    Step();
    page_manager_.ApplyChanges(session);
    blob_page_index_root_ = blobs_->IndexRoot();
  } catch (...) {
    // A failed build cancels every page of the fill and reloads the empty table's state.
    CancelAndReload(session);
    throw;
  }
}

void RzvDiskTableData::CancelBulkInsert(int32_t session) {
  // Does nothing when no fill is running.
  if (!bulk_) return;
  bulk_.reset();
  records_->SetAppending(false);
  CancelAndReload(session);
}

bool RzvDiskTableData::CheckConstraints(int32_t session, const uint8_t* record,
                                        const uint8_t* old_record, const RzvRecordID* id,
                                        bool raise) {
  CheckOpen();
  return RzvCheckConstraints(session, Rules(), record, old_record, id, raise);
}

RzvBlobStoreResult RzvDiskTableData::StoreBlobs(int32_t session, uint8_t* record,
                                                const uint8_t* old_record) {
  RzvBlobStoreResult stored = blobs_->StoreRecordBlobs(session, record, old_record);
  // Storing values can move the BLOB index root. The metadata is rewritten so the new root is
  // written with the same changes.
  if (blobs_->IndexRoot() != blob_page_index_root_) {
    Step();
    WriteMetadata(session);
  }
  return stored;
}

void RzvDiskTableData::FreeAllBlobs(int32_t session) {
  // The BLOB manager is given a function that walks every stored record. It uses this to find the
  // BLOB values to free.
  blobs_->FreeAllBlobs(session, [&](const std::function<void(const uint8_t*)>& visit) {
    records_->ForEachRecord(session,
                            [&](const RzvRecordID&, const uint8_t* record) { visit(record); });
  });
}

RzvRecordID RzvDiskTableData::InsertRecord(int32_t session, const uint8_t* record) {
  RzvRecordID id;
  CheckWritable(session);
  // The check against a null record comes before any copy of the working record size.
  if (!record) throw RzvException(30903, "Nil pointer occured");
  // Another process may have changed the counters since this one read them.
  if (TakesLocks()) ReadMostUpdated(session);
  // The caller's buffer is never changed. Normalizing, BLOB preparation and checks all work on a
  // copy.
  std::vector<uint8_t> normal(record, record + Fields().WorkingRecordSize());
  NormalizeRecord(Fields(), normal.data());
  blobs_->PrepareRecordBlobs(normal.data(), nullptr);
  RzvCheckConstraints(session, Rules(), normal.data(), nullptr, nullptr, true);
  RzvBlobStoreResult stored;
  // During a bulk fill, unique keys are not checked and index keys go to the builder. Any failure
  // abandons the whole fill.
  if (bulk_) {
    try {
      Step();
      stored = StoreBlobs(session, normal.data(), nullptr);
      Step();
      id = records_->Insert(session, normal.data());
      bulk_->Add(normal.data(), id);
    } catch (...) {
      CancelBulkInsert(session);
      throw;
    }
    // BLOB entries are dropped only after the insert has succeeded. A failure leaves them in
    // place.
    blobs_->DropStoredEntries(stored);
    return id;
  }
  // Unique keys are checked before any page is changed.
  RzvCheckUniqueKeys(session, indexes_, normal.data(), nullptr, nullptr);
  RunRecordOperation(session, [&] {
    Step();
    stored = StoreBlobs(session, normal.data(), nullptr);
    Step();
    id = records_->Insert(session, normal.data());
    RzvInsertIndexKeys(session, indexes_, normal.data(), id, [this] { Step(); });
  });
  blobs_->DropStoredEntries(stored);
  return id;
}

void RzvDiskTableData::UpdateRecord(int32_t session, const RzvRecordID& id, const uint8_t* record) {
  CheckWritable(session);
  CheckNoBulkInsert();
  if (!record) throw RzvException(30903, "Nil pointer occured");
  // Another process may have changed the counters since this one read them.
  if (TakesLocks()) ReadMostUpdated(session);
  // The old record is needed for the constraint check, the unique-key check that excludes this
  // record id, and replacing BLOB values.
  std::vector<uint8_t> old_record(static_cast<size_t>(Fields().WorkingRecordSize()));
  if (!records_->ReadRecord(session, id, old_record.data())) {
    throw RzvException(30703, "Record not found");
  }
  std::vector<uint8_t> normal(record, record + Fields().WorkingRecordSize());
  NormalizeRecord(Fields(), normal.data());
  blobs_->PrepareRecordBlobs(normal.data(), old_record.data());
  RzvCheckConstraints(session, Rules(), normal.data(), old_record.data(), &id, true);
  RzvCheckUniqueKeys(session, indexes_, normal.data(), old_record.data(), &id);
  RzvBlobStoreResult stored;
  RunRecordOperation(session, [&] {
    // New BLOB values and the record are written inside the index update. Replaced BLOB values are
    // freed only after the record write succeeds.
    RzvUpdateIndexKeys(
        session, indexes_, old_record.data(), normal.data(), id, [this] { Step(); },
        [&] {
          stored = StoreBlobs(session, normal.data(), old_record.data());
          Step();
          if (!records_->Update(session, normal.data(), id)) {
            throw RzvException(30703, "Record not found");
          }
          // The old values go only now, from the stored record, once the new
          // ones and the record are in place.
          Step();
          blobs_->FreeReplacedBlobs(session, stored);
        },
        // The record, its BLOB pages and the keys come back together when
        // the session's pages are cancelled.
        [] {});
  });
  blobs_->DropStoredEntries(stored);
}

void RzvDiskTableData::DeleteRecord(int32_t session, const RzvRecordID& id) {
  CheckWritable(session);
  CheckNoBulkInsert();
  // Another process may have changed the counters since this one read them.
  if (TakesLocks()) ReadMostUpdated(session);
  // The record is read before anything changes. Its BLOB values are freed and its index keys
  // removed before its slot is cleared.
  std::vector<uint8_t> old_record(static_cast<size_t>(Fields().WorkingRecordSize()));
  if (!records_->ReadRecord(session, id, old_record.data())) {
    throw RzvException(30703, "Record not found");
  }
  RunRecordOperation(session, [&] {
    Step();
    blobs_->FreeRecordBlobs(session, old_record.data());
    RzvDeleteIndexKeys(session, indexes_, old_record.data(), id, [this] { Step(); });
    Step();
    if (!records_->Delete(session, id)) throw RzvException(30703, "Record not found");
  });
}

void RzvDiskTableData::GetRecord(int32_t session, RzvGetRecordRequest& request) {
  CheckOpen();
  // The read lock is released on both the normal and the failing path.
  BeginRead(session);
  try {
    records_->GetRecord(session, request);
  } catch (...) {
    EndRead(session);
    throw;
  }
  EndRead(session);
}

void RzvDiskTableData::BeginRead(int32_t session) {
  CheckOpen();
  if (!TakesLocks()) return;
  // Nested reads by one session take the lock only once, at depth 0. The counters are reread at
  // the same time so the read sees other processes' changes.
  int& depth = read_depth_[session];
  if (depth == 0) {
    if (!database_->LockManager().LockTable(session, lock_file_, kRzvTableLockRead,
                                            database_->ReadLockAttempts())) {
      // The depth entry is removed when locking or rereading fails, so the next read tries to lock
      // again.
      read_depth_.erase(session);
      throw RzvException(20221, "Table is locked");
    }
    try {
      ReadMostUpdated(session);
    } catch (...) {
      database_->LockManager().UnlockTable(session, lock_file_, kRzvTableLockRead);
      read_depth_.erase(session);
      throw;
    }
  }
  ++depth;
}

void RzvDiskTableData::EndRead(int32_t session) {
  if (!TakesLocks()) return;
  auto it = read_depth_.find(session);
  if (it == read_depth_.end()) return;
  // The lock is released only when the outermost read ends.
  if (--it->second > 0) return;
  read_depth_.erase(it);
  database_->LockManager().UnlockTable(session, lock_file_, kRzvTableLockRead);
}

int64_t RzvDiskTableData::CountRecords(int32_t session) {
  BeginRead(session);
  const int64_t count = records_->RecordCount();
  EndRead(session);
  return count;
}

int64_t RzvDiskTableData::RecNoOfRecord(int32_t session, const RzvRecordID& id) {
  BeginRead(session);
  try {
    const int64_t rec_no = records_->RecNoOfRecord(session, id);
    EndRead(session);
    return rec_no;
  } catch (...) {
    EndRead(session);
    throw;
  }
}

RzvRecordID RzvDiskTableData::RecordAtRecNo(int32_t session, int64_t rec_no) {
  BeginRead(session);
  try {
    const RzvRecordID id = records_->RecordAtRecNo(session, rec_no);
    EndRead(session);
    return id;
  } catch (...) {
    EndRead(session);
    throw;
  }
}

void RzvDiskTableData::OpenTable(int32_t session, bool exclusive) {
  OpenTable(session, exclusive, false);
}

void RzvDiskTableData::OpenTable(int32_t session, bool exclusive, bool repair) {
  // The cursor is attached before the load. On failure it is detached, and the table closes if no
  // other cursor remains.
  Attach(exclusive);
  try {
    Open(session, repair);
    if (TakesLocks()) {
      database_->LockManager().LockTableForOpen(session, lock_file_, name_, exclusive);
      // Lock kinds are pushed per session, and CloseTable releases the most recent one.
      open_locks_[session].push_back(exclusive ? kRzvTableLockExclusive : kRzvTableLockOpen);
    }
  } catch (...) {
    Detach();
    if (CursorCount() == 0) Close();
    throw;
  }
}

void RzvDiskTableData::CloseTable(int32_t session) {
  auto it = open_locks_.find(session);
  if (it != open_locks_.end() && !it->second.empty()) {
    const int32_t kind = it->second.back();
    it->second.pop_back();
    if (it->second.empty()) open_locks_.erase(it);
    // The unlock is skipped when the lock file is already closed, for example after a failed
    // reload closed the table.
    if (TakesLocks() && lock_file_.IsOpen()) {
      database_->LockManager().UnlockTable(session, lock_file_, kind);
    }
  }
  Detach();
  if (CursorCount() == 0) Close();
}

void RzvDiskTableData::AfterRollback(int32_t session) {
  // A rollback ends any bulk fill and resets the counters and roots to the file's state.
  bulk_.reset();
  if (!records_) return;
  records_->SetAppending(false);
  try {
    ReloadState(session);
  } catch (...) {  // a table that cannot reload is closed, not half-used
    Close();
  }
}

void RzvDiskTableData::StartTransaction() {
  CheckOpen();
  CheckNoBulkInsert();
  // A new transaction starts without a failure mark.
  in_transaction_ = true;
  transaction_failed_ = false;
}

void RzvDiskTableData::CommitTransaction(int32_t session) {
  CheckWritable();
  // With a database, committing is the session's task, and this table only leaves transaction
  // mode. A standalone table applies its own changes.
  if (database_) {
    in_transaction_ = false;
    database_->CommitSession(session);
    return;
  }
  in_transaction_ = false;
  try {
    page_manager_.ApplyChanges(session);
    blob_page_index_root_ = blobs_->IndexRoot();
  } catch (...) {
    // A failed apply cancels the pending pages and reloads the applied state before the error is
    // passed on.
    page_manager_.CancelChanges(session);
    ReloadState(session);
    throw;
  }
}

void RzvDiskTableData::RollbackTransaction(int32_t session) {
  CheckOpen();
  // The transaction flags are cleared before the changes are cancelled, so the table is writable
  // again afterwards.
  in_transaction_ = false;
  transaction_failed_ = false;
  if (database_) {
    database_->RollbackSession(session);
    return;
  }
  page_manager_.CancelChanges(session);
  ReloadState(session);
}

void RzvDiskTableData::CheckSoleCursor(int32_t code, const char* message_template) const {
  CheckWritable();
  CheckNoBulkInsert();
  // Structural changes need the only cursor on the table, no bulk fill and no open transaction.
  if (CursorCount() > 1) throw RzvException::Format(code, message_template, name_);
  if (in_transaction_) {
    throw RzvException::Format(30718, "Cannot change table '%s' inside a transaction", name_);
  }
}

template <typename Change>
void RzvDiskTableData::RunStructuralChange(int32_t session, Change change) {
  try {
    change();
    page_manager_.ApplyChanges(session);
  } catch (...) {
    // After a failure the pages are cancelled and the in-memory list, metadata, managers and
    // counters are reread. If rereading fails, the table is closed.
    page_manager_.CancelChanges(session);
    try {
      table_list_.Reload(session);
      if (records_) {
        ReadMetadata(session);
        OpenManagers(session);
        ReadMostUpdated(session);
      }
    } catch (...) {  // a table that cannot reload is closed, not half-used
      Close();
    }
    throw;
  }
}

void RzvDiskTableData::EmptyTable(int32_t session) {
  CheckSoleCursor(30722, "Cannot empty table '%s'. Table is open by another dataset");
  RunStructuralChange(session, [&] {
    RzvFieldDefs defs;
    defs.Assign(Fields());
    // Field definitions are reassigned with their object ids kept. Unlike in RenameField, the
    // autoincrement values are not restored after SetFieldDefs.
    for (int i = 0; i < defs.Count(); ++i) defs.Item(i).SetObjectID(Fields().Item(i).ObjectID());
    field_manager_.SetFieldDefs(defs);
    // Indexes and BLOB values are emptied before the records. FreeAllBlobs walks the records to
    // find the BLOB values, so the records must still exist.
    for (auto& index : indexes_) index->EmptyIndex(session);
    FreeAllBlobs(session);
    // Clear advances ModificationCount: stamps taken before must not match.
    records_->Clear(session);
    WriteMostUpdated(session);
  });
}

void RzvDiskTableData::DeleteTable(int32_t session) {
  CheckSoleCursor(30717, "Cannot delete table '%s'. Table is open by another dataset");
  // The table-list lock is held across the whole deletion, including the final Remove.
  TablesLock lock(page_manager_);
  RunStructuralChange(session, [&] {
    table_list_.Reload(session);
    const RzvTableListEntry entry = table_list_.Get(name_);
    for (auto& index : indexes_) index->DropIndex(session);
    FreeAllBlobs(session);
    // The BLOB page index is freed only when it has a root page.
    if (blobs_->IndexRoot() > 0) blobs_->PageIndex().Free(session);
    records_->Clear(session);
    records_->PageIndex().Free(session);
    metadata_file_.DeleteFile(session);
    most_updated_file_.DeleteFile(session);
    RzvInternalDBDirectAccessFile locks(page_manager_, page_manager_.PageSize(),
                                        RzvPageType::kTableLocks);
    locks.Open(entry.lock_file_page_no);
    // Every page of the lock file is freed directly through the page manager.
    for (int32_t page_no : locks.Pages()) page_manager_.DeletePage(session, page_no);
    table_list_.Remove(session, name_);
  });
  // After the table is removed, it closes and forgets its cursors.
  Close();
  ForgetCursors();
}

void RzvDiskTableData::RenameTable(int32_t session, std::string_view new_name) {
  CheckSoleCursor(30723, "Cannot rename table '%s'. Table is open by another dataset");
  if (new_name.empty() || new_name.size() > RzvTableList::kMaxNameLength) {
    throw RzvException::Format(30707, "Invalid table name '%s'", std::string(new_name));
  }
  TablesLock lock(page_manager_);
  RunStructuralChange(session, [&] {
    table_list_.Reload(session);
    const RzvTableListEntry* other = table_list_.Find(new_name);
    // A name already held by this same table id is allowed.
    if (other && other->table_id != table_id_) {
      throw RzvException::Format(30708, "Table '%s' already exists", std::string(new_name));
    }
    table_list_.Rename(session, name_, new_name);
  });
  // The in-memory name changes only after the rename has been applied.
  name_ = std::string(new_name);
}

void RzvDiskTableData::RenameField(int32_t session, std::string_view old_name,
                                   std::string_view new_name) {
  CheckSoleCursor(30724, "Cannot change table '%s'. Table is open by another dataset");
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
  RunStructuralChange(session, [&] {
    const std::string old_text(Fields().Item(n).Name());
    RzvFieldDefs defs;
    defs.Assign(Fields());
    for (int i = 0; i < defs.Count(); ++i) defs.Item(i).SetObjectID(Fields().Item(i).ObjectID());
    defs.Item(n).SetName(new_name);
    // The autoincrement values are saved and restored around SetFieldDefs, so renaming a field
    // does not change them.
    const std::vector<int64_t> counters = field_manager_.AutoincLastValues();
    field_manager_.SetFieldDefs(defs);
    field_manager_.RestoreAutoincValues(counters);
    RzvIndexDefs index_defs;
    for (const auto& index : indexes_) {
      RzvIndexDef def = index->Def();
      for (RzvIndexColumn& column : def.Columns()) {
        if (RzvTableList::SameName(column.FieldName, old_text))
          column.FieldName = std::string(new_name);
      }
      index_defs.Add(def);
    }
    // Constraints refer to fields by object id. NOT NULL and CHECK constraints on the field, and
    // any constraint column with this id, take the new name.
    const int32_t field_id = Fields().Item(n).ObjectID();
    for (auto& c : constraints_) {
      if ((c->Type() == RzvConstraintType::kNotNull || c->Type() == RzvConstraintType::kCheck) &&
          c->object_id == field_id) {
        c->object_name = std::string(new_name);
      }
      for (RzvConstraintColumn& column : c->columns) {
        if (column.field_id == field_id) column.field_name = std::string(new_name);
      }
      c->CheckNames();
    }
    // Index objects are recreated from definitions whose columns use the new field name.
    indexes_.clear();
    for (int i = 0; i < index_defs.Count(); ++i) {
      indexes_.push_back(std::make_unique<RzvBTreeRecordIndex>(page_manager_, *this, Fields(),
                                                               index_defs.Item(i)));
    }
    WriteMetadata(session);
  });
}

void RzvDiskTableData::AddIndex(int32_t session, const RzvIndexDef& def) {
  CheckSoleCursor(30724, "Cannot change table '%s'. Table is open by another dataset");
  for (const auto& index : indexes_) {
    if (RzvTableList::SameName(index->Def().Name(), def.Name())) {
      throw RzvException::Format(30611, "Index '%s' already exists", def.Name());
    }
  }
  // The constraint that matches the new index is built before any change, so an unusable
  // definition fails early.
  std::unique_ptr<RzvConstraintDef> constraint = RzvIndexConstraint(def);
  RunStructuralChange(session, [&] {
    RzvIndexDef copy = def;
    copy.SetObjectID(page_manager_.GetNextObjectID());
    copy.SetRootPageNo(kInvalidPageNo);
    auto index = std::make_unique<RzvBTreeRecordIndex>(page_manager_, *this, Fields(), copy);
    index->CreateIndex(session);
    indexes_.push_back(std::move(index));
    if (constraint) {
      constraint->SetObjectID(page_manager_.GetNextObjectID());
      RzvBindConstraint(Rules(), *constraint);
      constraints_.push_back(std::move(constraint));
    }
    WriteMetadata(session);
  });
}

void RzvDiskTableData::DeleteIndex(int32_t session, std::string_view name) {
  CheckSoleCursor(30724, "Cannot change table '%s'. Table is open by another dataset");
  RzvBTreeRecordIndex& target = Index(name);
  RunStructuralChange(session, [&] {
    target.DropIndex(session);
    // Primary and unique constraints that belong to the dropped index's id are removed with it.
    const int32_t index_id = target.Def().ObjectID();
    std::erase_if(constraints_, [&](const auto& c) {
      return (c->Type() == RzvConstraintType::kPrimary ||
              c->Type() == RzvConstraintType::kUnique) &&
             c->object_id == index_id;
    });
    // The index object is erased last. After this, target no longer refers to a live object.
    indexes_.erase(std::find_if(indexes_.begin(), indexes_.end(),
                                [&](const auto& p) { return p.get() == &target; }));
    WriteMetadata(session);
  });
}

bool RzvDiskTableData::ReadRecord(int32_t session, const RzvRecordID& id, uint8_t* record) {
  // On a closed table the result is false. No read lock is taken.
  return records_ && records_->ReadRecord(session, id, record);
}

void RzvDiskTableData::ForEachRecord(
    int32_t session, const std::function<void(const RzvRecordID&, const uint8_t*)>& visit) {
  if (records_) records_->ForEachRecord(session, visit);
}

}  // namespace rzv
