/*
 * Keeps a table's unposted BLOB values in the cache, each named by a handle written just after the
 * reference in the working record's slot. They become stored references only while a record is
 * posted, through the subclass's WriteValue, ReadValue and FreeValue. Streams and images finish
 * with the same cache step: add the new entry, drop the old handle's entry, store the new handle,
 * and mark the field NULL when the value is empty. Posting runs PrepareRecordBlobs,
 * StoreRecordBlobs, FreeReplacedBlobs and DropStoredEntries in that order; ReleaseRecordBlobs
 * discards an edit instead.
 */
#include "engine/table/blobs/base_blob_manager.h"

#include "engine/storage/base/byte_order.h"
#include "engine/storage/base/exception.h"
#include "engine/storage/streams/compressed_blob_stream.h"
#include "engine/storage/streams/memory_stream.h"
#include "engine/table/blobs/local_blob_stream.h"
#include "engine/table/records/record_buffer.h"

namespace rzv {

namespace {

// -1 in both parts, which IsStoredBlobReference treats as no stored value. It is put into slots
// whose value is new, empty or NULL.
constexpr RzvBlobReference kNoBlob{-1, -1};

// WriteBlobImage keeps an outside image's bytes only when this is true; otherwise it decodes and
// re-encodes them. Two uncompressed images match whatever their block size and mode, while
// compressed ones must agree on algorithm, block size and mode.
bool SameSettings(const RzvBlobImage& image, const RzvFieldDef& field) {
  if (image.comp_alg != field.BlobCompressionAlgorithm()) return false;
  // A plain value is its bytes, whatever block size it was kept with.
  if (image.comp_alg == 0) return true;
  return image.block_size == field.BlobBlockSize() &&
         image.comp_mode == field.BlobCompressionMode();
}

// Used by WriteBlobImage to read an image in the encoding it was written with, not the field's.
RzvCompressedStreamSettings SettingsOf(const RzvBlobImage& image) {
  RzvCompressedStreamSettings s;
  s.block_size = image.block_size;
  s.block_count = image.block_count;
  s.uncompressed_size = image.stream_size;
  s.comp_alg = image.comp_alg;
  s.comp_mode = image.comp_mode;
  return s;
}

}  // namespace

RzvBaseBlobManager::RzvBaseBlobManager(const RzvFieldDefs& fields) : fields_(fields) {}

RzvBaseBlobManager::~RzvBaseBlobManager() = default;

// Only ReadBlobImage, OpenBlobStream and WriteBlobImage validate the field; the slot accessors
// take field_no as given.
void RzvBaseBlobManager::CheckBlobField(int field_no) const {
  if (field_no < 0 || field_no >= fields_.Count()) {
    throw RzvException::Format(30501, "Invalid field number - FieldNo = %d, FieldCount = %d",
                               field_no, fields_.Count());
  }
  if (!IsBlobStorageType(fields_.Item(field_no).StorageType())) {
    throw RzvException::Format(30753, "Field '%s' is not a BLOB field",
                               fields_.Item(field_no).Name());
  }
}

RzvBlobReference RzvBaseBlobManager::SlotReference(const uint8_t* record, int field_no) const {
  return RzvBlobReference::Load(record + fields_.Item(field_no).MemoryOffset());
}

void RzvBaseBlobManager::SetSlotReference(uint8_t* record, int field_no,
                                          const RzvBlobReference& ref) const {
  ref.Store(record + fields_.Item(field_no).MemoryOffset());
}

// The handle sits right after the reference bytes, so the 6 bytes kept in the stored record never
// include it.
uint32_t RzvBaseBlobManager::SlotHandle(const uint8_t* record, int field_no) const {
  return LoadLE<uint32_t>(record + fields_.Item(field_no).MemoryOffset() + kBlobReferenceSize);
}

void RzvBaseBlobManager::SetSlotHandle(uint8_t* record, int field_no, uint32_t handle) const {
  StoreLE<uint32_t>(record + fields_.Item(field_no).MemoryOffset() + kBlobReferenceSize, handle);
}

RzvBlobImage RzvBaseBlobManager::EmptyImage(int field_no) const {
  const RzvFieldDef& field = fields_.Item(field_no);
  RzvBlobImage image;
  image.block_size = field.BlobBlockSize();
  image.comp_alg = field.BlobCompressionAlgorithm();
  image.comp_mode = field.BlobCompressionMode();
  return image;
}

// An unposted value wins: a cache entry made for this field is returned whole, settings included.
// Otherwise the image carries the field's current settings with the stored bytes, block count and
// stream size. A NULL field, or a slot without a stored reference, gives the empty image without
// calling ReadValue.
RzvBlobImage RzvBaseBlobManager::ReadBlobImage(int32_t session, const uint8_t* record,
                                               int field_no) {
  CheckBlobField(field_no);
  if (RzvBlobCacheEntry* entry = cache_.Find(SlotHandle(record, field_no), field_no)) {
    return entry->image;
  }
  RzvBlobImage image = EmptyImage(field_no);
  const RzvBlobReference ref = SlotReference(record, field_no);
  if (IsNullBitSet(record, field_no) || !IsStoredBlobReference(ref)) return image;
  RzvBlobImage stored = ReadValue(session, ref);
  image.bytes = std::move(stored.bytes);
  image.block_count = stored.block_count;
  image.stream_size = stored.stream_size;
  return image;
}

// Checks run in order: the field, then its block size (30749), then the mode (30754), all before
// anything is read. kWrite mode, or a null record, starts from the field's empty image. A negative
// stream_size in the start image is refused with 30742.
std::unique_ptr<RzvLocalBLOBStream> RzvBaseBlobManager::OpenBlobStream(int32_t session,
                                                                       uint8_t* record,
                                                                       int field_no,
                                                                       RzvBlobStreamMode mode) {
  CheckBlobField(field_no);
  const RzvFieldDef& field = fields_.Item(field_no);
  if (field.BlobBlockSize() <= 0) {
    throw RzvException(30749, "Stream block size = 0 is not allowed");
  }
  if (mode != RzvBlobStreamMode::kWrite && mode != RzvBlobStreamMode::kRead &&
      mode != RzvBlobStreamMode::kReadWrite) {
    throw RzvException::Format(30754, "Invalid blob stream mode = %d", static_cast<int32_t>(mode));
  }
  RzvBlobImage start = EmptyImage(field_no);
  if (mode != RzvBlobStreamMode::kWrite && record) start = ReadBlobImage(session, record, field_no);
  if (start.stream_size < 0) throw RzvException(30742, "Invalid blob field size");
  return std::make_unique<RzvLocalBLOBStream>(record, field_no, mode, field, start);
}

// An unchanged stream, or one without a record, leaves everything as it is. The new entry is added
// before the old handle is dropped, so if Add raises because handles are used up, the record still
// names its previous value. A value truncated to 0 bytes leaves the field NULL but with an entry.
void RzvBaseBlobManager::CloseBlobStream(RzvLocalBLOBStream& stream) {
  if (!stream.Modified() || !stream.Record()) return;
  RzvBlobCacheEntry entry;
  entry.field_no = stream.FieldNo();
  entry.image = stream.Image();
  entry.modified = true;
  uint8_t* record = stream.Record();
  const bool empty = entry.image.stream_size == 0;
  const uint32_t handle = cache_.Add(std::move(entry));
  cache_.Drop(SlotHandle(record, stream.FieldNo()));
  SetSlotHandle(record, stream.FieldNo(), handle);
  SetNullBit(record, stream.FieldNo(), empty);
}

// Every check and conversion that can raise runs before cache_ is touched, so a bad image leaves
// both the cache and the record unchanged. An image with stream_size 0 becomes the field's empty
// entry and a NULL field, whatever its bytes.
void RzvBaseBlobManager::WriteBlobImage(uint8_t* record, int field_no, const RzvBlobImage& image) {
  CheckBlobField(field_no);
  const RzvFieldDef& field = fields_.Item(field_no);
  if (image.stream_size < 0) throw RzvException(30742, "Invalid blob field size");
  RzvBlobCacheEntry entry;
  entry.field_no = field_no;
  entry.modified = true;
  entry.image = EmptyImage(field_no);
  if (image.stream_size > 0) {
    // Opening the source checks its settings and every block header.
    RzvMemoryStream source;
    if (!image.bytes.empty())
      source.Write(image.bytes.data(), static_cast<int64_t>(image.bytes.size()));
    source.Seek(0, kRzvSeekFromStart);
    RzvCompressedBLOBStream value(source, SettingsOf(image), false, false);
    if (SameSettings(image, field)) {
      entry.image.bytes = image.bytes;
      entry.image.block_count = image.block_count;
      entry.image.stream_size = image.stream_size;
      // A plain value is exactly its bytes.
      if (image.comp_alg == 0) {
        // Bytes past stream_size are cut off: 12 bytes with stream_size 10 keep the first 10.
        entry.image.bytes.resize(static_cast<size_t>(image.stream_size));
        entry.image.block_count = 0;
      }
    } else {
      // Decodes value in pieces of the field's block size and writes them to a compressed stream
      // over target that uses the field's settings.
      RzvMemoryStream target;
      RzvCompressedStreamSettings settings;
      settings.block_size = field.BlobBlockSize();
      settings.comp_alg = field.BlobCompressionAlgorithm();
      settings.comp_mode = field.BlobCompressionMode();
      RzvCompressedBLOBStream encoded(target, settings, true, false);
      std::vector<uint8_t> piece(static_cast<size_t>(field.BlobBlockSize()));
      for (;;) {
        const int64_t n = value.Read(piece.data(), static_cast<int64_t>(piece.size()));
        if (n <= 0) break;
        encoded.Write(piece.data(), n);
      }
      // The decoded length must equal the declared size. An image declaring 5000 bytes whose
      // blocks yield only 4096 raises 30742 here, before the cache changes.
      if (encoded.Size() != image.stream_size) {
        throw RzvException(30742, "Invalid blob field size");
      }
      const RzvCompressedStreamSettings done = encoded.Settings();
      entry.image.block_count = static_cast<uint32_t>(done.block_count);
      entry.image.stream_size = done.uncompressed_size;
      entry.image.bytes.resize(static_cast<size_t>(target.Size()));
      target.Seek(0, kRzvSeekFromStart);
      if (!entry.image.bytes.empty()) {
        target.Read(entry.image.bytes.data(), static_cast<int64_t>(entry.image.bytes.size()));
      }
    }
  }
  const bool empty = entry.image.stream_size == 0;
  const uint32_t handle = cache_.Add(std::move(entry));
  cache_.Drop(SlotHandle(record, field_no));
  SetSlotHandle(record, field_no, handle);
  SetNullBit(record, field_no, empty);
}

// Only cache entries and handles go; reference bytes and NULL bits are left alone, so the record
// falls back to its stored value.
void RzvBaseBlobManager::ReleaseRecordBlobs(uint8_t* record) {
  for (int f = 0; f < fields_.Count(); ++f) {
    if (!IsBlobStorageType(fields_.Item(f).StorageType())) continue;
    cache_.Drop(SlotHandle(record, f));
    SetSlotHandle(record, f, 0);
  }
}

// On insert, the first loop refuses a non-NULL field that carries a stored reference but no cache
// entry, before the second loop changes any field. The second loop clears the reference of each
// field with a modified entry, for StoreRecordBlobs to fill. It zeroes the handle of every other
// field and takes that field's reference from old, or sets kNoBlob.
void RzvBaseBlobManager::PrepareRecordBlobs(uint8_t* record, const uint8_t* old) const {
  // Checked for every field before any is changed.
  if (!old) {
    for (int f = 0; f < fields_.Count(); ++f) {
      if (!IsBlobStorageType(fields_.Item(f).StorageType())) continue;
      if (!cache_.Find(SlotHandle(record, f), f) && !IsNullBitSet(record, f) &&
          IsStoredBlobReference(SlotReference(record, f))) {
        throw RzvException::Format(
            30748, "Cannot insert a stored BLOB reference without its value. Field: '%s'",
            fields_.Item(f).Name());
      }
    }
  }
  for (int f = 0; f < fields_.Count(); ++f) {
    if (!IsBlobStorageType(fields_.Item(f).StorageType())) continue;
    const RzvBlobCacheEntry* entry = cache_.Find(SlotHandle(record, f), f);
    if (entry && entry->modified) {
      SetNullBit(record, f, entry->image.stream_size == 0);
      SetSlotReference(record, f, kNoBlob);
      continue;
    }
    SetSlotHandle(record, f, 0);
    // The old record's reference replaces whatever bytes the caller left in record. An unchanged
    // field therefore keeps exactly the stored reference, and a field NULL in either record
    // becomes NULL.
    if (old && !IsNullBitSet(record, f) && !IsNullBitSet(old, f)) {
      SetSlotReference(record, f, SlotReference(old, f));
    } else {
      SetNullBit(record, f, true);
      SetSlotReference(record, f, kNoBlob);
    }
  }
}

// Each modified entry with a non-empty value is written through WriteValue; an empty one leaves
// kNoBlob and a NULL field. Either way its handle is listed for DropStoredEntries. On update, an
// old stored reference counts as replaced unless the record still carries the same one: a field
// kept by PrepareRecordBlobs compares equal and is skipped, while one given a new value or made
// NULL is listed.
RzvBlobStoreResult RzvBaseBlobManager::StoreRecordBlobs(int32_t session, uint8_t* record,
                                                        const uint8_t* old) {
  RzvBlobStoreResult result;
  for (int f = 0; f < fields_.Count(); ++f) {
    if (!IsBlobStorageType(fields_.Item(f).StorageType())) continue;
    const uint32_t handle = SlotHandle(record, f);
    const RzvBlobCacheEntry* entry = cache_.Find(handle, f);
    if (!entry || !entry->modified) continue;
    RzvBlobReference ref = kNoBlob;
    if (entry->image.stream_size > 0) ref = WriteValue(session, entry->image);
    SetSlotReference(record, f, ref);
    SetNullBit(record, f, !IsStoredBlobReference(ref));
    result.stored_handles.push_back(handle);
  }
  if (old) {
    for (int f = 0; f < fields_.Count(); ++f) {
      if (!IsBlobStorageType(fields_.Item(f).StorageType()) || IsNullBitSet(old, f)) continue;
      const RzvBlobReference before = SlotReference(old, f);
      if (!IsStoredBlobReference(before)) continue;
      if (!IsNullBitSet(record, f) && SlotReference(record, f) == before) continue;
      result.replaced.push_back(before);
    }
  }
  return result;
}

// Frees exactly the references StoreRecordBlobs listed, nothing taken from the working record.
void RzvBaseBlobManager::FreeReplacedBlobs(int32_t session, const RzvBlobStoreResult& result) {
  for (const RzvBlobReference& ref : result.replaced) FreeValue(session, ref);
}

void RzvBaseBlobManager::DropStoredEntries(const RzvBlobStoreResult& result) {
  for (uint32_t handle : result.stored_handles) cache_.Drop(handle);
}

// NULL fields and references that are not stored are skipped.
void RzvBaseBlobManager::FreeRecordBlobs(int32_t session, const uint8_t* stored) {
  for (int f = 0; f < fields_.Count(); ++f) {
    if (!IsBlobStorageType(fields_.Item(f).StorageType()) || IsNullBitSet(stored, f)) continue;
    const RzvBlobReference ref = SlotReference(stored, f);
    if (IsStoredBlobReference(ref)) FreeValue(session, ref);
  }
}

}  // namespace rzv
