// INSERT INTO [MEMORY] [file "."] table [PASSWORD 'password']
//   ["(" field {"," field} ")"]
//   (VALUES "(" value {"," value} ")" {"," "(" ... ")"} | SELECT ... | "(" SELECT ... ")")
//
// VALUES: every value list is checked against the field list (or, without
// one, against the table's fields) before the first row is written; each
// row is initialised with the fields' defaults, filled and posted, and
// counted. A failing row is cancelled; the rows posted before it stay.
//
// SELECT: the query runs read-only into its own result table (the private
// copy that keeps INSERT INTO t SELECT ... FROM t from reading its own
// rows); outside a transaction the target's post lock is taken and every
// row goes in inside one batch, rolled back whole on an error. Inside a
// transaction a failure deletes the rows the statement inserted, so the
// transaction's commit writes none of them.
#pragma once

#include <string>
#include <vector>

#include "engine/query/expressions/expr_node.h"
#include "engine/query/sql/sql_statement_base.h"

namespace rzv {

class RzvSQLInsert : public RzvSqlStatementBase {
 public:
  using RzvSqlStatementBase::RzvSqlStatementBase;
  void Parse() override;
  void Execute(bool want_result, bool live) override;

 private:
  struct Row {
    std::vector<RzvExprNodePtr> values;
    std::vector<const RzvExprToken*> first_tokens;
    int32_t line = 1;
    int32_t column = 1;
  };
  void ExecuteValues(RzvLocalSession& session);
  void ExecuteSelect(RzvLocalSession& session);
  // Table field numbers the values go to, in value order.
  std::vector<int> TargetFields(RzvLocalCursor& cursor, size_t value_count, int32_t line,
                                int32_t column) const;

  RzvSqlTableName table_;
  std::vector<std::string> fields_;
  bool has_field_list_ = false;
  std::vector<Row> rows_;
  RzvTokenList select_;
};

}  // namespace rzv
