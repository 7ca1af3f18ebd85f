// Record access shared by INSERT and UPDATE: writing a typed value into a
// field of a cursor's record buffer (converted to the field's type, BLOB
// values through a write stream), reading fields of the cursor's current
// record as an expression's field source, and the lock-conflict test that
// decides whether a failed pass may be tried again.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>

#include "engine/query/expressions/record_field_source.h"
#include "engine/table/values/variant.h"

namespace rzv {

class RzvLocalCursor;

// Writes value into table field field_no of cursor's own record buffer.
void RzvSqlWriteField(RzvLocalCursor& cursor, int field_no, const RzvVariant& value);

// A field source over the cursor's record buffer, BLOB fields read through
// the cursor.
std::unique_ptr<RzvRecordFieldSource> RzvSqlCursorFieldSource(RzvLocalCursor& cursor);

// True for the failures another session's locks cause ("Record is locked",
// "Table is locked"): the only ones worth another try.
bool RzvSqlIsLockConflict(const std::exception& e);

}  // namespace rzv
