// RzvTable: the structure changes. RestructureTable copies the records into
// a work table and swaps the tables by renames, RenameField is one committed
// change of the table's metadata, ImportTable appends another dataset's
// records all or nothing.
#include <cstring>
#include <mutex>
#include <span>

#include "engine/query/database/database.h"
#include "engine/query/database/database_error.h"
#include "engine/query/database/table_copy.h"
#include "engine/query/dataset/table.h"
#include "engine/storage/base/exception.h"
#include "engine/storage/internal_files/table_list.h"
#include "engine/table/cursor/local_cursor.h"
#include "engine/table/cursor/local_session.h"
#include "engine/table/memory_tables/blob_image.h"
#include "engine/table/memory_tables/volatile_table_data.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/table_data/disk_table_data.h"

namespace rzv {

// Creates a table in the memory database from the given definitions. It is used for the work table
// when the engine is the memory database.
void RzvCreateVolatileTable(RzvLocalSession& session, std::string_view name,
                            const RzvFieldDefs& fields, const RzvIndexDefs& indexes,
                            const std::vector<RzvConstraintDef>& constraints);

namespace {

// This mutex guards only the stored hook; the hook itself is called outside the lock.
std::mutex& HookMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void(std::string_view)>& Hook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}

// The hook is copied under the lock and called after the lock is released. So a hook may call
// SetStructureStepHook without deadlocking, and replacing the hook meanwhile does not affect a
// call already in flight.
void StructureStep(std::string_view name) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard guard(HookMutex());
    hook = Hook();
  }
  if (hook) hook(name);
}

// The whole value of BLOB field f of a working record of cursor.
std::vector<uint8_t> BlobBytes(RzvLocalCursor& cursor, const uint8_t* record, int f) {
  // A disk table reads the BLOB image and decodes it with the field's settings; an image with a
  // stream size of 0 or less is an empty value.
  RzvTableData* table = cursor.Table();
  if (table && table->Kind() == RzvTableKind::kDisk) {
    const RzvBlobImage image = static_cast<RzvDiskTableData*>(table)->Blobs().ReadBlobImage(
        cursor.Session().SessionId(), record, f);
    if (image.stream_size <= 0) return {};
    return RzvDecodeBlobValue(cursor.TableFields().Item(f), image);
  }
  // Any table that is not a disk table must be a volatile one; anything else, including no table
  // at all, raises 30856.
  auto* volatile_table = dynamic_cast<RzvVolatileTableData*>(table);
  if (!volatile_table) {
    throw RzvException::Format(30856, "Cursor on table '%s' is not open", cursor.TableName());
  }
  return volatile_table->ReadBlobValue(record, f);
}

// Field f of a working record as a value (a BLOB whole; NULL when empty).
RzvVariant ReadRecordValue(RzvLocalCursor& cursor, const uint8_t* record, int f) {
  const RzvFieldDef& def = cursor.TableFields().Item(f);
  const RzvStorageType storage = def.StorageType();
  // The value starts as NULL of the field's storage type, which is what a NULL or empty field
  // returns.
  RzvVariant value(storage);
  // BLOB fields are read from the BLOB store rather than by the null bit, so an empty BLOB reads
  // as NULL. kBlob storage keeps bytes; other BLOB storage types become string values.
  if (IsBlobStorageType(storage)) {
    const std::vector<uint8_t> bytes = BlobBytes(cursor, record, f);
    if (bytes.empty()) return value;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (storage == RzvStorageType::kBlob) {
      value.SetAsBytes(text, RzvStorageType::kBlob);
    } else {
      value.SetAsString(text, RzvStorageType::kString);
    }
    return value;
  }
  if (IsNullBitSet(record, f)) return value;
  value.SetData(storage, record + def.MemoryOffset(), static_cast<size_t>(def.MemoryDataSize()));
  return value;
}

