// The constraint and uniqueness rules every kind of table data applies to a
// working record, independent of where the records live: binding a
// constraint definition to a table's fields and indexes, checking a record
// against the definitions, the duplicate test of unique and primary indexes,
// and the constraint an index with unique keys brings along.
//
// The functions read the table's state through RzvTableRecordRules and
// change nothing; the caller serialises them with its record operations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/table/btree/btree_record_index.h"
#include "engine/table/btree/index_def.h"
#include "engine/table/records/field_def.h"
#include "engine/table/table_data/constraint_def.h"

namespace rzv {

using RzvRecordIndexes = std::vector<std::unique_ptr<RzvBTreeRecordIndex>>;
using RzvConstraintDefList = std::vector<std::unique_ptr<RzvConstraintDef>>;

// What the rules need to know of one table.
struct RzvTableRecordRules {
  const std::string& table_name;
  int32_t table_id;
  const RzvFieldDefs& fields;
  const RzvRecordIndexes& indexes;
  const RzvConstraintDefList& constraints;
  int64_t record_count;
};

// Fills the table and object ids and the column field ids of def from the
// table's names; "Not implemented yet" for a type this engine does not
// check, "Field '%s' not found" / "Index '%s' not found" for unknown names.
void RzvBindConstraint(const RzvTableRecordRules& table, RzvConstraintDef& def);

// The table's constraints against a working record (old_record and id given
// for an update, whose own key is no duplicate). Raises the constraint's
// message, or returns false when raise is not set.
bool RzvCheckConstraints(int32_t session, const RzvTableRecordRules& table, const uint8_t* record,
                         const uint8_t* old_record, const RzvRecordID* id, bool raise);

// Every index that requires unique keys refuses a duplicate of the record's
// key: "Primary Key constraint '%s' violated. Duplicate found." or
// "Constraint unique '%s' violated. Duplicate found." with the index name.
void RzvCheckUniqueKeys(int32_t session, const RzvRecordIndexes& indexes, const uint8_t* record,
                        const uint8_t* old_record, const RzvRecordID* id);

// The constraint an index with unique keys brings along: "C_PK" or
// "C_Unique", then "$" and each column name; null for other indexes. The
// caller gives it its ObjectID and binds it.
std::unique_ptr<RzvConstraintDef> RzvIndexConstraint(const RzvIndexDef& def);

}  // namespace rzv
