// SELECT on one table: RzvSQLSelect parses the statement, builds its
// relational operators (a RzvAOTable on the source table, and over it a
// RzvAOTableExpr that projects, removes duplicates, orders and cuts to
// TOP) and runs them. RzvSQLUnion is the command registered for SELECT
// and "(": a chain of one SELECT (set operations are refused).
//
// Results: with RequestLive, no DISTINCT, no TOP and a select list of plain
// fields under their own names, the result is the base table itself seen
// through a cursor carrying the WHERE condition, the projection and the
// order (edits reach the table). Otherwise the rows are copied into a
// temporary table "TEMPORARY_TABLE_<n>" of the TEMP database, deleted when
// the command is freed; that result is read-only.
//
// Subqueries (scalar, EXISTS, IN, ANY / ALL) are RzvSQLSelect objects
// parsed inside the enclosing statement's tokens and run by their
// expression node (expr_node_subquery.h).
//
// Not here yet: joins, set operations, GROUP BY, HAVING, aggregates, table
// references to other database files and subqueries in FROM; each is
// refused with 30197.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/expressions/expr_parser.h"
#include "engine/query/sql/sql_command.h"
#include "engine/query/sql/sql_operators.h"

namespace rzv {

struct RzvSelectListItem {
  std::string TableName;  // table name or alias of a plain field
  std::string FieldName;  // plain field, or "*"
  RzvExprNodePtr Expression;
  bool Computed = false;
  bool AllFields = false;
  std::string Alias;
  size_t Token = 0;  // first token, for messages
};

struct RzvTableReference {
  bool IsSubquery = false;
  std::string DatabaseFileName;
  std::string TableName;
  std::string Alias;
  std::string Password;
  bool Memory = false;
};

struct RzvSortSpecification {
  std::string TableName;
  std::string ColumnName;
  int32_t Position = 0;  // 1-based select-list position; 0 when a name is given
  bool Descending = false;
};

struct RzvIntoTarget {
  bool Given = false;
  std::string TableName;
  std::string DatabaseFileName;
  bool Memory = false;
  bool Immediate = false;
};

// A column of the enclosing query inside a correlated subquery's WHERE: a
// constant to the expression (and to the index help of the subquery's
// cursor) whose value Refresh reads from the enclosing row, converted to the
// type binding gave it.
class RzvExprNodeOuterValue : public RzvExprNodeConst {
 public:
  RzvExprNodeOuterValue(RzvExprFieldSource& outer, int32_t field_no, std::string name);
  void Refresh();
  std::string Dump() const override { return "[outer " + name_ + "]"; }

 private:
  RzvExprFieldSource& outer_;
  int32_t field_no_;
  std::string name_;
  bool typed_ = false;
  RzvStorageType bound_type_ = RzvStorageType::kUnknown;
  RzvVariant scratch_;
};

class RzvSQLCursorCommand : public RzvSQLCommand {
 public:
  using RzvSQLCommand::RzvSQLCommand;
};

class RzvSQLSelect : public RzvSQLCursorCommand, public RzvExprSubqueryHook {
 public:
  // outer: the enclosing query's row, for a subquery; null at top level.
  RzvSQLSelect(RzvSqlContext& context, const RzvTokenList& tokens,
               RzvExprFieldSource* outer = nullptr);
  ~RzvSQLSelect() override;

  // The whole command; tokens left after it give 20260.
  void Parse() override;
  // A subquery from pos (its SELECT) to the token after it, left in pos.
  void ParseNested(size_t& pos);

  void Execute(bool want_result, bool live) override;
  RzvLocalCursor* ResultCursor() override;
  bool ResultIsLive() const override { return live_result_; }

  // Subqueries. Binds the statement's expressions (the enclosing row is
  // given at construction or by SetOuter) and tells whether any refers to
  // the enclosing row.
  void SetOuter(RzvExprFieldSource* outer) { outer_ = outer; }
  void Prepare();
  bool Correlated() const;
  // Number of visible result columns and the first one's type.
  int32_t ColumnCount() const;
  const RzvFieldDef& FirstColumn() const;
  // Runs the prepared statement and hands each result row's first column to
  // sink, in the result order, until sink returns false.
  void ForEachFirstValue(const std::function<bool(const RzvVariant&)>& sink);

  // RzvExprSubqueryHook.
  RzvExprNodePtr MakeSubquery(Form form, const RzvTokenList& tokens, size_t& pos,
                              RzvExprNodePtr operand, RzvExprKind op) override;

  // Parse results, for tests and tools.
  bool Distinct() const { return distinct_; }
  const std::vector<RzvSelectListItem>& Items() const { return items_; }

 private:
  void ParseSelect();
  void ParseSelectList();
  void ParseInto();
  void ParseFrom();
  void ParseOrderBy();
  RzvExprNodePtr ParseCondition();
  RzvExprNodePtr ParseValue();
  [[noreturn]] void Refuse(const RzvExprToken& t) const;
  RzvExprParser::Options ParserOptions() const;
  // Builds the operators: the table, then its projection, order and TOP.
  void Build();
  void ResolveOrderBy();
  void LockAndRun();
  void Into();

  RzvExprFieldSource* outer_ = nullptr;
  bool distinct_ = false;
  int32_t top_count_ = -1;
  int32_t top_first_ = -1;
  std::vector<RzvSelectListItem> items_;
  bool all_fields_ = false;
  RzvIntoTarget into_;
  std::vector<RzvTableReference> from_;
  RzvExprNodePtr where_;
  std::vector<RzvSortSpecification> order_;
  std::vector<std::string> where_fields_;  // fields the WHERE names

  // The enclosing row's fields in a correlated WHERE, as constants that
  // take the row's values before each run (so an index can serve them).
  void BindOuterReferences(RzvExprNodePtr& node);
  std::vector<RzvExprNodeOuterValue*> outer_values_;

  std::unique_ptr<RzvAOTable> table_;
  std::unique_ptr<RzvAOTableExpr> expr_;
  bool prepared_ = false;
  bool live_wanted_ = false;
  bool live_result_ = false;
};

// The command for SELECT and "(": one SELECT; set operators are refused.
class RzvSQLUnion : public RzvSQLCursorCommand {
 public:
  RzvSQLUnion(RzvSqlContext& context, const RzvTokenList& tokens);
  void Parse() override;
  void Execute(bool want_result, bool live) override;
  RzvLocalCursor* ResultCursor() override { return select_->ResultCursor(); }
  bool ResultIsLive() const override { return select_->ResultIsLive(); }
  RzvSQLSelect& Select() { return *select_; }

 private:
  std::unique_ptr<RzvSQLSelect> select_;
};

// Registers SELECT and "(" with the command registry.
void RzvRegisterSelectCommands();

}  // namespace rzv
