/*
 * Parses and runs UPDATE and DELETE. Both first collect the saved positions of matching records
 * through a filtered select cursor, which may be steered onto an index that a condition term
 * bounds, then revisit each position with a second cursor that makes the changes. Outside a
 * transaction, a PassGuard holds table locks 4 and 3 and a batch for the pass; it commits on
 * success and rolls the batch back in its destructor otherwise. UPDATE retries a failed pass after
 * a pause when no transaction is open and the error is a lock conflict; inside a transaction it
 * writes the changed fields' old values back and rethrows.
 */
#include "engine/query/sql/sql_update_delete.h"

#include <chrono>
#include <thread>

#include "engine/query/database/database_error.h"
#include "engine/query/expressions/expr_parser.h"
#include "engine/query/expressions/filter_search_expression.h"
#include "engine/query/sql/sql_processor.h"
#include "engine/query/sql/sql_row_access.h"
#include "engine/storage/base/exception.h"
#include "engine/storage/internal_files/table_list.h"
#include "engine/table/cursor/local_cursor.h"
#include "engine/table/cursor/local_session.h"

namespace rzv {

namespace {

// Passed to LockTable as attempts and pause for lock 4: 1125 × 80 ms is about 90 seconds before
// "Table is locked".
constexpr int32_t kPostLockAttempts = 1125;
constexpr int32_t kPostLockPauseMs = 80;
// UPDATE makes at most 15 passes, 100 ms apart, and only while each failure is a lock conflict.
constexpr int kUpdateTries = 15;
constexpr auto kRetryPause = std::chrono::milliseconds(100);

// The table locks and the batch of one pass outside a transaction.
class PassGuard {
 public:
  explicit PassGuard(RzvLocalCursor& cursor) : cursor_(cursor) {
    // Inside a transaction no lock or batch is taken, so Commit and the destructor do nothing.
    if (cursor.Session().InTransaction()) return;
    if (!cursor.LockTable(4, kPostLockAttempts, kPostLockPauseMs)) {
      throw RzvException(20223, "Table is locked");
    }
    locked4_ = true;
    // Lock 3 is tried once without waiting and may fail; only locks actually taken are released
    // later.
    locked3_ = cursor.LockTable(3, 1, 0);
    cursor.BeginBatch();
    in_batch_ = true;
  }
  // Reached without Commit when the pass threw: the batch is rolled back and any error from that
  // is swallowed, since a destructor must not throw while another exception unwinds.
  ~PassGuard() {
    try {
      if (in_batch_) cursor_.RollbackBatch();
    } catch (...) {
    }
    Unlock();
  }
  PassGuard(const PassGuard&) = delete;
  PassGuard& operator=(const PassGuard&) = delete;

  void Commit() {
    if (in_batch_) {
      // Cleared before CommitBatch so that, if the commit throws, the destructor does not also
      // roll the batch back.
      in_batch_ = false;
      cursor_.CommitBatch();
    }
    Unlock();
  }

 private:
  void Unlock() {
    try {
      // Lock 3 goes before lock 4, the reverse of the order taken; the flags are cleared so the
      // destructor's call after Commit releases nothing.
      if (locked3_) cursor_.UnlockTable(3);
      if (locked4_) cursor_.UnlockTable(4);
    } catch (...) {
    }
    locked3_ = locked4_ = false;
  }

