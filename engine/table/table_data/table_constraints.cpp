/*
 * Binding resolves a constraint's names to field and index object ids, and checking walks the
 * table's constraints against a working record, throwing or returning false at the first one that
 * fails. The unique-key test asks each index that requires unique keys about duplicates, and
 * RzvIndexConstraint derives a constraint from such an index. Checks find fields and indexes by
 * object id, so a constraint must be bound by RzvBindConstraint before it is checked; a field id
 * that no longer resolves raises "Field #%d not found".
 */
#include "engine/table/table_data/table_constraints.h"

#include "engine/storage/base/exception.h"
#include "engine/storage/internal_files/table_list.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/values/compare_field_values.h"

namespace rzv {

// Only primary, unique, not-null and check types pass; any other type raises before def is
// changed.
void RzvBindConstraint(const RzvTableRecordRules& table, RzvConstraintDef& def) {
  if (def.Type() != RzvConstraintType::kPrimary && def.Type() != RzvConstraintType::kUnique &&
      def.Type() != RzvConstraintType::kNotNull && def.Type() != RzvConstraintType::kCheck) {
    throw RzvException(30728, "Not implemented yet");
  }
  def.table_name = table.table_name;
  def.table_id = table.table_id;
  // Not-null and check constraints name a field in object_name, while primary and unique
  // constraints name an index.
  if (def.Type() == RzvConstraintType::kNotNull || def.Type() == RzvConstraintType::kCheck) {
    const int n = table.fields.FindByName(def.object_name);
    if (n < 0) throw RzvException::Format(30719, "Field '%s' not found", def.object_name);
    def.object_id = table.fields.Item(n).ObjectID();
  } else {
    // The loop does not stop at a match, so if several indexes match under RzvTableList::SameName,
    // the last one's id is kept.
    bool found = false;
    for (const auto& index : table.indexes) {
      if (RzvTableList::SameName(index->Def().Name(), def.object_name)) {
        def.object_id = index->Def().ObjectID();
        found = true;
      }
    }
    if (!found) throw RzvException::Format(30609, "Index '%s' not found", def.object_name);
  }
  // Column names are resolved after the object id is already set, so an unknown column raises
  // 30719 with def partly filled.
  for (RzvConstraintColumn& c : def.columns) {
    const int n = table.fields.FindByName(c.field_name);
    if (n < 0) throw RzvException::Format(30719, "Field '%s' not found", c.field_name);
    c.field_id = table.fields.Item(n).ObjectID();
  }
  def.CheckNames();
}

bool RzvCheckConstraints(int32_t session, const RzvTableRecordRules& table, const uint8_t* record,
                         const uint8_t* old_record, const RzvRecordID* id, bool raise) {
  const RzvFieldDefs& fields = table.fields;
  // field_of turns a field object id into the field's position, which IsNullBitSet and Item take,
  // by a linear scan on each call.
  auto field_of = [&](int32_t object_id) {
    for (int i = 0; i < fields.Count(); ++i) {
      if (fields.Item(i).ObjectID() == object_id) return i;
    }
    throw RzvException::Format(30729, "Field #%d not found", object_id);
  };
  // With raise set, fail throws e; otherwise it yields false, so either way the first failing
  // constraint ends the check.
  auto fail = [&](const RzvException& e) {
    if (raise) throw e;
    return false;
  };
  for (const auto& c : table.constraints) {
    switch (c->Type()) {
      case RzvConstraintType::kPrimary:
      case RzvConstraintType::kUnique: {
        // A primary key is refused as null only when all its columns are null; a key on (A, B)
        // with A null and B set passes here and goes on to the duplicate test.
        if (c->Type() == RzvConstraintType::kPrimary) {
          bool all_null = true;
          std::string names;
          for (const RzvConstraintColumn& column : c->columns) {
            all_null = all_null && IsNullBitSet(record, field_of(column.field_id));
            names += (names.empty() ? "" : ",") + column.field_name;
          }
          if (all_null) {
            return fail(RzvException::Format(
                30730, "Constraint '%s' violated. Value in field '%s' cannot be null", c->Name(),
                names));
          }
        }
        RzvBTreeRecordIndex* index = nullptr;
        for (const auto& i : table.indexes) {
          if (i->Def().ObjectID() == c->object_id) index = i.get();
        }
        // A constraint whose index is not among the table's indexes is skipped, and so is the
        // duplicate test when the table holds no records.
        if (!index || table.record_count == 0) break;
        // The index tests uniqueness only when it requires unique keys; the
        // constraint holds whatever the index says.
        const bool unique = old_record ? index->IsUpdatedKeyUnique(session, old_record, record, *id)
                                       : index->IsKeyUnique(session, record);
        if (unique) break;
        if (c->Type() == RzvConstraintType::kPrimary) {
          return fail(RzvException::Format(
              30321, "Primary Key constraint '%s' violated. Duplicate found.", c->Name()));
        }
        return fail(RzvException::Format(30320, "Constraint unique '%s' violated. Duplicate found.",
                                         c->Name()));
      }
      case RzvConstraintType::kNotNull: {
        const int f = field_of(c->object_id);
        if (IsNullBitSet(record, f)) {
          return fail(RzvException::Format(
              30730, "Constraint '%s' violated. Value in field '%s' cannot be null", c->Name(),
              fields.Item(f).Name()));
        }
        break;
      }
      case RzvConstraintType::kCheck: {
        const int f = field_of(c->object_id);
        // A null value satisfies a check constraint; only present values are compared with the
        // bounds.
        if (IsNullBitSet(record, f)) break;
        const RzvFieldDef& def = fields.Item(f);
        const uint8_t* value = record + def.MemoryOffset();
        // A positive comparison of minimum against value raises 30731, and a negative comparison
        // of maximum against value raises 30732; an equal value gives zero, so both bounds are
        // inclusive, and a null bound is not checked.
        if (!c->minimum.IsNull() &&
            CompareFieldValues(c->minimum.Data(), value, c->minimum.Type(), def.StorageType(),
                               false, -1, false, false) > 0) {
          return fail(RzvException::Format(
              30731, "Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'",
              c->Name(), def.Name(), c->minimum.AsString()));
        }
        if (!c->maximum.IsNull() &&
            CompareFieldValues(c->maximum.Data(), value, c->maximum.Type(), def.StorageType(),
                               false, -1, false, false) < 0) {
          return fail(RzvException::Format(
              30732, "Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'",
              c->Name(), def.Name(), c->maximum.AsString()));
        }
        break;
      }
    }
  }
  // Reached only when every constraint passed, which includes a table with no constraints.
  return true;
}

// This reads the indexes directly rather than the constraint definitions and throws on the first
// duplicate; indexes without unique keys are skipped.
void RzvCheckUniqueKeys(int32_t session, const RzvRecordIndexes& indexes, const uint8_t* record,
                        const uint8_t* old_record, const RzvRecordID* id) {
  for (const auto& index : indexes) {
    if (!index->Def().RequiresUniqueKeys()) continue;
    // For an update, IsUpdatedKeyUnique gets the old record and the id so that the record's own
    // entry is not counted as a duplicate; id must be non-null whenever old_record is.
    const bool unique = old_record ? index->IsUpdatedKeyUnique(session, old_record, record, *id)
                                   : index->IsKeyUnique(session, record);
    if (unique) continue;
    if (index->Def().Primary()) {
      throw RzvException::Format(30321, "Primary Key constraint '%s' violated. Duplicate found.",
                                 index->Def().Name());
    }
    throw RzvException::Format(30320, "Constraint unique '%s' violated. Duplicate found.",
                               index->Def().Name());
  }
}

// A primary index on column ID gives "C_PK$ID", and a unique index on A and B gives
// "C_Unique$A$B"; each column starts with field id -1 until it is bound.
std::unique_ptr<RzvConstraintDef> RzvIndexConstraint(const RzvIndexDef& def) {
  if (!def.RequiresUniqueKeys()) return nullptr;
  auto c = std::make_unique<RzvConstraintDef>(def.Primary() ? RzvConstraintType::kPrimary
                                                            : RzvConstraintType::kUnique);
  std::string name = def.Primary() ? "C_PK" : "C_Unique";
  for (const RzvIndexColumn& column : def.Columns()) {
    name += "$" + column.FieldName;
    c->columns.push_back({column.FieldName, -1});
  }
  // The check runs on the whole built name, so an index with many or long column names raises
  // 30725 and yields no constraint.
  if (name.size() > RzvMetaObjectDef::kMaxNameLength) {
    throw RzvException::Format(30725, "Name is too long for a constraint definition: '%s'", name);
  }
  c->SetName(name);
  // object_name keeps the index name, which RzvBindConstraint later resolves to the index's object
  // id.
  c->object_name = def.Name();
  return c;
}

}  // namespace rzv
