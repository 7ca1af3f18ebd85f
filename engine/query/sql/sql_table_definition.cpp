/*
 * Converts between a live table and an RzvSqlTableDefinition, creates tables from a definition,
 * and restructures a table by copying it. Read turns the engine field definitions, NOT NULL and
 * CHECK constraints and non-temporary indexes into columns and indexes. Create validates a
 * definition, rebuilds constraint objects from it, and creates the table: through the volatile
 * path for a memory database, through a cursor otherwise. RzvSqlRestructureTable uses Create for a
 * scratch table, copies every record into it, then deletes the original and renames the scratch
 * table in its place.
 */
#include "engine/query/sql/sql_table_definition.h"

#include <atomic>

#include "engine/query/database/database_error.h"
#include "engine/storage/base/exception.h"
#include "engine/storage/internal_files/table_list.h"
#include "engine/table/cursor/local_cursor.h"
#include "engine/table/cursor/local_session.h"
#include "engine/table/table_data/constraint_def.h"

namespace rzv {

// volatile_table_create.cpp.
void RzvCreateVolatileTable(RzvLocalSession& session, std::string_view name,
                            const RzvFieldDefs& fields, const RzvIndexDefs& indexes,
                            const std::vector<RzvConstraintDef>& constraints);

RzvSqlTableDefinition RzvSqlTableDefinition::Read(RzvLocalCursor& cursor) {
  RzvSqlTableDefinition out;
  const RzvFieldDefs& fields = cursor.TableFields();
  for (int i = 0; i < fields.Count(); ++i) {
    RzvSqlColumn c;
    c.def.Assign(fields.Item(i));
    out.columns.push_back(c);
  }
  RzvTableData& table = *cursor.Table();
  // Constraints whose object_name matches no column are skipped. This covers the key constraints
  // Create names after their index; keys come back through the index definitions instead.
  for (int k = 0; k < table.ConstraintCount(); ++k) {
    const RzvConstraintDef& con = table.Constraint(k);
    const int n = out.FindColumn(con.object_name);
    if (n < 0) continue;
    if (con.Type() == RzvConstraintType::kNotNull)
      out.columns[static_cast<size_t>(n)].not_null = true;
    if (con.Type() == RzvConstraintType::kCheck) {
      out.columns[static_cast<size_t>(n)].minimum = con.minimum;
      out.columns[static_cast<size_t>(n)].maximum = con.maximum;
    }
  }
  // Temporary indexes are left out so Create does not rebuild them as permanent ones.
  const RzvIndexDefs indexes = cursor.GetIndexDefs();
  for (int i = 0; i < indexes.Count(); ++i) {
    if (!indexes.Item(i).Temporary()) out.indexes.push_back(indexes.Item(i));
  }
  return out;
}

int RzvSqlTableDefinition::FindColumn(std::string_view name) const {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (RzvTableList::SameName(columns[i].def.Name(), name)) return static_cast<int>(i);
  }
  return -1;
}

int RzvSqlTableDefinition::FindIndex(std::string_view name) const {
  for (size_t i = 0; i < indexes.size(); ++i) {
    if (RzvTableList::SameName(indexes[i].Name(), name)) return static_cast<int>(i);
  }
  return -1;
}

