// RzvExpression: a parsed and bound expression with its tree. Filters are
// parsed once when installed and evaluated for every record the cursor
// looks at; a record is visible when the condition yields true (unknown
// counts as false).
//
// Index help works on the condition's top-level terms (the operands of the
// top AND, or the whole condition): the table layer asks for them with
// ConditionTerms, serves some of them by an index range and evaluates the
// rest with EvaluateConditionWithout. The tree itself never changes, so
// nothing has to be put back, whatever happens in between.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/query/expressions/expr_lexer.h"
#include "engine/query/expressions/expr_node.h"

namespace rzv {

class RzvExpression {
 public:
  // Parses text as one condition and binds it to source's fields. Raises
  // "Blank SQL command" (30119) for an empty text, the lexer's and parser's
  // errors, "Field '%s' not found" (30115) and the conversion errors of
  // constants that meet a field of another type.
  static std::unique_ptr<RzvExpression> ParseFilter(std::string_view text,
                                                    RzvExprFieldSource& source,
                                                    bool case_insensitive = false,
                                                    bool partial = false);
  // Parses text as one value expression; bound to source when given.
  static std::unique_ptr<RzvExpression> ParseValue(std::string_view text,
                                                   RzvExprFieldSource* source,
                                                   const RzvExprParameters* parameters = nullptr);
  // Key search of Locate and Lookup: an AND of field = value, one per name
  // of field_names (separated by ";"), nulls lowest. Raises "Field '%s' not
  // found" (30115), and "Invalid key values count: %d, expected: %d" (30076)
  // when the counts differ.
  static std::unique_ptr<RzvExpression> KeySearch(std::string_view field_names,
                                                  const std::vector<RzvVariant>& values,
                                                  RzvExprFieldSource& source, bool case_insensitive,
                                                  bool partial);
  // One comparison field op value (op: = <> > < >= <=).
  static std::unique_ptr<RzvExpression> SingleComparison(std::string_view field_name,
                                                         RzvExprKind op, const RzvVariant& value,
                                                         RzvExprFieldSource& source);

  explicit RzvExpression(RzvExprNodePtr root) : root_(std::move(root)) {}

  const RzvVariant& Evaluate() { return root_->Evaluate(); }
  // True only for a true result.
  bool EvaluateCondition();
  // The top-level terms of the condition, in order.
  std::vector<const RzvExprNode*> ConditionTerms() const;
  // The condition with the terms marked in taken (by their position in
  // ConditionTerms) left out: the residual of an index scan.
  bool EvaluateConditionWithout(const std::vector<bool>& taken);

  RzvExprNode& Root() { return *root_; }
  const RzvExprNode& Root() const { return *root_; }
  std::string Dump() const { return root_->Dump(); }

 private:
  RzvExprNodePtr root_;
};

// Installs an evaluator of field defaults (current-date calls and other
// constant expressions) into the table layer's seam.
void RzvInstallDefaultExpressionEvaluator();

}  // namespace rzv
