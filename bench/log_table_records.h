// The log table's engine definitions (fields and indexes) and working
// records for the benchmarks, built from the shared schema and rows.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "bench/log_table_schema.h"
#include "engine/table/btree/index_def.h"
#include "engine/table/records/field_def.h"
#include "engine/table/records/record_buffer.h"

namespace rzv::bench {

// types and sizes run in step with LogFields by index, and the loop runs to LogFields().size(), so
// all three must keep 25 entries in the same order. Nonzero sizes appear only on the string
// fields.
inline RzvFieldDefs LogFieldDefs() {
  using D = RzvDeclaredType;
  const D types[] = {D::kString,  D::kDate,    D::kString,  D::kString,   D::kString,
                     D::kMemo,    D::kInteger, D::kInteger, D::kInteger,  D::kInteger,
                     D::kString,  D::kString,  D::kString,  D::kInteger,  D::kAutoinc,
                     D::kFloat,   D::kFloat,   D::kFloat,   D::kCurrency, D::kLogical,
                     D::kLogical, D::kLogical, D::kInteger, D::kInteger,  D::kString};
  const int32_t sizes[] = {12, 0, 12, 12, 15, 0, 0, 0, 0, 0, 25, 25, 25,
                           0,  0, 0,  0,  0,  0, 0, 0, 0, 0, 0,  25};
  RzvFieldDefs defs;
  for (size_t i = 0; i < LogFields().size(); ++i) {
    defs.Add(RzvFieldDef(LogFields()[i].name, types[i], sizes[i]));
  }
  return defs;
}

inline RzvIndexDefs LogIndexDefs() {
  RzvIndexDefs defs;
  for (const LogIndex& index : LogIndexes()) {
    RzvIndexDef def;
    def.SetName(index.name);
    // Each column's descending flag is carried over from the shared schema unchanged.
    for (auto [name, desc] : index.columns) def.AddColumn(name, desc);
    defs.Add(def);
  }
  return defs;
}

// Packs a value into a zeroed 16-byte buffer for WriteFieldValue. Floating values are copied
// whole. Integers are widened to int64 and only the field's size in bytes is copied, capped at 8,
// e.g. a 4-byte field takes bytes 0 to 3, which are the low-order bytes on a little-endian
// machine.
template <typename T>
inline void Put(const RzvFieldDefs& defs, int field, T value, uint8_t* record) {
  uint8_t buffer[16] = {};
  const int32_t size = DatasetDataSize(defs.Item(field));
  if constexpr (std::is_floating_point_v<T>) {
    std::memcpy(buffer, &value, sizeof value);
  } else {
    const int64_t v = value;
    std::memcpy(buffer, &v, static_cast<size_t>(size) < sizeof v ? static_cast<size_t>(size) : 8);
  }
  WriteFieldValue(defs, field, buffer, record);
}

inline void BuildRecord(const RzvFieldDefs& defs, int i, uint8_t* record) {
  const LogRow r = MakeLogRow(i);
  // Resets the record first, so fields not written below (5, the memo, and 24, UserID) keep their
  // initial state.
  InitWorkingRecord(defs, record, false);
  WriteFieldValue(defs, 0, r.day_name.c_str(), record);
  Put(defs, 1, r.day_date, record);
  WriteFieldValue(defs, 2, r.time_from.c_str(), record);
  WriteFieldValue(defs, 3, r.time_to.c_str(), record);
  WriteFieldValue(defs, 4, r.annotate.c_str(), record);
  Put(defs, 6, r.tag1, record);
  Put(defs, 7, r.tag2, record);
  Put(defs, 8, r.num1, record);
  Put(defs, 9, r.num2, record);
  WriteFieldValue(defs, 10, r.group.c_str(), record);
  WriteFieldValue(defs, 11, r.tag.c_str(), record);
  WriteFieldValue(defs, 12, r.cat.c_str(), record);
  Put(defs, 13, r.rec_no, record);
  Put(defs, 14, r.rec_num, record);
  Put(defs, 15, r.week_hours, record);
  Put(defs, 16, r.month_hours, record);
  Put(defs, 17, r.total_hours, record);
  Put(defs, 18, r.week_number, record);
  Put(defs, 19, r.library_out, record);
  Put(defs, 20, r.import_in, record);
  Put(defs, 21, r.check_this, record);
  Put(defs, 22, r.mo, record);
  Put(defs, 23, r.yr, record);
}

}  // namespace rzv::bench
