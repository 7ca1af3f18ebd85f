// RzvExprNodeSubquery: a subquery inside an expression: a scalar value,
// EXISTS, IN / NOT IN, or a comparison with ANY (SOME) or ALL. The node
// owns the subquery's RzvSQLSelect; binding prepares it against the
// enclosing row (the bind context's source), which decides whether it is
// correlated. An uncorrelated subquery runs at its first evaluation and its
// values are kept; a correlated one runs at every evaluation.
//
//   scalar   the first column of the only row; null without rows; "Subquery
//            must have only one row" (20247) with more; a subquery of more
//            than one column: "Subquery must have only one result field, but
//            subquery's FieldCount=%d" (20246)
//   EXISTS   true when a row exists
//   IN       true when a row's first column equals the value (a null value
//            is never in); NOT IN negates
//   ANY      true when some row stands in the relation to the value
//   ALL      true when no row fails the relation; true over no rows
//
// Comparisons follow the expression rules: a null side makes a comparison
// false, never unknown.
#pragma once

#include <memory>
#include <vector>

#include "engine/query/expressions/expr_parser.h"

namespace rzv {

class RzvSQLSelect;

class RzvExprNodeSubquery : public RzvExprNode {
 public:
  using Form = RzvExprSubqueryHook::Form;
  RzvExprNodeSubquery(Form form, RzvExprKind op, std::unique_ptr<RzvSQLSelect> select,
                      RzvExprNodePtr operand);
  ~RzvExprNodeSubquery() override;

  void Bind(const RzvExprBindContext& context) override;
  bool IsCondition() const override { return form_ != Form::kScalar; }
  const RzvVariant& Evaluate() override;
  std::string Dump() const override;
  bool Correlated() const { return correlated_; }

 private:
  // Runs the subquery when needed; values_ then holds the first column of
  // its rows (at most two for a scalar, one for EXISTS).
  void Run();

  Form form_;
  RzvExprKind op_;
  std::unique_ptr<RzvSQLSelect> select_;
  bool correlated_ = false;
  bool cached_ = false;
  std::vector<RzvVariant> values_;
  // Uncorrelated IN: the values sorted (nulls left out), searched by halves.
  std::vector<RzvVariant> sorted_;
};

}  // namespace rzv
