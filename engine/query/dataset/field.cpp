/*
 * Converts variants to the storage type of a field definition and gives RzvField typed getters and
 * setters over the dataset's active record. Reads go through the dataset's ReadValue on the active
 * record, giving a null variant, an empty string, zero or false when there is no record. Writes
 * pass CheckFieldWrite, then RzvConvertForField, then WriteFieldValue; blob fields skip the
 * conversion and go to WriteBlob. Conversion raises the out-of-range error for integers beyond the
 * target width or singles beyond FLT_MAX, and the too-long error for text or bytes longer than the
 * field's size.
 */
#include "engine/query/dataset/field.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "engine/query/dataset/dataset.h"
#include "engine/storage/base/exception.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/types/date_time.h"

namespace rzv {

namespace {

using T = RzvStorageType;

// Counts every storage type declared from kShortint through kCardinal as an integer, so it depends
// on the order of RzvStorageType.
bool IsIntegerStorage(T t) {
  return t >= T::kShortint && t <= T::kCardinal;
}

bool IsFloatStorage(T t) {
  return t == T::kSingle || t == T::kFloat || t == T::kExtended || t == T::kCurrency;
}

// Types without a case get the full int64 range. Example: kWord gives 0 .. 65535.
void IntegerBounds(T t, int64_t& lo, int64_t& hi) {
  switch (t) {
    case T::kShortint:
      lo = INT8_MIN, hi = INT8_MAX;
      break;
    case T::kSmallint:
      lo = INT16_MIN, hi = INT16_MAX;
      break;
    case T::kInteger:
      lo = INT32_MIN, hi = INT32_MAX;
      break;
    case T::kByte:
      lo = 0, hi = UINT8_MAX;
      break;
    case T::kWord:
      lo = 0, hi = UINT16_MAX;
      break;
    case T::kCardinal:
      lo = 0, hi = UINT32_MAX;
      break;
    default:
      lo = INT64_MIN, hi = INT64_MAX;
      break;
  }
}

// Used only to build error messages: a value whose AsString throws prints as "?", so formatting
// the error does not raise a second exception.
std::string ValueText(const RzvVariant& value) {
  try {
    return value.AsString();
  } catch (...) {
    return std::string(1, '?');
  }
}

[[noreturn]] void OutOfRange(const RzvVariant& value, const RzvFieldDef& def) {
  const std::string text = ValueText(value);
  throw RzvException::Format(30880, "Value %s is out of range for field '%s'", text, def.Name());
}

// Casts a copy, leaving value untouched. Only an RzvException from the cast means "not a whole
// number"; any other exception propagates to the caller.
bool TextAsWholeNumber(const RzvVariant& value, int64_t& n) {
  RzvVariant copy = value;
  try {
    copy.CastTo(T::kLargeint);
  } catch (const RzvException&) {
    return false;
  }
  n = copy.AsLargeint();
  return true;
}

RzvVariant ToInteger(const RzvVariant& value, const RzvFieldDef& def) {
  const T target = def.StorageType();
  int64_t lo = 0, hi = 0;
  IntegerBounds(target, lo, hi);
  int64_t n = 0;
  const T source = value.Type();
  // A cardinal is read through AsCardinal, so values above INT32_MAX stay positive when widened.
  if (IsIntegerStorage(source) || source == T::kLogical) {
    n = source == T::kCardinal ? static_cast<int64_t>(value.AsCardinal()) : value.AsLargeint();
  } else if (IsStringStorageType(source) && TextAsWholeNumber(value, n)) {
    // Whole numbers in text keep every digit.
  } else if (IsStringStorageType(source) || IsFloatStorage(source)) {
    // Text that is not a whole number, and every float, goes through double and is rounded to the
    // nearest integer.
    RzvVariant copy = value;
    copy.CastTo(T::kFloat);
    // std::round rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    const double r = std::round(copy.AsFloat());
    // 2^63 is the first double above INT64_MAX.
    if (!std::isfinite(r) || r < -9223372036854775808.0 || r >= 9223372036854775808.0) {
      OutOfRange(value, def);
    }
    // The range test above keeps r inside int64, so this conversion is defined.
    n = static_cast<int64_t>(r);
  } else {
    // Sources that are neither numbers nor text are cast straight to the target, with no range
    // test.
    RzvVariant copy = value;
    copy.CastTo(target);
    return copy;
  }
  // Example: 300 for a kShortint (-128 .. 127) raises out of range; 200 for a kByte passes.
  if (n < lo || n > hi) OutOfRange(value, def);
  RzvVariant result;
  switch (target) {
    case T::kShortint:
      result.SetAsShortint(static_cast<int8_t>(n));
      break;
    case T::kSmallint:
      result.SetAsSmallint(static_cast<int16_t>(n));
      break;
    case T::kInteger:
      result.SetAsInteger(static_cast<int32_t>(n));
      break;
    case T::kByte:
      result.SetAsByte(static_cast<uint8_t>(n));
      break;
    case T::kWord:
      result.SetAsWord(static_cast<uint16_t>(n));
      break;
    case T::kCardinal:
      result.SetAsCardinal(static_cast<uint32_t>(n));
      break;
    default:
      result.SetAsLargeint(n);
      break;
  }
  return result;
}

}  // namespace

RzvVariant RzvConvertForField(const RzvVariant& value, const RzvFieldDef& def) {
  const T target = def.StorageType();
  // A null input gives a null of the field's own type, so every field type accepts null here.
  if (value.IsNull()) return RzvVariant(target);
  if (IsIntegerStorage(target)) return ToInteger(value, def);
  RzvVariant copy = value;
  // Infinities pass this test; only finite values beyond FLT_MAX are rejected.
  if (target == T::kSingle && value.Type() != T::kSingle) {
    copy.CastTo(T::kFloat);
    const double d = copy.AsFloat();
    if (std::isfinite(d) && std::fabs(d) > FLT_MAX) OutOfRange(value, def);
  }
  // The float cast above served only the range test; the real conversion restarts from the
  // original value.
  copy = value;
  if (IsStringStorageType(target) || target == T::kMemo || target == T::kWideMemo) {
    copy.CastTo(target);
    if (IsStringStorageType(target)) {
      const size_t length =
          IsWideStorageType(target) ? copy.AsWideString().size() : copy.AsString().size();
      // Wide types count wide characters, others count bytes; a length equal to Size is accepted.
      if (length > static_cast<size_t>(def.Size())) {
        throw RzvException::Format(30881,
                                   "Text of %d characters is too long for field '%s' of size %d",
                                   static_cast<int64_t>(length), def.Name(), def.Size());
      }
    }
    return copy;
  }
  // Byte fields reuse the text error message, reporting the byte count as characters.
  if (target == T::kBytes || target == T::kVarBytes) {
    copy.CastTo(target);
    if (copy.AsBytes().size() > static_cast<size_t>(def.Size())) {
      throw RzvException::Format(
          30881, "Text of %d characters is too long for field '%s' of size %d",
          static_cast<int64_t>(copy.AsBytes().size()), def.Name(), def.Size());
    }
    return copy;
  }
  copy.CastTo(target);
  return copy;
}

RzvField::RzvField(RzvDataSet& dataset, int field_no, int table_field_no, const RzvFieldDef& def)
    : dataset_(dataset), field_no_(field_no), table_no_(table_field_no), def_(def) {}

const uint8_t* RzvField::Record() const {
  return dataset_.ActiveRecordConst();
}

bool RzvField::IsNull() const {
  const uint8_t* record = Record();
  if (!record) return true;
  // For blobs, null is decided by the read value rather than by the record's null bit.
  if (IsBlob()) return Value().IsNull();
  return IsNullBitSet(record, table_no_);
}

RzvVariant RzvField::Value() const {
  const uint8_t* record = Record();
  if (!record) return RzvVariant(def_.StorageType());
  return dataset_.ReadValue(table_no_, record);
}

std::string RzvField::AsString() const {
  const RzvVariant v = Value();
  if (v.IsNull()) return {};
  // Blob contents come back as raw bytes, not as converted text.
  if (v.Type() == T::kBlob) return v.AsBytes();
  return v.AsString();
}

int64_t RzvField::AsLargeint() const {
  const RzvVariant v = Value();
  if (v.IsNull()) return 0;
  if (v.Type() == T::kCardinal) return v.AsCardinal();
  return v.AsLargeint();
}

int32_t RzvField::AsInteger() const {
  const int64_t n = AsLargeint();
  // Example: a stored 3000000000 fits AsLargeint but raises here.
  if (n < INT32_MIN || n > INT32_MAX) {
    throw RzvException::Format(30880, "Value %s is out of range for field '%s'", n, FieldName());
  }
  return static_cast<int32_t>(n);
}

double RzvField::AsFloat() const {
  const RzvVariant v = Value();
  if (v.IsNull()) return 0;
  // Date and time values are turned into day counts through AsDateTime.
  if (IsDateTimeStorageType(v.Type())) return AsDateTime();
  return v.AsFloat();
}

bool RzvField::AsBoolean() const {
  const RzvVariant v = Value();
  return !v.IsNull() && v.AsBoolean();
}

double RzvField::AsDateTime() const {
  const RzvVariant v = Value();
  if (v.IsNull()) return 0;
  switch (v.Type()) {
    case T::kDate:
      return static_cast<double>(v.AsDate()) - kRzvDateDelta;
    case T::kTime:
      // A time becomes the fraction of a day it covers.
      return static_cast<double>(v.AsTime()) / kRzvMsPerDay;
    case T::kDateTime:
      return RzvDateTimeToDays(v.AsDateTime());
    default:
      return v.AsFloat();
  }
}

void RzvField::Store(const RzvVariant& converted) {
  dataset_.WriteFieldValue(*this, table_no_, converted);
}

void RzvField::SetValue(const RzvVariant& value) {
  dataset_.CheckFieldWrite(*this);
  if (IsBlob()) {
    std::string bytes;
    // Non-blob variants are written as their text; a null writes empty bytes.
    if (!value.IsNull()) bytes = value.Type() == T::kBlob ? value.AsBytes() : value.AsString();
    dataset_.WriteBlob(table_no_, bytes);
    return;
  }
  Store(RzvConvertForField(value, def_));
}

void RzvField::SetAsString(std::string_view text) {
  RzvVariant v;
  v.SetAsString(text);
  // An empty string becomes a typed null, so setting "" clears the field.
  if (text.empty()) v = RzvVariant(T::kString);
  SetValue(v);
}

void RzvField::SetAsLargeint(int64_t n) {
  RzvVariant v;
  v.SetAsLargeint(n);
  SetValue(v);
}

void RzvField::SetAsFloat(double d) {
  RzvVariant v;
  v.SetAsFloat(d);
  SetValue(v);
}

void RzvField::SetAsCurrency(double d) {
  RzvVariant v;
  v.SetAsCurrency(d);
  SetValue(v);
}

void RzvField::SetAsBoolean(bool b) {
  RzvVariant v;
  v.SetAsBoolean(b);
  SetValue(v);
}

void RzvField::SetAsDateTime(double days) {
  RzvVariant v;
  const T storage = def_.StorageType();
  RzvDateTime dt;
  // Day counts that RzvDateTime cannot hold raise out of range before anything is written.
  if (!RzvTryDateTimeFromDays(days, dt)) {
    throw RzvException::Format(30880, "Value %s is out of range for field '%s'", days, FieldName());
  }
  if (storage == T::kDate) {
    v.SetAsDate(dt.date);
  } else if (storage == T::kTime) {
    v.SetAsTime(dt.time);
  } else if (storage == T::kDateTime) {
    v.SetAsDateTime(dt);
  } else {
    // Fields not of date or time storage receive the day count as a float, converted by SetValue.
    v.SetAsFloat(days);
  }
  SetValue(v);
}

void RzvField::Clear() {
  // Clearing passes through SetValue, so it meets the same write checks as any other assignment.
  SetValue(RzvVariant(def_.StorageType()));
}

}  // namespace rzv
