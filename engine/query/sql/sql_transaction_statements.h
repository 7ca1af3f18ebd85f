// START TRANSACTION, COMMIT [words, FLUSH among them] and ROLLBACK on the
// engine session of the query's database. COMMIT writes through to the
// disk only when FLUSH is among its words.
#pragma once

#include "engine/query/sql/sql_statement_base.h"

namespace rzv {

class RzvSQLStartTransaction : public RzvSqlStatementBase {
 public:
  using RzvSqlStatementBase::RzvSqlStatementBase;
  void Parse() override;
  void Execute(bool want_result, bool live) override;
};

class RzvSQLCommit : public RzvSqlStatementBase {
 public:
  using RzvSqlStatementBase::RzvSqlStatementBase;
  void Parse() override;
  void Execute(bool want_result, bool live) override;

 private:
  bool flush_ = false;
};

class RzvSQLRollback : public RzvSqlStatementBase {
 public:
  using RzvSqlStatementBase::RzvSqlStatementBase;
  void Parse() override;
  void Execute(bool want_result, bool live) override;
};

}  // namespace rzv
