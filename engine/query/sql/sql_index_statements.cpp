/*
 * Parses and runs CREATE INDEX and DROP INDEX. Parse fills the table name and the index from the
 * tokens and raises errors that carry a position. Execute resolves the session through
 * RzvSqlTableSession and refuses to run inside a transaction. It then opens the table and calls
 * AddIndex or DeleteIndex between OpenCursor and CloseCursor.
 */
#include "engine/query/sql/sql_index_statements.h"

#include "engine/storage/base/exception.h"
#include "engine/table/cursor/local_cursor.h"
#include "engine/table/cursor/local_session.h"

namespace rzv {

void RzvDDLCreateIndex::Parse() {
  // Token 0 is CREATE, which the lookup already matched, so parsing starts at token 1.
  pos_ = 1;  // CREATE
  const bool unique = AcceptWord("UNIQUE");
  if (!AcceptWord("INDEX")) {
    // Running out of tokens and finding a wrong token raise different codes.
    ThrowFound(AtEnd() ? 30268 : 30267,
               "'INDEX' keyword expected, but '%s' found at line %d, column %d");
  }
  if (!AtName(false)) {
    ThrowFound(30269, "index name expected, but '%s' found at line %d, column %d");
  }
  index_.SetName(TakeName());
  index_.SetUnique(unique);
  if (!AcceptWord("ON")) {
    ThrowFound(AtEnd() ? 30271 : 30270,
               "'ON' keyword expected, but '%s' found at line %d, column %d");
  }
  table_ = ParseTableName(30230, 30231, false);
  if (!AcceptKind(RzvTokenKind::kOpen)) {
    ThrowFound(30273, "'(' symbol expected, but '%s' found at line %d, column %d");
  }
  // The column list is read up to its closing parenthesis; a PASSWORD clause inside it sets the
  // table's password.
  ParseIndexColumnList(index_, &table_.password);
  if (index_.Columns().empty()) {
    throw RzvException::Format(20047, "Cannot find index field '%s'", "");
  }
  if (!AtEnd()) {
    ThrowFound(30239, "End of SQL command expected, but '%s' found at line %d, column %d");
  }
}

void RzvDDLCreateIndex::Execute(bool, bool) {
  RzvSqlTableSession target(context_, table_, "ExternalDb");
  RzvLocalSession& session = target.Session();
  if (session.InTransaction()) {
    throw RzvException::Format(20175, "Cannot perform '%s' operation on a database in transaction",
                               "AddIndex");
  }
  RzvLocalCursor cursor(session, table_.table);
  cursor.OpenCursor();
  for (const RzvIndexColumn& c : index_.Columns()) {
    // Fields are checked before AddIndex, so a missing one raises 20050 naming that field.
    if (cursor.TableFields().FindByName(c.FieldName) < 0) {
      throw RzvException::Format(20050, "Cannot find index field '%s'", c.FieldName);
    }
  }
  cursor.AddIndex(index_);
  cursor.CloseCursor();
}

void RzvDDLDropIndex::Parse() {
  // Tokens 0 and 1 are DROP INDEX.
  pos_ = 2;  // DROP INDEX
  // [MEMORY] [file "."] table "." index: the last name is the index.
  RzvSqlTableName first = ParseTableName(30498, 30498, false);
  // Without a following dot, or after a password, the name just read is split differently. Its
  // file part names the table and its table part names the index. A name read as file Orders and
  // table ByDate drops index ByDate of table Orders.
  if (!first.password.empty() || AtEnd() || tokens_[pos_].kind != RzvTokenKind::kDot) {
    if (first.file.empty()) {
      ThrowFound(30497, "Token '.' expected, but '%s' found at line %d, column %d");
    }
    table_ = first;
    table_.table = first.file;
    table_.file.clear();
    index_name_ = first.table;
  } else {
    // Three-part form: table_ keeps file and table, the name after the dot is the index, and an
    // optional PASSWORD follows.
    ++pos_;
    if (!AtName(false)) {
      ThrowFound(30496, "index name expected, but '%s' found at line %d, column %d");
    }
    table_ = first;
    index_name_ = TakeName();
    if (AcceptWord("PASSWORD")) {
      if (AtEnd() || tokens_[pos_].kind != RzvTokenKind::kString) {
        ThrowFound(30178,
                   "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at "
                   "line %d, column %d");
      }
      table_.password = tokens_[pos_++].text;
    }
  }
  if (!AtEnd()) {
    ThrowFound(30239, "End of SQL command expected, but '%s' found at line %d, column %d");
  }
}

void RzvDDLDropIndex::Execute(bool, bool) {
  RzvSqlTableSession target(context_, table_, "ExternalDb");
  RzvLocalSession& session = target.Session();
  // The refusal matches CREATE INDEX but uses code 20177 and the operation name DeleteIndex.
  if (session.InTransaction()) {
    throw RzvException::Format(20177, "Cannot perform '%s' operation on a database in transaction",
                               "DeleteIndex");
  }
  RzvLocalCursor cursor(session, table_.table);
  cursor.OpenCursor();
  cursor.DeleteIndex(index_name_);
  cursor.CloseCursor();
}

}  // namespace rzv