// Stores value into field f of a working record of cursor, converted and
// range-checked as a field assignment is.
void WriteRecordValue(RzvLocalCursor& cursor, uint8_t* record, int f, const RzvVariant& value) {
  const RzvFieldDef& def = cursor.TableFields().Item(f);
  uint8_t* slot = record + def.MemoryOffset();
  // For a BLOB field, a kBlob value is taken as bytes and any other value as its string form.
  if (IsBlobStorageType(def.StorageType())) {
    std::string bytes;
    if (!value.IsNull()) {
      bytes = value.Type() == RzvStorageType::kBlob ? value.AsBytes() : value.AsString();
    }
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()),
                                        bytes.size());
    RzvTableData* table = cursor.Table();
    // On disk the slot and null bit are reset first, and an image is written only for a non-empty
    // value, so an empty value stays NULL.
    if (table && table->Kind() == RzvTableKind::kDisk) {
      std::memset(slot, 0, static_cast<size_t>(def.MemoryDataSize()));
      SetNullBit(record, f, true);
      if (!bytes.empty()) {
        static_cast<RzvDiskTableData*>(table)->Blobs().WriteBlobImage(
            record, f, RzvEncodeBlobValue(def, data));
      }
    } else if (auto* volatile_table = dynamic_cast<RzvVolatileTableData*>(table)) {
      // A table that is neither a disk nor a volatile table gets nothing written.
      volatile_table->WriteBlobValue(record, f, data);
    }
    return;
  }
  // Non-BLOB fields are handled as in WriteKeyValue. A value that RzvConvertForField refuses
  // raises here, which fails the whole restructure or import.
  std::memset(slot, 0, static_cast<size_t>(def.MemoryDataSize()));
  if (value.IsNull()) {
    SetNullBit(record, f, true);
    return;
  }
  RzvConvertForField(value, def).CopyTo(slot, static_cast<size_t>(def.MemoryDataSize()));
  SetNullBit(record, f, false);
}

// Each of these helpers opens a cursor on the named table just for the one call.
void DropTable(RzvLocalSession& engine, const std::string& name) {
  RzvLocalCursor cursor(engine, name);
  cursor.DeleteTable();
}

void RenameTableTo(RzvLocalSession& engine, const std::string& from, const std::string& to) {
  RzvLocalCursor cursor(engine, from);
  cursor.RenameTable(to);
}

// The field and index definitions of the object cannot carry defaults,
// sequence settings, BLOB block sizes or check constraints: a field kept
// with its type keeps them from the old table, and a check on a field that
// stays stays.
void KeepOldSettings(RzvLocalSession& engine, const std::string& table, RzvFieldDefs& fields,
                     std::vector<RzvConstraintDef>& constraints) {
  // Opens the old table to read its fields and constraints; the cursor is closed on both the
  // normal and the error path.
  RzvLocalCursor old(engine, table);
  old.OpenCursor();
  try {
    const RzvFieldDefs& was = old.TableFields();
    for (int i = 0; i < fields.Count(); ++i) {
      RzvFieldDef& field = fields.Item(i);
      const int o = was.FindByName(field.Name());
      // Only a field with the same name and the same data type keeps old settings; a field whose
      // type changed takes only the new definition.
      if (o < 0 || was.Item(o).DataType() != field.DataType()) continue;
      RzvFieldDef kept;
      // Starts from the old field, so its default, sequence settings and BLOB block size carry
      // over. The new definition's name, object ID, type, size and compression are then laid over
      // it.
      kept.Assign(was.Item(o));
      kept.SetName(field.Name());
      kept.SetObjectID(field.ObjectID());
      kept.SetType(field.DataType(), field.Size());
      kept.SetBlobCompressionAlgorithm(field.BlobCompressionAlgorithm());
      kept.SetBlobCompressionMode(field.BlobCompressionMode());
      field.Assign(kept);
    }
    // Sizes may have changed, so memory offsets are recomputed once every field has been replaced.
    fields.ComputeOffsets();
    for (int k = 0; k < old.Table()->ConstraintCount(); ++k) {
      const RzvConstraintDef& c = old.Table()->Constraint(k);
      // Only check constraints on a field that still exists by name are carried over.
      if (c.Type() != RzvConstraintType::kCheck || fields.FindByName(c.object_name) < 0) continue;
      RzvConstraintDef check = c;
      // Every ID is reset to -1, so the copy is not tied to the old table's objects when the work
      // table is created.
      check.SetObjectID(-1);
      check.object_id = -1;
      check.table_id = -1;
      check.owner_id = -1;
      constraints.push_back(check);
    }
  } catch (...) {
    old.CloseCursor();
    throw;
  }
  old.CloseCursor();
}

}  // namespace

