/*
 * Resolves field references for one table's expressions. The table's own fields take the low
 * numbers and the enclosing source's fields follow them. QualifiedFieldNumber tries this table
 * first, then asks the outer source and shifts its answer up by own_count_. FieldDefinition and
 * ReadField undo that shift, so the same number reaches the same field in either source.
 */
#include "engine/query/sql/sql_row_source.h"

#include "engine/storage/internal_files/table_list.h"

namespace rzv {

RzvSqlRowSource::RzvSqlRowSource(const RzvFieldDefs& fields, std::string table_name,
                                 std::string alias, RzvExprFieldSource* outer)
    : RzvRecordFieldSource(fields),
      table_name_(std::move(table_name)),
      alias_(std::move(alias)),
      outer_(outer),
      own_count_(fields.Count()) {}

bool RzvSqlRowSource::NamesTable(std::string_view table) const {
  // An unqualified reference matches this table, so its own fields are tried before the enclosing
  // source.
  if (table.empty()) return true;
  // With an alias, the alias names the table; the table's own name too.
  return RzvTableList::SameName(table, alias_) || RzvTableList::SameName(table, table_name_);
}

int32_t RzvSqlRowSource::QualifiedFieldNumber(std::string_view table, std::string_view name) const {
  if (NamesTable(table)) {
    const int32_t own = FieldNumber(name);
    if (own >= 0) return own;
  }
  if (outer_ == nullptr) return -1;
  const int32_t no = outer_->QualifiedFieldNumber(table, name);
  if (no < 0) return -1;
  // Set only when an outer lookup succeeds, and never cleared, so one bound outer reference marks
  // the whole source as correlated.
  uses_outer_ = true;
  // Example: with 5 own fields, outer field 2 becomes 7; FieldDefinition and ReadField subtract 5
  // again before delegating.
  return own_count_ + no;
}

const RzvFieldDef& RzvSqlRowSource::FieldDefinition(int32_t field_no) const {
  // Numbers from own_count_ upward are the shifted outer numbers made by QualifiedFieldNumber; the
  // shift is removed before the call.
  if (field_no >= own_count_) return outer_->FieldDefinition(field_no - own_count_);
  return RzvRecordFieldSource::FieldDefinition(field_no);
}

void RzvSqlRowSource::ReadField(int32_t field_no, RzvVariant& value) {
  if (field_no >= own_count_) {
    outer_->ReadField(field_no - own_count_, value);
    return;
  }
  RzvRecordFieldSource::ReadField(field_no, value);
}

}  // namespace rzv
