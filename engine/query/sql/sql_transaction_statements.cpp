/*
 * Parses and runs START TRANSACTION, COMMIT and ROLLBACK: each Parse begins at token 1, just after
 * the leading keyword, and each Execute hands the statement to the session of the query's context.
 */
#include "engine/query/sql/sql_transaction_statements.h"

#include "engine/query/database/database_error.h"
#include "engine/storage/base/exception.h"
#include "engine/table/cursor/local_session.h"

namespace rzv {

void RzvSQLStartTransaction::Parse() {
  pos_ = 1;  // START
  ExpectWord("TRANSACTION", 30460);
  if (!AtEnd()) {
    ThrowFound(30461, "End of SQL command expected, but '%s' found at line %d, column %d");
  }
}

void RzvSQLStartTransaction::Execute(bool, bool) {
  // Nested transactions are refused here rather than passed on to the session.
  if (context_.Session.InTransaction()) {
    throw RzvDatabaseError("Database already in transaction");
  }
  context_.Session.StartTransaction();
}

void RzvSQLCommit::Parse() {
  pos_ = 1;  // COMMIT
  // Every remaining token is scanned and words other than FLUSH are accepted and ignored, so
  // COMMIT WORK FLUSH sets flush_.
  for (; !AtEnd(); ++pos_) {
    if (IsWord(tokens_[pos_], "FLUSH")) flush_ = true;
  }
}

void RzvSQLCommit::Execute(bool, bool) {
  context_.Session.Commit(flush_);
}

void RzvSQLRollback::Parse() {
  pos_ = 1;  // ROLLBACK
  AcceptWord("WORK");
  if (!AtEnd()) {
    ThrowFound(30462, "End of SQL command expected, but '%s' found at line %d, column %d");
  }
}

void RzvSQLRollback::Execute(bool, bool) {
  context_.Session.Rollback();
}

}  // namespace rzv