// Replaces the hook for every table; an empty function turns it off.
void RzvTable::SetStructureStepHook(std::function<void(std::string_view)> hook) {
  std::lock_guard guard(HookMutex());
  Hook() = std::move(hook);
}

// ---------------------------------------------------------------------------
// RestructureTable

bool RzvTable::RestructureTable() {
  // Needs a closed table, and the definitions are built and checked before the database is
  // attached.
  CheckInactive();
  CheckTableName();
  RzvFieldDefs fields;
  RzvIndexDefs indexes;
  std::vector<RzvConstraintDef> constraints;
  BuildTableDefs(fields, indexes, constraints);
  // For example, table "Orders" uses "Orders$new" and "Orders$old".
  const std::string work = table_name_ + "$new";
  const std::string aside = table_name_ + "$old";
  // Each exit path below detaches again, so attach and detach stay paired.
  RzvDatabase& db = AttachDatabase();
  bool result = false;
  try {
    CheckNoTransaction(db, 20176, "RestructureTable");
    // Either may be the only copy left by a restructure that a crash cut
    // short.
    for (const std::string& name : {work, aside}) {
      if (db.Engine().TableExists(name)) {
        throw RzvException::Format(30885,
                                   "Cannot restructure table '%s': table '%s' is left from an "
                                   "earlier restructure. Check it, then rename or delete it",
                                   table_name_, name);
      }
    }
    if (!db.Engine().TableExists(table_name_)) {
      throw RzvException::Format(30851, "Table '%s' not found", table_name_);
    }
    // Merges the kept settings and check constraints into the new definitions before the work
    // table is created.
    KeepOldSettings(db.Engine(), table_name_, fields, constraints);
    if (BeforeRestructure) BeforeRestructure(*this);
    result = RestructureInto(db, work, aside, fields, indexes, constraints);
  } catch (...) {
    DetachDatabase();
    throw;
  }
  DetachDatabase();
  // Also fires when the progress event stopped the change and false is returned, but not when an
  // exception is raised.
  if (AfterRestructure) AfterRestructure(*this);
  return result;
}

