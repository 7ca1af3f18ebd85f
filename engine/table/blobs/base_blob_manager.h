// RzvBaseBlobManager: the BLOB fields of one table's records: the cache of
// new values behind the working records' handles, the BLOB streams that read
// and write them, and the record-level steps of insert, update and delete.
// Where values live (pages of a disk table, memory blocks of a memory table)
// is the subclass's: it writes, reads and frees one value by its reference.
//
// Working-record BLOB slot (10 bytes):
//   +0 int32  PageNo   0 or -1: no stored value
//   +4 int16  BlobID   -1: a large value starting at PageNo; else the id of
//                      a small value inside the shared page PageNo
//   +6 uint32 handle   the cache entry of a new value; 0 = none
// The stored record keeps the first 6 bytes.
//
// Rules the table data relies on:
//   - a record's BLOB references come only from values this manager wrote
//     for it or from the record as stored; the reference bytes of a working
//     record handed in by a caller are never trusted;
//   - an old value is freed only from the stored record's reference, after
//     the new value and the record change succeeded, never on insert;
//   - cache entries of stored values are dropped only after the record
//     operation succeeded, so a failed post can simply be retried.
// The table data's database critical section serialises every call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/table/blobs/blob_cache.h"
#include "engine/table/records/field_def.h"
#include "engine/table/records/record_id.h"

namespace rzv {

class RzvLocalBLOBStream;

enum class RzvBlobStreamMode : int32_t {
  kWrite = 0,      // starts from an empty value
  kRead = 1,       // refuses writes and SetSize
  kReadWrite = 2,  // starts from the current value
};

// What a record's post changed: the handles whose values it stored, and the
// references of the old values it replaced.
struct RzvBlobStoreResult {
  std::vector<uint32_t> stored_handles;
  std::vector<RzvBlobReference> replaced;
};

// A reference names a stored value when PageNo is neither 0 nor -1.
inline bool IsStoredBlobReference(const RzvBlobReference& ref) {
  return ref.PageNo != 0 && ref.PageNo != -1;
}

class RzvBaseBlobManager {
 public:
  // fields must outlive the manager.
  explicit RzvBaseBlobManager(const RzvFieldDefs& fields);
  virtual ~RzvBaseBlobManager();
  RzvBaseBlobManager(const RzvBaseBlobManager&) = delete;
  RzvBaseBlobManager& operator=(const RzvBaseBlobManager&) = delete;

  const RzvFieldDefs& Fields() const { return fields_; }
  RzvBlobCache& Cache() { return cache_; }
  // Raises "Blob cache not released" when entries are left (dropping them).
  void Close() { cache_.Close(); }

  // Slot access on a working record.
  RzvBlobReference SlotReference(const uint8_t* record, int field_no) const;
  void SetSlotReference(uint8_t* record, int field_no, const RzvBlobReference& ref) const;
  uint32_t SlotHandle(const uint8_t* record, int field_no) const;
  void SetSlotHandle(uint8_t* record, int field_no, uint32_t handle) const;

  // A stream over field field_no of the working record, which must outlive
  // it. The field's BlobBlockSize must be above 0 ("Stream block size = 0 is
  // not allowed"). Read and read-write start from the field's new value in
  // the cache, else from the stored value.
  std::unique_ptr<RzvLocalBLOBStream> OpenBlobStream(int32_t session, uint8_t* record, int field_no,
                                                     RzvBlobStreamMode mode);
  // When the stream was changed, its value replaces the field's cache entry
  // and the record's handle names the new entry; the field is NULL exactly
  // when the value is empty. Nothing reaches the pages before the post.
  void CloseBlobStream(RzvLocalBLOBStream& stream);

  // The field's value as an image (its cache entry, else the stored value;
  // an empty image for NULL), with the field's settings.
  RzvBlobImage ReadBlobImage(int32_t session, const uint8_t* record, int field_no);
  // Makes image the field's new value in the cache, as CloseBlobStream does.
  // The image is copied as it is only when it was encoded with this field's
  // block size, algorithm and level; otherwise it is decoded and encoded
  // again. A damaged image raises and leaves the record unchanged.
  void WriteBlobImage(uint8_t* record, int field_no, const RzvBlobImage& image);
  // Drops the record's cache entries and clears its handles (a cancelled
  // edit).
  void ReleaseRecordBlobs(uint8_t* record);

  // Before the constraints are checked: settles each BLOB field of record,
  // which is to be inserted (old null) or to replace the stored record old
  // (its working form). A field with a new value in the cache is NULL exactly
  // when the value is empty; else on update it keeps the stored reference
  // unless the caller made it NULL; on insert it is NULL. A non-NULL field
  // that carries a reference but no new value is refused on insert (30748).
  void PrepareRecordBlobs(uint8_t* record, const uint8_t* old) const;
  // Writes the record's new values and puts their references into record.
  // Frees nothing and drops no cache entry.
  RzvBlobStoreResult StoreRecordBlobs(int32_t session, uint8_t* record, const uint8_t* old);
  // After the record change succeeded, inside the same operation.
  void FreeReplacedBlobs(int32_t session, const RzvBlobStoreResult& result);
  // After the whole operation succeeded.
  void DropStoredEntries(const RzvBlobStoreResult& result);
  // Frees the values of a stored record (its working form) being deleted.
  void FreeRecordBlobs(int32_t session, const uint8_t* stored);
  // Frees every value of every record and the storage around them. visit
  // calls its argument with the working form of every stored record.
  virtual void FreeAllBlobs(
      int32_t session,
      const std::function<void(const std::function<void(const uint8_t*)>&)>& for_each_record) = 0;

  // One value, by reference.
  virtual RzvBlobReference WriteValue(int32_t session, const RzvBlobImage& image) = 0;
  virtual RzvBlobImage ReadValue(int32_t session, const RzvBlobReference& ref) = 0;
  virtual void FreeValue(int32_t session, const RzvBlobReference& ref) = 0;

 protected:
  // The field's settings on an empty image.
  RzvBlobImage EmptyImage(int field_no) const;
  void CheckBlobField(int field_no) const;

 private:
  const RzvFieldDefs& fields_;
  RzvBlobCache cache_;
};

}  // namespace rzv
