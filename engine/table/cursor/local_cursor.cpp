/*
 * Gives one session a navigable, editable view of a table: it opens the table through the session,
 * maps projected field numbers to table field numbers, and keeps an order (a table or temporary
 * index, or none), an optional key range, and filter text, query expression, callback and locate
 * expression. Each move goes through Step: either a sorted visible set of RecordIDs, stamped with
 * the table's ModificationCount, or a Walk that plans an access path (foreign index range, active
 * index range or physical scan) and hands qualifying records to a visitor. BeginEdit, PostRecord
 * and DeleteCurrentRecord take multi-user locks, compare against the stored record and update the
 * visible set in place where they can. All navigation and editing share record_, current_id_, the
 * before_first_/after_last_ flags and the cached index path, and most public methods first enter
 * the session's critical section.
 */
#include "engine/table/cursor/local_cursor.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/storage/base/exception.h"
#include "engine/storage/base/random_seed.h"
#include "engine/storage/internal_files/table_list.h"
#include "engine/storage/locks/table_lock_kind.h"
#include "engine/table/memory_tables/blob_image.h"
#include "engine/table/memory_tables/volatile_table_data.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/search/access_path.h"
#include "engine/table/search/condition_merge.h"
#include "engine/table/search/field_comparison_expression.h"
#include "engine/table/search/filter_parser.h"
#include "engine/table/table_data/disk_table_data.h"
#include "engine/table/types/field_types.h"
#include "engine/table/values/variant.h"