bool RzvTable::RestructureInto(RzvDatabase& db, const std::string& work, const std::string& aside,
                               const RzvFieldDefs& fields, const RzvIndexDefs& indexes,
                               const std::vector<RzvConstraintDef>& constraints) {
  RzvLocalSession& engine = db.Engine();
  // True while the work table exists but is not yet the table; it tells the outer catch to drop
  // the work table.
  bool work_exists = false;
  try {
    StructureStep("create work table");
    if (engine.IsMemoryDatabase()) {
      RzvCreateVolatileTable(engine, work, fields, indexes, constraints);
    } else {
      RzvLocalCursor creator(engine, work);
      creator.CreateTable(fields, indexes, constraints);
    }
    work_exists = true;

    bool finished = true;
    {
      RzvCursorOptions exclusive;
      exclusive.Exclusive = true;
      // The source is opened exclusive for the whole copy.
      RzvLocalCursor source(engine, table_name_, exclusive);
      source.OpenCursor();
      RzvLocalCursor target(engine, work);
      target.OpenCursor();
      const RzvFieldDefs& to = target.TableFields();
      // from[t] is the source field number for target field t, or -1 for a new field. A new field
      // keeps whatever InitWorkingRecord gave it.
      std::vector<int> from(static_cast<size_t>(to.Count()), -1);
      for (int t = 0; t < to.Count(); ++t) {
        from[static_cast<size_t>(t)] = source.TableFields().FindByName(to.Item(t).Name());
      }
      const int32_t w = target.WorkingRecordSize();
      const int64_t total = source.RecordCount();
      std::vector<uint8_t> record(static_cast<size_t>(source.DatasetRecordSize()));
      int64_t done = 0;
      bool in_batch = false;
      // The hook runs before CommitBatch, and in_batch is cleared only then, so a failing hook
      // still has its open batch rolled back.
      auto commit = [&] {
        if (!in_batch) return;
        StructureStep("copy batch");
        in_batch = false;
        target.CommitBatch();
      };
      try {
        source.First();
        while (source.GetRecord(grmNext, record.data()) == grOK) {
          if (!in_batch) {
            target.BeginBatch();
            in_batch = true;
          }
          uint8_t* out = target.RecordBuffer();
          target.InitWorkingRecord(out, false);
          for (int t = 0; t < to.Count(); ++t) {
            const int f = from[static_cast<size_t>(t)];
            if (f >= 0) WriteRecordValue(target, out, t, ReadRecordValue(source, record.data(), f));
          }
          std::memset(out + w, 0xFF, RzvRecordID::kSize);
          target.PostRecord(true);
          // A failed post raises here and takes the rollback path.
          RzvCheckCursorResult(target);
          // Progress is reported after each full batch is committed. The percent is
          // done*100/total: 750 of 3000 gives 25, and an empty source divides by 1.
          if (++done % kCopyBatchSize == 0) {
            commit();
            bool go_on = true;
            if (OnRestructureProgress) {
              OnRestructureProgress(
                  *this, static_cast<int>(done * 100 / std::max<int64_t>(total, 1)), go_on);
            }
            // A stop leaves the committed batches in the work table; it is dropped below and the
            // original is not touched.
            if (!go_on) {
              finished = false;
              break;
            }
          }
        }
        // Commits the last partial batch. After a stop the batch was already committed at the
        // boundary, so this does nothing.
        commit();
      } catch (...) {
        // Rollback errors are swallowed so that the original error reaches the outer catch, which
        // drops the work table.
        if (in_batch) {
          try {
            target.RollbackBatch();
          } catch (...) {
          }
        }
        throw;
      }
      // A final report of 100 can still stop the change after every record has been copied.
      if (finished && OnRestructureProgress) {
        bool go_on = true;
        OnRestructureProgress(*this, 100, go_on);
        finished = go_on;
      }
      target.CloseCursor();
      source.CloseCursor();
    }
    // A stopped copy drops the work table and returns false with the original unchanged.
    if (!finished) {
      DropTable(engine, work);
      return false;
    }

    // First the original is moved aside, then the work table takes the name, then the aside copy
    // is deleted.
    StructureStep("rename original");
    RenameTableTo(engine, table_name_, aside);
    try {
      StructureStep("between renames");
      StructureStep("rename work table");
      RenameTableTo(engine, work, table_name_);
    } catch (...) {
      // Puts the original back under its name. If that fails too, it stays whole as "<name>$old",
      // and the outer catch drops the work table either way.
      try {
        RenameTableTo(engine, aside, table_name_);
      } catch (...) {  // the original stays whole under the aside name
      }
      throw;
    }
    // From here the work table is the table, so the outer catch must no longer drop it.
    work_exists = false;
    try {
      StructureStep("delete original");
      DropTable(engine, aside);
    } catch (...) {
      // The change is made; the original stays as "<name>$old", which
      // the next restructure reports.
    }
  } catch (...) {
    if (work_exists) {
      try {
        DropTable(engine, work);
      } catch (...) {
      }
    }
    throw;
  }
  return true;
}

