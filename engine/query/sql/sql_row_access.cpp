/*
 * Writes converted values into a cursor's record buffer, sending BLOB fields through the cursor's
 * BLOB stream. It also exposes that buffer as an expression field source whose BLOB reads go back
 * to the cursor, and classifies exceptions as lock conflicts or not.
 */
#include "engine/query/sql/sql_row_access.h"

#include <cstring>
#include <string>

#include "engine/query/database/database_error.h"
#include "engine/query/dataset/field.h"
#include "engine/storage/base/exception.h"
#include "engine/table/cursor/local_cursor.h"
#include "engine/table/records/record_buffer.h"

namespace rzv {

void RzvSqlWriteField(RzvLocalCursor& cursor, int field_no, const RzvVariant& value) {
  const RzvFieldDef& def = cursor.TableFields().Item(field_no);
  if (IsBlobStorageType(def.StorageType())) {
    std::string bytes;
    if (!value.IsNull()) {
      // A BLOB value is written as its bytes and any other value as its string form; a null writes
      // nothing, leaving the opened stream empty.
      bytes = value.Type() == RzvStorageType::kBlob ? value.AsBytes() : value.AsString();
    }
    RzvLocalBLOBStream& stream = cursor.OpenBlobStream(field_no, 0);
    if (!bytes.empty()) stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    cursor.CloseBlobStream(field_no);
    return;
  }
  uint8_t* record = cursor.RecordBuffer();
  uint8_t* slot = record + def.MemoryOffset();
  const RzvVariant converted = RzvConvertForField(value, def);
  if (converted.IsNull()) {
    // A null clears the slot and sets the null bit; otherwise the converted value is copied and
    // the bit cleared, which undoes an earlier null.
    std::memset(slot, 0, static_cast<size_t>(def.MemoryDataSize()));
    SetNullBit(record, field_no, true);
  } else {
    converted.CopyTo(slot, static_cast<size_t>(def.MemoryDataSize()));
    SetNullBit(record, field_no, false);
  }
}

std::unique_ptr<RzvRecordFieldSource> RzvSqlCursorFieldSource(RzvLocalCursor& cursor) {
  auto source = std::make_unique<RzvRecordFieldSource>(cursor.TableFields());
  source->SetRecord(cursor.RecordBuffer());
  RzvLocalCursor* c = &cursor;
  source->SetBlobReader([c](const uint8_t* record, int32_t field_no, RzvVariant& value) {
    const RzvStorageType type = c->TableFields().Item(field_no).StorageType();
    const std::vector<uint8_t> bytes = c->ReadBlobValue(field_no, record);
    // The value starts as an empty variant of the field's type and stays so when the BLOB has no
    // bytes.
    value = RzvVariant(type);
    if (bytes.empty()) return;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (type == RzvStorageType::kBlob) {
      value.SetAsBytes(text, RzvStorageType::kBlob);
    } else {
      value.SetAsString(text, type);
    }
  });
  return source;
}

bool RzvSqlIsLockConflict(const std::exception& e) {
  // Engine errors are judged by their error code and RzvExceptions by their native error; any
  // other exception is not a conflict.
  if (const auto* engine = dynamic_cast<const RzvEngineError*>(&e)) {
    return engine->ErrorCode() == -12 || engine->ErrorCode() == -13;
  }
  if (const auto* rzv = dynamic_cast<const RzvException*>(&e)) {
    switch (rzv->NativeError()) {
      case 20208:  // table open exclusively elsewhere
      case 20209:  // table locked at open
      case 20223:  // post lock of UPDATE and DELETE
      case 20224:  // post lock of INSERT ... SELECT
      case 20225:  // read locks of a SELECT
        return true;
      default:
        return false;
    }
  }
  return false;
}

}  // namespace rzv