namespace rzv {

namespace {

// Missing entries read as false, so callers may pass flag vectors shorter than the field list, or
// empty ones: with descending = {true}, i = 1 gives false, which means an ascending column.
bool Flag(const std::vector<bool>& flags, size_t i) {
  return i < flags.size() && flags[i];
}

// Only these four storage types count as text; FindIndexForFields compares an index column's
// case-insensitive flag only for them, so any other column matches whatever that flag says.
bool IsTextField(const RzvFieldDef& def) {
  switch (def.StorageType()) {
    case RzvStorageType::kChar:
    case RzvStorageType::kWideChar:
    case RzvStorageType::kString:
    case RzvStorageType::kWideString:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Brackets a read with the table's read lock (kind 1, taken by a
// multi-user disk table, which also rereads its counters then).
class RzvLocalCursor::ReadLock {
 public:
  // Takes the read lock under the cursor's session id; the destructor's EndRead is the matching
  // release, so a read that throws still ends the lock when the scope unwinds.
  explicit ReadLock(RzvLocalCursor& cursor) : cursor_(cursor) {
    cursor_.table_->BeginRead(cursor_.Sid());
  }
  // EndRead failures are swallowed because the destructor also runs during unwinding, where a
  // second exception would terminate the program.
  ~ReadLock() {
    try {
      cursor_.table_->EndRead(cursor_.Sid());
    } catch (...) {  // a lost lock byte only makes the file more permissive
    }
  }
  // Not copyable: a copy would call EndRead a second time for a single BeginRead.
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  // Held by reference, so a ReadLock must never outlive the cursor it was made for.
  RzvLocalCursor& cursor_;
};

// Opens nothing: table_ stays null until OpenCursor, and until then CheckOpen throws on every call
// that needs the table.
RzvLocalCursor::RzvLocalCursor(RzvBaseSession& session, std::string_view table_name,
                               RzvCursorOptions options)
    : session_(session), table_name_(table_name), options_(options) {}

// CloseCursor rolls back a pending batch, releases locks and drops the cursor's temporary indexes;
// any exception is swallowed because a destructor must not throw.
RzvLocalCursor::~RzvLocalCursor() {
  try {
    CloseCursor();
  } catch (...) {  // closing never throws out of a destructor
  }
}

// A null table_ is the only sign that the cursor is closed; OpenCursor sets it and CloseCursor and
// DeleteTable clear it.
void RzvLocalCursor::CheckOpen() const {
  if (!table_) throw RzvException::Format(30856, "Cursor on table '%s' is not open", table_name_);
}

// Structural changes are refused both inside a session transaction and inside this cursor's own
// batch (in_batch_).
void RzvLocalCursor::CheckNoTransaction() const {
  if (session_.InTransaction() || in_batch_) {
    throw RzvException::Format(30718, "Cannot change table '%s' inside a transaction", table_name_);
  }
}

// Read-mode streams never block; the first stream opened in any other mode makes the move throw,
// and the message names that stream's table field.
void RzvLocalCursor::CheckNoWritableStream() const {
  // A writable stream writes into the cursor's buffer, which a move fills
  // with another record: its value would land in that record's post.
  for (const auto& stream : streams_) {
    if (stream->Mode() == RzvBlobStreamMode::kRead) continue;
    throw RzvException::Format(30864,
                               "Cannot leave the record while BLOB field '%s' is open for writing",
                               table_fields_.Item(stream->FieldNo()).Name());
  }
}

// ---------------------------------------------------------------------------
// Table operations

void RzvLocalCursor::CreateTable(const RzvFieldDefs& fields, const RzvIndexDefs& indexes,
                                 const std::vector<RzvConstraintDef>& constraints) {
  // Creates the table through the session and leaves this cursor closed; OpenCursor must follow
  // before the table can be read.
  RzvSessionCriticalSection section(session_);
  CheckNoTransaction();
  session_.CreateTable(table_name_, fields, indexes, constraints);
}

// Works on an open or a closed cursor; when closed, the table has to exist first, otherwise
// WithTable would throw its own not-found error.
void RzvLocalCursor::DeleteTable() {
  RzvSessionCriticalSection section(session_);
  CheckNoTransaction();
  if (!table_ && !session_.TableExists(table_name_)) {
    throw RzvException::Format(30851, "Table '%s' not found", table_name_);
  }
  // The field object IDs are read before DeleteTable, from the table as it stood; after the
  // deletion the session's sequence values kept under those IDs are removed, so a new table
  // reusing them starts fresh.
  WithTable(true, [&](RzvTableData& table) {
    std::vector<int32_t> field_ids;
    for (int i = 0; i < table.Fields().Count(); ++i) {
      field_ids.push_back(table.Fields().Item(i).ObjectID());
    }
    table.DeleteTable(Sid());
    for (int32_t id : field_ids) session_.SequenceValues().Remove(id);
  });
  // On an open cursor the now deleted table is still held: table_ and created_table_ are cleared
  // before CloseTable, so CloseCursor later finds nothing to close and never deletes the table a
  // second time.
  if (table_) {
    RzvTableData* table = table_;
    DropTemporaryIndexes();
    table_ = nullptr;
    created_table_ = false;
    table->CloseTable(Sid());
    session_.ReleaseTableData(*table);
  }
}

// Runs an operation on the cursor's open table when there is one; otherwise it acquires and opens
// the table just for the call (exclusive as asked, never repairing), then closes and releases it
// on success and on failure alike.
template <typename Operation>
void RzvLocalCursor::WithTable(bool exclusive, Operation operation) {
  if (table_) {
    operation(*table_);
    return;
  }
  RzvTableData* table = session_.AcquireTableData(table_name_);
  if (!table) throw RzvException::Format(30850, "Table not found, table name = %s", table_name_);
  try {
    // A failed open only undoes the acquire, since there is no open table to close.
    session_.OpenTable(*table, exclusive, false);
  } catch (...) {
    session_.ReleaseTableData(*table);
    throw;
  }
  try {
    operation(*table);
  } catch (...) {
    table->CloseTable(Sid());
    session_.ReleaseTableData(*table);
    throw;
  }
  table->CloseTable(Sid());
  session_.ReleaseTableData(*table);
}

// Every RecordID the cursor knew is gone, so the path cache and the visible set are dropped and
// the position returns to before the first record.
void RzvLocalCursor::EmptyTable() {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  CheckNoTransaction();
  table_->EmptyTable(Sid());
  cache_.Clear();
  InvalidateVisibleSet();
  First();
}

// The new name must differ from the current one and must not name another existing table.
void RzvLocalCursor::RenameTable(std::string_view new_name) {
  RzvSessionCriticalSection section(session_);
  CheckNoTransaction();
  if (new_name == table_name_) {
    throw RzvException::Format(30852, "Cannot rename table '%s' into itself", table_name_);
  }
  // When SameName takes both names as one, the existence check is skipped, since it would only
  // find this very table.
  if (!RzvTableList::SameName(new_name, table_name_) && session_.TableExists(new_name)) {
    throw RzvException::Format(30853, "Table %s already exists", std::string(new_name));
  }
  WithTable(false, [&](RzvTableData& table) { table.RenameTable(Sid(), new_name); });
  // table_name_ changes only after the rename succeeded, so a throw leaves the cursor on the old
  // name.
  table_name_ = std::string(new_name);
}

// RefreshStructure reloads the field list afterwards, so the cursor's field defs carry the new
// name.
void RzvLocalCursor::RenameField(std::string_view old_name, std::string_view new_name) {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  CheckNoTransaction();
  table_->RenameField(Sid(), old_name, new_name);
  RefreshStructure();
}

// Rebuilds table_fields_ and the projection from the open table, and resizes all three record
// buffers to DatasetRecordSize().
void RzvLocalCursor::InitFieldDefs(const std::vector<std::string>* projection) {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  table_fields_.Assign(table_->Fields());
  for (int i = 0; i < table_fields_.Count(); ++i) {
    // Object IDs are copied over field by field explicitly after Assign, before offsets are
    // computed.
    table_fields_.Item(i).SetObjectID(table_->Fields().Item(i).ObjectID());
  }
  table_fields_.ComputeOffsets();
  constraints_.clear();
  for (int i = 0; i < table_->ConstraintCount(); ++i) constraints_.push_back(table_->Constraint(i));
  // Giving a projection makes custom_projection_ true for good; later calls without one keep that
  // projection instead of falling back to all fields.
  if (projection) custom_projection_ = true;
  if (projection || !custom_projection_) {
    RzvFieldDefs list;
    if (projection) {
      for (const std::string& name : *projection) {
        const int n = table_fields_.FindByName(name);
        if (n < 0) throw RzvException::Format(30719, "Field '%s' not found", name);
        // Each projected field remembers its table field number, which TableFieldNo hands out;
        // projected field 0 may be table field 3.
        list.Add(table_fields_.Item(n)).SetTableFieldNo(n);
      }
    } else {
      for (int i = 0; i < table_fields_.Count(); ++i) {
        list.Add(table_fields_.Item(i)).SetTableFieldNo(i);
      }
    }
    // projection_ is replaced only after every name resolved, so an unknown field (which throws)
    // leaves the old projection intact.
    projection_ = std::move(list);
  } else {
    // A caller's projection survives structural changes by name.
    RzvFieldDefs list;
    // A caller's projection is matched again by field name against the new list; names that no
    // longer exist are dropped from it quietly.
    for (int i = 0; i < projection_.Count(); ++i) {
      const int n = table_fields_.FindByName(projection_.Item(i).Name());
      if (n < 0) continue;
      list.Add(table_fields_.Item(n)).SetTableFieldNo(n);
    }
    projection_ = std::move(list);
  }
  // All buffers are zeroed: the current record's data and the RecordID stored after it are lost,
  // so callers reposition afterwards.
  const size_t size = static_cast<size_t>(DatasetRecordSize());
  record_.assign(size, 0);
  old_record_.assign(size, 0);
  scratch_.assign(size, 0);
  fields_initialised_ = true;
}

// Opening an open cursor does nothing. A missing table is created only when CreateIfMissing is
// set, the cursor is in-memory or temporary, and field definitions are given; created_table_ then
// lets CloseCursor delete that table when this is its last cursor.
void RzvLocalCursor::OpenCursor(const RzvFieldDefs* fields, const RzvIndexDefs* indexes,
                                const std::vector<RzvConstraintDef>* constraints) {
  RzvSessionCriticalSection section(session_);
  if (table_) return;
  RzvTableData* table = session_.AcquireTableData(table_name_);
  bool created = false;
  if (!table && options_.CreateIfMissing && (options_.InMemory || options_.Temporary) && fields) {
    session_.CreateTable(table_name_, *fields, indexes ? *indexes : RzvIndexDefs{},
                         constraints ? *constraints : std::vector<RzvConstraintDef>{});
    table = session_.AcquireTableData(table_name_);
    created = true;
  }
  if (!table) throw RzvException::Format(30850, "Table not found, table name = %s", table_name_);
  try {
    // A failed open only releases the table data again; table_ is set only after the open
    // succeeded.
    session_.OpenTable(*table, options_.Exclusive, options_.RepairOnOpen);
  } catch (...) {
    session_.ReleaseTableData(*table);
    throw;
  }
  table_ = table;
  created_table_ = created;
  // A fresh cursor stands before the first record, with no current RecordID, no cached path and no
  // visible set.
  before_first_ = true;
  after_last_ = false;
  current_id_ = {};
  cache_.Clear();
  InvalidateVisibleSet();
  InitFieldDefs();
}

// Tears down in a fixed order: the batch is rolled back, edit locks are released, streams and
// record BLOB handles are dropped, temporary indexes go, the view state is cleared, a table this
// cursor created may be deleted, and only then is the table closed and released.
void RzvLocalCursor::CloseCursor() {
  RzvSessionCriticalSection section(session_);
  if (!table_) return;
  RzvTableData* table = table_;
  if (in_batch_) {
    in_batch_ = false;
    try {
      session_.RollbackBatch(*table);
    } catch (...) {  // the batch is dropped with the cursor either way
    }
  }
  // ReleaseEditLocks needs table_ to be set, so it runs before table_ is cleared.
  if (editing_) ReleaseEditLocks(locked_record_);
  // Unposted BLOB values die with the cursor: the table's BLOB cache must be
  // empty when the table closes.
  streams_.clear();
  try {
    ReleaseRecordBlobs(record_.data());
    // old_record_ is released only when it has the size of record_.
    if (old_record_.size() == record_.size()) ReleaseRecordBlobs(old_record_.data());
  } catch (...) {  // a buffer without a table left has nothing to release
  }
  DropTemporaryIndexes();
  callback_ = nullptr;
  range_start_.reset();
  range_end_.reset();
  visible_ids_.clear();
  visible_keys_.clear();
  visible_records_.clear();
  visible_valid_ = false;
  // CursorCount still includes this cursor, so a count of 1 means no other cursor is using the
  // table this cursor created.
  const bool delete_table = created_table_ && table->CursorCount() == 1;
  created_table_ = false;
  if (delete_table) {
    try {
      table->DeleteTable(Sid());
    } catch (...) {  // the scratch table leaves with its database
    }
  }
  // table_ is cleared before CloseTable, so even if closing throws the cursor counts as closed.
  table_ = nullptr;
  table->CloseTable(Sid());
  session_.ReleaseTableData(*table);
}

// A single-user table needs no locks and always reports success; otherwise the delay and count
// become the session's RzvLockAttempts.
bool RzvLocalCursor::LockTable(int32_t kind, int32_t attempts, int32_t delay_ms) {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  if (!MultiUser()) return true;
  return session_.LockTable(*table_, kind,
                            RzvLockAttempts{std::chrono::milliseconds(delay_ms), attempts});
}

void RzvLocalCursor::UnlockTable(int32_t kind) {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  if (MultiUser()) session_.UnlockTable(*table_, kind);
}

// ---------------------------------------------------------------------------
// Field access

int RzvLocalCursor::TableFieldNo(int projected_no) const {
  if (projected_no < 0 || projected_no >= projection_.Count()) {
    throw RzvException::Format(30501, "Invalid field number - FieldNo = %d, FieldCount = %d",
                               projected_no, projection_.Count());
  }
  return projection_.Item(projected_no).TableFieldNo();
}

bool RzvLocalCursor::ReadField(int projected_no, void* dest, const uint8_t* buffer) const {
  // A null buffer means the cursor's own record_, and the same holds in WriteField.
  return ReadFieldValue(table_fields_, TableFieldNo(projected_no), buffer ? buffer : record_.data(),
                        dest);
}

void RzvLocalCursor::WriteField(int projected_no, const void* source, uint8_t* buffer) {
  WriteFieldValue(table_fields_, TableFieldNo(projected_no), source,
                  buffer ? buffer : record_.data());
}

// Run after every structural change. Cached paths and the visible set are dropped; temporary
// indexes are dropped because they were built over the old field list; if the active index no
// longer exists the cursor falls back to natural order with no range; finally field defs are
// rebuilt, keeping a caller's projection by name.
void RzvLocalCursor::RefreshStructure() {
  cache_.Clear();
  InvalidateVisibleSet();
  // Temporary indexes were built over the old field list.
  DropTemporaryIndexes();
  if (active_index_id_ != -1 && !FindIndexByID(active_index_id_)) {
    active_index_id_ = -1;
    order_field_count_ = 0;
    range_start_.reset();
    range_end_.reset();
  }
  InitFieldDefs();
}

// ---------------------------------------------------------------------------
// Indexes

RzvBTreeRecordIndex* RzvLocalCursor::FindIndexByID(int32_t object_id) {
  // -1 stands for natural order; table indexes are searched first, then this cursor's temporary
  // ones, whose IDs come from next_temporary_id_.
  if (object_id == -1 || !table_) return nullptr;
  for (int i = 0; i < table_->IndexCount(); ++i) {
    if (table_->Index(i).Def().ObjectID() == object_id) return &table_->Index(i);
  }
  for (TemporaryIndex& t : temporary_indexes_) {
    if (t.index->Def().ObjectID() == object_id) return t.index.get();
  }
  return nullptr;
}

RzvBTreeRecordIndex* RzvLocalCursor::FindIndexByName(std::string_view name) {
  // There is no open check here: callers must have checked that table_ is set.
  for (int i = 0; i < table_->IndexCount(); ++i) {
    if (RzvTableList::SameName(table_->Index(i).Def().Name(), name)) return &table_->Index(i);
  }
  for (TemporaryIndex& t : temporary_indexes_) {
    if (RzvTableList::SameName(t.index->Def().Name(), name)) return t.index.get();
  }
  return nullptr;
}

// Returns null for natural order and throws when the remembered ID no longer names an index. A
// temporary index is refreshed when its stamp lags the table's ModificationCount, and its page
// changes are applied only when the refresh reports it did something.
RzvBTreeRecordIndex* RzvLocalCursor::ActiveIndex() {
  if (active_index_id_ == -1) return nullptr;
  RzvBTreeRecordIndex* index = FindIndexByID(active_index_id_);
  if (!index) throw RzvException::Format(30612, "Cannot find index by ID = %d", active_index_id_);
  if (index->Def().Temporary() && index->RefreshIfStale(Sid(), table_->ModificationCount())) {
    temporary_pages_.ApplyChanges(Sid());
  }
  return index;
}

std::string RzvLocalCursor::ActiveIndexName() {
  RzvSessionCriticalSection section(session_);
  // Returns an empty name for natural order, and also when the ID is stale, without throwing.
  RzvBTreeRecordIndex* index = FindIndexByID(active_index_id_);
  return index ? index->Def().Name() : std::string();
}

RzvIndexDefs RzvLocalCursor::GetIndexDefs() {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  RzvIndexDefs defs;
  // Table indexes come first, then this cursor's temporary indexes, in creation order.
  for (int i = 0; i < table_->IndexCount(); ++i) defs.Add(table_->Index(i).Def());
  for (TemporaryIndex& t : temporary_indexes_) defs.Add(t.index->Def());
  return defs;
}

void RzvLocalCursor::AddIndex(const RzvIndexDef& def) {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  CheckNoTransaction();
  // Index names must be unique across table and temporary indexes alike.
  if (FindIndexByName(def.Name())) {
    throw RzvException::Format(30611, "Cannot create index '%s'. Index already exists", def.Name());
  }
  table_->AddIndex(Sid(), def);
  RefreshStructure();
}

void RzvLocalCursor::DeleteIndex(std::string_view name) {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  CheckNoTransaction();
  RzvBTreeRecordIndex* index = FindIndexByName(name);
  if (!index) {
    throw RzvException::Format(30613, "Cannot delete index '%s'. Index not found",
                               std::string(name));
  }
  // A temporary index lives only in this cursor's own pages: it is dropped, the page changes are
  // applied, and it is removed from the list; the cursor's order resets only when it was the
  // active index.
  if (index->Def().Temporary()) {
    const int32_t id = index->Def().ObjectID();
    index->DropIndex(Sid());
    temporary_pages_.ApplyChanges(Sid());
    std::erase_if(temporary_indexes_,
                  [&](const TemporaryIndex& t) { return t.index.get() == index; });
    if (active_index_id_ == id) {
      active_index_id_ = -1;
      order_field_count_ = 0;
      range_start_.reset();
      range_end_.reset();
      InvalidateVisibleSet();
    }
    return;
  }
  // A table index change goes through RefreshStructure, which also drops every temporary index of
  // this cursor.
  table_->DeleteIndex(Sid(), name);
  RefreshStructure();
}

void RzvLocalCursor::DeleteAllIndexes() {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  CheckNoTransaction();
  DropTemporaryIndexes();
  // Index 0 is deleted again and again until none remain; its name is copied into a string before
  // the index it names is deleted.
  while (table_->IndexCount() > 0) {
    table_->DeleteIndex(Sid(), std::string(table_->Index(0).Def().Name()));
  }
  RefreshStructure();
}

// Drop errors are ignored for each index and pages are applied once at the end; if the active
// index was one of these, the order and range reset to natural order.
void RzvLocalCursor::DropTemporaryIndexes() {
  for (TemporaryIndex& t : temporary_indexes_) {
    if (t.index->Def().ObjectID() == active_index_id_) {
      active_index_id_ = -1;
      order_field_count_ = 0;
      range_start_.reset();
      range_end_.reset();
    }
    try {
      t.index->DropIndex(Sid());
    } catch (...) {  // the pages are the cursor's own memory
    }
  }
  temporary_indexes_.clear();
  try {
    temporary_pages_.ApplyChanges(Sid());
  } catch (...) {
  }
  InvalidateVisibleSet();
}

// A projected name wins over a table field of the same name; either way the table's own spelling
// of the name comes back, or the call throws.
std::string RzvLocalCursor::MapFieldName(std::string_view name) const {
  const int p = projection_.FindByName(name);
  if (p >= 0) return table_fields_.Item(projection_.Item(p).TableFieldNo()).Name();
  const int n = table_fields_.FindByName(name);
  if (n < 0) throw RzvException::Format(30719, "Field '%s' not found", std::string(name));
  return table_fields_.Item(n).Name();
}

RzvBTreeRecordIndex* RzvLocalCursor::FindIndexForFields(const std::vector<std::string>& names,
                                                        const std::vector<bool>& descending,
                                                        const std::vector<bool>& case_insensitive) {
  // An index matches when its leading columns are the requested fields in the same order, with the
  // same direction and, for text fields, the same case flag; extra trailing columns are allowed,
  // so fields {A} match an index on (A, B).
  auto matches = [&](const RzvIndexDef& def) {
    if (def.Columns().size() < names.size()) return false;
    for (size_t i = 0; i < names.size(); ++i) {
      const RzvIndexColumn& column = def.Columns()[i];
      if (!RzvTableList::SameName(column.FieldName, names[i])) return false;
      if (column.Descending != Flag(descending, i)) return false;
      const int n = table_fields_.FindByName(names[i]);
      if (n >= 0 && IsTextField(table_fields_.Item(n)) &&
          column.CaseInsensitive != Flag(case_insensitive, i)) {
        return false;
      }
    }
    return true;
  };
  for (int i = 0; i < table_->IndexCount(); ++i) {
    if (matches(table_->Index(i).Def())) return &table_->Index(i);
  }
  for (TemporaryIndex& t : temporary_indexes_) {
    if (matches(t.index->Def())) return t.index.get();
  }
  return nullptr;
}

bool RzvLocalCursor::IndexExistsForFields(const std::vector<std::string>& fields,
                                          const std::vector<bool>& descending,
                                          const std::vector<bool>& case_insensitive) {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  std::vector<std::string> names;
  for (const std::string& f : fields) names.push_back(MapFieldName(f));
  return FindIndexForFields(names, descending, case_insensitive) != nullptr;
}

std::string RzvLocalCursor::AddIndexByFields(const std::vector<std::string>& fields,
                                             const std::vector<bool>& descending,
                                             const std::vector<bool>& case_insensitive) {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  // At least one field is required; an existing matching index is reused and its name returned, so
  // repeated calls create nothing new.
  if (fields.empty()) throw RzvException(30857, "No fields given for an index");
  std::vector<std::string> names;
  for (const std::string& f : fields) names.push_back(MapFieldName(f));
  if (RzvBTreeRecordIndex* found = FindIndexForFields(names, descending, case_insensitive)) {
    return found->Def().Name();
  }
  RzvIndexDef def;
  // The random generator is seeded on first use; names are drawn until FindIndexByName reports
  // none that clashes.
  if (!random_) random_.emplace(RzvRandomSeed());
  def.SetName(RzvBTreeRecordIndex::NewTemporaryIndexName(
      *random_, [&](const std::string& name) { return FindIndexByName(name) != nullptr; }));
  for (size_t i = 0; i < names.size(); ++i) {
    def.AddColumn(names[i], Flag(descending, i), Flag(case_insensitive, i));
  }
  def.SetTemporary(true);
  def.SetOwnerSessionId(Sid());
  def.SetObjectID(next_temporary_id_++);
  // The index is stamped with the current ModificationCount, so ActiveIndex can tell when table
  // changes have left it stale.
  def.SetModificationStamp(table_->ModificationCount());
  auto index =
      std::make_unique<RzvBTreeRecordIndex>(temporary_pages_, *table_, table_->Fields(), def);
  // If the build fails, the pending page changes are cancelled and the index is never added to the
  // list.
  try {
    index->CreateIndex(Sid());
    temporary_pages_.ApplyChanges(Sid());
  } catch (...) {
    temporary_pages_.CancelChanges(Sid());
    throw;
  }
  temporary_indexes_.push_back({std::move(index)});
  return def.Name();
}

// ---------------------------------------------------------------------------
// Order, range and filters

void RzvLocalCursor::SetIndexName(std::string_view name) {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  int32_t id = -1;
  // An empty name selects natural order (ID -1).
  if (!name.empty()) {
    RzvBTreeRecordIndex* index = FindIndexByName(name);
    if (!index) throw RzvException::Format(30609, "Index '%s' not found", std::string(name));
    id = index->Def().ObjectID();
  }
  // The range survives only when the same index is selected again.
  if (id != active_index_id_) {
    // A range's keys belong to the index they were given for.
    range_start_.reset();
    range_end_.reset();
  }
  active_index_id_ = id;
  // order_field_count_ is reset here; SetIndexFieldNames sets it again after this call.
  order_field_count_ = 0;
  cache_.Clear();
  InvalidateVisibleSet();
}

void RzvLocalCursor::SetIndexFieldNames(const std::vector<std::string>& fields,
                                        const std::vector<bool>& descending,
                                        const std::vector<bool>& case_insensitive) {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  // No fields means natural order.
  if (fields.empty()) {
    SetIndexName({});
    return;
  }
  const std::string name = AddIndexByFields(fields, descending, case_insensitive);
  SetIndexName(name);
  // order_field_count_ is the number of fields asked for, which can be fewer than the index's
  // columns when an existing wider index was reused; steps then move between distinct combinations
  // of just these fields.
  order_field_count_ = static_cast<int>(fields.size());
}

void RzvLocalCursor::SetRange(const uint8_t* start_key, const uint8_t* end_key,
                              bool start_exclusive, bool end_exclusive, int start_field_count,
                              int end_field_count) {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  RzvBTreeRecordIndex* index = ActiveIndex();
  // Key ranges need an active index, since the bounds are compared with its keys.
  if (!index) throw RzvException(30862, "Cannot set a range without an active index");
  const int segments = index->KeyRef().SegmentCount();
  // A null key leaves that side unbounded, so each call replaces both bounds and a null clears an
  // earlier one. A negative count means all segments; any other value outside 1 .. segments
  // throws. Each key is copied as a whole working record and normalized.
  auto make = [&](const uint8_t* key, bool exclusive, int count) -> std::optional<Bound> {
    if (!key) return std::nullopt;
    if (count < 0) count = segments;
    if (count < 1 || count > segments) throw RzvException(30606, "Index error: invalid params");
    Bound b;
    b.Assign(key, key + WorkingRecordSize());
    NormalizeRecord(table_fields_, b.MutableKey());
    b.field_count = count;
    b.exclusive = exclusive;
    return b;
  };
  range_start_ = make(start_key, start_exclusive, start_field_count);
  range_end_ = make(end_key, end_exclusive, end_field_count);
  InvalidateVisibleSet();
}

// Clearing needs no open check.
void RzvLocalCursor::CancelRange() {
  RzvSessionCriticalSection section(session_);
  range_start_.reset();
  range_end_.reset();
  InvalidateVisibleSet();
}

void RzvLocalCursor::SetFilter(std::string_view text, bool case_insensitive, bool partial_compare) {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  // Empty text clears the filter.
  if (text.empty()) {
    ClearFilter();
    return;
  }
  // The new filter replaces the old only after parsing succeeds, so bad text leaves the old one in
  // force. Blob readers are armed so it can compare BLOB fields.
  filter_ = RzvParseFilter(text, table_fields_, case_insensitive, partial_compare);
  ArmBlobReaders();
  InvalidateVisibleSet();
}

void RzvLocalCursor::ClearFilter() {
  RzvSessionCriticalSection section(session_);
  filter_.reset();
  InvalidateVisibleSet();
}

void RzvLocalCursor::SetQueryExpression(RzvSearchExpression* expression) {
  RzvSessionCriticalSection section(session_);
  int32_t hint = -1;
  // Re-setting the very same expression while its plan is still current keeps a hint: the foreign
  // index that plan used, or the active index when the plan had bounds on it. ViewPlan then lets
  // MakePlan consider only that index and the active one.
  if (expression && expression == query_expression_ && plan_valid_ && table_ &&
      plan_stamp_ == table_->ModificationCount() && !view_plan_.empty) {
    if (view_plan_.foreign) {
      hint = view_plan_index_;
    } else if (!view_plan_.lower.empty() || !view_plan_.upper.empty()) {
      hint = active_index_id_;
    }
  }
  query_expression_ = expression;
  ArmBlobReaders();
  InvalidateVisibleSet();
  plan_hint_index_ = hint;
}

// Gathers the non-null expressions in a fixed order: filter, query, locate.
std::vector<RzvSearchExpression*> RzvLocalCursor::Expressions() {
  std::vector<RzvSearchExpression*> list;
  for (RzvSearchExpression* e : {filter_.get(), query_expression_, locate_expression_}) {
    if (e) list.push_back(e);
  }
  return list;
}

void RzvLocalCursor::SetFilterCallback(RzvRecordFilterCallback callback) {
  RzvSessionCriticalSection section(session_);
  callback_ = std::move(callback);
  InvalidateVisibleSet();
}

bool RzvLocalCursor::PassesFilters(const uint8_t* record) {
  // The callback sees only records the filter and the query let through
  // (a dataset's OnFilterRecord runs on top of its filter text).
  for (RzvSearchExpression* e : {filter_.get(), query_expression_}) {
    // The order decides who sees a record first: filter, then query, then callback, then the
    // locate expression.
    if (e && !e->Evaluate(record, table_fields_)) return false;
  }
  if (callback_ && !callback_(record)) return false;
  return !locate_expression_ || locate_expression_->Evaluate(record, table_fields_);
}

// Key forms of a bound are built once per index: the bound's shared BoundKey remembers the index
// ID it was prepared for and rebuilds its stored and full keys only when a different index asks.
// The field count is checked on every call.
void RzvLocalCursor::PrepareBound(RzvBTreeRecordIndex& index, const Bound& bound) {
  const RzvRecordKeyRef& k = index.KeyRef();
  BoundKey& b = *bound.data;
  if (b.prepared_for != index.Def().ObjectID()) {
    b.stored.resize(static_cast<size_t>(k.StoredKeySize()));
    b.full.resize(static_cast<size_t>(k.FullKeySize()));
    k.BuildStoredKey(b.key.data(), b.stored.data());
    k.BuildFullKey(b.key.data(), b.full.data());
    b.prepared_for = index.Def().ObjectID();
  }
  if (bound.field_count < 1 || bound.field_count > k.SegmentCount()) {
    throw RzvException(30606, "Index error: invalid params");
  }
}

// Checks whether the entry at a known path already meets a near-side bound, which lets WalkIndex
// skip a FindKey; a tie decided only by truncated stored keys returns false, so the search runs
// after all.
bool RzvLocalCursor::EntryPassesNearBound(RzvBTreeRecordIndex& index, const RzvKeyPath& path,
                                          const Bound& bound, bool forward) {
  PrepareBound(index, bound);
  const RzvRecordKeyRef& k = index.KeyRef();
  entry_key_.resize(static_cast<size_t>(k.StoredKeySize()));
  index.Tree().ReadEntry(Sid(), path, entry_key_.data(), nullptr);
  bool needs_full = false;
  const int c = k.CompareStored(entry_key_.data(), bound.data->stored.data(), bound.field_count, -1,
                                &needs_full);
  // A tie of truncated keys is left to the search.
  if (c == 0 && needs_full) return false;
  // Forward, a lower bound holds for c > 0 when exclusive and c >= 0 when inclusive; backward the
  // upper-bound test applies.
  if (forward) return bound.exclusive ? c > 0 : c >= 0;
  return bound.exclusive ? c < 0 : c <= 0;
}

int RzvLocalCursor::CompareToBound(RzvBTreeRecordIndex& index, const uint8_t* record,
                                   const Bound& bound) {
  // CompareRecordKeys, with the bound's keys built once per index.
  const RzvRecordKeyRef& k = index.KeyRef();
  PrepareBound(index, bound);
  BoundKey& b = *bound.data;
  // The scratch key is sized to the larger of the two key forms so it can hold either one.
  record_key_.resize(static_cast<size_t>(std::max(k.StoredKeySize(), k.FullKeySize())));
  k.BuildStoredKey(record, record_key_.data());
  bool needs_full = false;
  const int c =
      k.CompareStored(record_key_.data(), b.stored.data(), bound.field_count, -1, &needs_full);
  // The full key is built only when the stored keys tie and the comparison reports that stored
  // keys cannot decide.
  if (c != 0 || !needs_full) return c;
  k.BuildFullKey(record, record_key_.data());
  return k.CompareFull(record_key_.data(), b.full.data(), bound.field_count, -1);
}

bool RzvLocalCursor::PassesLower(RzvBTreeRecordIndex& index, const uint8_t* record,
                                 const Bound& bound) {
  const int c = CompareToBound(index, record, bound);
  // For example, an exclusive lower bound with c = 0 fails and an inclusive one passes.
  return bound.exclusive ? c > 0 : c >= 0;
}

bool RzvLocalCursor::PassesUpper(RzvBTreeRecordIndex& index, const uint8_t* record,
                                 const Bound& bound) {
  const int c = CompareToBound(index, record, bound);
  return bound.exclusive ? c < 0 : c <= 0;
}

bool RzvLocalCursor::InRange(RzvBTreeRecordIndex* index, const uint8_t* record) {
  // Without an index no range can apply, since SetRange refuses to set one without an index.
  if (!index) return true;
  if (range_start_ && !PassesLower(*index, record, *range_start_)) return false;
  if (range_end_ && !PassesUpper(*index, record, *range_end_)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// The walk

void RzvLocalCursor::Walk(bool forward, bool from_current, const std::vector<Bound>& extra_lower,
                          const std::vector<Bound>& extra_upper, const Visitor& visit) {
  // last_access_index_ starts at -1 and is set only when an index range drives the walk.
  last_access_index_ = -1;
  if (table_->RecordCount() == 0) return;
  // Past the end there is nothing further in that direction.
  if (from_current && (forward ? after_last_ : before_first_)) return;
  RzvBTreeRecordIndex* index = ActiveIndex();
  Plan own_plan;
  const Plan* chosen = &own_plan;
  // A locate expression always gets its own plan, built from the current position; filter and
  // query share the cached view plan; with neither, the default Plan has no bounds and no foreign
  // index.
  if (locate_expression_) {
    MakePlan(from_current, own_plan);
  } else if (filter_ || query_expression_) {
    chosen = &ViewPlan();
  }
  const Plan& plan = *chosen;
  // An empty plan proves no record can qualify.
  if (plan.empty) return;
  // Parts an exact index range guarantees leave the per-record check while
  // the walk runs, and come back however it ends.
  RzvResidualScope residual;
  // Conditions an index range guarantees exactly are taken out of the per-record checks for as
  // long as the scope lives, so every return and throw below restores them.
  for (int item : plan.exact) residual.TakeOut(plan.conditions.Item(item));
  if (plan.foreign) {
    last_access_index_ = plan.foreign->Def().ObjectID();
    WalkForeign(plan, forward, from_current, extra_lower, extra_upper, visit);
    return;
  }
  if (!index) {
    WalkPhysical(forward, from_current, visit);
    return;
  }
  if (!plan.lower.empty() || !plan.upper.empty()) last_access_index_ = active_index_id_;
  // The index walk combines the caller's bounds, the plan's bounds and the cursor's range;
  // WalkIndex starts from the most restrictive near-side bound and stops at the first entry that
  // fails a far-side one.
  std::vector<Bound> lower = extra_lower;
  std::vector<Bound> upper = extra_upper;
  lower.insert(lower.end(), plan.lower.begin(), plan.lower.end());
  upper.insert(upper.end(), plan.upper.begin(), plan.upper.end());
  if (range_start_) lower.push_back(*range_start_);
  if (range_end_) upper.push_back(*range_end_);
  WalkIndex(*index, forward, from_current, std::move(lower), std::move(upper), visit);
}

void RzvLocalCursor::MakePlan(bool from_current, Plan& plan, int32_t only_index) {
  // A forced full scan leaves the plan empty of bounds, so Walk reads records physically or in
  // index order.
  if (access_mode_ == RzvAccessPathMode::kForceFullScan) return;
  const int32_t sid = Sid();
  const std::vector<RzvSearchExpression*> expressions = Expressions();
  // Candidate indexes: the table's, and the cursor's active temporary one.
  std::vector<RzvBTreeRecordIndex*> indexes;
  for (int i = 0; i < table_->IndexCount(); ++i) indexes.push_back(&table_->Index(i));
  RzvBTreeRecordIndex* active = ActiveIndex();
  if (active && active->Def().Temporary()) indexes.push_back(active);
  for (RzvBTreeRecordIndex* index : indexes) {
    const int32_t object_id = index->Def().ObjectID();
    // With a hint, only the hinted index and the active index are considered.
    if (only_index != -1 && object_id != only_index && object_id != active_index_id_) continue;
    for (RzvSearchExpression* e : expressions) {
      std::vector<RzvScanSearchCondition> offered;
      e->OfferIndexConditions(index->Def(), index->KeyRef(), table_fields_, offered);
      for (RzvScanSearchCondition& c : offered) {
        c.IndexObjectID = index->Def().ObjectID();
        plan.conditions.Add(std::move(c));
      }
    }
  }
  // No expression offered any condition to any index: nothing to plan.
  if (plan.conditions.Count() == 0) return;

  std::vector<RzvAccessCandidate> candidates;
  std::vector<RzvMergedConditions> merged_list;
  const int64_t count = table_->RecordCount();
  for (int32_t id : plan.conditions.IndexIDs()) {
    RzvBTreeRecordIndex* index = FindIndexByID(id);
    const auto on = plan.conditions.OnIndex(id);
    RzvMergedConditions merged =
        RzvMergeIndexConditions(on, [&](const uint8_t* a, const uint8_t* b, int n) {
          return index->CompareRecordKeys(a, b, n);
        });
    // Conditions on one index that contradict each other merge to Empty, for instance key > 5
    // together with key < 3, so no record can pass.
    if (merged.Empty) {
      plan.empty = true;
      return;
    }
    RzvAccessCandidate candidate;
    candidate.IndexObjectID = id;
    candidate.KeySize = index->KeyRef().StoredKeySize();
    const RzvIndexDef& def = index->Def();
    if (def.Columns().size() == 1) {
      const int f = table_fields_.FindByName(def.Columns()[0].FieldName);
      // A unique index, or one on a single autoincrement field, marks the candidate as yielding
      // one record per key.
      candidate.UniqueSingleColumn =
          def.RequiresUniqueKeys() || (f >= 0 && IsAutoincType(table_fields_.Item(f).DataType()));
    }
    candidate.HasEquality =
        merged.Conditions.size() == 1 && merged.Conditions[0].Kind == RzvKeyCondition::kEqual;
    for (const RzvScanSearchCondition& c : merged.Conditions) {
      RzvKeyPath path;
      if (c.IsLowerBound()) {
        // When FindKey finds no entry meeting a bound, no record can pass, so the whole plan is
        // empty; otherwise the found positions feed the cost estimate.
        if (!index->FindKey(sid, c.Key.data(), c.FieldCount, c.Kind, false, path)) {
          plan.empty = true;
          return;
        }
        candidate.StartPosition = path.Position();
      }
      if (c.IsUpperBound()) {
        if (!index->FindKey(sid, c.Key.data(), c.FieldCount, c.Kind, true, path)) {
          plan.empty = true;
          return;
        }
        candidate.EndPosition = path.Position();
      }
    }
    candidate.IsCursorOrder = id == active_index_id_;
    // Parts this index serves exactly need no record check.
    bool residual =
        static_cast<bool>(callback_) || (!candidate.IsCursorOrder && (range_start_ || range_end_));
    for (RzvSearchExpression* e : expressions) {
      for (int part = 0; part < e->PartCount() && !residual; ++part) {
        bool served = false;
        for (const RzvScanSearchCondition* c : on) {
          if (c->Exact && c->Source == e &&
              std::find(c->Parts.begin(), c->Parts.end(), part) != c->Parts.end()) {
            served = true;
          }
        }
        residual = !served;
      }
    }
    candidate.ResidualRemains = residual;
    candidates.push_back(candidate);
    merged_list.push_back(std::move(merged));
  }

  RzvAccessStatistics stats;
  stats.RecordCount = count;
  stats.StoredRecordSize = std::max(1, table_fields_.StoredRecordSize());
  stats.PageDataSize = std::max(1, session_.PageDataSize());
  stats.CursorHasIndex = active_index_id_ != -1;
  stats.ScanRecords = count;
  // From the current record a full scan is estimated over the records that remain after it, not
  // over the whole table.
  if (from_current && !before_first_ && !after_last_) {
    stats.ScanRecords = RzvFullScanRecordsFrom(
        count, table_->RecordManager().ApproximatePosition(Sid(), current_id_));
  }
  int chosen = -1;
  // Forced index use takes the cheapest candidate by range cost alone; otherwise
  // RzvChooseAccessPath may choose no index (-1), which leaves a scan.
  if (access_mode_ == RzvAccessPathMode::kForceIndex) {
    double best = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
      const double cost = RzvIndexRangeCost(candidates[i], stats);
      if (chosen < 0 || cost < best) {
        chosen = static_cast<int>(i);
        best = cost;
      }
    }
  } else {
    chosen = RzvChooseAccessPath(candidates, stats).Candidate;
  }
  if (chosen < 0) return;
  const int32_t id = candidates[static_cast<size_t>(chosen)].IndexObjectID;
  std::vector<Bound> lower, upper;
  for (const RzvScanSearchCondition& c : merged_list[static_cast<size_t>(chosen)].Conditions) {
    Bound b;
    b.Assign(c.Key.begin(), c.Key.end());
    b.field_count = c.FieldCount;
    // Strict kinds (greater, less) give exclusive bounds; a condition may add one bound on each
    // side.
    b.exclusive = c.Kind == RzvKeyCondition::kGreater || c.Kind == RzvKeyCondition::kLess;
    if (c.IsLowerBound()) lower.push_back(b);
    if (c.IsUpperBound()) upper.push_back(b);
  }
  // Bounds on the active index become plan.lower/upper for an index walk; bounds on any other
  // index make it the foreign access index.
  if (id == active_index_id_) {
    plan.lower = std::move(lower);
    plan.upper = std::move(upper);
  } else {
    plan.foreign = FindIndexByID(id);
    plan.foreign_lower = std::move(lower);
    plan.foreign_upper = std::move(upper);
  }
  for (int i = 0; i < plan.conditions.Count(); ++i) {
    const RzvScanSearchCondition& c = plan.conditions.Item(i);
    // Only exact conditions on the chosen index that come from an expression are listed as taken
    // out.
    if (c.IsIndexCondition && c.IndexObjectID == id && c.Exact && c.Source) plan.exact.push_back(i);
  }
}

// The view plan (filter and query, no locate) is cached until the table's ModificationCount
// changes, or until the foreign index it used is no longer the object found under its ID.
const RzvLocalCursor::Plan& RzvLocalCursor::ViewPlan() {
  const int32_t stamp = table_->ModificationCount();
  // An index added or dropped meanwhile may have moved the access index.
  const bool same_index =
      view_plan_index_ == -1 ||
      (view_plan_.foreign && FindIndexByID(view_plan_index_) == view_plan_.foreign);
  if (plan_valid_ && plan_stamp_ == stamp && same_index) return view_plan_;
  // The hint holds for the records it was planned on only.
  if (plan_stamp_ != stamp || !FindIndexByID(plan_hint_index_)) plan_hint_index_ = -1;
  view_plan_ = Plan{};
  view_plan_index_ = -1;
  // plan_valid_ stays false while MakePlan runs, so a throw leaves no half-built plan marked
  // valid.
  plan_valid_ = false;
  MakePlan(false, view_plan_, plan_hint_index_);
  if (view_plan_.foreign) view_plan_index_ = view_plan_.foreign->Def().ObjectID();
  plan_valid_ = true;
  plan_stamp_ = stamp;
  return view_plan_;
}

bool RzvLocalCursor::StepsThroughVisibleSet() {
  // The set serves only views with a filter, query or callback and no locate expression, on a
  // table that has records.
  if (locate_expression_ || !(filter_ || query_expression_ || callback_)) return false;
  if (table_->RecordCount() == 0) return false;
  static const Plan kNoPlan;
  const Plan& plan = filter_ || query_expression_ ? ViewPlan() : kNoPlan;
  if (plan.empty) return false;
  // A foreign access range yields records in another index's order, so the set sorts them into the
  // cursor's order once.
  if (plan.foreign) return true;
  // A filter no index narrows, in an index order: a walk of the index would
  // read the records in key order, page by page at random.
  return ActiveIndex() && plan.lower.empty() && plan.upper.empty() && !range_start_ && !range_end_;
}

// A foreign range counts by its entries alone when no callback or range needs a record and the
// exact parts, once taken out, leave no residual check.
bool RzvLocalCursor::CountableByEntries(const Plan& plan) {
  if (!plan.foreign || callback_ || range_start_ || range_end_) return false;
  RzvResidualScope residual;
  for (int item : plan.exact) residual.TakeOut(plan.conditions.Item(item));
  return !ResidualNeeded();
}

// The start is the furthest of all lower bounds and the end the nearest of all upper bounds; an
// unmet bound means no IDs. A missing side defaults to the tree's first or last entry, and a start
// past the end also yields nothing.
void RzvLocalCursor::ForeignRangeIDs(const Plan& plan, std::vector<RzvRecordID>& ids) {
  const int32_t sid = Sid();
  RzvBTreeRecordIndex& access = *plan.foreign;
  RzvBTree& tree = access.Tree();
  RzvKeyPath path, end;
  bool have = false, have_end = false;
  for (const Bound& b : plan.foreign_lower) {
    RzvKeyPath p;
    if (!access.FindKey(sid, b.Key(), b.field_count,
                        b.exclusive ? RzvKeyCondition::kGreater : RzvKeyCondition::kGreaterOrEqual,
                        false, p)) {
      return;
    }
    if (!have || RzvKeyPath::Compare(p, path) > 0) path = p;
    have = true;
  }
  for (const Bound& b : plan.foreign_upper) {
    RzvKeyPath p;
    if (!access.FindKey(sid, b.Key(), b.field_count,
                        b.exclusive ? RzvKeyCondition::kLess : RzvKeyCondition::kLessOrEqual, true,
                        p)) {
      return;
    }
    if (!have_end || RzvKeyPath::Compare(p, end) < 0) end = p;
    have_end = true;
  }
  if (!have && !tree.First(sid, path)) return;
  if (!have_end && !tree.Last(sid, end)) return;
  if (RzvKeyPath::Compare(path, end) > 0) return;
  do {
    ids.push_back(access.PathToRecordID(sid, path));
  } while (RzvKeyPath::Compare(path, end) < 0 && tree.Next(sid, path));
}

bool RzvLocalCursor::CollectVisible(RzvBTreeRecordIndex* index) {
  // Returns false when stepping does not go through the set, so VisibleSet falls back to a Walk.
  if (!StepsThroughVisibleSet()) return false;
  static const Plan kNoPlan;
  const Plan& plan = filter_ || query_expression_ ? ViewPlan() : kNoPlan;
  const int32_t sid = Sid();
  RzvResidualScope residual;
  for (int item : plan.exact) residual.TakeOut(plan.conditions.Item(item));
  // The records are read in physical order, so each record page is read
  // once, then put in the cursor's order by their full keys.
  std::vector<RzvRecordID> found;
  std::vector<uint8_t> keys;
  const size_t key_size = static_cast<size_t>(visible_key_size_);
  const size_t w = static_cast<size_t>(WorkingRecordSize());
  // The records themselves too, within a budget: steps then take them from
  // the set instead of reading their pages again in key order.
  std::vector<uint8_t> records;
  bool keep_records = true;
  // Each candidate is checked against the foreign bounds on the record as read, then against the
  // cursor range and the filters; keys are built for the later sort.
  auto consider = [&](const RzvRecordID& id, const uint8_t* record) {
    if (plan.foreign) {
      for (const Bound& b : plan.foreign_lower) {
        if (!PassesLower(*plan.foreign, record, b)) return;
      }
      for (const Bound& b : plan.foreign_upper) {
        if (!PassesUpper(*plan.foreign, record, b)) return;
      }
    }
    if (!InRange(index, record) || !PassesFilters(record)) return;
    found.push_back(id);
    if (keep_records) {
      // Copies are kept while they fit in kVisibleRecordBudget; the first record that would
      // overflow drops every copy, and the set keeps IDs and keys only.
      if (records.size() + w > kVisibleRecordBudget) {
        keep_records = false;
        std::vector<uint8_t>().swap(records);
      } else {
        records.insert(records.end(), record, record + w);
      }
    }
    if (index) {
      keys.resize(keys.size() + key_size);
      index->KeyRef().BuildFullKey(record, keys.data() + keys.size() - key_size);
    }
  };
  if (plan.foreign) {
    last_access_index_ = plan.foreign->Def().ObjectID();
    std::vector<RzvRecordID> ids;
    ForeignRangeIDs(plan, ids);
    // IDs are sorted so records are read in physical order.
    std::sort(ids.begin(), ids.end());
    for (const RzvRecordID& id : ids) {
      if (table_->ReadRecord(sid, id, scratch_.data())) consider(id, scratch_.data());
    }
  } else {
    last_access_index_ = -1;
    RzvGetRecordRequest request;
    request.Mode = grmNext;
    request.Buffer = scratch_.data();
    request.BeforeFirst = true;
    // Without a foreign index, every record is scanned physically from before the first.
    for (;;) {
      table_->GetRecord(sid, request);
      if (request.Result != grOK) break;
      consider(request.RecordID, scratch_.data());
    }
  }
  std::vector<uint32_t> order(found.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  if (index) {
    const RzvRecordKeyRef& k = index->KeyRef();
    const int segments = k.SegmentCount();
    // Index order is by full key and, for equal keys, by RecordID; without an index, RecordID
    // order alone. Sorting an index array leaves found, keys and records untouched until the copy
    // below.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const int c =
          k.CompareFull(keys.data() + a * key_size, keys.data() + b * key_size, segments, -1);
      if (c != 0) return c < 0;
      return CompareRecordIDs(found[a], found[b]) < 0;
    });
  } else {
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return found[a] < found[b]; });
  }
  // VisibleSet cleared these vectors before calling, so they are filled from empty.
  visible_ids_.reserve(found.size());
  visible_keys_.resize(found.size() * key_size);
  if (keep_records) visible_records_.resize(found.size() * w);
  for (size_t i = 0; i < order.size(); ++i) {
    const size_t from = order[i];
    visible_ids_.push_back(found[from]);
    if (key_size > 0) {
      std::memcpy(visible_keys_.data() + i * key_size, keys.data() + from * key_size, key_size);
    }
    if (keep_records) std::memcpy(visible_records_.data() + i * w, records.data() + from * w, w);
  }
  return true;
}

// Moves to the next or previous record of the visible set and returns false past its end.
bool RzvLocalCursor::StepVisible(bool forward, bool from_current) {
  const int32_t sid = Sid();
  const bool on_record = from_current && !before_first_ && !after_last_;
  if (from_current && (forward ? after_last_ : before_first_)) return false;
  // Remember where the current record stood before a rebuild can move it.
  const bool known = visible_valid_ && visible_stamp_ == table_->ModificationCount() &&
                     visible_at_ < visible_ids_.size() && visible_ids_[visible_at_] == current_id_;
  VisibleSet();
  const size_t n = visible_ids_.size();
  if (n == 0) return false;
  // Candidate place: the nearest visible record beyond the current one in
  // the cursor's order.
  size_t at = 0;
  // Not on a record: forward starts at slot 0 and backward at slot n - 1.
  if (!on_record) {
    at = forward ? 0 : n - 1;
  } else if (known && order_field_count_ == 0) {
    if (!forward && visible_at_ == 0) return false;
    at = forward ? visible_at_ + 1 : visible_at_ - 1;
  } else {
    RzvBTreeRecordIndex* index = ActiveIndex();
    // The current record as it is stored now, else as the cursor last saw
    // it (deleted meanwhile: its neighbours are found from its old key).
    const uint8_t* current = record_.data();
    if (table_->ReadRecord(sid, current_id_, scratch_.data())) current = scratch_.data();
    if (order_field_count_ > 0 && index) {
      // A field-name order steps to the next distinct combination of its
      // fields: past the current record's group, or to the last record of
      // the group before it.
      rank_key_.resize(static_cast<size_t>(visible_key_size_));
      index->KeyRef().BuildFullKey(current, rank_key_.data());
      const size_t size = static_cast<size_t>(visible_key_size_);
      auto group = [&](size_t k) {
        return index->KeyRef().CompareFull(visible_keys_.data() + k * size, rank_key_.data(),
                                           order_field_count_, -1);
      };
      // Binary search over the keys on order_field_count_ fields. With group keys [A, A, B, B, C]
      // and current B, forward ends at low = 4 (the first C); backward ends at low = 2, so the
      // step goes to slot 1, the last A; with current A backward, low = 0 means no group before
      // it.
      size_t low = 0, high = n;
      while (low < high) {
        const size_t mid = low + (high - low) / 2;
        const int c = group(mid);
        if (forward ? c <= 0 : c < 0) {
          low = mid + 1;
        } else {
          high = mid;
        }
      }
      if (forward) {
        at = low;
      } else {
        if (low == 0) return false;
        at = low - 1;
      }
    } else {
      // The rank counts the entries before the current record; forward skips that slot only when
      // it holds the current record itself, so a current record the view no longer admits steps to
      // the slot it would take.
      const size_t rank = static_cast<size_t>(VisibleRank(index, current, current_id_));
      if (forward) {
        at = rank < n && visible_ids_[rank] == current_id_ ? rank + 1 : rank;
      } else {
        if (rank == 0) return false;
        at = rank - 1;
      }
    }
  }
  const size_t w = static_cast<size_t>(WorkingRecordSize());
  // Cached copies are used only when one exists for every entry of the set.
  if (at < n && visible_records_.size() == n * w) {
    // The set holds the records as they were read for it, and nothing has
    // changed since (same ModificationCount).
    TakeRecord(visible_ids_[at], visible_records_.data() + at * w);
    visible_at_ = at;
    return true;
  }
  // Entries whose record can no longer be read are skipped in the stepping direction; backward
  // stops after slot 0 because the size_t index cannot go below zero.
  for (; at < n; forward ? ++at : --at) {
    if (table_->ReadRecord(sid, visible_ids_[at], scratch_.data())) {
      TakeRecord(visible_ids_[at], scratch_.data());
      visible_at_ = at;
      return true;
    }
    if (!forward && at == 0) break;
  }
  return false;
}

// True while any per-record check is left: a callback, a range, or any expression part not taken
// out by the current scope.
bool RzvLocalCursor::ResidualNeeded() {
  if (callback_ || range_start_ || range_end_) return true;
  for (RzvSearchExpression* e : Expressions()) {
    for (int part = 0; part < e->PartCount(); ++part) {
      if (!e->IsTakenOut(part)) return true;
    }
  }
  return false;
}

// Calls visit once per entry with an empty RecordID, a null record and position -1, so only a
// counting visitor fits; the range is found as in ForeignRangeIDs.
void RzvLocalCursor::CountForeign(const Plan& plan, const Visitor& visit) {
  // Every part is guaranteed by the range: its entries are the records.
  const int32_t sid = Sid();
  RzvBTreeRecordIndex& access = *plan.foreign;
  RzvBTree& tree = access.Tree();
  RzvKeyPath path, end;
  bool have = false, have_end = false;
  for (const Bound& b : plan.foreign_lower) {
    RzvKeyPath p;
    if (!access.FindKey(sid, b.Key(), b.field_count,
                        b.exclusive ? RzvKeyCondition::kGreater : RzvKeyCondition::kGreaterOrEqual,
                        false, p)) {
      return;
    }
    if (!have || RzvKeyPath::Compare(p, path) > 0) path = p;
    have = true;
  }
  for (const Bound& b : plan.foreign_upper) {
    RzvKeyPath p;
    if (!access.FindKey(sid, b.Key(), b.field_count,
                        b.exclusive ? RzvKeyCondition::kLess : RzvKeyCondition::kLessOrEqual, true,
                        p)) {
      return;
    }
    if (!have_end || RzvKeyPath::Compare(p, end) < 0) end = p;
    have_end = true;
  }
  if (!have && !tree.First(sid, path)) return;
  if (!have_end && !tree.Last(sid, end)) return;
  if (RzvKeyPath::Compare(path, end) > 0) return;
  // Whole leaves at a time: their entry counts are in the path.
  for (;;) {
    RzvKeyPath::Level& leaf = path.LeafLevel();
    const bool last_leaf = leaf.PageNo == end.LeafLevel().PageNo;
    // On a leaf with EntryCount 10, starting at EntryNo 3, that is 7 entries; on the last leaf,
    // from 0 through an end EntryNo of 4, that is 5.
    const int32_t n = (last_leaf ? end.LeafLevel().EntryNo + 1 : leaf.EntryCount) - leaf.EntryNo;
    for (int32_t i = 0; i < n; ++i) {
      if (visit(RzvRecordID{}, nullptr, -1)) return;
    }
    if (last_leaf) return;
    // Putting the path on the leaf's last entry makes Next land on the first entry of the
    // following leaf.
    leaf.EntryNo = leaf.EntryCount - 1;
    if (!tree.Next(sid, path)) return;
  }
}

// Collects every qualifying record of the foreign access range, sorts the records into the
// cursor's order, and visits them in the walking direction, so the access index's own order never
// shows.
void RzvLocalCursor::WalkForeign(const Plan& plan, bool forward, bool from_current,
                                 const std::vector<Bound>& extra_lower,
                                 const std::vector<Bound>& extra_upper, const Visitor& visit) {
  const int32_t sid = Sid();
  RzvBTreeRecordIndex& access = *plan.foreign;
  RzvBTreeRecordIndex* order = ActiveIndex();
  const bool on_record = from_current && !before_first_ && !after_last_;
  // The current record, as the cursor's order sees it now.
  std::vector<uint8_t> current(record_.begin(), record_.begin() + WorkingRecordSize());
  Bound current_key;
  if (on_record) {
    if (table_->ReadRecord(sid, current_id_, scratch_.data())) {
      std::copy(scratch_.begin(), scratch_.begin() + WorkingRecordSize(), current.begin());
    } else if (order) {
      // The current record left the table: walk the cursor's order instead,
      // which finds its neighbours from its key.
      std::vector<Bound> lower = extra_lower, upper = extra_upper;
      if (range_start_) lower.push_back(*range_start_);
      if (range_end_) upper.push_back(*range_end_);
      WalkIndex(*order, forward, from_current, std::move(lower), std::move(upper), visit);
      return;
    }
    // In a field-name order the current key becomes an exclusive bound on order_field_count_
    // fields, which skips the rest of the current group.
    current_key.Assign(current.begin(), current.end());
    current_key.field_count = order_field_count_;
    current_key.exclusive = true;
  }
  const int segments = order ? order->KeyRef().SegmentCount() : 0;
  // Whether the cursor's order adds conditions of its own.
  const bool order_bounds =
      order && (range_start_ || range_end_ || !extra_lower.empty() || !extra_upper.empty() ||
                (on_record && order_field_count_ > 0));
  // Sign of (a - b) in the cursor's order.
  auto compare = [&](const uint8_t* a, const RzvRecordID& a_id, const uint8_t* b,
                     const RzvRecordID& b_id) {
    if (order) {
      const int c = order->CompareRecordKeys(a, b, segments);
      if (c != 0) return c;
    }
    return CompareRecordIDs(a_id, b_id);
  };

  // A count that needs no order bound and no residual check counts the entries directly.
  if (counting_ && !order_bounds && !ResidualNeeded()) {
    CountForeign(plan, visit);
    return;
  }
  // Every qualifying record of the access range, ordered by its position in
  // the cursor's order: the nearest one beyond the current record is the
  // next, whatever the access index's own order.
  std::vector<Candidate> found;
  RzvBTree& tree = access.Tree();
  RzvKeyPath path;
  bool have = false;
  // The start is the furthest lower bound; a lower bound no entry meets means no records.
  for (const Bound& b : plan.foreign_lower) {
    RzvKeyPath p;
    if (!access.FindKey(sid, b.Key(), b.field_count,
                        b.exclusive ? RzvKeyCondition::kGreater : RzvKeyCondition::kGreaterOrEqual,
                        false, p)) {
      return;
    }
    if (!have || RzvKeyPath::Compare(p, path) > 0) path = p;
    have = true;
  }
  if (!have && !tree.First(sid, path)) return;
  std::vector<uint8_t> record(static_cast<size_t>(WorkingRecordSize()));
  do {
    const RzvRecordID id = access.PathToRecordID(sid, path);
    // An entry whose record cannot be read is skipped; continue still advances the path in the
    // while condition.
    if (!table_->ReadRecord(sid, id, record.data())) continue;
    bool stop = false, skip = false;
    for (const Bound& b : plan.foreign_upper) stop = stop || !PassesUpper(access, record.data(), b);
    // The first record past a foreign upper bound ends the scan; lower bounds only skip records.
    if (stop) break;
    for (const Bound& b : plan.foreign_lower) skip = skip || !PassesLower(access, record.data(), b);
    if (order) {
      for (const Bound& b : extra_lower) skip = skip || !PassesLower(*order, record.data(), b);
      for (const Bound& b : extra_upper) skip = skip || !PassesUpper(*order, record.data(), b);
      if (!skip && !InRange(order, record.data())) skip = true;
      if (!skip && on_record && order_field_count_ > 0) {
        skip = forward ? !PassesLower(*order, record.data(), current_key)
                       : !PassesUpper(*order, record.data(), current_key);
      }
    }
    if (skip || !PassesFilters(record.data())) continue;
    // In plain order, records not strictly beyond the current one in the walking direction are
    // left out.
    if (on_record && order_field_count_ == 0) {
      const int c = compare(record.data(), id, current.data(), current_id_);
      if (forward ? c <= 0 : c >= 0) continue;
    }
    int64_t position = -1;
    // A physical position is reported only without an order; otherwise -1.
    if (!order) {
      position = table_->RecordManager().PositionOfRecordID(id);
    }
    found.push_back({position, id, record});
  } while (tree.Next(sid, path));
  // Counting needs no order, so the sort is skipped.
  if (!counting_) {
    std::sort(found.begin(), found.end(), [&](const Candidate& a, const Candidate& b) {
      return compare(a.record.data(), a.id, b.record.data(), b.id) < 0;
    });
  }
  if (forward) {
    for (const Candidate& c : found) {
      if (visit(c.id, c.record.data(), c.position)) return;
    }
  } else {
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
      if (visit(it->id, it->record.data(), it->position)) return;
    }
  }
}

// Scans records in physical order, from the current RecordID when on a record or from the proper
// end otherwise, and passes each record that passes the filters to the visitor with its physical
// position.
void RzvLocalCursor::WalkPhysical(bool forward, bool from_current, const Visitor& visit) {
  RzvBaseRecordManager& records = table_->RecordManager();
  RzvGetRecordRequest request;
  request.Mode = forward ? grmNext : grmPrior;
  request.Buffer = scratch_.data();
  if (from_current && !before_first_ && !after_last_) {
    request.RecordID = current_id_;
  } else {
    request.BeforeFirst = forward;
    request.AfterLast = !forward;
  }
  for (;;) {
    table_->GetRecord(Sid(), request);
    if (request.Result != grOK) return;
    if (!PassesFilters(scratch_.data())) continue;
    if (visit(request.RecordID, scratch_.data(), records.PositionOfRecordID(request.RecordID))) {
      return;
    }
  }
}

// Walks an index in either direction between bounds. The start is the most restrictive near-side
// position, among the bounds, the cached path and the current record's entry; the first record
// that fails a far-side bound stops the walk.
void RzvLocalCursor::WalkIndex(RzvBTreeRecordIndex& index, bool forward, bool from_current,
                               std::vector<Bound> lower, std::vector<Bound> upper,
                               const Visitor& visit) {
  const int32_t sid = Sid();
  RzvBTree& tree = index.Tree();
  const bool on_record = from_current && !before_first_ && !after_last_;
  // A current record that left the index (deleted meanwhile): walk from its
  // key and skip what lies on the wrong side of its RecordID.
  bool skipping = false;
  RzvRecordID skip_through;
  // A field-name order adds the current record's key, over order_field_count_ fields, as an
  // exclusive near-side bound, which moves past the whole current group.
  if (on_record && order_field_count_ > 0) {
    // A field-name order steps to the next distinct combination of its
    // fields, from the stored record when it still exists.
    Bound b;
    b.Assign(record_.begin(), record_.begin() + WorkingRecordSize());
    if (table_->ReadRecord(sid, current_id_, scratch_.data())) {
      std::copy(scratch_.begin(), scratch_.begin() + WorkingRecordSize(), b.MutableKey());
    }
    b.field_count = order_field_count_;
    b.exclusive = true;
    (forward ? lower : upper).push_back(std::move(b));
  }

  RzvKeyPath path;
  bool have = false;
  auto take = [&](const RzvKeyPath& p) {
    // Forward keeps the later path and backward the earlier one, so the most restrictive start
    // wins.
    if (!have || (forward ? RzvKeyPath::Compare(p, path) > 0 : RzvKeyPath::Compare(p, path) < 0)) {
      path = p;
    }
    have = true;
  };
  // The usual step starts at the entry the last walk visited: a near bound
  // that entry satisfies holds for every entry beyond it, so no search is
  // needed for it.
  const bool step_from_cache = on_record && order_field_count_ == 0 &&
                               cache_.IndexObjectID == index.Def().ObjectID() &&
                               cache_.RecordID == current_id_ && cache_.Ordinal == index.Ordinal();
  for (const Bound& b : forward ? lower : upper) {
    if (step_from_cache && EntryPassesNearBound(index, cache_.Path, b, forward)) continue;
    RzvKeyPath p;
    RzvKeyCondition condition;
    if (forward) {
      condition = b.exclusive ? RzvKeyCondition::kGreater : RzvKeyCondition::kGreaterOrEqual;
    } else {
      condition = b.exclusive ? RzvKeyCondition::kLess : RzvKeyCondition::kLessOrEqual;
    }
    // The last argument is true for searches from the upper side, as in MakePlan; an unmet bound
    // means no records.
    if (!index.FindKey(sid, b.Key(), b.field_count, condition, !forward, p)) return;
    take(p);
  }
  if (on_record && order_field_count_ == 0) {
    const bool cached = cache_.IndexObjectID == index.Def().ObjectID() &&
                        cache_.RecordID == current_id_ && cache_.Ordinal == index.Ordinal();
    if (cached && !have) {
      // The usual step: straight from the cached path, without copies.
      path = cache_.Path;
      if (!(forward ? tree.Next(sid, path) : tree.Prior(sid, path))) return;
      have = true;
    } else if (cached || table_->ReadRecord(sid, current_id_, scratch_.data())) {
      RzvKeyPath p;
      if (cached) {
        p = cache_.Path;
      } else {
        index.FindRecordPath(sid, current_id_, scratch_.data(), p);
      }
      if (!(forward ? tree.Next(sid, p) : tree.Prior(sid, p))) return;
      take(p);
    } else {
      // When the current record was deleted, the walk searches from its old full key, inclusively,
      // and later skips equal-key entries on the wrong side of its RecordID.
      Bound b;
      b.Assign(record_.begin(), record_.begin() + WorkingRecordSize());
      b.field_count = index.KeyRef().SegmentCount();
      b.exclusive = false;
      RzvKeyPath q;
      if (!index.FindKey(sid, b.Key(), b.field_count,
                         forward ? RzvKeyCondition::kGreaterOrEqual : RzvKeyCondition::kLessOrEqual,
                         !forward, q)) {
        return;
      }
      take(q);
      skipping = true;
      skip_through = current_id_;
    }
  }
  if (!have && !(forward ? tree.First(sid, path) : tree.Last(sid, path))) return;

  // Index walks report position -1 to the visitor.
  const int64_t rank = -1;
  const int segments = index.KeyRef().SegmentCount();
  for (;;) {
    const RzvRecordID id = index.PathToRecordID(sid, path);
    if (table_->ReadRecord(sid, id, scratch_.data())) {
      bool stop = false, skip = false;
      for (const Bound& b : forward ? upper : lower) {
        if (!(forward ? PassesUpper(index, scratch_.data(), b)
                      : PassesLower(index, scratch_.data(), b))) {
          stop = true;
        }
      }
      if (stop) return;
      // The bounds on the near side hold for every entry from the start on:
      // each admits a run of entries to the far end of the index.
      if (skipping) {
        // With equal keys and a deleted current id of 7, forward skips ids 5 and 7 and visits 9;
        // the first entry with a different key ends the skipping.
        if (index.CompareRecordKeys(scratch_.data(), record_.data(), segments) == 0) {
          const int c = CompareRecordIDs(id, skip_through);
          skip = forward ? c <= 0 : c >= 0;
        } else {
          skipping = false;
        }
      }
      if (!skip && PassesFilters(scratch_.data())) {
        // The cache is updated before visit, so the next step from this record can go straight on
        // from its path.
        cache_.IndexObjectID = index.Def().ObjectID();
        cache_.RecordID = id;
        cache_.Path = path;
        cache_.Ordinal = index.Ordinal();
        if (visit(id, scratch_.data(), rank)) return;
      }
    }
    if (!(forward ? tree.Next(sid, path) : tree.Prior(sid, path))) return;
  }
}

// Fills record_ in the dataset layout: W bytes of record, the 6-byte RecordID, then a flag byte
// cleared to 0, and puts the cursor on that record.
void RzvLocalCursor::TakeRecord(const RzvRecordID& id, const uint8_t* record) {
  const int32_t w = WorkingRecordSize();
  std::copy(record, record + w, record_.begin());
  id.Store(record_.data() + w);
  record_[static_cast<size_t>(w) + RzvRecordID::kSize] = 0;
  current_id_ = id;
  before_first_ = false;
  after_last_ = false;
}

// Chooses the visible set or a walk; when nothing is found the cursor ends past the end in that
// direction, so the next step from current that way stops at once.
bool RzvLocalCursor::Step(bool forward, bool from_current) {
  bool found = false;
  if (StepsThroughVisibleSet()) {
    found = StepVisible(forward, from_current);
    if (!found) {
      before_first_ = !forward;
      after_last_ = forward;
    }
    return found;
  }
  Walk(forward, from_current, {}, {}, [&](const RzvRecordID& id, const uint8_t* record, int64_t) {
    TakeRecord(id, record);
    found = true;
    return true;
  });
  if (!found) {
    before_first_ = !forward;
    after_last_ = forward;
  }
  return found;
}

// ---------------------------------------------------------------------------
// Navigation

RzvGetRecordResult RzvLocalCursor::GetRecord(RzvGetRecordMode mode, uint8_t* buffer) {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  CheckNoWritableStream();
  ReadLock lock(*this);
  RzvGetRecordResult result;
  // An empty table gives EOF for every mode; moves still set the past-end flags.
  if (table_->RecordCount() == 0) {
    result = grEOF;
    if (mode != grmCurrent) {
      before_first_ = mode == grmPrior;
      after_last_ = mode == grmNext;
    }
  } else if (mode == grmCurrent) {
    result = grError;
    if (!before_first_ && !after_last_ && table_->ReadRecord(Sid(), current_id_, scratch_.data())) {
      RzvBTreeRecordIndex* index = IsPlain() ? nullptr : ActiveIndex();
      if (IsPlain() || (InRange(index, scratch_.data()) && PassesFilters(scratch_.data()))) {
        TakeRecord(current_id_, scratch_.data());
        result = grOK;
      }
    }
  } else {
    const bool forward = mode == grmNext;
    if (Step(forward, true)) {
      result = grOK;
    } else {
      result = forward ? grEOF : grBOF;
    }
  }
  // The caller's buffer receives the whole dataset buffer, RecordID and flag included.
  if (result == grOK && buffer) std::copy(record_.begin(), record_.end(), buffer);
  return result;
}

// Only sets the position flags; the next grmNext read fetches the first record. Last works the
// same way for grmPrior.
void RzvLocalCursor::First() {
  RzvSessionCriticalSection section(session_);
  CheckNoWritableStream();
  before_first_ = true;
  after_last_ = false;
}

void RzvLocalCursor::Last() {
  RzvSessionCriticalSection section(session_);
  CheckNoWritableStream();
  before_first_ = false;
  after_last_ = true;
}

// Byte 0 is before_first_, byte 1 after_last_, and the RecordID starts at byte 2.
RzvSavedPosition RzvLocalCursor::SavePosition() const {
  RzvSavedPosition p{};
  p[0] = before_first_ ? 1 : 0;
  p[1] = after_last_ ? 1 : 0;
  current_id_.Store(p.data() + 2);
  return p;
}

// Only the position is restored, not record_; DeleteCurrentRecord restores record_ itself.
void RzvLocalCursor::RestorePosition(const RzvSavedPosition& position) {
  RzvSessionCriticalSection section(session_);
  CheckNoWritableStream();
  before_first_ = position[0] != 0;
  after_last_ = position[1] != 0;
  current_id_ = RzvRecordID::Load(position.data() + 2);
}

// Rebuilt only when the table's ModificationCount moved or the set was invalidated; afterwards
// visible_at_ is set to size_t(-1), meaning no known slot.
void RzvLocalCursor::VisibleSet() {
  const int32_t stamp = table_->ModificationCount();
  if (visible_valid_ && visible_stamp_ == stamp) return;
  visible_ids_.clear();
  visible_keys_.clear();
  visible_records_.clear();
  RzvBTreeRecordIndex* index = ActiveIndex();
  visible_key_size_ = index ? index->KeyRef().FullKeySize() : 0;
  if (!CollectVisible(index)) {
    // The walk visits the cursor's order: the ids arrive sorted.
    Walk(true, false, {}, {}, [&](const RzvRecordID& id, const uint8_t* record, int64_t) {
      visible_ids_.push_back(id);
      if (index) {
        const size_t at = visible_keys_.size();
        visible_keys_.resize(at + static_cast<size_t>(visible_key_size_));
        index->KeyRef().BuildFullKey(record, visible_keys_.data() + at);
      }
      return false;
    });
  }
  visible_valid_ = true;
  visible_stamp_ = stamp;
  visible_at_ = static_cast<size_t>(-1);
}

// Returns the number of entries that come before (key, RecordID). With entries (1:4), (2:3),
// (2:8), (3:1) and a record with key 2 and id 5, the result is 2.
int64_t RzvLocalCursor::VisibleRank(RzvBTreeRecordIndex* index, const uint8_t* record,
                                    const RzvRecordID& id) {
  std::vector<uint8_t>& key = rank_key_;
  key.resize(static_cast<size_t>(visible_key_size_));
  if (index) index->KeyRef().BuildFullKey(record, key.data());
  const int segments = index ? index->KeyRef().SegmentCount() : 0;
  // Sign of (entry n - the record) in the cursor's order.
  auto compare = [&](size_t n) {
    if (index) {
      const int c = index->KeyRef().CompareFull(
          visible_keys_.data() + n * static_cast<size_t>(visible_key_size_), key.data(), segments,
          -1);
      if (c != 0) return c;
    }
    return CompareRecordIDs(visible_ids_[n], id);
  };
  size_t low = 0, high = visible_ids_.size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (compare(mid) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return static_cast<int64_t>(low);
}

int64_t RzvLocalCursor::RecordCount() {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  ReadLock lock(*this);
  // A plain view counts the table's records directly.
  if (IsPlain()) return table_->CountRecords(Sid());
  const int32_t stamp = table_->ModificationCount();
  if (visible_valid_ && visible_stamp_ == stamp) return static_cast<int64_t>(visible_ids_.size());
  // A view that steps through the visible set reads its records once for
  // the set, unless the index range alone counts them.
  if (StepsThroughVisibleSet() && !CountableByEntries(ViewPlan())) {
    VisibleSet();
    return static_cast<int64_t>(visible_ids_.size());
  }
  // A count needs no list of the records.
  if (!count_valid_ || count_stamp_ != stamp) {
    int64_t count = 0;
    // counting_ lets WalkForeign count entries or skip its sort; it is reset on a throw as well.
    counting_ = true;
    try {
      Walk(true, false, {}, {}, [&](const RzvRecordID&, const uint8_t*, int64_t) {
        ++count;
        return false;
      });
    } catch (...) {
      counting_ = false;
      throw;
    }
    counting_ = false;
    // The count is cached against the ModificationCount it was taken at.
    visible_count_ = count;
    count_stamp_ = stamp;
    count_valid_ = true;
  }
  return visible_count_;
}

// Returns a zero-based position: physical without an index, otherwise the entry's RecNo minus 1,
// taken from the cached path or from a search by the stored record; -1 if the record is gone.
int64_t RzvLocalCursor::PositionOfCurrent(RzvBTreeRecordIndex* index) {
  if (!index) return table_->RecordManager().PositionOfRecordID(current_id_);
  RzvKeyPath path;
  if (cache_.IndexObjectID == index->Def().ObjectID() && cache_.RecordID == current_id_ &&
      cache_.Ordinal == index->Ordinal()) {
    path = cache_.Path;
  } else {
    if (!table_->ReadRecord(Sid(), current_id_, scratch_.data())) return -1;
    index->FindRecordPath(Sid(), current_id_, scratch_.data(), path);
  }
  return index->Tree().RecNo(Sid(), path) - 1;
}

int64_t RzvLocalCursor::GetRecNo() {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  ReadLock lock(*this);
  // -1 when the cursor is off a record or the table is empty.
  if (before_first_ || after_last_ || table_->RecordCount() == 0) return -1;
  RzvBTreeRecordIndex* index = ActiveIndex();
  if (IsPlain()) {
    const int64_t position = PositionOfCurrent(index);
    if (position < 0) return -1;
    // Plain with an index: position + 1. Plain without one: the table's own RecNo, once the record
    // is confirmed to exist.
    if (index) return position + 1;
    if (!table_->ReadRecord(Sid(), current_id_, scratch_.data())) return -1;
    return table_->RecNoOfRecord(Sid(), current_id_);
  }
  VisibleSet();
  if (visible_ids_.empty()) return -1;
  // The current record as it is stored now, else as the cursor last saw it.
  const uint8_t* current = record_.data();
  if (table_->ReadRecord(Sid(), current_id_, scratch_.data())) current = scratch_.data();
  // Rank: the visible records strictly before the current one.
  return VisibleRank(index, current, current_id_) + 1;
}

void RzvLocalCursor::SetRecNo(int64_t rec_no) {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  CheckNoWritableStream();
  ReadLock lock(*this);
  RzvBTreeRecordIndex* index = ActiveIndex();
  if (!IsPlain()) VisibleSet();
  const int64_t count =
      IsPlain() ? table_->RecordCount() : static_cast<int64_t>(visible_ids_.size());
  if (count == 0) {
    before_first_ = true;
    after_last_ = false;
    return;
  }
  // Out-of-range numbers are clamped: with 10 visible records, 0 becomes 1 and 15 becomes 10.
  rec_no = std::clamp<int64_t>(rec_no, 1, count);
  RzvRecordID id;
  if (IsPlain()) {
    id = index ? index->RecordAtRecNo(Sid(), rec_no) : table_->RecordAtRecNo(Sid(), rec_no);
  } else {
    id = visible_ids_[static_cast<size_t>(rec_no - 1)];
    // Setting visible_at_ lets the next step move to the neighbouring slot without a search.
    visible_at_ = static_cast<size_t>(rec_no - 1);
  }
  // A record that disappeared between listing and reading throws instead of moving the cursor.
  if (!table_->ReadRecord(Sid(), id, scratch_.data())) {
    throw RzvException(30703, "Record not found");
  }
  TakeRecord(id, scratch_.data());
}

bool RzvLocalCursor::FindKey(const uint8_t* key, RzvKeyCondition condition, int field_count) {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  CheckNoWritableStream();
  ReadLock lock(*this);
  RzvBTreeRecordIndex* index = ActiveIndex();
  if (!index) {
    throw RzvException(30855,
                       "No active index is set for Key search. Set Table.IndexName to the index "
                       "on search fields.");
  }
  const int segments = index->KeyRef().SegmentCount();
  if (field_count < 0) field_count = segments;
  // Conditions outside 1..5, the five kinds handled below, are refused, like field counts outside
  // 1 .. segments.
  if (field_count < 1 || field_count > segments || static_cast<uint8_t>(condition) < 1 ||
      static_cast<uint8_t>(condition) > 5) {
    throw RzvException(30606, "Index error: invalid params");
  }
  Bound b;
  b.Assign(key, key + WorkingRecordSize());
  NormalizeRecord(table_fields_, b.MutableKey());
  b.field_count = field_count;
  std::vector<Bound> lower, upper;
  // Equality is an inclusive bound on both sides; strict kinds are exclusive.
  switch (condition) {
    case RzvKeyCondition::kEqual:
      lower.push_back(b);
      upper.push_back(b);
      break;
    case RzvKeyCondition::kGreater:
      b.exclusive = true;
      lower.push_back(b);
      break;
    case RzvKeyCondition::kGreaterOrEqual:
      lower.push_back(b);
      break;
    case RzvKeyCondition::kLess:
      b.exclusive = true;
      upper.push_back(b);
      break;
    case RzvKeyCondition::kLessOrEqual:
      upper.push_back(b);
      break;
  }
  // The first qualifying record in the cursor's order.
  bool found = false;
  // The walk starts from the beginning, not from the current record, so the result is the first
  // match in the cursor's order: with kLess that is the lowest key, not the one nearest the search
  // key.
  Walk(true, false, lower, upper, [&](const RzvRecordID& id, const uint8_t* record, int64_t) {
    TakeRecord(id, record);
    found = true;
    return true;
  });
  return found;
}

// The locate expression is set only for this one walk and cleared on success and on a throw, so
// later walks use the view plan again.
bool RzvLocalCursor::FirstMatch(RzvSearchExpression& expression) {
  locate_expression_ = &expression;
  ArmBlobReaders();
  bool found = false;
  try {
    Walk(true, false, {}, {}, [&](const RzvRecordID& id, const uint8_t* record, int64_t) {
      TakeRecord(id, record);
      found = true;
      return true;
    });
  } catch (...) {
    locate_expression_ = nullptr;
    throw;
  }
  locate_expression_ = nullptr;
  return found;
}

bool RzvLocalCursor::Locate(std::string_view field_names, const std::vector<RzvVariant>& values,
                            bool case_insensitive, bool partial_key) {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  CheckNoWritableStream();
  ReadLock lock(*this);
  auto expression = RzvFieldComparisonExpression::ForLocate(table_fields_, field_names, values,
                                                            case_insensitive, partial_key);
  return FirstMatch(*expression);
}

bool RzvLocalCursor::LocateValue(std::string_view field_name, const RzvVariant& value,
                                 RzvKeyCondition kind) {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  CheckNoWritableStream();
  ReadLock lock(*this);
  RzvFieldComparison term;
  // The name is mapped through the projection to the table's name, then to its table field number.
  term.FieldNo = table_fields_.FindByName(MapFieldName(field_name));
  term.Value = value;
  switch (kind) {
    case RzvKeyCondition::kEqual:
      term.Operator = RzvComparisonOperator::kEqual;
      break;
    case RzvKeyCondition::kLess:
      term.Operator = RzvComparisonOperator::kLess;
      break;
    case RzvKeyCondition::kGreater:
      term.Operator = RzvComparisonOperator::kGreater;
      break;
    case RzvKeyCondition::kLessOrEqual:
      term.Operator = RzvComparisonOperator::kLessOrEqual;
      break;
    case RzvKeyCondition::kGreaterOrEqual:
      term.Operator = RzvComparisonOperator::kGreaterOrEqual;
      break;
  }
  RzvFieldComparisonExpression expression(table_fields_, {term});
  return FirstMatch(expression);
}

// ---------------------------------------------------------------------------
// Records

void RzvLocalCursor::InitWorkingRecord(uint8_t* buffer, bool apply_defaults) {
  RzvSessionCriticalSection section(session_);
  // An open check is needed only before field defs exist.
  if (!fields_initialised_) CheckOpen();
  // A caller's buffer may be a key buffer (W + 6 bytes): only the working
  // record is touched there; the cursor's own buffer loses its RecordID too.
  uint8_t* target = buffer ? buffer : record_.data();
  // Only the cursor's own buffer is zeroed whole; defaults are never applied on a temporary
  // cursor.
  if (!buffer) std::memset(target, 0, record_.size());
  rzv::InitWorkingRecord(table_fields_, target, apply_defaults && !options_.Temporary);
}

// Compares the stored forms of two normalized working records, so differences the stored form
// drops do not count.
bool RzvLocalCursor::SameStoredRecord(const uint8_t* a, const uint8_t* b) const {
  const size_t n = static_cast<size_t>(table_fields_.StoredRecordSize());
  std::vector<uint8_t> sa(n), sb(n);
  std::vector<uint8_t> wa(a, a + WorkingRecordSize()), wb(b, b + WorkingRecordSize());
  NormalizeRecord(table_fields_, wa.data());
  NormalizeRecord(table_fields_, wb.data());
  WorkingToStoredRecord(table_fields_, wa.data(), sa.data());
  WorkingToStoredRecord(table_fields_, wb.data(), sb.data());
  return sa == sb;
}

// Inside a transaction both edit and post take the write lock; outside one, edits take the
// no-writers lock and posts the commit lock.
int32_t RzvLocalCursor::EditLockKind() const {
  return session_.InTransaction() ? kRzvTableLockWrite : kRzvTableLockNoWriters;
}

int32_t RzvLocalCursor::PostLockKind() const {
  return session_.InTransaction() ? kRzvTableLockWrite : kRzvTableLockCommit;
}

// Each attempt is a single try. Between attempts the session's critical section is left while
// sleeping, so other sessions of this process can finish; there is no sleep after the last try.
// With tries = 3 that is at most 3 lock calls and 2 pauses; tries = 0 fails at once.
bool RzvLocalCursor::TakePostLock(int32_t tries, std::chrono::milliseconds pause,
                                  bool leave_section) {
  for (int32_t attempt = 0; attempt < tries; ++attempt) {
    if (session_.LockTable(*table_, PostLockKind(), RzvLockAttempts{pause, 1})) return true;
    if (attempt + 1 == tries) break;
    // Other sessions of this process finish their work meanwhile.
    if (leave_section) session_.LeaveCriticalSection();
    std::this_thread::sleep_for(pause);
    if (leave_section) session_.EnterCriticalSection();
  }
  return false;
}

void RzvLocalCursor::ReleasePostLock() {
  // Inside a transaction the commit releases it.
  if (session_.InTransaction()) return;
  try {
    session_.UnlockTable(*table_, PostLockKind());
  } catch (...) {  // a lost lock byte only makes the file more permissive
  }
}

// Single-user tables only clear editing_. Otherwise the record lock is released, and the
// no-writers table lock is released unless a transaction holds it; failures are ignored and every
// flag is cleared.
void RzvLocalCursor::ReleaseEditLocks(const RzvRecordID& id) {
  if (!MultiUser()) {
    editing_ = false;
    return;
  }
  if (record_locked_) {
    try {
      session_.UnlockRecord(*table_, id);
    } catch (...) {
    }
    record_locked_ = false;
  }
  if (edit_locked_ && !session_.InTransaction()) {
    try {
      session_.UnlockTable(*table_, kRzvTableLockNoWriters);
    } catch (...) {
    }
  }
  edit_locked_ = false;
  editing_ = false;
}

int32_t RzvLocalCursor::BeginEdit() {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  // Temporary tables refuse editing.
  if (table_->Kind() == RzvTableKind::kTemporary) return SetResult(kRzvEditOnTemporaryTable);
  const int32_t w = WorkingRecordSize();
  // The edited RecordID is the one stored in the buffer after the working record, not current_id_.
  const RzvRecordID id = RzvRecordID::Load(record_.data() + w);
  // Multi-user: table lock, then record lock, then a reread compared with the buffer; each failure
  // releases what was taken and returns -13, -12, -6 or -4.
  if (MultiUser()) {
    if (!session_.LockTable(*table_, EditLockKind(), lock_attempts_.Edit)) {
      return SetResult(kRzvTableLocked);
    }
    edit_locked_ = true;
    if (!session_.LockRecord(*table_, id, lock_attempts_.Record)) {
      ReleaseEditLocks(id);
      return SetResult(kRzvRecordLocked);
    }
    record_locked_ = true;
    locked_record_ = id;
    ReadLock lock(*this);
    if (!table_->ReadRecord(Sid(), id, scratch_.data())) {
      ReleaseEditLocks(id);
      return SetResult(kRzvEditedRecordMissing);
    }
    if (!SameStoredRecord(scratch_.data(), record_.data())) {
      ReleaseEditLocks(id);
      return SetResult(kRzvRecordChanged);
    }
  }
  // old_record_ keeps the record as the edit began, which CancelEdit restores and PostRecord
  // compares with the stored record.
  old_record_ = record_;
  editing_ = true;
  locked_record_ = id;
  return SetResult(kRzvResultOK);
}

int32_t RzvLocalCursor::CancelEdit(bool was_inserting) {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  // A writable stream's value would only be dropped again: discard it.
  std::erase_if(streams_, [](const std::unique_ptr<RzvLocalBLOBStream>& stream) {
    return stream->Mode() != RzvBlobStreamMode::kRead;
  });
  ReleaseRecordBlobs(record_.data());
  // Only an edit gets its locks released and its old record restored; a cancelled insert leaves
  // record_ as it is.
  if (!was_inserting && editing_) {
    ReleaseEditLocks(locked_record_);
    record_ = old_record_;
  }
  editing_ = false;
  return SetResult(kRzvResultOK);
}

// Keeps the visible set current after this cursor's own insert, update or delete, when it can.
void RzvLocalCursor::AfterOwnChange(const RzvRecordID& id, const uint8_t* record, bool removed,
                                    int32_t stamp_before) {
  cache_.Clear();
  visible_at_ = static_cast<size_t>(-1);
  // Only physical positions stay put when records come and go; ranks in an
  // index shift, so an index-order set is rebuilt on its next use.
  if (!visible_valid_ || visible_stamp_ != stamp_before || active_index_id_ != -1) {
    visible_valid_ = false;
    return;
  }
  // A record that turned visible is inserted in its place and one that turned invisible is
  // removed, e.g. {2, 5, 9} plus a visible 7 gives {2, 5, 7, 9}.
  auto it = std::lower_bound(visible_ids_.begin(), visible_ids_.end(), id);
  const bool present = it != visible_ids_.end() && *it == id;
  const bool visible = !removed && PassesFilters(record);
  if (present && !visible) visible_ids_.erase(it);
  if (!present && visible) visible_ids_.insert(it, id);
  // Record copies are dropped because at least one of them is now stale, and the stamp moves on to
  // the table's new count.
  visible_records_.clear();
  visible_stamp_ = table_->ModificationCount();
}

int32_t RzvLocalCursor::PostRecord(bool is_insert) {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  const int32_t w = WorkingRecordSize();
  const int32_t sid = Sid();
  // Multi-user posts first take the post lock; the guard below releases it on every return.
  if (MultiUser() && !TakePostLock(lock_attempts_.Post.tries, lock_attempts_.Post.pause, true)) {
    return SetResult(kRzvTableLocked);
  }
  struct PostLockRelease {
    RzvLocalCursor& cursor;
    ~PostLockRelease() {
      if (cursor.MultiUser()) cursor.ReleasePostLock();
    }
  } post_lock{*this};

  const RzvRecordID id = RzvRecordID::Load(record_.data() + w);
  std::vector<uint8_t> stored_old;
  try {
    // Written streams first, so the constraints see the new BLOB values.
    CloseAllBlobStreams(true);
    if (is_insert) {
      // Autoincrement values are filled in before the insert's constraint check.
      table_->FieldManager().ApplyAutoincValues(session_.SequenceValues(), record_.data());
      table_->CheckConstraints(sid, record_.data(), nullptr, nullptr, true);
    } else {
      stored_old.resize(static_cast<size_t>(w));
      // An update rereads the stored record; if it is gone, the edit locks are released and -6 is
      // returned.
      if (!table_->ReadRecord(sid, id, stored_old.data())) {
        ReleaseEditLocks(id);
        return SetResult(kRzvEditedRecordMissing);
      }
      table_->CheckConstraints(sid, record_.data(), stored_old.data(), &id, true);
    }
  } catch (const std::exception& e) {
    // The edit stays open: its locks go with CancelEdit.
    return SetResult(kRzvCheckFailed, e.what());
  }
  // The stamp is taken before the change so AfterOwnChange can tell whether the set was current.
  const int32_t stamp = table_->ModificationCount();
  if (is_insert) {
    RzvRecordID new_id;
    try {
      new_id = table_->InsertRecord(sid, record_.data());
    } catch (const std::exception& e) {
      editing_ = false;
      return SetResult(kRzvInsertRefused, e.what());
    }
    // The table stored the BLOB values from its own copy of the record:
    // the stored references are read back, the spent handles go.
    table_->ReadRecord(sid, new_id, record_.data());
    new_id.Store(record_.data() + w);
    record_[static_cast<size_t>(w) + RzvRecordID::kSize] = kRzvInsertedRecordFlag;
    current_id_ = new_id;
    before_first_ = false;
    after_last_ = false;
    AfterOwnChange(new_id, record_.data(), false, stamp);
    editing_ = false;
    return SetResult(kRzvResultOK);
  }
  // Multi-user updates are refused with -4 if another session changed the stored record since
  // BeginEdit.
  if (MultiUser() && !SameStoredRecord(stored_old.data(), old_record_.data())) {
    ReleaseEditLocks(id);
    return SetResult(kRzvRecordChanged);
  }
  try {
    // A refused update releases the edit locks and returns -2 with the message.
    table_->UpdateRecord(sid, id, record_.data());
  } catch (const std::exception& e) {
    ReleaseEditLocks(id);
    return SetResult(kRzvUpdateRefused, e.what());
  }
  table_->ReadRecord(sid, id, record_.data());
  current_id_ = id;
  AfterOwnChange(id, record_.data(), false, stamp);
  ReleaseEditLocks(id);
  return SetResult(kRzvResultOK);
}

// Deletes the current record, or the one in the buffer when off a record, then moves to its next
// visible neighbour, else the previous one, else before the first.
int32_t RzvLocalCursor::DeleteCurrentRecord() {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  CheckNoWritableStream();
  if (table_->Kind() == RzvTableKind::kTemporary) return SetResult(kRzvDeleteOnTemporaryTable);
  const int32_t w = WorkingRecordSize();
  const int32_t sid = Sid();
  const RzvRecordID id =
      before_first_ || after_last_ ? RzvRecordID::Load(record_.data() + w) : current_id_;
  bool record_locked = false;
  if (MultiUser()) {
    // The post lock is tried with the edit attempt settings; a record lock already held by this
    // cursor's edit is reused instead of taken again.
    if (!TakePostLock(lock_attempts_.Edit.tries, lock_attempts_.Edit.pause, true)) {
      return SetResult(kRzvTableLocked);
    }
    if (!(record_locked_ && locked_record_ == id)) {
      if (!session_.LockRecord(*table_, id, lock_attempts_.Record)) {
        ReleasePostLock();
        return SetResult(kRzvRecordLocked);
      }
      record_locked = true;
    }
  }
  // Releases only what this call took, plus the post lock.
  auto release = [&] {
    if (!MultiUser()) return;
    if (record_locked) {
      try {
        session_.UnlockRecord(*table_, id);
      } catch (...) {
      }
    }
    ReleasePostLock();
  };
  // A missing record gives -7; in multi-user mode a record changed since it was read gives -5.
  if (!table_->ReadRecord(sid, id, scratch_.data())) {
    release();
    return SetResult(kRzvDeletedRecordMissing);
  }
  if (MultiUser() && !SameStoredRecord(scratch_.data(), record_.data())) {
    release();
    return SetResult(kRzvDeletedRecordChanged);
  }
  // The neighbour: the next visible record in the cursor's order, else the
  // previous one.
  current_id_ = id;
  before_first_ = after_last_ = false;
  const RzvSavedPosition here = SavePosition();
  std::optional<RzvRecordID> neighbour;
  std::vector<uint8_t> keep = record_;
  // The neighbour is found before deleting: a forward step, or, failing that, the position and
  // record_ are restored by the comma expression before a backward step.
  if (Step(true, true) || (RestorePosition(here), record_ = keep, Step(false, true))) {
    neighbour = current_id_;
  }
  // Position and record_ are restored so AfterOwnChange and the delete act on the deleted record
  // itself.
  RestorePosition(here);
  record_ = keep;
  const int32_t stamp = table_->ModificationCount();
  try {
    table_->DeleteRecord(sid, id);
  } catch (const std::exception& e) {
    release();
    return SetResult(kRzvDeleteRefused, e.what());
  }
  AfterOwnChange(id, record_.data(), true, stamp);
  release();
  // The neighbour is taken only if it can still be read; otherwise the cursor goes before the
  // first record.
  if (neighbour && table_->ReadRecord(sid, *neighbour, scratch_.data())) {
    TakeRecord(*neighbour, scratch_.data());
  } else {
    before_first_ = true;
    after_last_ = false;
  }
  return SetResult(kRzvResultOK);
}

bool RzvLocalCursor::CheckConstraints(bool is_insert) {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  // Any exception counts as failure; an update whose stored record is gone fails as well.
  try {
    if (is_insert) {
      return table_->CheckConstraints(Sid(), record_.data(), nullptr, nullptr, false);
    }
    const RzvRecordID id = RzvRecordID::Load(record_.data() + WorkingRecordSize());
    if (!table_->ReadRecord(Sid(), id, scratch_.data())) return false;
    return table_->CheckConstraints(Sid(), record_.data(), scratch_.data(), &id, false);
  } catch (...) {
    return false;
  }
}

int64_t RzvLocalCursor::LastAutoincValue(int projected_no) {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  return table_->FieldManager().LastAutoincValue(session_.SequenceValues(), MultiUser(),
                                                 TableFieldNo(projected_no));
}

// Copies one field of this cursor's record into the target cursor's record buffer.
void RzvLocalCursor::CopyFieldValue(int source_no, RzvLocalCursor& target, int target_no) {
  RzvSessionCriticalSection section(session_);
  const int s = TableFieldNo(source_no);
  const int t = target.TableFieldNo(target_no);
  const RzvFieldDef& from = table_fields_.Item(s);
  const RzvFieldDef& to = target.table_fields_.Item(t);
  uint8_t* out = target.record_.data();
  const bool from_blob = IsBlobStorageType(from.StorageType());
  // BLOB fields copy only into BLOB fields, and other fields only into other fields.
  if (from_blob != IsBlobStorageType(to.StorageType())) {
    throw RzvException::Format(
        30863, "Cannot copy field '%s' into field '%s': only BLOB fields take BLOB values",
        from.Name(), to.Name());
  }
  if (from_blob) {
    CheckOpen();
    target.CheckOpen();
    // A NULL source reads as an empty image, which makes the target NULL
    // and drops the target's unposted value.
    const RzvBlobImage image = ReadBlobImage(record_.data(), s);
    RzvSessionCriticalSection target_section(target.session_);
    target.WriteBlobImage(out, t, image);
    return;
  }
  // A NULL source makes the target NULL and zeroes its data bytes.
  if (IsNullBitSet(record_.data(), s)) {
    SetNullBit(out, t, true);
    std::memset(out + to.MemoryOffset(), 0, static_cast<size_t>(to.MemoryDataSize()));
    return;
  }
  const uint8_t* in = record_.data() + from.MemoryOffset();
  // Same storage type and size: raw bytes are copied. Otherwise the value is cast through a
  // variant, and a value that does not copy sets the target's NULL bit.
  if (from.StorageType() == to.StorageType() && from.MemoryDataSize() == to.MemoryDataSize()) {
    std::memcpy(out + to.MemoryOffset(), in, static_cast<size_t>(to.MemoryDataSize()));
    SetNullBit(out, t, false);
    return;
  }
  RzvVariant value;
  value.SetData(from.StorageType(), in, static_cast<size_t>(from.MemoryDataSize()));
  value.CastTo(to.StorageType());
  std::vector<uint8_t> data(static_cast<size_t>(to.MemoryDataSize()));
  const bool has_value = value.CopyTo(data.data(), data.size());
  std::memcpy(out + to.MemoryOffset(), data.data(), data.size());
  SetNullBit(out, t, !has_value);
}

// Picks the BLOB store by table type; a null table_ fails both casts and throws the not-open
// error.
RzvBlobImage RzvLocalCursor::ReadBlobImage(const uint8_t* record, int field_no) {
  if (auto* disk = dynamic_cast<RzvDiskTableData*>(table_)) {
    return disk->Blobs().ReadBlobImage(Sid(), record, field_no);
  }
  if (auto* table = dynamic_cast<RzvVolatileTableData*>(table_)) {
    return table->ReadBlobImage(record, field_no);
  }
  throw RzvException::Format(30856, "Cursor on table '%s' is not open", table_name_);
}

void RzvLocalCursor::WriteBlobImage(uint8_t* record, int field_no, const RzvBlobImage& image) {
  if (auto* disk = dynamic_cast<RzvDiskTableData*>(table_)) {
    disk->Blobs().WriteBlobImage(record, field_no, image);
    return;
  }
  if (auto* table = dynamic_cast<RzvVolatileTableData*>(table_)) {
    table->WriteBlobImage(record, field_no, image);
    return;
  }
  throw RzvException::Format(30856, "Cursor on table '%s' is not open", table_name_);
}

// Does nothing without a table, which leaves CloseCursor's buffer releases harmless.
void RzvLocalCursor::ReleaseRecordBlobs(uint8_t* record) {
  if (auto* disk = dynamic_cast<RzvDiskTableData*>(table_)) {
    disk->Blobs().ReleaseRecordBlobs(record);
  } else if (auto* table = dynamic_cast<RzvVolatileTableData*>(table_)) {
    table->ReleaseRecordBlobs(record);
  }
}

// Disk tables close the stream themselves; volatile tables write the image back only for a
// modified stream tied to a record.
void RzvLocalCursor::CloseStream(RzvLocalBLOBStream& stream) {
  if (auto* disk = dynamic_cast<RzvDiskTableData*>(table_)) {
    disk->Blobs().CloseBlobStream(stream);
    return;
  }
  if (!stream.Modified() || !stream.Record()) return;
  if (auto* table = dynamic_cast<RzvVolatileTableData*>(table_)) {
    table->WriteBlobImage(stream.Record(), stream.FieldNo(), stream.Image());
  }
}

RzvLocalBLOBStream& RzvLocalCursor::OpenBlobStream(int projected_no, int mode) {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  const int f = TableFieldNo(projected_no);
  const RzvFieldDef& field = table_fields_.Item(f);
  if (!IsBlobStorageType(field.StorageType())) {
    throw RzvException::Format(30753, "Field '%s' is not a BLOB field", field.Name());
  }
  // Modes 0..2 map onto RzvBlobStreamMode.
  if (mode < 0 || mode > 2)
    throw RzvException::Format(30754, "Invalid blob stream mode = %d", mode);
  // A field has at most one non-read stream open; a new stream of any mode is refused while such a
  // stream is open, but read streams may pile up.
  for (const auto& open : streams_) {
    if (open->FieldNo() == f && open->Mode() != RzvBlobStreamMode::kRead) {
      throw RzvException::Format(30755, "BLOB field already opened. FieldNo = %d, FieldName = %s",
                                 projected_no, field.Name());
    }
  }
  const auto stream_mode = static_cast<RzvBlobStreamMode>(mode);
  std::optional<ReadLock> lock;
  if (MultiUser()) {
    lock.emplace(*this);
    // Another session may have replaced the value: a record that carries
    // nothing of this cursor's own (no stream, no edit) is read afresh.
    if (streams_.empty() && !editing_ && stream_mode != RzvBlobStreamMode::kWrite &&
        !before_first_ && !after_last_ && table_->ReadRecord(Sid(), current_id_, scratch_.data())) {
      std::memcpy(record_.data(), scratch_.data(), static_cast<size_t>(WorkingRecordSize()));
    }
  }
  std::unique_ptr<RzvLocalBLOBStream> stream;
  if (auto* disk = dynamic_cast<RzvDiskTableData*>(table_)) {
    stream = disk->Blobs().OpenBlobStream(Sid(), record_.data(), f, stream_mode);
  } else {
    auto* table = dynamic_cast<RzvVolatileTableData*>(table_);
    if (!table) throw RzvException::Format(30856, "Cursor on table '%s' is not open", table_name_);
    // Volatile tables need a positive block size; write mode starts from an empty image.
    if (field.BlobBlockSize() <= 0) {
      throw RzvException(30749, "Stream block size = 0 is not allowed");
    }
    RzvBlobImage start;
    if (stream_mode != RzvBlobStreamMode::kWrite) start = table->ReadBlobImage(record_.data(), f);
    if (start.stream_size < 0) throw RzvException(30742, "Invalid blob field size");
    stream = std::make_unique<RzvLocalBLOBStream>(record_.data(), f, stream_mode, field, start);
  }
  // streams_ owns the stream; the returned reference is good until the stream is closed or
  // dropped.
  streams_.push_back(std::move(stream));
  return *streams_.back();
}

void RzvLocalCursor::CloseBlobStream(int projected_no) {
  RzvSessionCriticalSection section(session_);
  const int f = TableFieldNo(projected_no);
  for (size_t i = 0; i < streams_.size();) {
    if (streams_[i]->FieldNo() != f) {
      ++i;
      continue;
    }
    // Each stream is removed from the list before CloseStream, so a throw never leaves a closed
    // stream listed.
    std::unique_ptr<RzvLocalBLOBStream> stream = std::move(streams_[i]);
    streams_.erase(streams_.begin() + static_cast<std::ptrdiff_t>(i));
    CloseStream(*stream);
  }
}

void RzvLocalCursor::CloseAllBlobStreams(bool writable_only) {
  RzvSessionCriticalSection section(session_);
  for (size_t i = 0; i < streams_.size();) {
    if (writable_only && streams_[i]->Mode() == RzvBlobStreamMode::kRead) {
      ++i;
      continue;
    }
    std::unique_ptr<RzvLocalBLOBStream> stream = std::move(streams_[i]);
    streams_.erase(streams_.begin() + static_cast<std::ptrdiff_t>(i));
    CloseStream(*stream);
  }
}

std::vector<uint8_t> RzvLocalCursor::ReadBlobValue(int projected_no, const uint8_t* buffer) {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  const int f = TableFieldNo(projected_no);
  const uint8_t* record = buffer ? buffer : record_.data();
  const RzvBlobImage image = ReadBlobImage(record, f);
  // An empty image gives an empty vector.
  if (image.stream_size == 0) return {};
  return RzvDecodeBlobValue(table_fields_.Item(f), image);
}

void RzvLocalCursor::FreeRecordBuffer(uint8_t* buffer) {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  uint8_t* record = buffer ? buffer : record_.data();
  // Streams on that buffer are dropped without being written, then its BLOB handles are released.
  std::erase_if(streams_, [record](const std::unique_ptr<RzvLocalBLOBStream>& stream) {
    return stream->Record() == record;
  });
  ReleaseRecordBlobs(record);
}

// Installs a reader on each current expression that turns a BLOB field into a variant; expressions
// set later need another call, which every setter makes.
void RzvLocalCursor::ArmBlobReaders() {
  RzvSearchExpression::BlobReader reader = [this](const uint8_t* record, int32_t field_no,
                                                  RzvVariant& value) {
    const RzvFieldDef& field = table_fields_.Item(field_no);
    // A NULL field becomes a typed NULL.
    if (IsNullBitSet(record, field_no)) {
      value.SetNull(field.StorageType());
      return;
    }
    const RzvBlobImage image = ReadBlobImage(record, field_no);
    std::vector<uint8_t> bytes;
    if (image.stream_size > 0) bytes = RzvDecodeBlobValue(field, image);
    switch (field.StorageType()) {
      case RzvStorageType::kWideMemo: {
        // Wide memo bytes pair up low byte first: {0x41, 0x00} gives u'\x41'; an odd last byte is
        // dropped.
        std::u16string text(bytes.size() / 2, u'\0');
        for (size_t i = 0; i < text.size(); ++i) {
          text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        }
        value.SetAsWideString(text, RzvStorageType::kWideMemo);
        break;
      }
      case RzvStorageType::kMemo:
        value.SetAsString(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
            RzvStorageType::kMemo);
        break;
      default:
        value.SetAsBytes(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
            RzvStorageType::kBlob);
        break;
    }
  };
  for (RzvSearchExpression* e : Expressions()) e->SetBlobReader(reader);
}

// ---------------------------------------------------------------------------
// Batches

void RzvLocalCursor::BeginBatch() {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  // Inside a transaction or an open batch this does nothing.
  if (session_.InTransaction() || in_batch_) return;
  session_.BeginBatch(*table_);
  in_batch_ = true;
}

void RzvLocalCursor::CommitBatch() {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  if (!in_batch_) return;
  // in_batch_ is cleared before committing, so a failed commit is not rolled back again by
  // CloseCursor.
  in_batch_ = false;
  try {
    session_.CommitBatch(*table_);
  } catch (...) {
    cache_.Clear();
    InvalidateVisibleSet();
    throw;
  }
}

void RzvLocalCursor::RollbackBatch() {
  RzvSessionCriticalSection section(session_);
  CheckOpen();
  if (!in_batch_) return;
  in_batch_ = false;
  session_.RollbackBatch(*table_);
  // The cache and the set are dropped because records may have reverted.
  cache_.Clear();
  InvalidateVisibleSet();
}

}  // namespace rzv