// ---------------------------------------------------------------------------
// RenameField

void RzvTable::RenameField(std::string_view old_name, std::string_view new_name) {
  // Needs a closed table and no transaction; the field is renamed through an exclusive cursor
  // opened for the call.
  CheckInactive();
  CheckTableName();
  RzvDatabase& db = AttachDatabase();
  try {
    CheckNoTransaction(db, 20178, "RenameField");
    RzvCursorOptions exclusive;
    exclusive.Exclusive = true;
    RzvLocalCursor cursor(db.Engine(), table_name_, exclusive);
    cursor.OpenCursor();
    try {
      cursor.RenameField(old_name, new_name);
    } catch (...) {
      cursor.CloseCursor();
      throw;
    }
    cursor.CloseCursor();
  } catch (...) {
    DetachDatabase();
    throw;
  }
  DetachDatabase();
  // The stored definitions are updated only after the change succeeded, so a failure leaves them
  // as they were.
  for (RzvFieldDefItem& f : field_defs_) {
    if (RzvTableList::SameName(f.Name, old_name)) f.Name = new_name;
  }
  // Rewrites each ";"- or ","-separated list of index field names: blanks are trimmed, empty
  // entries dropped, and the names joined with ";". Renaming "b" to "X" turns "A, b ,C" into
  // "A;X;C".
  auto rename_in = [&](std::string& list) {
    std::string out;
    std::string current;
    auto flush = [&] {
      const size_t b = current.find_first_not_of(' ');
      const size_t e = current.find_last_not_of(' ');
      std::string name = b == std::string::npos ? std::string() : current.substr(b, e - b + 1);
      if (RzvTableList::SameName(name, old_name)) name = new_name;
      if (!name.empty()) out += (out.empty() ? "" : ";") + name;
      current.clear();
    };
    for (char ch : list) {
      if (ch == ';' || ch == ',') {
        flush();
      } else {
        current += ch;
      }
    }
    flush();
    list = out;
  };
  for (RzvIndexDefItem& i : index_defs_) {
    rename_in(i.Fields);
    rename_in(i.DescFields);
    rename_in(i.CaseInsFields);
  }
  // Replaced only when IndexFieldNames is exactly that one field name, compared
  // case-insensitively; a list of several names is left as it is.
  if (RzvTableList::SameName(index_field_names_, old_name)) index_field_names_ = new_name;
}

// ---------------------------------------------------------------------------
// ImportTable

