// The relational operators of a single-table SELECT.
//
// RzvAOTable delivers the rows of one table through its own cursor: the
// WHERE terms become the cursor's query-layer condition, so the cursor's
// index machinery narrows the scan, and the order is an index of the table
// (an existing one, or a temporary one the cursor builds). It is never
// materialized; a live result is this cursor.
//
// RzvAOTableExpr reads its input row by row and computes its columns
// (RzvFieldLink: a field of the input, or an expression bound to the
// input's row), removes duplicate rows for DISTINCT, and either fills a
// temporary result table "TEMPORARY_TABLE_<n>" in the TEMP database
// (Materialize) or hands the rows to a caller (ForEachRow, for
// subqueries). The result table is deleted when the operator is freed.
//
// DISTINCT compares whole values: a row is a duplicate when its distinct
// columns equal, byte for byte (two nulls equal), those of a row already
// kept; the previous kept row is compared first, then a hash set of the
// kept rows' values. Rows that were skipped never count as kept.
//
// Order: ORDER BY columns are read in input order when the input cursor
// already walks an index in that order (OrderOnInput); otherwise the
// result table gets an index over them (hidden columns carry ORDER BY
// fields that are not selected), and subquery rows are sorted in memory.
// TOP keeps the rows first..first+count-1 of the result order: counted
// while filling when the input order is the result order, else cut after
// ordering.
//
// Calls are serialised by the owning command.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/query/expressions/expr_node.h"
#include "engine/query/expressions/filter_search_expression.h"
#include "engine/query/sql/sql_command.h"
#include "engine/query/sql/sql_row_source.h"
#include "engine/table/cursor/local_cursor.h"
#include "engine/table/cursor/local_session.h"

namespace rzv {

class RzvAOTable {
 public:
  // memory: the table lives in the MEMORY database.
  RzvAOTable(RzvSqlContext& context, std::string table_name, std::string alias, bool memory,
             RzvExprFieldSource* outer);
  ~RzvAOTable();

  // Raises "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s"
  // (10303).
  void Open();
  RzvLocalCursor& Cursor() { return *cursor_; }
  // The current record's fields (and the enclosing row's behind them).
  RzvSqlRowSource& Row() { return *row_; }
  const std::string& TableName() const { return table_name_; }
  // Binds condition to the table's records and makes it the cursor's
  // query-layer condition.
  void SetCondition(RzvExprNodePtr condition);
  // Makes the cursor forget what it knows of the visible records: a
  // condition reading the enclosing row selects other records per row.
  void Refresh();
  // Whether any bound expression reads the enclosing row.
  bool UsesOuter() const;
  void MarkCorrelated() { correlated_ = true; }
  // Read locks (multi-user only): all-or-nothing passes; "Table is locked"
  // (20225) when none succeeds.
  void LockForRead();
  void UnlockRead();

 private:
  RzvSqlContext& context_;
  std::string table_name_, alias_;
  bool memory_;
  RzvExprFieldSource* outer_;
  std::unique_ptr<RzvLocalSession> memory_session_;
  std::unique_ptr<RzvLocalCursor> cursor_;
  std::unique_ptr<RzvSqlRowSource> row_;
  RzvSqlRowSource* condition_source_ = nullptr;  // owned by condition_
  std::unique_ptr<RzvFilterSearchExpression> condition_;
  bool locked_ = false;
  bool correlated_ = false;
};

struct RzvFieldLink {
  std::string FieldName;
  RzvFieldDef Def;                    // the result table's column
  int32_t SourceField = -1;           // field of the input table; -1 for a computed column
  RzvExprNode* Expression = nullptr;  // computed column (owned by the select item)
  bool Hidden = false;
  bool Computed = false;
};

class RzvAOTableExpr {
 public:
  explicit RzvAOTableExpr(RzvAOTable& input);
  ~RzvAOTableExpr();

  std::vector<RzvFieldLink>& Columns() { return columns_; }
  int32_t VisibleCount() const;
  // Column numbers of the distinct columns (the visible ones).
  void SetDistinct(bool distinct) { distinct_ = distinct; }
  struct OrderColumn {
    int32_t column;
    bool descending;
  };
  void SetOrderBy(std::vector<OrderColumn> order, bool on_input) {
    order_ = std::move(order);
    order_on_input_ = on_input;
  }
  // count -1: none; first is 1-based (values below 1 mean 1).
  void SetTopRowCount(int64_t first, int64_t count) {
    top_first_ = first < 1 ? 1 : first;
    top_count_ = count;
  }

  // Fills the result table and opens the result cursor on it.
  void Materialize();
  RzvLocalCursor& Result() { return *result_; }
  // The rows with every column's value, in result order (TOP applied).
  void ForEachRow(const std::function<bool(const std::vector<RzvVariant>&)>& sink);

 private:
  // Walks the input; for every row that survives DISTINCT fills values_
  // (computed, distinct and order columns) and calls emit, until emit
  // returns false.
  void Produce(bool all_values, const std::function<bool()>& emit);
  void ReadValue(int32_t column);
  bool IsDuplicate();
  void WriteValue(int32_t column, const RzvVariant& value);
  void CutToTop();

  RzvAOTable& input_;
  std::vector<RzvFieldLink> columns_;
  bool distinct_ = false;
  std::vector<OrderColumn> order_;
  bool order_on_input_ = true;
  int64_t top_first_ = 1;
  int64_t top_count_ = -1;

  std::vector<RzvVariant> values_;
  std::string key_, previous_key_;
  bool have_previous_ = false;
  std::unordered_set<std::string> kept_;

  std::unique_ptr<RzvLocalSession> temp_session_;
  std::unique_ptr<RzvLocalCursor> result_;
  std::string result_name_;
};

// "TEMPORARY_TABLE_" and a random number below 1000000, drawn again while a
// table of that name exists in session's database.
std::string RzvTemporaryTableName(RzvLocalSession& session);

}  // namespace rzv