void RzvSqlTableDefinition::Create(RzvLocalSession& session, std::string_view table_name) const {
  RzvFieldDefs fields;
  std::vector<RzvConstraintDef> constraints;
  for (size_t i = 0; i < columns.size(); ++i) {
    const RzvSqlColumn& c = columns[i];
    const RzvFieldDef& f = c.def;
    // The field number in the message is 1-based: an unnamed third column reports FieldNo=3.
    if (f.Name().empty()) {
      throw RzvException::Format(30499, "Missing field name. FieldNo=%d, table '%s'",
                                 static_cast<int64_t>(i + 1), table_name);
    }
    // Only string and byte-array fields need a positive size; other types carry a fixed size.
    const bool sized = IsStringType(f.DataType()) || IsByteArrayType(f.DataType());
    if (sized && f.Size() <= 0) {
      throw RzvException::Format(30453, "Cannot create table '%s' with field: %s %s(%d)",
                                 table_name, f.Name(), DeclaredTypeName(f.DataType()), f.Size());
    }
    // The compression mode is checked only for a BLOB with a nonzero algorithm, so algorithm 0
    // passes with any mode.
    if (IsBlobType(f.DataType()) && f.BlobCompressionAlgorithm() != 0 &&
        (f.BlobCompressionMode() < 1 || f.BlobCompressionMode() > 9)) {
      throw RzvException::Format(20257,
                                 "Invalid BlobCompressionMode (must be in 1..9 range) for blob "
                                 "field '%s'. Cannot create table '%s'",
                                 f.Name(), table_name);
    }
    fields.Add(f);
    if (c.not_null) {
      RzvConstraintDefNotNull not_null;
      not_null.SetName("C_NotNull$" + f.Name());
      not_null.object_name = f.Name();
      not_null.table_name = std::string(table_name);
      constraints.push_back(not_null);
    }
    // One CHECK constraint holds both limits. Each limit present is cast to the field's storage
    // type, so a large-integer limit parsed from SQL matches, for example, a smallint field.
    if (!c.minimum.IsNull() || !c.maximum.IsNull()) {
      RzvConstraintDefCheck check;
      check.SetName("C_Check$" + f.Name());
      check.object_name = f.Name();
      check.table_name = std::string(table_name);
      check.minimum = c.minimum;
      check.maximum = c.maximum;
      if (!check.minimum.IsNull()) check.minimum.CastTo(f.StorageType());
      if (!check.maximum.IsNull()) check.maximum.CastTo(f.StorageType());
      constraints.push_back(check);
    }
  }
  RzvIndexDefs index_defs;
  for (const RzvIndexDef& def : indexes) {
    for (const RzvIndexColumn& col : def.Columns()) {
      // Every index column must name a column of this definition; names compare
      // case-insensitively.
      if (FindColumn(col.FieldName) < 0) {
        throw RzvException::Format(20050, "Cannot find index field '%s'", col.FieldName);
      }
    }
    RzvIndexDef copy = def;
    // The copy passed on has its root page reset to -1, so no page number read from an existing
    // table is carried over.
    copy.SetRootPageNo(-1);
    index_defs.Add(copy);
    // Only indexes that require unique keys get a constraint. A primary index on (a, b) gives
    // "C_PK$a$b", any other "C_Unique$a$b", with object_name set to the index name.
    if (!def.RequiresUniqueKeys()) continue;
    RzvConstraintDef key = def.Primary() ? static_cast<RzvConstraintDef>(RzvConstraintDefPrimary())
                                         : static_cast<RzvConstraintDef>(RzvConstraintDefUnique());
    std::string name = def.Primary() ? "C_PK" : "C_Unique";
    for (const RzvIndexColumn& col : def.Columns()) {
      name += "$" + col.FieldName;
      key.columns.push_back({col.FieldName, -1});
    }
    key.SetName(name);
    key.object_name = def.Name();
    key.table_name = std::string(table_name);
    constraints.push_back(key);
  }
  // The transaction check comes after all definition checks, so a bad definition is reported first
  // even inside a transaction.
  if (session.InTransaction()) {
    throw RzvException::Format(20182, "Cannot perform '%s' operation on a database in transaction",
                               "CreateTable");
  }
  // A memory database is created through RzvCreateVolatileTable; every other session goes through
  // a cursor.
  if (session.IsMemoryDatabase()) {
    RzvCreateVolatileTable(session, table_name, fields, index_defs, constraints);
  } else {
    RzvLocalCursor cursor(session, table_name);
    cursor.CreateTable(fields, index_defs, constraints);
  }
}

void RzvSqlRestructureTable(RzvLocalSession& session, std::string_view table_name,
                            const RzvSqlTableDefinition& target) {
  // The scratch name is the table name plus "$Restructure" and a process-wide number, raised until
  // no table has that name; e.g. "Orders$Restructure1".
  static std::atomic<int> counter{0};
  std::string scratch;
  do {
    scratch = std::string(table_name) + "$Restructure" + std::to_string(++counter);
  } while (session.TableExists(scratch));
  target.Create(session, scratch);
  try {
    RzvLocalCursor source(session, table_name);
    source.OpenCursor();
    RzvLocalCursor dest(session, scratch);
    dest.OpenCursor();
    const RzvFieldDefs& in = source.TableFields();
    const RzvFieldDefs& out = dest.TableFields();
    std::vector<std::pair<int, int>> pairs;
    // Pairs are (source index, destination index), matched by name from the target side. Source
    // fields absent from the target are not copied.
    for (int i = 0; i < out.Count(); ++i) {
      const int s = in.FindByName(out.Item(i).Name());
      if (s >= 0) pairs.emplace_back(s, i);
    }
    // Records are posted in batches of 2000. A batch begins before its first record and is
    // committed when it holds 2000, and the remainder is committed after the loop; for 4500
    // records the commits fall at 2000, 4000 and 4500.
    constexpr int64_t kBatch = 2000;
    int64_t in_batch = 0;
    try {
      source.First();
      while (source.GetRecord(grmNext, nullptr) == grOK) {
        if (in_batch == 0) dest.BeginBatch();
        dest.InitWorkingRecord(nullptr, true);
        for (const auto& [s, d] : pairs) source.CopyFieldValue(s, dest, d);
        dest.PostRecord(true);
        // Each posted record is checked at once, so a failing record throws inside the open batch
        // and reaches the rollback below.
        RzvCheckCursorResult(dest);
        if (++in_batch == kBatch) {
          dest.CommitBatch();
          in_batch = 0;
        }
      }
      if (in_batch > 0) {
        // in_batch is cleared before the final commit, so a commit that throws is not also rolled
        // back by the handler.
        in_batch = 0;
        dest.CommitBatch();
      }
    } catch (...) {
      // An open batch is rolled back, any rollback error is ignored, and the original error
      // continues to the outer handler.
      if (in_batch > 0) {
        try {
          dest.RollbackBatch();
        } catch (...) {
        }
      }
      throw;
    }
    dest.CloseCursor();
    source.CloseCursor();
  } catch (...) {
    try {
      RzvLocalCursor drop(session, scratch);
      drop.DeleteTable();
    } catch (...) {  // the copy's own error is the one to report
    }
    throw;
  }
  {
    // The old table is deleted only after the copy has fully succeeded. Its cursor is scoped so it
    // is destroyed before the rename.
    RzvLocalCursor old(session, table_name);
    old.DeleteTable();
  }
  RzvLocalCursor renamed(session, scratch);
  renamed.RenameTable(table_name);
}

}  // namespace rzv
