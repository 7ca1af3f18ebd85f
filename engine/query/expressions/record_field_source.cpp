/*
 * Reads fields of a working record for the expression tree. The constructor copies each field's
 * storage type, offset, data size and blob flag into a slot, and ReadField serves values from
 * those slots out of record_. AdoptFields switches to another field list only when the count,
 * record size and every slot agree. Otherwise it raises 30150. BLOB fields go through a reader set
 * from outside.
 */
#include "engine/query/expressions/record_field_source.h"

#include <string>

#include "engine/storage/base/exception.h"
#include "engine/table/records/record_buffer.h"

namespace rzv {

RzvRecordFieldSource::RzvRecordFieldSource(const RzvFieldDefs& fields)
    : fields_(&fields), record_size_(fields.WorkingRecordSize()) {
  slots_.reserve(static_cast<size_t>(fields.Count()));
  for (int i = 0; i < fields.Count(); ++i) {
    const RzvFieldDef& def = fields.Item(i);
    // Slots keep ReadField off the definitions and give AdoptFields the layout to compare against.
    slots_.push_back({def.StorageType(), def.MemoryOffset(), def.MemoryDataSize(),
                      IsBlobStorageType(def.StorageType())});
  }
}

void RzvRecordFieldSource::AdoptFields(const RzvFieldDefs& fields) {
  std::string why;
  if (fields.Count() != static_cast<int>(slots_.size())) {
    why = "field count " + std::to_string(fields.Count()) + ", bound to " +
          std::to_string(slots_.size());
  } else if (fields.WorkingRecordSize() != record_size_) {
    why = "record size " + std::to_string(fields.WorkingRecordSize()) + ", bound to " +
          std::to_string(record_size_);
  } else {
    for (int i = 0; i < fields.Count() && why.empty(); ++i) {
      const RzvFieldDef& def = fields.Item(i);
      const Slot& s = slots_[static_cast<size_t>(i)];
      if (def.StorageType() != s.type || def.MemoryOffset() != s.offset ||
          def.MemoryDataSize() != s.size) {
        why = "field " + def.Name() + " changed";
      }
    }
  }
  if (!why.empty()) {
    throw RzvException::Format(30150, "Filter bound to another field list: %s", why);
  }
  // Reached only when every check passes; a failed call keeps the earlier list.
  fields_ = &fields;
}

int32_t RzvRecordFieldSource::FieldNumber(std::string_view name) const {
  return fields_->FindByName(name);
}

const RzvFieldDef& RzvRecordFieldSource::FieldDefinition(int32_t field_no) const {
  return fields_->Item(field_no);
}

void RzvRecordFieldSource::ReadField(int32_t field_no, RzvVariant& value) {
  const Slot& s = slots_[static_cast<size_t>(field_no)];
  // BLOBs are checked before the null bit, so the reader decides their nulls too.
  if (s.blob) {
    if (!blob_reader_) {
      throw RzvException::Format(30151, "Cannot read BLOB field '%s': no BLOB reader is set",
                                 fields_->Item(field_no).Name());
    }
    blob_reader_(record_, field_no, value);
    return;
  }
  if (IsNullBitSet(record_, field_no)) {
    value.SetNull(s.type);
    return;
  }
  // The slot's size bytes at its offset, typed by its storage type.
  value.SetData(s.type, record_ + s.offset, static_cast<size_t>(s.size));
}

}  // namespace rzv
