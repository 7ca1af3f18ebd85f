/*
 * Keeps a memory table's BLOB values as handles into blobs_ and wires the table's record manager
 * into the volatile table base. Each BLOB field's slot in a working record begins with a
 * little-endian uint32 handle at the field's MemoryOffset, and the field's null bit says whether
 * that handle counts. A store goes through BlobsBeforeStore, which takes over pending blocks or
 * gives the record its own copy of another record's block and notes both in adopted_ and copied_.
 * BlobsStoreFailed undoes that note, BlobsAfterStore frees the blocks an update replaced, and
 * deletion or clearing frees every live block the records name.
 */
#include "engine/table/memory_tables/memory_table_data.h"

#include "engine/storage/base/byte_order.h"
#include "engine/storage/base/exception.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/types/field_types.h"

namespace rzv {

// The base owns the page manager made here through pages_; memory_pages_ is a typed pointer to
// that same object, so the downcast holds.
RzvMemoryTableData::RzvMemoryTableData(std::string_view name, ObjectIdSource ids)
    : RzvVolatileTableData(name, std::move(ids), std::make_unique<RzvMemoryPageManager>()),
      memory_pages_(static_cast<RzvMemoryPageManager*>(pages_.get())) {}

RzvMemoryTableData::~RzvMemoryTableData() = default;

std::unique_ptr<RzvMemoryTableData> RzvMemoryTableData::Create(
    int32_t session, std::string_view name, const RzvFieldDefs& fields, const RzvIndexDefs& indexes,
    ObjectIdSource ids, const std::vector<RzvConstraintDef>& constraints) {
  auto table = std::make_unique<RzvMemoryTableData>(name, std::move(ids));
  table->CreateTable(session, fields, indexes, constraints);
  return table;
}

void RzvMemoryTableData::CreateTable(int32_t session, const RzvFieldDefs& fields,
                                     const RzvIndexDefs& indexes,
                                     const std::vector<RzvConstraintDef>& constraints) {
  // The base calls this factory with the record size; memory_records_ keeps a non-owning typed
  // pointer before ownership passes to the base, and stays null until this runs.
  RzvVolatileTableData::Create(session, fields, indexes, constraints, [this](int32_t size) {
    auto records = std::make_unique<RzvMemoryRecordManager>(size);
    memory_records_ = records.get();
    return std::unique_ptr<RzvBaseRecordManager>(std::move(records));
  });
}

RzvMemoryRecordManager& RzvMemoryTableData::Records() {
  // Guards against use before CreateTable, while memory_records_ is still null.
  CheckOpen();
  return *memory_records_;
}

void RzvMemoryTableData::UndoInsert(int32_t /*session*/, const RzvRecordID& id) {
  memory_records_->UndoInsert(id);
}

std::vector<int> RzvMemoryTableData::BlobFields() const {
  std::vector<int> result;
  for (int i = 0; i < Fields().Count(); ++i) {
    if (IsBlobStorageType(Fields().Item(i).StorageType())) result.push_back(i);
  }
  return result;
}

uint32_t RzvMemoryTableData::HandleOf(const uint8_t* record, int field_no) const {
  return LoadLE<uint32_t>(record + Fields().Item(field_no).MemoryOffset());
}

void RzvMemoryTableData::SetHandle(uint8_t* record, int field_no, uint32_t handle) const {
  StoreLE<uint32_t>(record + Fields().Item(field_no).MemoryOffset(), handle);
}

RzvMemoryBlobImage RzvMemoryTableData::ReadBlobImage(const uint8_t* record, int field_no) {
  CheckBlobField(field_no);
  // A null record is rejected before its null bit is read; a NULL field returns an empty image
  // without touching the store.
  if (!record) throw RzvException(30903, "Nil pointer occured");
  if (IsNullBitSet(record, field_no)) return {};
  // A non-NULL field must name a block: Get raises "Nil pointer occured".
  return blobs_.Get(HandleOf(record, field_no));
}

void RzvMemoryTableData::WriteBlobImage(uint8_t* record, int field_no,
                                        const RzvMemoryBlobImage& image) {
  CheckBlobField(field_no);
  if (!record) throw RzvException(30903, "Nil pointer occured");
  // The old handle is read whatever the null bit says; IsLive below filters a handle that names no
  // block.
  const uint32_t old = HandleOf(record, field_no);
  uint32_t handle = 0;
  // An empty image stores nothing: handle stays 0 and the field becomes NULL at the last step.
  if (image.stream_size > 0) handle = blobs_.Put(image);
  // A value written before and never posted is nobody's once replaced; a
  // posted record's value stays until the record is updated.
  if (blobs_.IsLive(old) && blobs_.IsPending(old)) blobs_.Free(old);
  SetHandle(record, field_no, handle);
  SetNullBit(record, field_no, handle == 0);
}

void RzvMemoryTableData::ReleaseRecordBlobs(uint8_t* record) {
  // No-op on a null record or a table that is not open.
  if (!record || !IsOpen()) return;
  for (int f : BlobFields()) {
    const uint32_t handle = HandleOf(record, f);
    // Only pending blocks are freed; a block that is not pending stays with the record that owns
    // it.
    if (blobs_.IsLive(handle) && blobs_.IsPending(handle)) {
      blobs_.Free(handle);
      SetHandle(record, f, 0);
      SetNullBit(record, f, true);
    }
  }
}

void RzvMemoryTableData::BlobsBeforeStore(uint8_t* record, const uint8_t* old_record) {
  // Cleared on every call, so a rollback undoes only this store.
  adopted_.clear();
  copied_.clear();
  try {
    for (int f : BlobFields()) {
      if (IsNullBitSet(record, f)) {
        // A NULL field is zeroed so the stored record never carries a stale handle.
        SetHandle(record, f, 0);
        continue;
      }
      const uint32_t handle = HandleOf(record, f);
      // On an update, a field still holding the old record's handle keeps its block untouched.
      if (old_record && !IsNullBitSet(old_record, f) && HandleOf(old_record, f) == handle) {
        continue;  // the value the record already owns
      }
      if (!blobs_.IsLive(handle)) throw RzvException(30903, "Nil pointer occured");
      // Example: a working record holding handle 7 of posted record A finds 7 not pending, so it
      // gets a Duplicate of 7 while A keeps 7; a freshly written pending block is simply taken
      // over.
      if (blobs_.IsPending(handle)) {
        blobs_.SetPending(handle, false);
        adopted_.push_back(handle);
      } else {
        // Another record's value: this record gets its own copy.
        const uint32_t copy = blobs_.Duplicate(handle);
        copied_.push_back(copy);
        SetHandle(record, f, copy);
      }
    }
  } catch (...) {
    // Undoes the partial adoption and copies before the exception goes on to the caller.
    BlobsStoreFailed(record, old_record);
    throw;
  }
}

void RzvMemoryTableData::BlobsStoreFailed(const uint8_t* /*record*/,
                                          const uint8_t* /*old_record*/) {
  // Adopted blocks become pending again so the working record still holds them; copies are freed
  // because no record owns them.
  for (uint32_t handle : adopted_) {
    if (blobs_.IsLive(handle)) blobs_.SetPending(handle, true);
  }
  for (uint32_t handle : copied_) {
    if (blobs_.IsLive(handle)) blobs_.Free(handle);
  }
  adopted_.clear();
  copied_.clear();
}

void RzvMemoryTableData::BlobsAfterStore(const uint8_t* record, const uint8_t* old_record) {
  adopted_.clear();
  copied_.clear();
  // An insert has no old record, so nothing is replaced.
  if (!old_record) return;
  for (int f : BlobFields()) {
    if (IsNullBitSet(old_record, f)) continue;
    const uint32_t old = HandleOf(old_record, f);
    // A handle the new record still holds is kept; every other live old block is freed, so
    // changing handle 5 to 9 frees 5.
    if (!IsNullBitSet(record, f) && HandleOf(record, f) == old) continue;
    if (blobs_.IsLive(old)) blobs_.Free(old);
  }
}

void RzvMemoryTableData::BlobsAfterDelete(const uint8_t* record) {
  for (int f : BlobFields()) {
    if (IsNullBitSet(record, f)) continue;
    const uint32_t handle = HandleOf(record, f);
    if (blobs_.IsLive(handle)) blobs_.Free(handle);
  }
}

void RzvMemoryTableData::ClearBlobs(int32_t session) {
  const std::vector<int> fields = BlobFields();
  if (fields.empty()) return;
  if (!IsOpen() || RecordCount() == 0) return;
  ForEachRecord(session, [&](const RzvRecordID&, const uint8_t* record) {
    for (int f : fields) {
      if (IsNullBitSet(record, f)) continue;
      const uint32_t handle = HandleOf(record, f);
      if (blobs_.IsLive(handle)) blobs_.Free(handle);
    }
  });
}

}  // namespace rzv
