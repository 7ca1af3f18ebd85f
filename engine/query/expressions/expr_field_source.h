// RzvExprFieldSource: what an expression needs from whatever holds the
// current record: field lookup by name, the field's definition and the
// field's value in the current record. A cursor implements it for filters;
// tests use an in-memory record list.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/table/records/field_def.h"
#include "engine/table/values/variant.h"

namespace rzv {

class RzvExprFieldSource {
 public:
  virtual ~RzvExprFieldSource() = default;
  // Number of the field called name (compared case-insensitively), or -1.
  virtual int32_t FieldNumber(std::string_view name) const = 0;
  // The field a reference "table.name" means; sources that know one table
  // only ignore the table name.
  virtual int32_t QualifiedFieldNumber(std::string_view table, std::string_view name) const {
    static_cast<void>(table);
    return FieldNumber(name);
  }
  virtual const RzvFieldDef& FieldDefinition(int32_t field_no) const = 0;
  // The field's value in the current record, a null of the field's storage
  // type when it is empty. MEMO and WIDEMEMO values come whole, as text of
  // type kMemo / kWideMemo.
  virtual void ReadField(int32_t field_no, RzvVariant& value) = 0;
  // Number of the current row of an SQL result (ROWNUM); 0 elsewhere.
  virtual int64_t RowNumber() const { return 0; }
};

}  // namespace rzv
