/*
 * Turns filter text, value text, key lists and single comparisons into RzvExpression trees bound
 * to a field source, and evaluates conditions whole or without the terms an index already served.
 * The text entry points tokenize with RzvExprLexer, parse one command with RzvExprParser and wrap
 * the root. KeySearch and SingleComparison build nodes directly instead. Every factory binds the
 * root through an RzvExprBindContext before returning it, so callers only ever get bound trees.
 * Conditions count an unknown (null) result as false.
 */
#include "engine/query/expressions/expression.h"

#include "engine/query/expressions/expr_parser.h"
#include "engine/storage/base/exception.h"
#include "engine/table/values/default_expression.h"

namespace rzv {

namespace {

// Position just past the text, for "Unexpected end of SQL command".
RzvExprParser::Options OptionsFor(std::string_view text) {
  RzvExprParser::Options o;
  for (char c : text) {
    if (c == '\n') {
      ++o.end_line;
      o.end_column = 1;
    } else if (c != '\r') {
      ++o.end_column;
    }
  }
  return o;
}

// Only space, tab, CR and LF count as blank, and an empty text is blank.
bool IsBlank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

const RzvExprToken& FirstOfSecondCommand(const std::vector<RzvTokenList>& commands) {
  return commands[1].front();
}

}  // namespace

std::unique_ptr<RzvExpression> RzvExpression::ParseFilter(std::string_view text,
                                                          RzvExprFieldSource& source,
                                                          bool case_insensitive, bool partial) {
  if (IsBlank(text)) throw RzvException(30119, "Blank SQL command");
  const std::vector<RzvTokenList> commands = RzvExprLexer::Tokenize(text, nullptr);
  // A non-blank text that still yields no command gets the same error as a blank one.
  if (commands.empty()) throw RzvException(30119, "Blank SQL command");
  // Extra commands are reported at the first token of the second one, as a condition that cannot
  // go on.
  if (commands.size() > 1) {
    const RzvExprToken& t = FirstOfSecondCommand(commands);
    throw RzvException::Format(30066,
                               "Boolean expression expected, but '%s' found at line %d, column %d",
                               t.text, t.line, t.column);
  }
  // The end position comes from the whole text, and the two switches are laid over it.
  RzvExprParser::Options options = OptionsFor(text);
  options.case_insensitive = case_insensitive;
  options.partial = partial;
  RzvExprParser parser(commands[0], options);
  auto e = std::make_unique<RzvExpression>(parser.ParseFilterCondition());
  RzvExprBindContext context;
  context.source = &source;
  // Binding resolves field references against source; unknown fields and mismatched constants
  // raise here.
  e->root_->Bind(context);
  return e;
}

std::unique_ptr<RzvExpression> RzvExpression::ParseValue(std::string_view text,
                                                         RzvExprFieldSource* source,
                                                         const RzvExprParameters* parameters) {
  if (IsBlank(text)) throw RzvException(30119, "Blank SQL command");
  const std::vector<RzvTokenList> commands = RzvExprLexer::Tokenize(text, parameters);
  // Unlike ParseFilter, two or more commands also end in "Blank SQL command".
  if (commands.size() != 1) throw RzvException(30119, "Blank SQL command");
  RzvExprParser parser(commands[0], OptionsFor(text));
  auto e = std::make_unique<RzvExpression>(parser.ParseValueExpression());
  RzvExprBindContext context;
  // A null source gives a tree with no record, as the default evaluator uses.
  context.source = source;
  e->root_->Bind(context);
  return e;
}

std::unique_ptr<RzvExpression> RzvExpression::KeySearch(std::string_view field_names,
                                                        const std::vector<RzvVariant>& values,
                                                        RzvExprFieldSource& source,
                                                        bool case_insensitive, bool partial) {
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    // Splits on ";" and trims spaces only: "A; B" gives "A" and "B", while "A;" gives "A" and an
    // empty name. substr clamps at npos, so the last piece runs to the end.
    const size_t end = field_names.find(';', start);
    std::string_view name = field_names.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    names.emplace_back(name);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // For example, "A;B" with three values raises "Invalid key values count: 3, expected: 2".
  if (names.size() != values.size()) {
    throw RzvException::Format(30076, "Invalid key values count: %d, expected: %d",
                               static_cast<int32_t>(values.size()),
                               static_cast<int32_t>(names.size()));
  }
  std::vector<RzvExprNodePtr> terms;
  for (size_t i = 0; i < names.size(); ++i) {
    auto c = std::make_unique<RzvExprNodeComparison>(
        RzvExprKind::kEqual, std::make_unique<RzvExprNodeField>("", names[i]),
        std::make_unique<RzvExprNodeConst>(values[i]));
    c->SetCaseInsensitive(case_insensitive);
    // The partial switch is applied only to text values; numeric keys always compare whole.
    c->SetPartial(partial && IsStringStorageType(values[i].Type()));
    c->SetNullAsLowest(true);
    terms.push_back(std::move(c));
  }
  RzvExprNodePtr root;
  // A single key stays a bare comparison, so ConditionTerms returns it as term 0.
  if (terms.size() == 1) {
    root = std::move(terms[0]);
  } else {
    root = std::make_unique<RzvExprNodeBoolean>(RzvExprKind::kAnd);
    for (auto& t : terms) root->AddChild(std::move(t));
  }
  auto e = std::make_unique<RzvExpression>(std::move(root));
  RzvExprBindContext context;
  context.source = &source;
  e->root_->Bind(context);
  return e;
}

std::unique_ptr<RzvExpression> RzvExpression::SingleComparison(std::string_view field_name,
                                                               RzvExprKind op,
                                                               const RzvVariant& value,
                                                               RzvExprFieldSource& source) {
  // Accepts only the kinds from kEqual through kLessEqual in enum order; anything else raises
  // 30125.
  if (op < RzvExprKind::kEqual || op > RzvExprKind::kLessEqual) {
    throw RzvException::Format(30125, "Unknown operator: '%s'", RzvExprKindName(op));
  }
  auto c = std::make_unique<RzvExprNodeComparison>(
      op, std::make_unique<RzvExprNodeField>("", std::string(field_name)),
      std::make_unique<RzvExprNodeConst>(value));
  auto e = std::make_unique<RzvExpression>(std::move(c));
  RzvExprBindContext context;
  context.source = &source;
  e->root_->Bind(context);
  return e;
}

bool RzvExpression::EvaluateCondition() {
  const RzvVariant& v = root_->Evaluate();
  return !v.IsNull() && RzvIsTrue(v);
}

std::vector<const RzvExprNode*> RzvExpression::ConditionTerms() const {
  std::vector<const RzvExprNode*> terms;
  // Only the root AND's direct children are terms; anything below them is evaluated as a whole.
  if (root_->Kind() == RzvExprKind::kAnd) {
    for (const auto& c : root_->Children()) terms.push_back(c.get());
  } else {
    terms.push_back(root_.get());
  }
  return terms;
}

bool RzvExpression::EvaluateConditionWithout(const std::vector<bool>& taken) {
  if (root_->Kind() == RzvExprKind::kAnd) {
    const RzvVariant& v = static_cast<RzvExprNodeBoolean&>(*root_).EvaluateAndWithout(taken);
    return !v.IsNull() && RzvIsTrue(v);
  }
  // A non-AND root is term 0 alone: once the index has served it, every record it yields passes.
  if (!taken.empty() && taken[0]) return true;
  return EvaluateCondition();
}

void RzvInstallDefaultExpressionEvaluator() {
  SetDefaultExpressionEvaluator([](std::string_view text) -> std::optional<RzvVariant> {
    std::unique_ptr<RzvExpression> e;
    try {
      // Parsed without fields or parameters, so a field name fails to bind and the catch turns
      // that into nullopt.
      e = RzvExpression::ParseValue(text, nullptr);
    } catch (const RzvException&) {
      // Not an expression without a record (a plain word, a field name).
      return std::nullopt;
    }
    // The returned reference is copied into the optional before e is destroyed.
    return e->Evaluate();
  });
}

}  // namespace rzv
