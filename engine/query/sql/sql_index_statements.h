// CREATE [UNIQUE] INDEX name ON table (column {ASC | DESC | CASE | NOCASE}
// {, ...} [, PASSWORD 'password']) and DROP INDEX [file "."] table "."
// index [PASSWORD 'password']. Both are refused inside a transaction, as
// the table objects refuse them ("AddIndex", "DeleteIndex").
#pragma once

#include <string>

#include "engine/query/sql/sql_statement_base.h"
#include "engine/table/btree/index_def.h"

namespace rzv {

class RzvDDLCreateIndex : public RzvSqlStatementBase {
 public:
  using RzvSqlStatementBase::RzvSqlStatementBase;
  void Parse() override;
  void Execute(bool want_result, bool live) override;

 private:
  RzvSqlTableName table_;
  RzvIndexDef index_;
};

class RzvDDLDropIndex : public RzvSqlStatementBase {
 public:
  using RzvSqlStatementBase::RzvSqlStatementBase;
  void Parse() override;
  void Execute(bool want_result, bool live) override;

 private:
  RzvSqlTableName table_;
  std::string index_name_;
};

}  // namespace rzv
