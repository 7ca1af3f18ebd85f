/*
 * Implements insert-only temporary tables on top of RzvVolatileTableData, with temporary page and
 * record managers sized from a memory budget and an optional ban on temporary files. A table
 * object is built closed, and CreateTable then installs its fields, indexes and record manager. It
 * keeps typed pointers to the two managers that the base class owns. BLOB images are appended as
 * header-plus-bytes entries to one lazily created stream, and the record's BLOB slot keeps the
 * entry's offset. Updates and deletes are refused through CheckUpdatable.
 */
#include "engine/table/memory_tables/temporary_table_data.h"

#include "engine/storage/base/byte_order.h"
#include "engine/storage/base/exception.h"
#include "engine/table/records/record_buffer.h"

namespace rzv {

RzvTemporaryTableData::RzvTemporaryTableData(std::string_view name, ObjectIdSource ids,
                                             int64_t budget, bool disable_temp_files)
    : RzvVolatileTableData(name, std::move(ids),
                           std::make_unique<RzvTemporaryPageManager>(budget, disable_temp_files)),
      temporary_pages_(static_cast<RzvTemporaryPageManager*>(pages_.get())),
      budget_(budget),
      disable_temp_files_(disable_temp_files) {}

RzvTemporaryTableData::~RzvTemporaryTableData() = default;

// If CreateTable throws, the unique_ptr frees the half-built object, so no closed table escapes.
std::unique_ptr<RzvTemporaryTableData> RzvTemporaryTableData::Create(
    int32_t session, std::string_view name, const RzvFieldDefs& fields, const RzvIndexDefs& indexes,
    ObjectIdSource ids, int64_t budget, bool disable_temp_files,
    const std::vector<RzvConstraintDef>& constraints) {
  auto table =
      std::make_unique<RzvTemporaryTableData>(name, std::move(ids), budget, disable_temp_files);
  table->CreateTable(session, fields, indexes, constraints);
  return table;
}

void RzvTemporaryTableData::CreateTable(int32_t session, const RzvFieldDefs& fields,
                                        const RzvIndexDefs& indexes,
                                        const std::vector<RzvConstraintDef>& constraints) {
  // The base Create calls this factory with the working record size once the fields are installed.
  // The lambda keeps a typed raw pointer while records_ takes ownership of the manager.
  RzvVolatileTableData::Create(session, fields, indexes, constraints, [this](int32_t size) {
    auto records = std::make_unique<RzvTemporaryRecordManager>(size, budget_, disable_temp_files_);
    temporary_records_ = records.get();
    return std::unique_ptr<RzvBaseRecordManager>(std::move(records));
  });
}

// A created table keeps its managers. Only a closed one gets the new limits, through a fresh page
// manager and the dropped BLOB stream. The next BLOB write then builds a new stream with the new
// flag.
void RzvTemporaryTableData::Reconfigure(int64_t budget, bool disable_temp_files) {
  if (IsOpen()) return;
  budget_ = budget;
  disable_temp_files_ = disable_temp_files;
  pages_ = std::make_unique<RzvTemporaryPageManager>(budget, disable_temp_files);
  temporary_pages_ = static_cast<RzvTemporaryPageManager*>(pages_.get());
  blob_stream_.reset();
}

// CheckOpen comes first because records_ owns the object that temporary_records_ names, and that
// object is gone once the table is deleted.
RzvTemporaryRecordManager& RzvTemporaryTableData::Records() {
  CheckOpen();
  return *temporary_records_;
}

// This always throws, so UpdateRecord, DeleteRecord and every other caller of this check are
// refused. Inserts never call it.
void RzvTemporaryTableData::CheckUpdatable() const {
  throw RzvException::Format(30912, "Temporary table '%s' accepts inserts only", name_);
}

// No id is passed on. InsertRecord calls this right after its records_->Insert, with only
// index-key steps in between.
void RzvTemporaryTableData::UndoInsert(int32_t /*session*/, const RzvRecordID& /*id*/) {
  temporary_records_->UndoInsert();
}

int64_t RzvTemporaryTableData::BlobStreamSize() const {
  return blob_stream_ ? blob_stream_->Size() : 0;
}

void RzvTemporaryTableData::WriteBlobImage(uint8_t* record, int field_no,
                                           const RzvMemoryBlobImage& image) {
  CheckBlobField(field_no);
  if (!record) throw RzvException(30903, "Nil pointer occured");
  uint8_t* slot = record + Fields().Item(field_no).MemoryOffset();
  // An empty value takes no stream space: the slot is zeroed and the field marked NULL, which
  // ReadBlobImage turns back into an empty image.
  if (image.stream_size <= 0) {
    StoreLE<int64_t>(slot, 0);
    SetNullBit(record, field_no, true);
    return;
  }
  if (!blob_stream_) {
    blob_stream_ = std::make_unique<RzvTemporaryStream>();
    blob_stream_->SetDisableTempFiles(disable_temp_files_);
  }
  // Entries are only ever appended, so the new entry starts at the current end. For example, with
  // a 120-byte stream and a 30-byte image, the header fills 120..139, the bytes fill 140..169, the
  // slot gets 120, and the stream grows to 170.
  const int64_t offset = blob_stream_->Size();
  uint8_t header[kBlobEntryHeaderSize];
  StoreLE<int32_t>(header, image.block_count);
  StoreLE<int64_t>(header + 4, image.stream_size);
  StoreLE<int64_t>(header + 12, static_cast<int64_t>(image.bytes.size()));
  try {
    // The explicit seek is needed because an earlier ReadBlobImage may have left the position
    // anywhere inside the stream.
    blob_stream_->Seek(offset, kRzvSeekFromStart);
    if (blob_stream_->Write(header, kBlobEntryHeaderSize) != kBlobEntryHeaderSize) {
      throw RzvException::Format(30910,
                                 "Cannot write to stream. Position = %d, Stream size = %d, Block "
                                 "size = %d, Bytes Write = %d",
                                 offset, blob_stream_->Size(), kBlobEntryHeaderSize, 0);
    }
    if (!image.bytes.empty()) {
      blob_stream_->Write(image.bytes.data(), static_cast<int64_t>(image.bytes.size()));
    }
  } catch (...) {
    // A half-written entry is cut off again; nothing refers to it.
    try {
      // Truncating to the old end removes a partial header or partial image. Any error from the
      // truncation is dropped so that the first failure is the one rethrown.
      blob_stream_->SetSize(offset);
    } catch (...) {
    }
    throw;
  }
  // The record is touched only after the entry is fully written, so a failed write leaves the slot
  // and the NULL bit as they were.
  StoreLE<int64_t>(slot, offset);
  SetNullBit(record, field_no, false);
}

RzvMemoryBlobImage RzvTemporaryTableData::ReadBlobImage(const uint8_t* record, int field_no) {
  CheckBlobField(field_no);
  if (!record) throw RzvException(30903, "Nil pointer occured");
  // A NULL field yields a default image, whose stream_size callers such as ReadBlobValue treat as
  // empty.
  if (IsNullBitSet(record, field_no)) return {};
  const int64_t offset = LoadLE<int64_t>(record + Fields().Item(field_no).MemoryOffset());
  const int64_t size = BlobStreamSize();
  // The header must lie wholly inside the stream. With a 170-byte stream, offset 160 fails because
  // 160 + 20 > 170.
  if (!blob_stream_ || offset < 0 || offset + kBlobEntryHeaderSize > size) {
    throw RzvException::Format(30905, "Cannot set stream position to %d. Position = %d, Size = %d",
                               offset, blob_stream_ ? blob_stream_->Position() : 0, size);
  }
  blob_stream_->Seek(offset, kRzvSeekFromStart);
  uint8_t header[kBlobEntryHeaderSize];
  const int64_t got = blob_stream_->Read(header, kBlobEntryHeaderSize);
  if (got != kBlobEntryHeaderSize) {
    throw RzvException::Format(30906,
                               "Cannot read from stream. Position = %d, Stream size = %d, Block "
                               "size = %d, Bytes Read = %d",
                               offset, size, kBlobEntryHeaderSize, got);
  }
  RzvMemoryBlobImage image;
  image.block_count = LoadLE<int32_t>(header);
  image.stream_size = LoadLE<int64_t>(header + 4);
  const int64_t length = LoadLE<int64_t>(header + 12);
  // The image must fit between the header and the stream end. At offset 120 in a 170-byte stream,
  // lengths 0..30 pass and 31 fails. A corrupt slot or header is caught before the vector is
  // resized to a huge length.
  if (length < 0 || length > size - offset - kBlobEntryHeaderSize) {
    throw RzvException::Format(30906,
                               "Cannot read from stream. Position = %d, Stream size = %d, Block "
                               "size = %d, Bytes Read = %d",
                               offset + kBlobEntryHeaderSize, size, length, int64_t{0});
  }
  image.bytes.resize(static_cast<size_t>(length));
  if (length > 0) {
    const int64_t read = blob_stream_->Read(image.bytes.data(), length);
    if (read != length) {
      throw RzvException::Format(30906,
                                 "Cannot read from stream. Position = %d, Stream size = %d, Block "
                                 "size = %d, Bytes Read = %d",
                                 offset + kBlobEntryHeaderSize, size, length, read);
    }
  }
  return image;
}

}  // namespace rzv
