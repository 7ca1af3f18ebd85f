// RzvSqlTableDefinition: a table's structure as the table statements build
// and change it: engine field definitions (type, size, BLOB options,
// autoincrement settings, default) with their not-null marks and value
// limits, and the index definitions. Creating a table from it derives the
// constraints the way the table objects do: a primary index gives
// "C_PK$col..." , a unique one "C_Unique$col...", a not-null field
// "C_NotNull$field", a field with limits "C_Check$field".
//
// Restructure copies a table into a new structure: a table under a scratch
// name is created and filled (fields matched by name, new fields taking
// their defaults, committed in batches), then the old table is deleted and
// the new one takes its name. A failure before the swap drops the scratch
// table and leaves the old one as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/table/btree/index_def.h"
#include "engine/table/records/field_def.h"
#include "engine/table/values/variant.h"

namespace rzv {

class RzvLocalCursor;
class RzvLocalSession;

struct RzvSqlColumn {
  RzvFieldDef def;
  bool not_null = false;
  // Check limits of a non-autoincrement field; null = none.
  RzvVariant minimum;
  RzvVariant maximum;
};

struct RzvSqlTableDefinition {
  std::vector<RzvSqlColumn> columns;
  std::vector<RzvIndexDef> indexes;

  // The structure of the table open in cursor (temporary indexes left out).
  static RzvSqlTableDefinition Read(RzvLocalCursor& cursor);
  // -1 when absent; names compare case-insensitively.
  int FindColumn(std::string_view name) const;
  int FindIndex(std::string_view name) const;

  // Checks the definition as the table objects do (30499 "Missing field
  // name. FieldNo=%d, table '%s'", 30453 for a string or byte field without
  // a size, 20257 for a bad BLOB compression mode, 20050 "Cannot find index
  // field '%s'") and creates the table; refused in a transaction (20182).
  void Create(RzvLocalSession& session, std::string_view table_name) const;
};

// Gives table_name the structure target; see the header comment.
void RzvSqlRestructureTable(RzvLocalSession& session, std::string_view table_name,
                            const RzvSqlTableDefinition& target);

}  // namespace rzv