  RzvLocalCursor& cursor_;
  bool locked4_ = false;
  bool locked3_ = false;
  bool in_batch_ = false;
};

// An index whose leading column a term of the condition bounds (equality
// terms first), so that the walk runs in that index's order and every step
// continues from where the last one stopped; empty when none fits.
std::string IndexForCondition(RzvLocalCursor& cursor, const RzvExprNode& root) {
  // A top-level AND gives each child as a term; any other root, an OR included, is one term, and
  // nested terms are not searched.
  std::vector<const RzvExprNode*> terms;
  if (root.Kind() == RzvExprKind::kAnd) {
    for (const auto& c : root.Children()) terms.push_back(c.get());
  } else {
    terms.push_back(&root);
  }
  const RzvIndexDefs defs = cursor.GetIndexDefs();
  // Pass 0 tries equality terms, pass 1 range terms, so for b > 2 AND a = 1 an index led by a wins
  // over one led by b.
  for (int pass = 0; pass < 2; ++pass) {
    for (const RzvExprNode* term : terms) {
      const RzvExprKind k = term->Kind();
      const bool equality = k == RzvExprKind::kEqual || k == RzvExprKind::kIsNull;
      const bool range = k == RzvExprKind::kGreater || k == RzvExprKind::kLess ||
                         k == RzvExprKind::kGreaterEqual || k == RzvExprKind::kLessEqual ||
                         k == RzvExprKind::kBetween;
      if (pass == 0 ? !equality : !range) continue;
      // The field is normally the first operand; for a two-operand comparison written as 5 < x the
      // second is used. BETWEEN's field must come first.
      const RzvExprNode* child = term->Children().empty() ? nullptr : term->Child(0);
      if (child && child->Kind() != RzvExprKind::kField && term->Children().size() == 2 &&
          k != RzvExprKind::kBetween) {
        child = term->Child(1);
      }
      if (!child || child->Kind() != RzvExprKind::kField) continue;
      const std::string& field = static_cast<const RzvExprNodeField*>(child)->Name();
      for (int i = 0; i < defs.Count(); ++i) {
        const RzvIndexDef& d = defs.Item(i);
        // Temporary and column-less indexes are skipped; the first index whose leading column
        // matches by SameName is returned.
        if (d.Temporary() || d.Columns().empty()) continue;
        if (RzvTableList::SameName(d.Columns()[0].FieldName, field)) return d.Name();
      }
    }
  }
  return {};
}

}  // namespace

void RzvSqlRowChange::ParseWhere() {
  // No tokens left means no WHERE clause: where_ stays empty and every record matches.
  if (AtEnd()) return;
  if (!AcceptWord("WHERE")) {
    ThrowFound(20260, "End of SQL command expected, but '%s' found at line %d, column %d");
  }
  if (AtEnd()) ThrowEnd(30066);
  where_ = ParseConditionHere(30066);
  if (!AtEnd()) {
    ThrowFound(20260, "End of SQL command expected, but '%s' found at line %d, column %d");
  }
}

std::vector<RzvSavedPosition> RzvSqlRowChange::CollectMatches(RzvLocalCursor& cursor) {
  if (where_) {
    // where_ is moved into condition_, so only the first call builds the filter and picks an
    // index; UPDATE's retries reuse condition_.
    condition_ = RzvFilterSearchExpression::FromTree(
        std::make_unique<RzvRecordFieldSource>(cursor.TableFields()), std::move(where_));
    const std::string index = IndexForCondition(cursor, condition_->Expression().Root());
    if (!index.empty()) cursor.SetIndexName(index);
  }
  if (condition_) cursor.SetQueryExpression(condition_.get());
  std::vector<RzvSavedPosition> out;
  try {
    // Every record passing the expression is visited from the first and only its position is kept,
    // so the caller can revisit it with another cursor.
    cursor.First();
    while (cursor.GetRecord(grmNext, nullptr) == grOK) out.push_back(cursor.SavePosition());
  } catch (...) {
    // The expression is detached whether the walk finishes or throws, leaving the cursor
    // unfiltered.
    cursor.SetQueryExpression(nullptr);
    throw;
  }
  cursor.SetQueryExpression(nullptr);
  return out;
}

// ---------------------------------------------------------------------------
// UPDATE

void RzvSQLUpdate::Parse() {
  pos_ = 1;  // UPDATE
  table_ = ParseTableName(30230, 30231, true);
  ExpectWord("SET", 30220);
  // Form (f1, f2) = (SELECT ...): the field list is read, then the tokens up to the matching close
  // parenthesis are kept as the subquery.
  if (AcceptKind(RzvTokenKind::kOpen)) {
    for (;;) {
      if (!AtName(true)) {
        ThrowFound(30493, "Field name expected, but '%s' found at line %d, column %d");
      }
      fields_.push_back(TakeName());
      if (!AcceptKind(RzvTokenKind::kComma)) break;
    }
    ExpectKind(RzvTokenKind::kClose, ")", 30494);
    if (AtEnd() || !tokens_[pos_].IsSymbol("=")) ThrowExpected(30495, "=");
    ++pos_;
    ExpectKind(RzvTokenKind::kOpen, "(", 30496);
    size_t end = pos_;
    // depth counts opens inside the subquery. For (SELECT MAX(a) FROM t), the open after MAX makes
    // depth 1, its close returns it to 0, and the final close, seen at depth 0, stops the scan.
    for (int depth = 0; end < tokens_.size(); ++end) {
      if (tokens_[end].kind == RzvTokenKind::kOpen) ++depth;
      if (tokens_[end].kind == RzvTokenKind::kClose && depth-- == 0) break;
    }
    if (end >= tokens_.size()) {
      pos_ = end;
      ThrowExpected(30494, ")");
    }
    select_ = Slice(tokens_, pos_, end);
    pos_ = end + 1;
    if (select_.empty() || !IsWord(select_.front(), "SELECT")) {
      pos_ = end - select_.size();
      ThrowExpected(30497, "SELECT");
    }
  } else {
    // Form f = expr {, f = expr}: each expression is parsed now and paired by position with its
    // field.
    for (;;) {
      if (!AtName(true)) {
        ThrowFound(30493, "Field name expected, but '%s' found at line %d, column %d");
      }
      std::string field = TakeName();
      // A field may be qualified by the table's name or alias.
      if (AcceptKind(RzvTokenKind::kDot)) {
        if (!AtName(true)) {
          ThrowFound(30493, "Field name expected, but '%s' found at line %d, column %d");
        }
        // The qualifier is discarded; only the name after the dot is kept.
        field = TakeName();
      }
      if (AtEnd() || !tokens_[pos_].IsSymbol("=")) ThrowExpected(30221, "=");
      ++pos_;
      // An empty right-hand side, meaning the end, a comma or WHERE straight after =, is reported
      // as a missing expression.
      if (AtEnd() || tokens_[pos_].kind == RzvTokenKind::kComma || AtWord("WHERE")) {
        ThrowFound(30160, "Expression expected, but '%s' found at line %d, column %d");
      }
      values_.push_back(ParseValueHere(30221));
      fields_.push_back(field);
      if (AcceptKind(RzvTokenKind::kComma)) continue;
      if (AtEnd() || AtWord("WHERE")) break;
      ThrowExpected(30222, ",");
    }
  }
  ParseWhere();
}

void RzvSQLUpdate::Execute(bool, bool) {
  rows_affected_ = 0;
  // Two cursors share the session: select_cursor carries the filter and index used to collect
  // matches, and cursor does the edits.
  RzvSqlTableSession target(context_, table_, "TEMP_DB");
  RzvLocalSession& session = target.Session();
  RzvLocalCursor select_cursor(session, table_.table);
  select_cursor.OpenCursor();
  RzvLocalCursor cursor(session, table_.table);
  cursor.OpenCursor();
  const RzvFieldDefs& defs = cursor.TableFields();
  std::vector<int> targets;
  // Every SET field is resolved before any record is touched; an unknown name fails the whole
  // statement.
  for (const std::string& name : fields_) {
    const int n = defs.FindByName(name);
    if (n < 0) throw RzvException::Format(30259, "Field '%s' not found", name);
    targets.push_back(n);
  }
  // The values are computed from the record as it was before the change.
  std::unique_ptr<RzvRecordFieldSource> source = RzvSqlCursorFieldSource(cursor);
  RzvExprBindContext bind;
  bind.source = source.get();
  for (RzvExprNodePtr& v : values_) v->Bind(bind);
  std::vector<RzvVariant> subquery_row;
  if (!select_.empty()) {
    // The subquery runs once, before any change, and its first row is written into every matched
    // record; with no row, each target gets an empty value of its field's storage type.
    std::unique_ptr<RzvSQLCommand> select = RzvSQLProcessor::MakeCommand(context_, select_);
    select->Parse();
    select->Execute(true, false);
    RzvLocalCursor* result = select->ResultCursor();
    // Exactly as many result fields as target fields are required: two for (a, b) = (SELECT x, y
    // FROM t).
    if (!result || result->Fields().Count() != static_cast<int>(targets.size())) {
      throw RzvException::Format(
          20246, "Subquery must have only one result field, but subquery's FieldCount=%d",
          result ? result->Fields().Count() : 0);
    }
    result->First();
    const bool found = result->GetRecord(grmNext, nullptr) == grOK;
    for (size_t i = 0; i < targets.size(); ++i) {
      RzvVariant v(defs.Item(targets[i]).StorageType());
      if (found) {
        RzvRecordFieldSource row(result->TableFields());
        row.SetRecord(result->RecordBuffer());
        row.ReadField(result->TableFieldNo(static_cast<int>(i)), v);
      }
      subquery_row.push_back(v);
    }
  }

  // Read once; it decides both whether old values are kept for undo and whether a failed pass may
  // be retried.
  const bool in_transaction = session.InTransaction();
  for (int attempt = 1;; ++attempt) {
    // Matches are collected again on each attempt, so a retry works from the records as they stand
    // then.
    const std::vector<RzvSavedPosition> matches = CollectMatches(select_cursor);
    // Old values of the changed fields, to write back when a pass inside a
    // transaction fails.
    std::vector<std::pair<RzvSavedPosition, std::vector<RzvVariant>>> undo;
    int32_t count = 0;
    try {
      PassGuard guard(cursor);
      std::vector<RzvVariant> values(targets.size());
      for (const RzvSavedPosition& at : matches) {
        cursor.RestorePosition(at);
        // A saved record that can no longer be read as current is skipped and not counted.
        if (cursor.GetRecord(grmCurrent, nullptr) != grOK) continue;
        for (size_t i = 0; i < targets.size(); ++i) {
          // Evaluated per record, so SET a = a + 1 gives each record its own a plus one.
          values[i] = select_.empty() ? values_[i]->Evaluate() : subquery_row[i];
        }
        std::vector<RzvVariant> old;
        if (in_transaction) {
          for (int f : targets) {
            RzvVariant v;
            source->ReadField(f, v);
            old.push_back(v);
          }
        }
        cursor.BeginEdit();
        RzvCheckCursorResult(cursor);
        try {
          for (size_t i = 0; i < targets.size(); ++i) {
            RzvSqlWriteField(cursor, targets[i], values[i]);
          }
          cursor.PostRecord(false);
          RzvCheckCursorResult(cursor);
        } catch (...) {
          // The edit is cancelled before rethrowing, and a failure to cancel is swallowed so the
          // original error propagates.
          try {
            cursor.CancelEdit(false);
          } catch (...) {
          }
          throw;
        }
        // Only fully posted records enter undo, so the record whose post failed is not written
        // back.
        if (in_transaction) undo.emplace_back(at, std::move(old));
        ++count;
      }
      guard.Commit();
    } catch (const std::exception& e) {
      // Old values are written back newest first, ignoring errors so every entry is tried. Outside
      // a transaction undo is empty and the guard has already rolled back its batch.
      for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
        try {
          cursor.RestorePosition(it->first);
          if (cursor.GetRecord(grmCurrent, nullptr) != grOK) continue;
          cursor.BeginEdit();
          for (size_t i = 0; i < targets.size(); ++i) {
            RzvSqlWriteField(cursor, targets[i], it->second[i]);
          }
          cursor.PostRecord(false);
        } catch (...) {
        }
      }
      // Rethrown inside a transaction, after the 15th attempt, or for any error other than a lock
      // conflict; otherwise the pass restarts after 100 ms.
      if (in_transaction || attempt >= kUpdateTries || !RzvSqlIsLockConflict(e)) throw;
      std::this_thread::sleep_for(kRetryPause);
      continue;
    }
    // Set only after a pass commits, so it stays 0 when the statement fails.
    rows_affected_ = count;
    return;
  }
}

