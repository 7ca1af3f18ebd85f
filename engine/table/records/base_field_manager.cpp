/*
 * Keeps a table's field list with one 64-bit autoincrement counter per field. Replacing or reading
 * the field list resets every counter to its field's InitialValue, so persisted counters must be
 * read or restored after the list. On insert, ApplyAutoincValues draws values for NULL fields
 * through NextAutoincValue and raises counters for larger supplied values. It then writes the
 * drawn values into the record and the session, which LastAutoincValue consults before the
 * counters.
 */
#include "engine/table/records/base_field_manager.h"

#include <algorithm>

#include "engine/storage/base/byte_order.h"
#include "engine/storage/base/exception.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/types/integer_encoding.h"

namespace rzv {

namespace {

using S = RzvStorageType;

// Largest value the storage type of an autoincrement field holds. A counter
// beyond it would be stored cut to its low bytes, handing out small or
// negative numbers that collide with earlier ones.
int64_t StorageMax(RzvStorageType type) {
  switch (type) {
    case S::kShortint:
      return INT8_MAX;
    case S::kSmallint:
      return INT16_MAX;
    case S::kInteger:
      return INT32_MAX;
    case S::kByte:
      return UINT8_MAX;
    case S::kWord:
      return UINT16_MAX;
    case S::kCardinal:
      return UINT32_MAX;
    default:
      return INT64_MAX;
  }
}

}  // namespace

void RzvBaseFieldManager::SetFieldDefs(const RzvFieldDefs& defs) {
  field_defs_.Assign(defs);
  ResetCounters();
}

void RzvBaseFieldManager::ReadFieldDefs(RzvMetadataReader& in) {
  field_defs_.Read(in);
  ResetCounters();
}

void RzvBaseFieldManager::ResetCounters() {
  autoinc_last_values_.assign(static_cast<size_t>(field_defs_.Count()), 0);
  for (int i = 0; i < field_defs_.Count(); ++i) {
    if (IsAutoincType(field_defs_[i].DataType())) {
      autoinc_last_values_[static_cast<size_t>(i)] = field_defs_[i].InitialValue();
    }
  }
}

void RzvBaseFieldManager::WriteAutoincValues(RzvMetadataWriter& out) const {
  out.WriteLE<int32_t>(static_cast<int32_t>(autoinc_last_values_.size()));
  for (int64_t v : autoinc_last_values_) out.WriteLE<int64_t>(v);
}

void RzvBaseFieldManager::RestoreAutoincValues(const std::vector<int64_t>& values) {
  // Copies only as many values as both vectors hold: with 3 fields and 5 values the last 2 are
  // ignored, and with 2 values the third counter keeps its value.
  size_t n = std::min(values.size(), autoinc_last_values_.size());
  std::copy_n(values.begin(), n, autoinc_last_values_.begin());
}

void RzvBaseFieldManager::ReadAutoincValues(RzvMetadataReader& in) {
  int32_t count = in.ReadLE<int32_t>();
  if (count < 0 || static_cast<size_t>(count) > in.Remaining() / 8) {
    // Reading the values themselves reports the short read.
    std::vector<uint8_t> rest(in.Remaining() + 1);
    in.Read(rest.data(), rest.size());
  }
  std::vector<int64_t> values(static_cast<size_t>(count));
  for (int64_t& v : values) v = in.ReadLE<int64_t>();
  // All values are read before any counter changes, so a short read throws with the counters
  // untouched; extras are then dropped as in RestoreAutoincValues.
  size_t n = std::min(values.size(), autoinc_last_values_.size());
  std::copy_n(values.begin(), n, autoinc_last_values_.begin());
}

void RzvBaseFieldManager::CheckFieldNo(int field_no) const {
  if (field_no < 0 || field_no >= field_defs_.Count()) {
    throw RzvException::Format(30506, "Field #%d not found", field_no);
  }
}

int64_t RzvBaseFieldManager::NextAutoincValue(int field_no) {
  CheckFieldNo(field_no);
  const RzvFieldDef& def = field_defs_[field_no];
  int64_t& counter = autoinc_last_values_[static_cast<size_t>(field_no)];
  // An Increment of 0 would never advance the counter, so it counts as 1.
  int64_t step = def.Increment() != 0 ? def.Increment() : 1;
  int64_t limit = StorageMax(def.StorageType());
  // A MaxValue of 0 means no field limit; a kSmallint field with MaxValue 100000 is still capped
  // at 32767.
  if (def.MaxValue() != 0) limit = std::min(limit, def.MaxValue());
  int64_t next = 0;
  // The 64-bit addition is checked first, so a counter near INT64_MAX with a positive step is
  // caught instead of wrapping to a negative value.
  bool overflow = __builtin_add_overflow(counter, step, &next);
  if (overflow || next > limit) {
    if (!def.Cycled()) {
      // A non-cycled field still consumes the value past the limit: a kSmallint counter at 32767
      // becomes 32768 before the error, so every later call also fails.
      if (!overflow) counter = next;
      throw RzvException::Format(30504, "Autoinc max value exceeded for field '%s'", def.Name());
    }
    next = def.MinValue();
  }
  counter = next;
  return counter;
}

void RzvBaseFieldManager::ApplyAutoincValues(RzvSessionSequenceValues& session, uint8_t* record) {
  if (record == nullptr) throw RzvException(10529, "Nil pointer occured");
  // Record and session change only once every field has its value: a field
  // past its maximum fails the insert with the record as the caller wrote it.
  // Counters already advanced stay advanced; those values are used up.
  struct Taken {
    int field_no;
    int64_t value;
    bool generated;
  };
  std::vector<Taken> taken;
  for (int i = 0; i < field_defs_.Count(); ++i) {
    const RzvFieldDef& def = field_defs_[i];
    if (!IsAutoincType(def.DataType())) continue;
    int64_t& counter = autoinc_last_values_[static_cast<size_t>(i)];
    if (IsNullBitSet(record, i)) {
      taken.push_back({i, NextAutoincValue(i), true});
    } else {
      int64_t value = RzvLoadInteger(def.StorageType(), record + def.MemoryOffset());
      // Only a supplied value above the counter is recorded; with counter 10, a supplied 5 or 10
      // changes neither the counter nor the session.
      if (value > counter) {
        counter = value;
        taken.push_back({i, value, false});
      }
    }
  }
  for (const Taken& t : taken) {
    const RzvFieldDef& def = field_defs_[t.field_no];
    session.Add(def.ObjectID(), t.value);
    if (!t.generated) continue;
    uint8_t bytes[8];
    StoreLE<int64_t>(bytes, t.value);
    // Copies the low MemoryDataSize bytes of the little-endian image, so a 4-byte field receives
    // the value's low 4 bytes.
    std::copy_n(bytes, def.MemoryDataSize(), record + def.MemoryOffset());
    SetNullBit(record, t.field_no, false);
  }
}

int64_t RzvBaseFieldManager::LastAutoincValue(const RzvSessionSequenceValues& session,
                                              bool multi_user, int field_no) const {
  CheckFieldNo(field_no);
  const RzvFieldDef& def = field_defs_[field_no];
  // The session's own value wins, so a session sees the last value it drew, not one drawn later by
  // another session.
  if (auto value = session.Find(def.ObjectID())) return *value;
  if (multi_user) {
    throw RzvException::Format(
        30505, "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first",
        def.Name());
  }
  return IsAutoincType(def.DataType()) ? autoinc_last_values_[static_cast<size_t>(field_no)] : 0;
}

}  // namespace rzv