int64_t RzvTable::ImportTable(RzvDataSet& source) {
  if (&source == this) {
    throw RzvException::Format(30886, "Cannot import table '%s' into itself", table_name_);
  }
  CheckTableName();
  // A closed source is opened for the call and closed again afterwards; an open one is brought
  // back to its bookmark.
  const bool source_was_open = source.Active();
  if (!source_was_open) source.Open();
  const RzvBookmark source_mark = source_was_open ? source.GetBookmark() : RzvBookmark{};
  // Runs at every exit, including after AfterImport and when an exception leaves, and it swallows
  // its own errors.
  struct SourceBack {
    RzvDataSet& source;
    bool was_open;
    const RzvBookmark& mark;
    ~SourceBack() {
      try {
        if (!was_open) {
          source.Close();
        } else if (!mark.empty()) {
          source.GotoBookmark(mark);
        }
      } catch (...) {  // the import's own outcome is what the caller sees
      }
    }
  } source_back{source, source_was_open, source_mark};

  const bool was_open = Active();
  if (was_open) CheckBrowseMode();
  int64_t result = 0;
  if (BeforeImport) BeforeImport(*this);
  try {
    // WithCursor supplies the open cursor or one made for the call. A closed cursor is opened here
    // and closed again by CloseAfter when the lambda ends.
    WithCursor([&](RzvLocalCursor& c) {
      const bool opened = !c.IsOpen();
      if (opened) c.OpenCursor();
      struct CloseAfter {
        RzvLocalCursor& c;
        bool opened;
        ~CloseAfter() {
          if (!opened) return;
          try {
            c.CloseCursor();
          } catch (...) {
          }
        }
      } close_after{c, opened};
      RzvDatabase& db = *Database();
      CheckNoTransaction(db, 20179, "ImportTable");
      const RzvFieldDefs& to = c.TableFields();
      // Each target field takes the source field of the same name. A target field without a match
      // keeps what InitWorkingRecord gave it.
      std::vector<RzvField*> from(static_cast<size_t>(to.Count()), nullptr);
      for (int t = 0; t < to.Count(); ++t) {
        from[static_cast<size_t>(t)] = source.FindField(to.Item(t).Name());
      }
      // A disk table imports in one transaction; memory and temporary tables
      // are not transactional, so the records added are taken back by hand.
      const bool transactional = !db.Engine().IsMemoryDatabase();
      std::vector<RzvRecordID> added;
      const int32_t w = c.WorkingRecordSize();
      const int64_t total = source.RecordCount();
      int64_t done = 0;
      bool stopped = false;
      if (transactional) db.StartTransaction();
      try {
        // Walks the source's visible records from its first one, so its own order and visible set
        // apply.
        for (source.First(); !source.Eof(); source.Next()) {
          uint8_t* out = c.RecordBuffer();
          c.InitWorkingRecord(out, true);
          for (int t = 0; t < to.Count(); ++t) {
            if (RzvField* field = from[static_cast<size_t>(t)]) {
              WriteRecordValue(c, out, t, field->Value());
            }
          }
          std::memset(out + w, 0xFF, RzvRecordID::kSize);
          c.PostRecord(true);
          RzvCheckCursorResult(c);
          // Without a transaction, the record ID read back from past the working record after the
          // post is kept, so the added records can be deleted on failure.
          if (!transactional) added.push_back(RzvRecordID::Load(c.RecordBuffer() + w));
          // The hook runs and progress is reported at each full batch, with the percent computed
          // as in RestructureInto.
          if (++done % kCopyBatchSize == 0) {
            StructureStep("import batch");
            bool go_on = true;
            if (OnImportProgress) {
              OnImportProgress(*this, static_cast<int>(done * 100 / std::max<int64_t>(total, 1)),
                               go_on);
            }
            if (!go_on) {
              stopped = true;
              break;
            }
          }
        }
        if (!stopped) {
          StructureStep("import batch");
          if (OnImportProgress) {
            bool go_on = true;
            OnImportProgress(*this, 100, go_on);
            stopped = !go_on;
          }
        }
        // A stop is turned into an exception so that it goes through the same rollback or deletion
        // as a failure. It is not rethrown, and -1 is returned.
        if (stopped) throw std::runtime_error("stopped");
        if (transactional) db.Commit();
      } catch (...) {
        if (transactional) {
          try {
            if (db.InTransaction()) db.Rollback();
          } catch (...) {
          }
        } else {
          const int32_t sid = c.Session().SessionId();
          // Deletes the newest record first, and each delete's errors are swallowed so the
          // remaining deletes are still tried.
          for (auto it = added.rbegin(); it != added.rend(); ++it) {
            try {
              c.Table()->DeleteRecord(sid, *it);
            } catch (...) {
            }
          }
        }
        if (!stopped) throw;
      }
      result = stopped ? -1 : done;
    });
  } catch (...) {
    // The view goes back to the first record of the table as it is.
    if (was_open) {
      try {
        First();
      } catch (...) {
      }
    }
    throw;
  }
  // After success or a stop, an open table moves to its first record.
  if (was_open) {
    First();
  }
  // Not fired when the import raised an exception.
  if (AfterImport) AfterImport(*this);
  return result;
}

}  // namespace rzv
