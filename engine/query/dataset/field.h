// RzvField: one field of an open dataset, read and written by typed value
// on the dataset's current record buffer. Assignment converts to the
// field's storage type and checks that the value fits: an integer outside
// the field's range or a text longer than the field raises 30880 / 30881
// instead of keeping low bits or cutting the text (only an explicit CAST
// in an expression keeps low bits). Memo and BLOB fields go through the
// table's BLOB streams.
//
// Date-time values cross as day counts (days since 1899-12-30, fraction =
// time of day), the engine formats being day number = whole days + 693594
// and milliseconds of the day.
#pragma once

#include <cstdint>
#include <string>

#include "engine/table/records/field_def.h"
#include "engine/table/values/variant.h"

namespace rzv {

class RzvDataSet;

class RzvField {
 public:
  RzvField(RzvDataSet& dataset, int field_no, int table_field_no, const RzvFieldDef& def);

  const std::string& FieldName() const { return def_.Name(); }
  int FieldNo() const { return field_no_; }
  RzvDeclaredType DataType() const { return def_.DataType(); }
  int32_t Size() const { return def_.Size(); }
  bool IsBlob() const { return IsBlobStorageType(def_.StorageType()); }

  bool IsNull() const;
  // The value in the field's storage type (a memo as text); null when NULL.
  RzvVariant Value() const;
  std::string AsString() const;  // "" for NULL
  int64_t AsLargeint() const;    // 0 for NULL
  int32_t AsInteger() const;
  double AsFloat() const;  // 0 for NULL
  double AsCurrency() const { return AsFloat(); }
  bool AsBoolean() const;
  double AsDateTime() const;

  // Writes need edit, insert, set-key, calculated-field or filter state:
  // 10007 "Dataset not in edit or insert mode".
  void SetValue(const RzvVariant& value);
  void SetAsString(std::string_view text);
  void SetAsLargeint(int64_t v);
  void SetAsInteger(int32_t v) { SetAsLargeint(v); }
  void SetAsFloat(double v);
  void SetAsCurrency(double v);
  void SetAsBoolean(bool v);
  void SetAsDateTime(double days);
  void Clear();

 private:
  const uint8_t* Record() const;
  void Store(const RzvVariant& converted);

  RzvDataSet& dataset_;
  int field_no_;
  int table_no_;
  // A copy: the cursor rebuilds its field list on structural changes (an
  // index added on the open table), which would leave a reference dangling.
  RzvFieldDef def_;
};

// Converts value to the storage type of def for an assignment, raising
// 30880 "Value %s is out of range for field '%s'" for a number that does
// not fit and 30881 "Text of %d characters is too long for field '%s' of
// size %d" for a text that does not fit. Floats going to integer fields are
// rounded half away from zero first.
RzvVariant RzvConvertForField(const RzvVariant& value, const RzvFieldDef& def);

}  // namespace rzv
