// UPDATE and DELETE.
//
//   UPDATE [MEMORY] [file "."] table [alias] [PASSWORD 'password'] SET
//     (field "=" value {"," field "=" value}
//      | "(" field {"," field} ")" "=" "(" SELECT ... ")") [WHERE condition]
//   DELETE FROM [MEMORY] [file "."] table [alias] [PASSWORD 'password'] [WHERE condition]
//
// The WHERE condition is parsed from the statement's own tokens and bound
// to the table's fields (never rebuilt as text, so a literal such as
// 'a'' OR ''1''=''1' stays one string), and the table is walked with it as
// the cursor's query condition, so an index serves it where one fits.
// Both statements first collect the positions of every matching record and
// then change each of them exactly once: an UPDATE that moves a row along
// the index its walk uses never meets the row again, and a DELETE never
// runs longer than the rows it matched.
//
// Outside a transaction a pass takes the table's post lock (kind 4, 1125
// attempts 80 ms apart; "Table is locked", 20223) and tries kind 3 once,
// and runs inside one batch: an error rolls the batch back whole. UPDATE
// tries a pass again (up to 15 passes, 100 ms apart) only after a lock
// conflict; any other error passes on at once. The row count is that of the
// pass that committed. Inside a transaction a pass takes no locks and no
// batch; a failing UPDATE writes the changed rows' old values back, so the
// transaction's commit writes nothing of it.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/expressions/expr_node.h"
#include "engine/query/expressions/filter_search_expression.h"
#include "engine/query/sql/sql_statement_base.h"
#include "engine/table/cursor/local_cursor.h"

namespace rzv {

class RzvSqlRowChange : public RzvSqlStatementBase {
 public:
  using RzvSqlStatementBase::RzvSqlStatementBase;

 protected:
  // [WHERE condition] up to the end of the command.
  void ParseWhere();
  // Positions of the matching records, in the cursor's order.
  std::vector<RzvSavedPosition> CollectMatches(RzvLocalCursor& cursor);

  RzvSqlTableName table_;
  RzvExprNodePtr where_;
  // where_ bound to the table's fields, made at the first collection.
  std::unique_ptr<RzvFilterSearchExpression> condition_;
};

class RzvSQLUpdate : public RzvSqlRowChange {
 public:
  using RzvSqlRowChange::RzvSqlRowChange;
  void Parse() override;
  void Execute(bool want_result, bool live) override;

 private:
  std::vector<std::string> fields_;
  std::vector<RzvExprNodePtr> values_;
  RzvTokenList select_;
};

class RzvSQLDelete : public RzvSqlRowChange {
 public:
  using RzvSqlRowChange::RzvSqlRowChange;
  void Parse() override;
  void Execute(bool want_result, bool live) override;
};

}  // namespace rzv
