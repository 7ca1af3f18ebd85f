/*
 * Parses and runs INSERT. Parse reads the target table and an optional field list. It then takes
 * either VALUES lists, each parsed and bound now into a Row, or a SELECT, kept as a token slice.
 * Execute makes the SELECT into a command through the processor. ExecuteValues checks every list's
 * target fields before writing rows through the working record. ExecuteSelect copies each source
 * row; outside a transaction it holds table locks and a batch, and inside one it deletes its own
 * rows on failure.
 */
#include "engine/query/sql/sql_insert.h"

#include "engine/query/database/database_error.h"
#include "engine/query/expressions/expr_parser.h"
#include "engine/query/sql/sql_processor.h"
#include "engine/query/sql/sql_row_access.h"
#include "engine/storage/base/exception.h"
#include "engine/table/cursor/local_cursor.h"
#include "engine/table/cursor/local_session.h"

namespace rzv {

namespace {

// Passed to LockTable as the number of attempts and the pause between them when taking lock 4.
constexpr int32_t kPostLockAttempts = 1125;
constexpr int32_t kPostLockPauseMs = 80;

}  // namespace

void RzvSQLInsert::Parse() {
  pos_ = 1;  // INSERT
  ExpectWord("INTO", 30206);
  table_ = ParseTableName(30207, 30208, false);
  const RzvExprToken* next = PeekAt(0);
  const RzvExprToken* after = PeekAt(1);
  // A "(" after the table opens a field list unless SELECT follows it. "INSERT INTO t (a, b)
  // VALUES ..." has a field list; "INSERT INTO t (SELECT ...)" is a parenthesised query.
  if (next && next->kind == RzvTokenKind::kOpen && !(after && IsWord(*after, "SELECT"))) {
    ++pos_;
    has_field_list_ = true;
    for (;;) {
      if (!AtName(true)) {
        ThrowFound(30211, "Field name expected, but '%s' found at line %d, column %d");
      }
      fields_.push_back(TakeName());
      if (AcceptKind(RzvTokenKind::kComma)) continue;
      if (AcceptKind(RzvTokenKind::kClose)) break;
      ThrowFound(30212, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
    }
  }
  if (AtWord("SELECT")) {
    // Everything from SELECT to the end belongs to the query.
    select_ = Slice(tokens_, pos_, tokens_.size());
    pos_ = tokens_.size();
    return;
  }
  if (!AtEnd() && tokens_[pos_].kind == RzvTokenKind::kOpen) {
    const size_t open = pos_;
    // Depth counting finds the matching parenthesis. For ( SELECT ( x ) ) depth runs 1, 2, 1, 0,
    // stopping at the last token.
    int depth = 0;
    size_t close = tokens_.size();
    for (size_t i = open; i < tokens_.size(); ++i) {
      if (tokens_[i].kind == RzvTokenKind::kOpen) ++depth;
      if (tokens_[i].kind == RzvTokenKind::kClose && --depth == 0) {
        close = i;
        break;
      }
    }
    // No matching parenthesis: the error points just past the last token.
    if (close == tokens_.size()) {
      int32_t line, column;
      EndPosition(line, column);
      throw RzvException::Format(20256, "Missing symbol ')' at line %d, column %d", line, column);
    }
    // The slice leaves out the parentheses themselves.
    select_ = Slice(tokens_, open + 1, close);
    pos_ = close + 1;
    if (!AtEnd()) {
      ThrowFound(20260, "End of SQL command expected, but '%s' found at line %d, column %d");
    }
    return;
  }
  ExpectWord("VALUES", 30213);
  for (;;) {
    if (!AcceptKind(RzvTokenKind::kOpen)) {
      ThrowFound(30214, "'(' symbol expected, but '%s' found at line %d, column %d");
    }
    Row row;
    // The row takes the position of the "(" just accepted, which the 20259 messages report.
    row.line = tokens_[pos_ - 1].line;
    row.column = tokens_[pos_ - 1].column;
    for (;;) {
      if (AtEnd() || tokens_[pos_].kind == RzvTokenKind::kComma ||
          tokens_[pos_].kind == RzvTokenKind::kClose) {
        ThrowFound(30215, "Expression expected, but '%s' found at line %d, column %d");
      }
      // Each value's first token is kept so Execute can tell a bare parameter apart.
      row.first_tokens.push_back(&tokens_[pos_]);
      RzvExprNodePtr node = ParseValueHere(30216);
      // Values are bound with a default context, which sets no row source.
      node->Bind(RzvExprBindContext{});
      row.values.push_back(std::move(node));
      if (AcceptKind(RzvTokenKind::kComma)) continue;
      if (AcceptKind(RzvTokenKind::kClose)) break;
      ThrowFound(30217, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
    }
    // Every list, not only the first, must match the field list.
    if (has_field_list_ && row.values.size() != fields_.size()) {
      throw RzvException::Format(20259,
                                 "Number of field names doesn't equal to the number of field "
                                 "values: %d <> %d. Found at line %d, column %d",
                                 static_cast<int64_t>(fields_.size()),
                                 static_cast<int64_t>(row.values.size()), row.line, row.column);
    }
    rows_.push_back(std::move(row));
    if (!AcceptKind(RzvTokenKind::kComma)) break;
  }
  if (!AtEnd()) {
    ThrowFound(20260, "End of SQL command expected, but '%s' found at line %d, column %d");
  }
}

// With a field list, names map to field numbers in list order, and value_count is not used.
// Without one, values fill the first fields in order. A 3-field table with 2 values gives {0, 1};
// with 4 values it raises 20259.
std::vector<int> RzvSQLInsert::TargetFields(RzvLocalCursor& cursor, size_t value_count,
                                            int32_t line, int32_t column) const {
  const RzvFieldDefs& defs = cursor.TableFields();
  std::vector<int> out;
  if (has_field_list_) {
    for (const std::string& name : fields_) {
      const int n = defs.FindByName(name);
      if (n < 0) throw RzvException::Format(30218, "Field '%s' not found", name);
      out.push_back(n);
    }
    return out;
  }
  if (value_count > static_cast<size_t>(defs.Count())) {
    throw RzvException::Format(20259,
                               "Number of field names doesn't equal to the number of field "
                               "values: %d <> %d. Found at line %d, column %d",
                               static_cast<int64_t>(defs.Count()),
                               static_cast<int64_t>(value_count), line, column);
  }
  for (size_t i = 0; i < value_count; ++i) out.push_back(static_cast<int>(i));
  return out;
}

void RzvSQLInsert::Execute(bool, bool) {
  rows_affected_ = 0;
  RzvSqlTableSession target(context_, table_, "TEMP_DB");
  if (select_.empty()) {
    ExecuteValues(target.Session());
  } else {
    ExecuteSelect(target.Session());
  }
}

void RzvSQLInsert::ExecuteValues(RzvLocalSession& session) {
  RzvLocalCursor cursor(session, table_.table);
  cursor.OpenCursor();
  // Every list is checked before the first row is written.
  std::vector<std::vector<int>> targets;
  for (const Row& row : rows_) {
    targets.push_back(TargetFields(cursor, row.values.size(), row.line, row.column));
  }
  const RzvFieldDefs& defs = cursor.TableFields();
  for (size_t r = 0; r < rows_.size(); ++r) {
    Row& row = rows_[r];
    // Each row starts from a fresh working record.
    cursor.InitWorkingRecord(nullptr, true);
    try {
      for (size_t i = 0; i < row.values.size(); ++i) {
        const RzvVariant& value = row.values[i]->Evaluate();
        const int field = targets[r][i];
        const RzvExprToken& first = *row.first_tokens[i];
        // A null of unknown type coming straight from a parameter token means the parameter has no
        // value. The error names the field and its declared type.
        if (value.IsNull() && value.Type() == RzvStorageType::kUnknown &&
            first.kind == RzvTokenKind::kParameter) {
          throw RzvException::Format(30356, "Parameter Value undefined (FieldName='%s', Type='%s')",
                                     defs.Item(field).Name(),
                                     DeclaredTypeName(defs.Item(field).DataType()));
        }
        RzvSqlWriteField(cursor, field, value);
      }
      cursor.PostRecord(true);
      RzvCheckCursorResult(cursor);
    } catch (...) {
      // The record buffer is freed on any failure. Errors while freeing are swallowed so the
      // original exception is the one that propagates.
      try {
        cursor.FreeRecordBuffer(nullptr);
      } catch (...) {
      }
      throw;
    }
    // A row counts only after PostRecord and the result check succeed.
    ++rows_affected_;
  }
  cursor.CloseCursor();
}

void RzvSQLInsert::ExecuteSelect(RzvLocalSession& session) {
  // The query is parsed and run here, asking for a result cursor that does not write through.
  std::unique_ptr<RzvSQLCommand> select = RzvSQLProcessor::MakeCommand(context_, select_);
  select->Parse();
  select->Execute(true, false);
  RzvLocalCursor* source = select->ResultCursor();
  if (!source) {
    throw RzvException(30219, "The query of INSERT ... SELECT returns no rows");
  }
  RzvLocalCursor cursor(session, table_.table);
  cursor.OpenCursor();
  const int source_count = source->Fields().Count();
  std::vector<int> targets = TargetFields(cursor, static_cast<size_t>(source_count), 1, 1);
  // With a field list, its length must equal the query's column count: (a, b) over a 3-column
  // query raises 20259 at the query's first token.
  if (has_field_list_ && targets.size() != static_cast<size_t>(source_count)) {
    throw RzvException::Format(20259,
                               "Number of field names doesn't equal to the number of field "
                               "values: %d <> %d. Found at line %d, column %d",
                               static_cast<int64_t>(targets.size()),
                               static_cast<int64_t>(source_count), select_.front().line,
                               select_.front().column);
  }
  // Outside a transaction the table is locked and written in a batch. Inside one, each inserted
  // row's position is saved so a failure can delete it.
  const bool in_transaction = session.InTransaction();
  bool locked4 = false, locked3 = false, in_batch = false;
  std::vector<RzvSavedPosition> inserted;
  int32_t count = 0;
  try {
    if (!in_transaction) {
      if (!cursor.LockTable(4, kPostLockAttempts, kPostLockPauseMs)) {
        throw RzvException(20224, "Table is locked");
      }
      locked4 = true;
      // Lock 3 is tried once without a pause and not getting it is no error; it is released only
      // if taken.
      locked3 = cursor.LockTable(3, 1, 0);
      cursor.BeginBatch();
      in_batch = true;
    }
    source->First();
    while (source->GetRecord(grmNext, nullptr) == grOK) {
      cursor.InitWorkingRecord(nullptr, true);
      for (int i = 0; i < source_count; ++i)
        source->CopyFieldValue(i, cursor, targets[static_cast<size_t>(i)]);
      cursor.PostRecord(true);
      RzvCheckCursorResult(cursor);
      if (in_transaction) inserted.push_back(cursor.SavePosition());
      ++count;
    }
    if (in_batch) {
      // in_batch is cleared before CommitBatch, so a throw from the commit does not lead to a
      // rollback of the batch.
      in_batch = false;
      cursor.CommitBatch();
    }
  } catch (...) {
    if (in_batch) {
      try {
        cursor.RollbackBatch();
      } catch (...) {
      }
    }
    if (in_transaction) {
      // The transaction's commit must write nothing of a failed statement.
      for (auto it = inserted.rbegin(); it != inserted.rend(); ++it) {
        try {
          cursor.RestorePosition(*it);
          if (cursor.GetRecord(grmCurrent, nullptr) == grOK) cursor.DeleteCurrentRecord();
        } catch (...) {
        }
      }
    }
    // Locks are released in reverse order of taking; errors here are swallowed so the original
    // exception propagates.
    try {
      if (locked3) cursor.UnlockTable(3);
      if (locked4) cursor.UnlockTable(4);
      cursor.FreeRecordBuffer(nullptr);
    } catch (...) {
    }
    throw;
  }
  if (locked3) cursor.UnlockTable(3);
  if (locked4) cursor.UnlockTable(4);
  cursor.CloseCursor();
  // rows_affected_ is set only when every row was copied.
  rows_affected_ = count;
}

}  // namespace rzv
