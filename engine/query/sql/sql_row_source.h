// RzvSqlRowSource: the field source of the expressions of one table
// operator: the table's working record (as RzvRecordFieldSource reads it),
// named by the table's name or alias, and behind it the enclosing query's
// row for correlated subqueries. Field numbers below the table's field
// count are the table's own fields; the enclosing source's fields follow
// them. A reference qualified with another table's name, or a name the
// table lacks, is looked up in the enclosing source; binding one marks the
// source as using the enclosing row (the subquery is correlated).
//
// Calls are serialised by the owning command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/query/expressions/record_field_source.h"

namespace rzv {

class RzvSqlRowSource : public RzvRecordFieldSource {
 public:
  RzvSqlRowSource(const RzvFieldDefs& fields, std::string table_name, std::string alias,
                  RzvExprFieldSource* outer);

  int32_t QualifiedFieldNumber(std::string_view table, std::string_view name) const override;
  const RzvFieldDef& FieldDefinition(int32_t field_no) const override;
  void ReadField(int32_t field_no, RzvVariant& value) override;

  // Whether table (empty: any) names this source's table.
  bool NamesTable(std::string_view table) const;
  bool UsesOuter() const { return uses_outer_; }
  int32_t OwnFieldCount() const { return own_count_; }

 private:
  std::string table_name_, alias_;
  RzvExprFieldSource* outer_;
  int32_t own_count_;
  mutable bool uses_outer_ = false;
};

}  // namespace rzv
