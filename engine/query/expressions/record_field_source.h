// RzvRecordFieldSource: the field source of a filter evaluated on a table's
// working records (the layout of RzvFieldDefs: null bitmap, then every
// field's MemoryDataSize bytes). Binding resolves names in the field list
// the filter was parsed against; evaluation reads the record it is pointed
// at. BLOB fields (MEMO, WIDEMEMO, BLOB ...) hold only a reference in the
// record, so their values come through a BLOB reader the cursor supplies.
//
// The source remembers the layout it was bound to (type, offset and size of
// every field). A caller that hands in another field list object is checked
// against it once; a list that no longer matches is refused, since the tree
// was bound to the old field types.
//
// Not thread-safe: one filter belongs to one cursor, whose database
// critical section serialises its calls.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/query/expressions/expr_field_source.h"
#include "engine/table/search/search_expression.h"

namespace rzv {

class RzvRecordFieldSource : public RzvExprFieldSource {
 public:
  // fields must stay valid until the next UseFields or SetRecord call.
  explicit RzvRecordFieldSource(const RzvFieldDefs& fields);

  // Makes fields the list the record is read through. Raises "Filter bound
  // to another field list: %s" (30150) when its layout differs from the one
  // the source was made with.
  void UseFields(const RzvFieldDefs& fields) {
    // The size too: a list freed and another built at its address.
    if (&fields != fields_ || fields.WorkingRecordSize() != record_size_) AdoptFields(fields);
  }
  void SetRecord(const uint8_t* record) { record_ = record; }
  void SetBlobReader(RzvSearchExpression::BlobReader reader) { blob_reader_ = std::move(reader); }
  const RzvFieldDefs& Fields() const { return *fields_; }

  int32_t FieldNumber(std::string_view name) const override;
  const RzvFieldDef& FieldDefinition(int32_t field_no) const override;
  // Raises "Cannot read BLOB field '%s': no BLOB reader is set" (30151) for
  // a BLOB field when no reader is set.
  void ReadField(int32_t field_no, RzvVariant& value) override;

 private:
  struct Slot {
    RzvStorageType type;
    int32_t offset;
    int32_t size;
    bool blob;
  };
  void AdoptFields(const RzvFieldDefs& fields);

  const RzvFieldDefs* fields_;
  std::vector<Slot> slots_;
  int32_t record_size_;
  const uint8_t* record_ = nullptr;
  RzvSearchExpression::BlobReader blob_reader_;
};

}  // namespace rzv
