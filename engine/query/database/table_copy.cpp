/*
 * Copies a table into another session's database. It first builds the destination from the
 * source's fields, its constraints and, when copy_indexes is set, its non-temporary indexes, then
 * streams each source record into it. BLOB fields travel as images: they are read through the
 * source table's BLOB manager and written through the destination's, so any BLOB field needs disk
 * tables on both sides. A disk destination that accepts bulk insertion takes the records directly
 * under the session's critical section. Other destinations receive posted records inside batches
 * committed every kCopyBatchSize records, and the progress callback may stop the copy after any
 * batch.
 */
#include "engine/query/database/table_copy.h"

#include <cstring>
#include <vector>

#include "engine/query/database/database_error.h"
#include "engine/storage/base/exception.h"
#include "engine/table/blobs/base_blob_manager.h"
#include "engine/table/cursor/base_session.h"
#include "engine/table/cursor/local_cursor.h"
#include "engine/table/cursor/local_session.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/table_data/disk_table_data.h"

namespace rzv {

// volatile_table_create.cpp.
void RzvCreateVolatileTable(RzvLocalSession& session, std::string_view name,
                            const RzvFieldDefs& fields, const RzvIndexDefs& indexes,
                            const std::vector<RzvConstraintDef>& constraints);

namespace {

// A cursor with no table, or a table that is not a disk table, yields null; the copy treats this
// as BLOB storage it cannot reach.
RzvBaseBlobManager* BlobsOf(RzvLocalCursor& cursor) {
  RzvTableData* table = cursor.Table();
  if (table && table->Kind() == RzvTableKind::kDisk) {
    return &static_cast<RzvDiskTableData*>(table)->Blobs();
  }
  return nullptr;
}

}  // namespace

bool RzvCopyTableRecords(RzvLocalCursor& source, RzvBaseSession& dest,
                         std::string_view dest_database, std::string_view dest_name,
                         bool copy_indexes, bool overwrite,
                         const std::function<bool(int64_t, int64_t)>& progress) {
  // The target cursor is built before the existence check, so the same object can delete an old
  // table and then create and open the new one.
  RzvLocalCursor target(dest, dest_name);
  if (dest.TableExists(dest_name)) {
    if (!overwrite) {
      throw RzvException::Format(30448, "Table '%s.%s' already exists", dest_database, dest_name);
    }
    // With overwrite set, the existing table is dropped first, so creation below starts from
    // nothing.
    target.DeleteTable();
  }
  RzvFieldDefs fields;
  fields.Assign(source.TableFields());
  RzvIndexDefs indexes;
  std::vector<RzvConstraintDef> constraints;
  RzvTableData& table = *source.Table();
  for (int i = 0; i < table.ConstraintCount(); ++i) {
    const RzvConstraintDef& c = table.Constraint(i);
    // Key constraints come with their indexes.
    const bool keyed =
        c.Type() == RzvConstraintType::kPrimary || c.Type() == RzvConstraintType::kUnique;
    // Primary and unique constraints are kept only with copy_indexes; every other constraint kind
    // is copied either way.
    if (!keyed || copy_indexes) constraints.push_back(c);
  }
  if (copy_indexes) {
    const RzvIndexDefs all = source.GetIndexDefs();
    for (int i = 0; i < all.Count(); ++i) {
      // Temporary indexes are skipped, so only indexes stored with the table are recreated.
      if (!all.Item(i).Temporary()) indexes.Add(all.Item(i));
    }
  }
  try {
    auto* local = dynamic_cast<RzvLocalSession*>(&dest);
    if (local && local->IsMemoryDatabase()) {
      // Memory and temporary tables are made by their database, not by a
      // cursor (which would drop them again when it closes).
      RzvCreateVolatileTable(*local, dest_name, fields, indexes, constraints);
    } else {
      target.CreateTable(fields, indexes, constraints);
    }
  } catch (const std::exception& e) {
    // Any creation failure, on either path, is rethrown as error 30450 carrying the original
    // message.
    throw RzvException::Format(30450, "Create table '%s.%s' error: '%s'", dest_database, dest_name,
                               e.what());
  }
  target.OpenCursor();
  const RzvFieldDefs& source_fields = source.TableFields();
  const RzvFieldDefs& target_fields = target.TableFields();
  RzvBaseBlobManager* source_blobs = BlobsOf(source);
  RzvBaseBlobManager* target_blobs = BlobsOf(target);
  std::vector<int> blob_fields;
  for (int i = 0; i < source_fields.Count(); ++i) {
    if (IsBlobStorageType(source_fields.Item(i).StorageType())) blob_fields.push_back(i);
  }
  // This check runs after the destination was created, so a refused copy leaves the new table in
  // place and empty.
  if (!blob_fields.empty() && (!source_blobs || !target_blobs)) {
    throw RzvException(30882, "BLOB fields of memory and temporary tables are not available here");
  }
  // Only the working part of each record, its first w bytes, is copied into the target buffer; the
  // read buffer itself is sized for the whole dataset record.
  const int32_t w = source.WorkingRecordSize();
  const int64_t total = source.RecordCount();
  std::vector<uint8_t> record(static_cast<size_t>(source.DatasetRecordSize()));
  int64_t done = 0;

  // A disk table filled from scratch takes its records without index
  // maintenance and builds each index once at the end, all in one commit;
  // other destinations get the records one by one, committed in batches.
  RzvBaseSession& target_session = target.Session();
  const int32_t target_sid = target_session.SessionId();
  RzvDiskTableData* bulk = nullptr;
  if (target.Table() && target.Table()->Kind() == RzvTableKind::kDisk) {
    auto* disk = static_cast<RzvDiskTableData*>(target.Table());
    RzvSessionCriticalSection section(target_session);
    // Bulk mode is requested under the target session's critical section; if it is refused, bulk
    // stays null and the batched path is used.
    if (disk->CanBulkInsert(target_sid)) {
      disk->BeginBulkInsert(target_sid);
      bulk = disk;
    }
  }
  // Ends a bulk fill with what was copied (for a source that fails or a
  // stopped copy, as the batches keep what they committed).
  auto end_bulk = [&] {
    // Clearing bulk before the call makes this run at most once, even if it throws and the outer
    // handler then calls cancel_bulk.
    if (!bulk) return;
    RzvDiskTableData* filled = bulk;
    bulk = nullptr;
    RzvSessionCriticalSection section(target_session);
    filled->EndBulkInsert(target_sid);
  };
  auto cancel_bulk = [&] {
    if (!bulk) return;
    RzvDiskTableData* filled = bulk;
    bulk = nullptr;
    // Cancel errors are swallowed so the exception that led here is the one rethrown.
    try {
      RzvSessionCriticalSection section(target_session);
      filled->CancelBulkInsert(target_sid);
    } catch (...) {
    }
  };

  bool in_batch = false;
  auto finish_batch = [&] {
    if (in_batch) {
      in_batch = false;
      target.CommitBatch();
    }
  };
  try {
    source.First();
    for (;;) {
      int32_t result;
      try {
        // The inner catch ends the bulk fill before the outer handler runs, so cancel_bulk then
        // finds bulk null and does nothing.
        result = source.GetRecord(grmNext, record.data());
      } catch (...) {
        try {
          end_bulk();
        } catch (...) {  // the source's failure is the one to report
        }
        throw;
      }
      if (result != grOK) break;
      // In bulk mode no batch is opened; in_batch stays false, so finish_batch and RollbackBatch
      // do nothing.
      if (!in_batch && !bulk) {
        target.BeginBatch();
        in_batch = true;
      }
      uint8_t* out = target.RecordBuffer();
      target.InitWorkingRecord(out, false);
      std::memcpy(out, record.data(), static_cast<size_t>(w));
      for (int f : blob_fields) {
        // References name pages of the source; the value travels as an image.
        const RzvFieldDef& def = target_fields.Item(f);
        // Each BLOB slot starts cleared and null, so a null or empty source value leaves the
        // target field null; only an image with a positive stream size is written.
        std::memset(out + def.MemoryOffset(), 0, static_cast<size_t>(def.MemoryDataSize()));
        SetNullBit(out, f, true);
        if (IsNullBitSet(record.data(), f)) continue;
        const RzvBlobImage image =
            source_blobs->ReadBlobImage(source.Session().SessionId(), record.data(), f);
        if (image.stream_size > 0) target_blobs->WriteBlobImage(out, f, image);
      }
      if (bulk) {
        RzvSessionCriticalSection section(target_session);
        // Autoincrement values are applied explicitly from the session's sequences before the
        // direct insert.
        bulk->FieldManager().ApplyAutoincValues(target_session.SequenceValues(), out);
        bulk->InsertRecord(target_sid, out);
      } else {
        // The record ID area is set to all 0xFF bytes, the same marking a new record gets in the
        // dataset's Insert, before it is posted as an insert.
        std::memset(out + w, 0xFF, RzvRecordID::kSize);
        target.PostRecord(true);
        RzvCheckCursorResult(target);
      }
      ++done;
      // Example: with kCopyBatchSize 2000, the batch is committed and progress called after
      // records 2000, 4000 and so on; the final partial batch is committed after the loop.
      if (done % kCopyBatchSize == 0) {
        finish_batch();
        if (progress && !progress(done, total)) {
          // A stop keeps what was copied: the bulk fill is ended rather than cancelled, and the
          // batch was already committed.
          end_bulk();
          return false;
        }
      }
    }
    finish_batch();
    end_bulk();
  } catch (...) {
    // Any other failure, such as a refused record, cancels the bulk fill and rolls back the open
    // batch; batches committed earlier stay.
    cancel_bulk();
    if (in_batch) {
      try {
        target.RollbackBatch();
      } catch (...) {
      }
    }
    throw;
  }
  // The final call reports the full count, and returning false here still leaves every record
  // copied.
  if (progress && !progress(done, total)) return false;
  return true;
}

}  // namespace rzv
