// RzvExprParser: builds an expression tree from one command's tokens, by
// recursive descent over the precedence levels (lowest first):
//   condition   and-term {OR and-term}
//   and-term    not-term {AND not-term}          one AND node, nested ANDs merged
//   not-term    [NOT] not-term | predicate
//   predicate   value [op value | [NOT] LIKE value [ESCAPE value] | IS [NOT] NULL
//               | [NOT] BETWEEN value AND value | [NOT] IN (value {, value})]
//               {IS [NOT] TRUE | FALSE | UNKNOWN}
//   value       term {(+ | - | ||) term}         a sum, or one concatenation when
//                                                a "||" or a text constant joins it
//   term        factor {(* | /) factor}
//   factor      [+ | -] factor | operand
// Every operand is parsed exactly once: the token after a value decides
// what it is part of, so the parse is linear in the number of tokens. Nesting
// deeper than kMaxDepth levels is refused with a parse error instead of
// running the stack out.
//
// Rewrites made while building: field = '' becomes IS NULL (and <> IS NOT
// NULL); with the partial switch a text constant ending in "*" loses it and
// makes its comparison partial; LIKE 'prefix%' becomes a partial = with
// nulls lowest; comparisons of a field with a text, date or null constant
// order nulls lowest.
#pragma once

#include <cstdint>
#include <string>

#include "engine/query/expressions/expr_lexer.h"
#include "engine/query/expressions/expr_node.h"

namespace rzv {

// Builds the nodes of subqueries, which only the SQL processor can run.
// The parser calls it with pos on the SELECT just inside the opening
// parenthesis; the hook parses the subquery and leaves pos on the closing
// parenthesis, which the parser then takes.
class RzvExprSubqueryHook {
 public:
  enum class Form : uint8_t { kScalar, kExists, kIn, kNotIn, kAny, kAll };
  virtual ~RzvExprSubqueryHook() = default;
  // operand: the value left of IN or of the comparison (null for scalar and
  // EXISTS); op: the comparison of ANY and ALL.
  virtual RzvExprNodePtr MakeSubquery(Form form, const RzvTokenList& tokens, size_t& pos,
                                      RzvExprNodePtr operand, RzvExprKind op) = 0;
};

class RzvExprParser {
 public:
  // Levels of conditions, NOT and operands together; a parenthesis costs
  // two, so about 300 parentheses nest.
  static constexpr int kMaxDepth = 600;

  struct Options {
    bool case_insensitive = false;
    bool partial = false;
    // Code of "Unexpected end of SQL command found at line %d, column %d"
    // for this entry point, and the position just past the text.
    int32_t end_code = 30063;
    int32_t end_line = 1;
    int32_t end_column = 1;
    // Without a hook, a subquery is a parse error.
    RzvExprSubqueryHook* subqueries = nullptr;
  };

  RzvExprParser(const RzvTokenList& tokens, const Options& options)
      : tokens_(tokens), options_(options) {}

  // A condition that takes every token; raises "Boolean expression
  // expected, but '%s' found at line %d, column %d" (30066) when the text is
  // not one.
  RzvExprNodePtr ParseFilterCondition();
  // A value expression that takes every token.
  RzvExprNodePtr ParseValueExpression();
  // A condition, or a value expression, from pos on that stops at the first
  // token that cannot continue it (a clause keyword, a comma, an alias);
  // pos is left on that token. SQL clauses are read this way.
  RzvExprNodePtr ParseConditionAt(size_t& pos);
  RzvExprNodePtr ParseValueAt(size_t& pos);

 private:
  struct DepthGuard;

  RzvExprNodePtr ParseOr();
  RzvExprNodePtr ParseAnd();
  RzvExprNodePtr ParseNot();
  RzvExprNodePtr ParsePredicate();
  RzvExprNodePtr ParseTruthTests(RzvExprNodePtr node);
  RzvExprNodePtr ParseValue();
  RzvExprNodePtr ParseTerm();
  RzvExprNodePtr ParseFactor();
  RzvExprNodePtr ParseOperand();
  RzvExprNodePtr ParseFunction(const RzvExprToken& name);
  RzvExprNodePtr ParseCase();
  RzvExprNodePtr ParseCast();
  // The subquery whose SELECT is at pos_ (after "("), up to and with ")".
  RzvExprNodePtr Subquery(RzvExprSubqueryHook::Form form, RzvExprNodePtr operand, RzvExprKind op);

  RzvExprNodePtr MakeComparison(RzvExprKind op, RzvExprNodePtr left, RzvExprNodePtr right);
  RzvExprNodePtr MakeLike(bool negated, RzvExprNodePtr value, RzvExprNodePtr pattern,
                          int32_t escape);

  // Checks that node can stand where a truth value is due.
  void RequireCondition(const RzvExprNode& node, size_t start, int32_t code);

  bool AtEnd() const { return pos_ >= tokens_.size(); }
  const RzvExprToken& Peek() const;  // raises the end-of-command error at the end
  const RzvExprToken* PeekAt(size_t ahead) const;
  const RzvExprToken& Next();
  bool IsKeyword(int16_t keyword) const;
  bool IsSymbol(const char* s) const;
  bool Accept(int16_t keyword);
  bool AcceptKind(RzvTokenKind kind);
  void Expect(RzvTokenKind kind, const char* text);
  void ExpectKeyword(int16_t keyword, const char* text);
  // The argument list's closing parenthesis, or "Argument expected for
  // function '%s' at line %d, column %d" when an argument is missing.
  RzvExprNodePtr Argument(const char* function, bool condition = true);
  [[noreturn]] void ThrowEnd() const;
  [[noreturn]] void ThrowExpected(const char* expected, const RzvExprToken& found) const;

  const RzvTokenList& tokens_;
  Options options_;
  size_t pos_ = 0;
  int depth_ = 0;
  // The code and wording of "Boolean expression expected ..." where an
  // operand cannot start: the and-term or condition being read.
  int32_t operand_code_ = 30066;
};

}  // namespace rzv