// ---------------------------------------------------------------------------
// DELETE

void RzvSQLDelete::Parse() {
  pos_ = 1;  // DELETE
  // A bare DELETE reports error 30224 instead of the missing-FROM error.
  if (AtEnd()) ThrowEnd(30224);
  ExpectWord("FROM", 30223);
  table_ = ParseTableName(30230, 30231, true);
  ParseWhere();
}

void RzvSQLDelete::Execute(bool, bool) {
  rows_affected_ = 0;
  RzvSqlTableSession target(context_, table_, "TEMP_DB");
  RzvLocalSession& session = target.Session();
  RzvLocalCursor select_cursor(session, table_.table);
  select_cursor.OpenCursor();
  RzvLocalCursor cursor(session, table_.table);
  cursor.OpenCursor();
  // Matches are collected before the guard takes the locks.
  const std::vector<RzvSavedPosition> matches = CollectMatches(select_cursor);
  int32_t count = 0;
  // Unlike UPDATE there is no retry: a lock failure or a failing delete propagates, and the
  // guard's destructor rolls the batch back.
  PassGuard guard(cursor);
  // The post lock (or the transaction) keeps the matched records in place
  // until they are deleted: no record is read again first.
  for (const RzvSavedPosition& at : matches) {
    cursor.RestorePosition(at);
    cursor.DeleteCurrentRecord();
    RzvCheckCursorResult(cursor);
    ++count;
  }
  guard.Commit();
  rows_affected_ = count;
}

}  // namespace rzv
