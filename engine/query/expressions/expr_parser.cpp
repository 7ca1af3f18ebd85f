/*
 * Turns a token list into an expression node tree by recursive descent, with OR above AND above
 * NOT above single predicates, and below them the additive, multiplicative and unary levels down
 * to operands and keyword functions. Two entry points require the whole list to be consumed; the
 * other two parse from a caller's position and hand the new position back. All parsing methods
 * share the cursor pos_, the nesting counter depth_ and operand_code_, the error code reported
 * when an operand is missing, which the condition levels save and restore. Subqueries are handed
 * to options_.subqueries, and options_ also sets case-insensitive and partial matching and the
 * end-of-input position.
 */
#include "engine/query/expressions/expr_parser.h"

#include <charconv>
#include <cmath>

#include "engine/query/expressions/expr_keywords.h"
#include "engine/storage/base/exception.h"
#include "engine/table/types/field_types.h"

namespace rzv {

using K = RzvExprKind;
using T = RzvStorageType;

// Scoped depth counter: construction increments depth_ and throws once it passes kMaxDepth, naming
// the current token; destruction decrements it, so depth_ is back to its earlier value when each
// guarded parse returns or unwinds.
struct RzvExprParser::DepthGuard {
  explicit DepthGuard(RzvExprParser& p) : parser(p) {
    if (++parser.depth_ > kMaxDepth) {
      // If the cursor is already past the last token, Peek raises the end-of-input error instead.
      const RzvExprToken& t = parser.Peek();
      throw RzvException::Format(30065, "Expression nested too deeply at line %d, column %d",
                                 t.line, t.column);
    }
  }
  ~DepthGuard() { --parser.depth_; }
  RzvExprParser& parser;
};

namespace {

// Wraps a variant in a constant node; used for literals, parameters and rewritten LIKE prefixes.
RzvExprNodePtr Const(RzvVariant v) {
  return std::make_unique<RzvExprNodeConst>(std::move(v));
}

// Text here means any string storage type plus the two memo types; it decides concatenation,
// partial matching and null rewrites below.
bool IsTextType(T t) {
  return IsStringStorageType(t) || t == T::kMemo || t == T::kWideMemo;
}

bool IsConst(const RzvExprNode& n) {
  return n.Kind() == K::kConst;
}
bool IsField(const RzvExprNode& n) {
  return n.Kind() == K::kField;
}

bool IsTextConst(const RzvExprNode& n) {
  return IsConst(n) && IsTextType(n.Result().Type());
}

bool IsDateConst(const RzvExprNode& n) {
  return IsConst(n) && IsDateTimeStorageType(n.Result().Type());
}

// Rebuilds a token's source spelling for error messages by restoring the quotes, brackets or colon
// that its text lacks.
std::string TokenText(const RzvExprToken& t) {
  switch (t.kind) {
    case RzvTokenKind::kString:
      return "'" + t.text + "'";
    case RzvTokenKind::kBracketedName:
      return "[" + t.text + "]";
    case RzvTokenKind::kParameter:
      return ":" + t.text;
    default:
      return t.text;
  }
}

// Returns kConst as the answer for "not a comparison", which ParsePredicate checks before
// consuming the symbol.
RzvExprKind ComparisonKind(const std::string& s) {
  if (s == "=") return K::kEqual;
  if (s == "<>") return K::kNotEqual;
  if (s == ">") return K::kGreater;
  if (s == "<") return K::kLess;
  if (s == ">=") return K::kGreaterEqual;
  if (s == "<=") return K::kLessEqual;
  return K::kConst;
}

}  // namespace

// ---- Token access ----------------------------------------------------------------------

void RzvExprParser::ThrowEnd() const {
  // Uses the end position stored in options_, because no token is left to point at.
  throw RzvException::Format(options_.end_code,
                             "Unexpected end of SQL command found at line %d, column %d",
                             options_.end_line, options_.end_column);
}

void RzvExprParser::ThrowExpected(const char* expected, const RzvExprToken& found) const {
  throw RzvException::Format(30068, "Token '%s' expected, but '%s' found at line %d, column %d",
                             expected, TokenText(found), found.line, found.column);
}

const RzvExprToken& RzvExprParser::Peek() const {
  if (AtEnd()) ThrowEnd();
  return tokens_[pos_];
}

// Unlike Peek, returns null past the end so lookahead can test for a token without throwing.
const RzvExprToken* RzvExprParser::PeekAt(size_t ahead) const {
  return pos_ + ahead < tokens_.size() ? &tokens_[pos_ + ahead] : nullptr;
}

// Returns the current token and then advances; the reference points into tokens_.
const RzvExprToken& RzvExprParser::Next() {
  const RzvExprToken& t = Peek();
  ++pos_;
  return t;
}

// IsKeyword, IsSymbol, Accept and AcceptKind all return false at the end instead of throwing, so
// optional syntax can be probed on the last token.
bool RzvExprParser::IsKeyword(int16_t keyword) const {
  return !AtEnd() && tokens_[pos_].kind == RzvTokenKind::kKeyword &&
         tokens_[pos_].keyword == keyword;
}

bool RzvExprParser::IsSymbol(const char* s) const {
  return !AtEnd() && tokens_[pos_].IsSymbol(s);
}

bool RzvExprParser::Accept(int16_t keyword) {
  if (!IsKeyword(keyword)) return false;
  ++pos_;
  return true;
}

bool RzvExprParser::AcceptKind(RzvTokenKind kind) {
  if (AtEnd() || tokens_[pos_].kind != kind) return false;
  ++pos_;
  return true;
}

// On a mismatch Peek reports end of input when nothing is left; otherwise the error names the
// expected text and the token found.
void RzvExprParser::Expect(RzvTokenKind kind, const char* text) {
  if (!AcceptKind(kind)) ThrowExpected(text, Peek());
}

void RzvExprParser::ExpectKeyword(int16_t keyword, const char* text) {
  if (!Accept(keyword)) ThrowExpected(text, Peek());
}

// Throws unless the node can act as a boolean; the error points at tokens_[start], the first token
// of that operand, and uses the caller's code, so filter, AND, OR and NOT contexts each report
// their own number.
void RzvExprParser::RequireCondition(const RzvExprNode& node, size_t start, int32_t code) {
  // Fields and CASE values are checked by their type when evaluated.
  if (node.IsCondition() || IsField(node) || node.Kind() == K::kCase) return;
  // A null constant, such as the one the NULL keyword produces, is accepted as well.
  if (IsConst(node) && node.Result().IsNull()) return;
  const RzvExprToken& t = tokens_[start];
  throw RzvException::Format(code,
                             "Boolean expression expected, but '%s' found at line %d, column %d",
                             TokenText(t), t.line, t.column);
}

// ---- Entry points ----------------------------------------------------------------------

RzvExprNodePtr RzvExprParser::ParseFilterCondition() {
  // Rejects an empty list, sets the missing-operand code for a filter, and then requires both a
  // boolean root and that every token was consumed; a leftover token is reported as a non-boolean,
  // not as an unexpected token.
  if (AtEnd()) ThrowEnd();
  operand_code_ = 30066;
  RzvExprNodePtr root = ParseOr();
  RequireCondition(*root, 0, 30066);
  if (!AtEnd()) {
    const RzvExprToken& t = tokens_[pos_];
    throw RzvException::Format(30066,
                               "Boolean expression expected, but '%s' found at line %d, column %d",
                               TokenText(t), t.line, t.column);
  }
  return root;
}

// Accepts any value or condition over the whole list; leftover tokens report that the end of the
// expression was expected. operand_code_ is left as it was.
RzvExprNodePtr RzvExprParser::ParseValueExpression() {
  if (AtEnd()) ThrowEnd();
  RzvExprNodePtr root = ParseOr();
  if (!AtEnd()) ThrowExpected("end of expression", tokens_[pos_]);
  return root;
}

// Parses one condition starting at pos and writes the position after it back into pos, leaving any
// following tokens for the caller.
RzvExprNodePtr RzvExprParser::ParseConditionAt(size_t& pos) {
  pos_ = pos;
  if (AtEnd()) ThrowEnd();
  operand_code_ = 30066;
  const size_t start = pos_;
  RzvExprNodePtr root = ParseOr();
  RequireCondition(*root, start, 30066);
  pos = pos_;
  return root;
}

// Same as ParseConditionAt but with no boolean check, so any value is returned.
RzvExprNodePtr RzvExprParser::ParseValueAt(size_t& pos) {
  pos_ = pos;
  if (AtEnd()) ThrowEnd();
  RzvExprNodePtr root = ParseOr();
  pos = pos_;
  return root;
}

// The hook reads the subquery from tokens_ at the current position, which every caller leaves on
// SELECT, and advances a local copy that is copied back before the closing parenthesis is
// required. Every caller checks first that options_.subqueries is set.
RzvExprNodePtr RzvExprParser::Subquery(RzvExprSubqueryHook::Form form, RzvExprNodePtr operand,
                                       RzvExprKind op) {
  size_t at = pos_;
  RzvExprNodePtr node =
      options_.subqueries->MakeSubquery(form, tokens_, at, std::move(operand), op);
  pos_ = at;
  Expect(RzvTokenKind::kClose, ")");
  return node;
}

// ---- Conditions ------------------------------------------------------------------------

RzvExprNodePtr RzvExprParser::ParseOr() {
  // Builds a left-nested binary tree: a OR b OR c gives OR(OR(a, b), c). A lone operand is
  // returned unchecked, so value expressions pass through; once OR is seen both sides must be
  // conditions, operand_code_ becomes 30070, and the caller's code is restored at the end. With
  // the guard in ParseFactor, a parenthesised group adds at least two depth levels.
  DepthGuard guard(*this);
  const int32_t saved = operand_code_;
  size_t start = pos_;
  RzvExprNodePtr left = ParseAnd();
  while (Accept(kw::kOr)) {
    RequireCondition(*left, start, 30070);
    operand_code_ = 30070;
    start = pos_;
    RzvExprNodePtr right = ParseAnd();
    RequireCondition(*right, start, 30070);
    auto node = std::make_unique<RzvExprNodeBoolean>(K::kOr);
    node->AddChild(std::move(left));
    node->AddChild(std::move(right));
    left = std::move(node);
  }
  operand_code_ = saved;
  return left;
}

// Unlike OR, builds one flat node: a AND b AND c gives AND(a, b, c), and (a AND b) AND c gives the
// same because the lambda splices the children of an operand that is itself an AND node. A lone
// operand is returned unchecked.
RzvExprNodePtr RzvExprParser::ParseAnd() {
  const int32_t saved = operand_code_;
  size_t start = pos_;
  RzvExprNodePtr first = ParseNot();
  if (!IsKeyword(kw::kAnd)) return first;
  auto node = std::make_unique<RzvExprNodeBoolean>(K::kAnd);
  // A nested AND list (from parentheses) joins this one.
  auto add = [&node](RzvExprNodePtr operand) {
    if (operand->Kind() == K::kAnd) {
      for (auto& c : operand->TakeChildren()) node->AddChild(std::move(c));
    } else {
      node->AddChild(std::move(operand));
    }
  };
  // The first operand is checked only now that an AND has been seen, with code 30069 whatever
  // operand_code_ was.
  RequireCondition(*first, start, 30069);
  add(std::move(first));
  while (Accept(kw::kAnd)) {
    operand_code_ = 30069;
    start = pos_;
    RzvExprNodePtr operand = ParseNot();
    RequireCondition(*operand, start, 30069);
    add(std::move(operand));
  }
  operand_code_ = saved;
  return node;
}

// NOT binds tighter than AND and recurses, so NOT NOT x nests two NOT nodes; the guard is taken
// only when NOT is present.
RzvExprNodePtr RzvExprParser::ParseNot() {
  if (!IsKeyword(kw::kNot)) return ParsePredicate();
  DepthGuard guard(*this);
  ++pos_;
  const size_t start = pos_;
  RzvExprNodePtr operand = ParseNot();
  // The operand check uses the enclosing level's operand_code_, so NOT after AND reports the AND
  // code.
  RequireCondition(*operand, start, operand_code_);
  auto node = std::make_unique<RzvExprNodeBoolean>(K::kNot);
  node->AddChild(std::move(operand));
  return node;
}

// Parses a value and then at most one predicate after it: a comparison, optionally quantified,
// [NOT] LIKE, [NOT] BETWEEN, [NOT] IN or IS [NOT] NULL, each followed by any IS truth tests. A
// symbol that is not a comparison, or a keyword that starts no predicate, ends it and is left for
// an outer level.
RzvExprNodePtr RzvExprParser::ParsePredicate() {
  RzvExprNodePtr value = ParseValue();
  if (AtEnd()) return value;
  const RzvExprToken& t = tokens_[pos_];
  if (t.kind == RzvTokenKind::kSymbol) {
    const RzvExprKind op = ComparisonKind(t.text);
    if (op == K::kConst) return value;
    ++pos_;
    // A quantifier must be followed by '(' and SELECT and needs the hook; pos_ += 2 skips the
    // quantifier and '(' so the hook starts at SELECT. SOME is treated as ANY.
    if (IsKeyword(kw::kAll) || IsKeyword(kw::kAny) || IsKeyword(kw::kSome)) {
      const RzvExprToken* open = PeekAt(1);
      const RzvExprToken* select = PeekAt(2);
      if (options_.subqueries == nullptr || open == nullptr || open->kind != RzvTokenKind::kOpen ||
          select == nullptr || select->kind != RzvTokenKind::kKeyword ||
          select->keyword != kw::kSelect) {
        ThrowExpected("value", Peek());
      }
      const bool all = Peek().keyword == kw::kAll;
      pos_ += 2;
      return ParseTruthTests(
          Subquery(all ? RzvExprSubqueryHook::Form::kAll : RzvExprSubqueryHook::Form::kAny,
                   std::move(value), op));
    }
    // The right side is only a value, so in a = b = c the second '=' is not consumed here.
    RzvExprNodePtr right = ParseValue();
    return ParseTruthTests(MakeComparison(op, std::move(value), std::move(right)));
  }
  if (t.kind != RzvTokenKind::kKeyword) return value;
  bool negated = false;
  // NOT is taken here only before LIKE, BETWEEN or IN; otherwise it stays unconsumed and the value
  // is returned as is.
  if (IsKeyword(kw::kNot)) {
    const RzvExprToken* after = PeekAt(1);
    if (after == nullptr || after->kind != RzvTokenKind::kKeyword ||
        (after->keyword != kw::kLike && after->keyword != kw::kBetween &&
         after->keyword != kw::kIn)) {
      return value;
    }
    negated = true;
    ++pos_;
  }
  if (Accept(kw::kLike)) {
    RzvExprNodePtr pattern = ParseValue();
    int32_t escape = -1;
    if (Accept(kw::kEscape)) {
      const RzvExprToken& at = Peek();
      RzvExprNodePtr e = ParseValue();
      // The escape must be a non-null text constant with a data size of exactly 2, and its first
      // data byte becomes the escape; without ESCAPE the value stays -1, which MakeLike reads as
      // none.
      const bool one = IsTextConst(*e) && !e->Result().IsNull() && e->Result().DataSize() == 2;
      if (!one) {
        throw RzvException::Format(
            20294,
            "Invalid escape character length (should be a single character) at line %d, column %d",
            at.line, at.column);
      }
      escape = e->Result().Data()[0];
    }
    return ParseTruthTests(MakeLike(negated, std::move(value), std::move(pattern), escape));
  }
  if (Accept(kw::kBetween)) {
    RzvExprNodePtr low = ParseValue();
    // The AND inside BETWEEN is consumed here, so a BETWEEN 1 AND 2 AND b splits as (a BETWEEN 1
    // AND 2) AND b.
    ExpectKeyword(kw::kAnd, "AND");
    RzvExprNodePtr high = ParseValue();
    auto node = std::make_unique<RzvExprNodeBoolean>(negated ? K::kNotBetween : K::kBetween);
    node->AddChild(std::move(value));
    node->AddChild(std::move(low));
    node->AddChild(std::move(high));
    return ParseTruthTests(std::move(node));
  }
  if (Accept(kw::kIn)) {
    Expect(RzvTokenKind::kOpen, "(");
    // SELECT right after '(' makes an IN subquery compared by equality; otherwise at least one
    // value is read before the list is closed.
    if (IsKeyword(kw::kSelect)) {
      if (options_.subqueries == nullptr) ThrowExpected("value", Peek());
      return ParseTruthTests(
          Subquery(negated ? RzvExprSubqueryHook::Form::kNotIn : RzvExprSubqueryHook::Form::kIn,
                   std::move(value), K::kEqual));
    }
    auto node = std::make_unique<RzvExprNodeBoolean>(negated ? K::kNotIn : K::kIn);
    node->AddChild(std::move(value));
    do {
      node->AddChild(ParseValue());
    } while (AcceptKind(RzvTokenKind::kComma));
    Expect(RzvTokenKind::kClose, ")");
    return ParseTruthTests(std::move(node));
  }
  // IS NULL is recognised by looking one or two tokens ahead without consuming; any other IS form,
  // such as IS TRUE, is left to ParseTruthTests.
  if (IsKeyword(kw::kIs)) {
    const RzvExprToken* after = PeekAt(1);
    const bool is_not =
        after != nullptr && after->kind == RzvTokenKind::kKeyword && after->keyword == kw::kNot;
    const RzvExprToken* word = PeekAt(is_not ? 2 : 1);
    if (word != nullptr && word->kind == RzvTokenKind::kKeyword && word->keyword == kw::kNull) {
      pos_ += is_not ? 3 : 2;
      auto node = std::make_unique<RzvExprNodeBoolean>(is_not ? K::kIsNotNull : K::kIsNull);
      node->AddChild(std::move(value));
      return ParseTruthTests(std::move(node));
    }
  }
  return ParseTruthTests(std::move(value));
}

// IS TRUE and IS NOT FALSE keep the condition; IS FALSE and IS NOT TRUE
// negate it; IS [NOT] UNKNOWN tests it for null.
RzvExprNodePtr RzvExprParser::ParseTruthTests(RzvExprNodePtr node) {
  // Loops so tests chain, each wrapping the previous result: x IS NULL IS FALSE gives NOT(IS
  // NULL(x)).
  while (IsKeyword(kw::kIs)) {
    ++pos_;
    const bool is_not = Accept(kw::kNot);
    // The word is taken before it is consumed so the error can name it; if IS is the last token,
    // Peek raises the end-of-input error.
    const RzvExprToken& word = Peek();
    if (Accept(kw::kTrue) || Accept(kw::kFalse)) {
      // For x IS NOT FALSE, is_not is true and the word is FALSE, so want_true = (false != true) =
      // true and x is kept; IS NOT TRUE gives (true != true) = false and wraps x in NOT.
      const bool want_true = (word.keyword == kw::kTrue) != is_not;
      if (!want_true) {
        auto n = std::make_unique<RzvExprNodeBoolean>(K::kNot);
        n->AddChild(std::move(node));
        node = std::move(n);
      }
    } else if (Accept(kw::kUnknown)) {
      auto n = std::make_unique<RzvExprNodeBoolean>(is_not ? K::kIsNotNull : K::kIsNull);
      n->AddChild(std::move(node));
      node = std::move(n);
    } else if (Accept(kw::kNull)) {
      auto n = std::make_unique<RzvExprNodeBoolean>(is_not ? K::kIsNotNull : K::kIsNull);
      n->AddChild(std::move(node));
      node = std::move(n);
    } else {
      throw RzvException::Format(30067, "Token '%s' expected, but '%s' found at line %d, column %d",
                                 "TRUE, FALSE or UNKNOWN", TokenText(word), word.line, word.column);
    }
  }
  return node;
}

// Tries two rewrites before building a plain comparison: partial matching on a trailing '*', and
// equality with a typed null turned into a null test. It then records whether nulls sort lowest,
// which is set only for a field against a constant that is text, a date or null.
RzvExprNodePtr RzvExprParser::MakeComparison(RzvExprKind op, RzvExprNodePtr left,
                                             RzvExprNodePtr right) {
  bool partial = false, partial_on_left = false;
  if (options_.partial) {
    // With options_.partial, a non-null text constant ending in '*' loses that character in place,
    // so name = 'ab*' becomes a partial comparison with 'ab'. The right side is tried first and
    // the left only when the right did not match, in which case partial_on_left is set.
    auto strip = [](RzvExprNode& n) {
      if (!IsTextConst(n) || n.Result().IsNull()) return false;
      RzvVariant& v = static_cast<RzvExprNodeConst&>(n).Value();
      std::string s = v.AsString();
      if (s.back() != '*') return false;
      s.pop_back();
      v.SetAsString(s, v.Type());
      return true;
    };
    if (strip(*right)) {
      partial = true;
    } else if (strip(*left)) {
      partial = partial_on_left = true;
    }
  }
  // Without partial matching, field = c or field <> c, where c is a null text or date constant,
  // becomes IS NULL or IS NOT NULL on the field, on whichever side it stands; the constant node is
  // dropped.
  if (!partial && (op == K::kEqual || op == K::kNotEqual)) {
    RzvExprNode* field = IsField(*left) ? left.get() : IsField(*right) ? right.get() : nullptr;
    RzvExprNode* other = field == left.get() ? right.get() : left.get();
    if (field != nullptr && IsConst(*other) && other->Result().IsNull() &&
        (IsTextConst(*other) || IsDateConst(*other))) {
      auto node =
          std::make_unique<RzvExprNodeBoolean>(op == K::kEqual ? K::kIsNull : K::kIsNotNull);
      node->AddChild(field == left.get() ? std::move(left) : std::move(right));
      return node;
    }
  }
  // constant is only read behind the && after field_and_const, so it is one of the two sides only
  // when exactly one side is a field and the other a constant.
  const bool field_and_const =
      (IsField(*left) && IsConst(*right)) || (IsConst(*left) && IsField(*right));
  const RzvExprNode& constant = IsConst(*left) ? *left : *right;
  const bool null_as_lowest = field_and_const && (IsTextConst(constant) || IsDateConst(constant) ||
                                                  constant.Result().IsNull());
  auto node = std::make_unique<RzvExprNodeComparison>(op, std::move(left), std::move(right));
  node->SetCaseInsensitive(options_.case_insensitive);
  node->SetPartial(partial);
  node->SetPartialOnLeft(partial_on_left);
  node->SetNullAsLowest(null_as_lowest);
  return node;
}

RzvExprNodePtr RzvExprParser::MakeLike(bool negated, RzvExprNodePtr value, RzvExprNodePtr pattern,
                                       int32_t escape) {
  // 'prefix%' without "_" and without ESCAPE is a partial comparison, which
  // an index can serve.
  if (escape < 0 && IsTextConst(*pattern) && !pattern->Result().IsNull()) {
    const std::string p = pattern->Result().AsString();
    // 'abc%' has size 4, its only '%' at index 3 and no '_', so it becomes a partial equality
    // against 'abc', or an inequality when negated; '%' alone, 'a%b%' and 'a_c%' stay general
    // LIKE.
    if (p.size() >= 2 && p.find('%') == p.size() - 1 && p.find('_') == std::string::npos) {
      RzvVariant prefix;
      // The prefix keeps the pattern's storage type.
      prefix.SetAsString(std::string_view(p).substr(0, p.size() - 1), pattern->Result().Type());
      auto node = std::make_unique<RzvExprNodeComparison>(negated ? K::kNotEqual : K::kEqual,
                                                          std::move(value), Const(prefix));
      node->SetCaseInsensitive(options_.case_insensitive);
      node->SetPartial(true);
      node->SetNullAsLowest(true);
      return node;
    }
  }
  // Every other pattern, including a non-constant one, stays a LIKE node carrying the escape,
  // where -1 means none.
  auto node = std::make_unique<RzvExprNodeBoolean>(negated ? K::kNotLike : K::kLike);
  node->SetCaseInsensitive(options_.case_insensitive);
  node->SetEscape(escape);
  node->AddChild(std::move(value));
  node->AddChild(std::move(pattern));
  return node;
}

// ---- Values ----------------------------------------------------------------------------

RzvExprNodePtr RzvExprParser::ParseValue() {
  // Reads terms joined by +, - and || into one flat node rather than a tree. Operators are kept
  // with their terms until the whole run is read, because whether it is a concatenation depends on
  // every operand.
  RzvExprNodePtr first = ParseTerm();
  struct Operand {
    char op;
    RzvExprNodePtr node;
    const RzvExprToken* token;
  };
  std::vector<Operand> rest;
  while (IsSymbol("+") || IsSymbol("-") || IsSymbol("||")) {
    const RzvExprToken& op = Next();
    // op.text[0] is '+', '-' or '|', enough to tell the three operators apart; the token is kept
    // for the error position.
    rest.push_back({op.text[0], ParseTerm(), &op});
  }
  if (rest.empty()) return first;
  // A "||" or a text constant makes the whole run one concatenation.
  bool concat = IsTextConst(*first);
  for (const Operand& o : rest) concat = concat || o.op == '|' || IsTextConst(*o.node);
  if (concat) {
    auto node = std::make_unique<RzvExprNodeArithmetic>(K::kConcat);
    node->AddChild(std::move(first));
    for (Operand& o : rest) {
      // In a concatenation '-' has no meaning and is reported as an expected '||': 'a' - b fails
      // while 'a' + b concatenates.
      if (o.op == '-') ThrowExpected("||", *o.token);
      node->AddChild(std::move(o.node));
    }
    return node;
  }
  // Otherwise the run is one sum with subtracted terms negated: 1 - 2 + 3 gives SUM(1, NEGATE(2),
  // 3).
  auto node = std::make_unique<RzvExprNodeArithmetic>(K::kSum);
  node->AddChild(std::move(first));
  for (Operand& o : rest) {
    if (o.op == '-') {
      auto neg = std::make_unique<RzvExprNodeArithmetic>(K::kNegate);
      neg->AddChild(std::move(o.node));
      node->AddChild(std::move(neg));
    } else {
      node->AddChild(std::move(o.node));
    }
  }
  return node;
}

// * and / bind tighter than + and - and nest to the left: a / b * c gives MULTIPLY(DIVIDE(a, b),
// c).
RzvExprNodePtr RzvExprParser::ParseTerm() {
  RzvExprNodePtr left = ParseFactor();
  while (IsSymbol("*") || IsSymbol("/")) {
    const bool multiply = Next().text == "*";
    auto node = std::make_unique<RzvExprNodeArithmetic>(multiply ? K::kMultiply : K::kDivide);
    node->AddChild(std::move(left));
    node->AddChild(ParseFactor());
    left = std::move(node);
  }
  return left;
}

RzvExprNodePtr RzvExprParser::ParseFactor() {
  // Every operand counts, so CASE, CAST and function calls nest no deeper
  // than parentheses.
  DepthGuard guard(*this);
  // Unary signs recurse, each counting one depth level, so --x gives NEGATE(NEGATE(x)), and a
  // unary plus adds no node.
  if (IsSymbol("-") || IsSymbol("+")) {
    const bool minus = Next().text == "-";
    RzvExprNodePtr operand = ParseFactor();
    if (!minus) return operand;
    auto node = std::make_unique<RzvExprNodeArithmetic>(K::kNegate);
    node->AddChild(std::move(operand));
    return node;
  }
  return ParseOperand();
}

RzvExprNodePtr RzvExprParser::ParseOperand() {
  const RzvExprToken& t = Peek();
  switch (t.kind) {
    case RzvTokenKind::kInteger: {
      ++pos_;
      int64_t v = 0;
      std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
      RzvVariant c;
      // Integer literals below 2147483647 become 32-bit integers, larger ones 64-bit.
      if (v < 2147483647) {
        c.SetAsInteger(static_cast<int32_t>(v));
      } else {
        c.SetAsLargeint(v);
      }
      return Const(c);
    }
    case RzvTokenKind::kFloat: {
      ++pos_;
      double v = 0;
      // A float starting with '.' is parsed with a '0' in front, so .5 reads as 0.5; a parse error
      // or a non-finite result is reported as an invalid numeric symbol.
      const std::string text = t.text.front() == '.' ? "0" + t.text : t.text;
      const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
      if (r.ec != std::errc() || !std::isfinite(v)) {
        throw RzvException::Format(30062, "Invalid numeric symbol '%s' at line %d, column %d",
                                   t.text, t.line, t.column);
      }
      RzvVariant c;
      c.SetAsFloat(v);
      return Const(c);
    }
    case RzvTokenKind::kString: {
      ++pos_;
      RzvVariant c;
      c.SetAsString(t.text);
      return Const(c);
    }
    case RzvTokenKind::kParameter:
      ++pos_;
      // A parameter becomes a constant holding the value carried by its token, so it takes part in
      // the constant-based rewrites like a literal.
      return Const(t.parameter_value);
    case RzvTokenKind::kOpen: {
      ++pos_;
      // '(' followed by SELECT is a scalar subquery; any other parenthesised content is parsed
      // with the full grammar and returned without a wrapper, which lets ParseAnd splice (a AND
      // b).
      if (IsKeyword(kw::kSelect)) {
        if (options_.subqueries == nullptr) ThrowExpected("value", Peek());
        return Subquery(RzvExprSubqueryHook::Form::kScalar, nullptr, K::kEqual);
      }
      RzvExprNodePtr inner = ParseOr();
      Expect(RzvTokenKind::kClose, ")");
      return inner;
    }
    case RzvTokenKind::kIdentifier:
    case RzvTokenKind::kBracketedName: {
      const RzvExprToken* after = PeekAt(1);
      // Known functions are keywords, so an identifier directly followed by '(' can only be an
      // unknown function; a bracketed name followed by '(' is still a field.
      if (t.kind == RzvTokenKind::kIdentifier && after != nullptr &&
          after->kind == RzvTokenKind::kOpen) {
        throw RzvException::Format(30075, "Unknown function '%s' at line %d, column %d", t.text,
                                   t.line, t.column);
      }
      ++pos_;
      // A dot makes the first name a qualifier: t.f yields a field with qualifier t and name f,
      // and without a dot the qualifier is empty.
      if (AcceptKind(RzvTokenKind::kDot)) {
        const RzvExprToken& field = Peek();
        if (field.kind != RzvTokenKind::kIdentifier && field.kind != RzvTokenKind::kBracketedName) {
          ThrowExpected("field name", field);
        }
        ++pos_;
        return std::make_unique<RzvExprNodeField>(t.text, field.text);
      }
      return std::make_unique<RzvExprNodeField>("", t.text);
    }
    case RzvTokenKind::kKeyword:
      // EXISTS is a subquery only when the hook is set; otherwise it goes to ParseFunction, which
      // rejects it as a non-operand.
      if (t.keyword == kw::kExists && options_.subqueries != nullptr) {
        ++pos_;
        Expect(RzvTokenKind::kOpen, "(");
        if (!IsKeyword(kw::kSelect)) ThrowExpected("SELECT", Peek());
        return Subquery(RzvExprSubqueryHook::Form::kExists, nullptr, K::kEqual);
      }
      return ParseFunction(t);
    default:
      break;
  }
  // Other tokens that cannot start an operand report the current operand_code_, so the number
  // depends on whether the operand was missing in a filter, after AND or after OR.
  throw RzvException::Format(operand_code_,
                             "Boolean expression expected, but '%s' found at line %d, column %d",
                             TokenText(t), t.line, t.column);
}

// Rejects an empty argument, as in f() or f(a,), before parsing. With condition set the full OR
// grammar is used, so comparisons may appear as arguments; otherwise only a value is read.
RzvExprNodePtr RzvExprParser::Argument(const char* function, bool condition) {
  const RzvExprToken& t = Peek();
  if (t.kind == RzvTokenKind::kClose || t.kind == RzvTokenKind::kComma) {
    throw RzvException::Format(30071, "Argument expected for function '%s' at line %d, column %d",
                               function, t.line, t.column);
  }
  return condition ? ParseOr() : ParseValue();
}

// Entered with the current token a keyword, which is consumed first; for a keyword it cannot
// handle, the cursor steps back before throwing. Literal keywords and system values need no
// parentheses, all other functions require them.
RzvExprNodePtr RzvExprParser::ParseFunction(const RzvExprToken& name) {
  const int16_t k = name.keyword;
  ++pos_;
  RzvVariant c;
  switch (k) {
    case kw::kTrue:
    case kw::kFalse:
      c.SetAsBoolean(k == kw::kTrue);
      return Const(c);
    case kw::kNull:
      // NULL becomes a null constant of integer storage type.
      c.SetNull(T::kInteger);
      return Const(c);
    case kw::kDate:
    case kw::kTime:
    case kw::kTimestamp: {
      const RzvExprToken& s = Peek();
      const bool date = k == kw::kDate, time = k == kw::kTime;
      // The literal must be a quoted string, as in TIME '12:34:56'; the error code depends on the
      // kind of literal.
      if (s.kind != RzvTokenKind::kString) {
        if (date) {
          throw RzvException::Format(
              20283, "Date string expected \"YYYY-MM-DD\", but found \"%s\" at line %d, column %d",
              TokenText(s), s.line, s.column);
        }
        throw RzvException::Format(
            time ? 20285 : 20287,
            "Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d",
            TokenText(s), s.line, s.column);
      }
      ++pos_;
      // Digit groups of fixed width, each pair parted by one non-digit.
      auto read = [&s](std::initializer_list<int> widths, std::vector<unsigned>& out) {
        size_t at = 0;
        for (int w : widths) {
          if (at > 0) {
            if (at >= s.text.size() || (s.text[at] >= '0' && s.text[at] <= '9')) return false;
            ++at;
          }
          unsigned v = 0;
          for (int i = 0; i < w; ++i, ++at) {
            if (at >= s.text.size() || s.text[at] < '0' || s.text[at] > '9') return false;
            v = v * 10 + static_cast<unsigned>(s.text[at] - '0');
          }
          out.push_back(v);
        }
        return at == s.text.size();
      };
      // For TIME '12:34:56' the widths 2, 2, 2 read 12, skip ':', read 34, skip ':', read 56 and
      // stop at index 8, the string size, so read succeeds. Any single non-digit separates groups,
      // while a short group such as '1:34:56' or trailing text fails.
      std::vector<unsigned> p;
      RzvDateTime dt;
      bool ok;
      if (date) {
        ok = read({4, 2, 2}, p) && RzvTryEncodeDate(static_cast<int>(p[0]), p[1], p[2], dt.date);
      } else if (time) {
        ok = read({2, 2, 2}, p) && RzvTryEncodeTime(p[0], p[1], p[2], 0, dt.time);
      } else {
        // A timestamp needs all six groups, with any single non-digit such as a space between date
        // and time, and both halves must encode.
        ok = read({4, 2, 2, 2, 2, 2}, p) &&
             RzvTryEncodeDate(static_cast<int>(p[0]), p[1], p[2], dt.date) &&
             RzvTryEncodeTime(p[3], p[4], p[5], 0, dt.time);
      }
      if (!ok) {
        throw RzvException::Format(date   ? 20284
                                   : time ? 20286
                                          : 20288,
                                   "Token '%s' expected, but '%s' found at line %d, column %d",
                                   time ? "HH:MM:SS" : "YYYY-MM-DD", TokenText(s), s.line,
                                   s.column);
      }
      if (date) {
        c.SetAsDate(dt.date);
      } else if (time) {
        c.SetAsTime(dt.time);
      } else {
        c.SetAsDateTime(dt);
      }
      return Const(c);
    }
    case kw::kCase:
      return ParseCase();
    case kw::kCast:
      return ParseCast();
    case kw::kSysdate:
    case kw::kNow:
    case kw::kCurrentTimestamp:
    case kw::kCurrentDate:
    case kw::kCurrentTime:
    case kw::kRownum: {
      // An empty argument list is allowed after the name.
      const RzvExprToken* after = PeekAt(1);
      if (!AtEnd() && Peek().kind == RzvTokenKind::kOpen && after != nullptr &&
          after->kind == RzvTokenKind::kClose) {
        pos_ += 2;
      }
      // ROWNUM becomes a system node; SYSDATE, NOW and CURRENT_TIMESTAMP all map to the same
      // current-time kind.
      if (k == kw::kRownum) return std::make_unique<RzvExprNodeSystem>(K::kRowNum);
      const K kind = k == kw::kCurrentDate   ? K::kCurrentDate
                     : k == kw::kCurrentTime ? K::kCurrentTime
                                             : K::kNow;
      return std::make_unique<RzvExprNodeDateFunction>(kind);
    }
    default:
      break;
  }
  struct Simple {
    int16_t keyword;
    K kind;
    int kind_class;  // 0 string function, 1 math, 2 MIMETOBIN
  };
  // One-argument functions: each entry maps a keyword to a node kind, and kind_class picks the
  // node type. These keywords return from the loop and never reach the switch below.
  static constexpr Simple kSimple[] = {
      {kw::kUpper, K::kUpper, 0}, {kw::kLower, K::kLower, 0}, {kw::kTrim, K::kTrim, 0},
      {kw::kLtrim, K::kLtrim, 0}, {kw::kRtrim, K::kRtrim, 0}, {kw::kLength, K::kLength, 0},
      {kw::kAbs, K::kAbs, 1},     {kw::kAcos, K::kAcos, 1},   {kw::kAsin, K::kAsin, 1},
      {kw::kAtan, K::kAtan, 1},   {kw::kCeil, K::kCeil, 1},   {kw::kCos, K::kCos, 1},
      {kw::kExp, K::kExp, 1},     {kw::kFloor, K::kFloor, 1}, {kw::kLog, K::kLog, 1},
      {kw::kRand, K::kRand, 1},   {kw::kSign, K::kSign, 1},   {kw::kSin, K::kSin, 1},
      {kw::kSqr, K::kSqr, 1},     {kw::kSqrt, K::kSqrt, 1},   {kw::kMimetobin, K::kMimeToBin, 2},
  };
  // name refers into tokens_; its text is copied for the argument error messages.
  const std::string fname = name.text;
  for (const Simple& s : kSimple) {
    if (s.keyword != k) continue;
    Expect(RzvTokenKind::kOpen, "(");
    RzvExprNodePtr node;
    if (s.kind_class == 0) {
      node = std::make_unique<RzvExprNodeStringFunction>(s.kind);
    } else if (s.kind_class == 1) {
      node = std::make_unique<RzvExprNodeArithmetic>(s.kind);
    } else {
      node = std::make_unique<RzvExprNodeBlob>();
    }
    node->AddChild(Argument(fname.c_str()));
    Expect(RzvTokenKind::kClose, ")");
    return node;
  }
  switch (k) {
    case kw::kPos:
    case kw::kPosition: {
      Expect(RzvTokenKind::kOpen, "(");
      auto node = std::make_unique<RzvExprNodeStringFunction>(K::kPos);
      // A value, not a condition: "IN" here separates the arguments.
      node->AddChild(Argument(fname.c_str(), false));
      // Both POS(a, b) and POSITION(a IN b) are accepted with either keyword; a missing separator
      // reports that ',' was expected.
      if (!AcceptKind(RzvTokenKind::kComma)) ExpectKeyword(kw::kIn, ",");
      node->AddChild(Argument(fname.c_str()));
      Expect(RzvTokenKind::kClose, ")");
      return node;
    }
    case kw::kSubstring: {
      Expect(RzvTokenKind::kOpen, "(");
      auto node = std::make_unique<RzvExprNodeStringFunction>(K::kSubstring);
      node->AddChild(Argument(fname.c_str()));
      // SUBSTRING takes FROM with an optional FOR, or commas with an optional third argument; the
      // two forms cannot be mixed.
      if (Accept(kw::kFrom)) {
        node->AddChild(Argument(fname.c_str()));
        if (Accept(kw::kFor)) node->AddChild(Argument(fname.c_str()));
      } else {
        Expect(RzvTokenKind::kComma, ",");
        node->AddChild(Argument(fname.c_str()));
        if (AcceptKind(RzvTokenKind::kComma)) node->AddChild(Argument(fname.c_str()));
      }
      Expect(RzvTokenKind::kClose, ")");
      return node;
    }
    case kw::kTostring:
    case kw::kTodate: {
      const bool to_string = k == kw::kTostring;
      Expect(RzvTokenKind::kOpen, "(");
      auto node = std::make_unique<RzvExprNodeDateFunction>(to_string ? K::kToString : K::kToDate);
      node->AddChild(Argument(fname.c_str()));
      // TOSTRING accepts a comma or FROM before the format; for TODATE the comma is required,
      // because the Expect throws before FROM can be tried.
      if (!AcceptKind(RzvTokenKind::kComma)) {
        if (!to_string) Expect(RzvTokenKind::kComma, ",");
        ExpectKeyword(kw::kFrom, ",");
      }
      // The format must be a string literal and is stored on the node, not added as a child.
      const RzvExprToken& f = Peek();
      if (f.kind != RzvTokenKind::kString) {
        throw RzvException::Format(
            30072, "Const DateFormat string expected, but '%s' found at line %d, column %d",
            TokenText(f), f.line, f.column);
      }
      ++pos_;
      node->SetFormat(f.text);
      Expect(RzvTokenKind::kClose, ")");
      return node;
    }
    case kw::kExtract: {
      Expect(RzvTokenKind::kOpen, "(");
      // The part keyword comes first and FROM before the value, as in EXTRACT(YEAR FROM d).
      const RzvExprToken& p = Peek();
      using Part = RzvExprNodeDateFunction::Part;
      Part part;
      if (Accept(kw::kYear)) {
        part = Part::kYear;
      } else if (Accept(kw::kMonth)) {
        part = Part::kMonth;
      } else if (Accept(kw::kDay)) {
        part = Part::kDay;
      } else if (Accept(kw::kHour)) {
        part = Part::kHour;
      } else if (Accept(kw::kMinute)) {
        part = Part::kMinute;
      } else if (Accept(kw::kSecond)) {
        part = Part::kSecond;
      } else {
        ThrowExpected("YEAR or MONTH or DAY or HOUR or MINUTE or SECOND", p);
      }
      ExpectKeyword(kw::kFrom, "FROM");
      auto node = std::make_unique<RzvExprNodeDateFunction>(K::kExtract);
      node->SetPart(part);
      node->AddChild(Argument(fname.c_str()));
      Expect(RzvTokenKind::kClose, ")");
      return node;
    }
    case kw::kPower: {
      Expect(RzvTokenKind::kOpen, "(");
      auto node = std::make_unique<RzvExprNodeArithmetic>(K::kPower);
      node->AddChild(Argument(fname.c_str()));
      // POWER needs exactly two arguments and has its own missing-comma error.
      if (!AcceptKind(RzvTokenKind::kComma)) {
        const RzvExprToken& at = Peek();
        throw RzvException::Format(30074,
                                   "comma (\",\") expected but not found at line %d, column %d",
                                   at.line, at.column);
      }
      node->AddChild(Argument(fname.c_str()));
      Expect(RzvTokenKind::kClose, ")");
      return node;
    }
    case kw::kRound: {
      Expect(RzvTokenKind::kOpen, "(");
      auto node = std::make_unique<RzvExprNodeArithmetic>(K::kRound);
      node->AddChild(Argument(fname.c_str()));
      // ROUND takes a value, an optional precision and, only after a second comma, a mode keyword
      // from the table; without a mode nothing is set on the node.
      if (AcceptKind(RzvTokenKind::kComma)) {
        node->AddChild(Argument(fname.c_str()));
        if (AcceptKind(RzvTokenKind::kComma)) {
          using Mode = RzvExprNodeArithmetic::RoundMode;
          static constexpr std::pair<int16_t, Mode> kModes[] = {
              {kw::kHalfeven, Mode::kHalfEven}, {kw::kHalfpos, Mode::kHalfPos},
              {kw::kHalfneg, Mode::kHalfNeg},   {kw::kHalfdown, Mode::kHalfDown},
              {kw::kHalfup, Mode::kHalfUp},     {kw::kRndneg, Mode::kRndNeg},
              {kw::kRndpos, Mode::kRndPos},     {kw::kRnddown, Mode::kRndDown},
              {kw::kRndup, Mode::kRndUp}};
          bool found = false;
          for (const auto& [word, mode] : kModes) {
            if (Accept(word)) {
              node->SetRoundMode(mode);
              found = true;
              break;
            }
          }
          if (!found) {
            ThrowExpected(
                "HALFEVEN, HALFPOS, HALFNEG, HALFDOWN, HALFUP, RNDNEG, RNDPOS, RNDDOWN or RNDUP",
                Peek());
          }
        }
      }
      Expect(RzvTokenKind::kClose, ")");
      return node;
    }
    case kw::kCoalesce: {
      Expect(RzvTokenKind::kOpen, "(");
      if (!AtEnd() && Peek().kind == RzvTokenKind::kClose) {
        const RzvExprToken& at = Peek();
        throw RzvException::Format(30073, "COALESCE arguments are missed at line %d, column %d",
                                   at.line, at.column);
      }
      // COALESCE is built as a CASE node with no input and no ELSE and its third flag set, one
      // child per argument; at least one argument is required.
      auto node = std::make_unique<RzvExprNodeCase>(false, false, true);
      do {
        node->AddChild(Argument(fname.c_str()));
      } while (AcceptKind(RzvTokenKind::kComma));
      Expect(RzvTokenKind::kClose, ")");
      return node;
    }
    case kw::kSum:
    case kw::kAvg:
    case kw::kMin:
    case kw::kMax:
    case kw::kCount: {
      Expect(RzvTokenKind::kOpen, "(");
      // COUNT(*) is the only form with no argument; DISTINCT may precede the argument of any
      // aggregate, COUNT included.
      if (k == kw::kCount && IsSymbol("*")) {
        ++pos_;
        Expect(RzvTokenKind::kClose, ")");
        return std::make_unique<RzvExprNodeAggregated>(K::kAggCountAll, false);
      }
      const bool distinct = Accept(kw::kDistinct);
      const K kind = k == kw::kSum   ? K::kAggSum
                     : k == kw::kAvg ? K::kAggAvg
                     : k == kw::kMin ? K::kAggMin
                     : k == kw::kMax ? K::kAggMax
                                     : K::kAggCount;
      auto node = std::make_unique<RzvExprNodeAggregated>(kind, distinct);
      node->AddChild(Argument(fname.c_str()));
      Expect(RzvTokenKind::kClose, ")");
      return node;
    }
    default:
      break;
  }
  // Any other keyword cannot start a value: GROUP must be written [GROUP].
  --pos_;
  throw RzvException::Format(operand_code_,
                             "Boolean expression expected, but '%s' found at line %d, column %d",
                             TokenText(name), name.line, name.column);
}

// A token other than WHEN after CASE starts the input of a simple CASE. Children are the input if
// any, then each WHEN value and THEN result in pairs, then the ELSE result: CASE x WHEN 1 THEN 'a'
// ELSE 'b' END gives x, 1, 'a', 'b'.
RzvExprNodePtr RzvExprParser::ParseCase() {
  const bool has_input = !IsKeyword(kw::kWhen);
  RzvExprNodePtr input;
  if (has_input) input = ParseValue();
  std::vector<RzvExprNodePtr> parts;
  if (!IsKeyword(kw::kWhen)) ThrowExpected("WHEN", Peek());
  while (Accept(kw::kWhen)) {
    // With an input each WHEN takes a value to compare with it; without one each WHEN is a
    // condition. THEN and ELSE results may be conditions too.
    parts.push_back(has_input ? ParseValue() : ParseOr());
    ExpectKeyword(kw::kThen, "THEN");
    parts.push_back(ParseOr());
  }
  const bool has_else = Accept(kw::kElse);
  auto node = std::make_unique<RzvExprNodeCase>(has_input, has_else, false);
  if (has_input) node->AddChild(std::move(input));
  for (auto& p : parts) node->AddChild(std::move(p));
  if (has_else) node->AddChild(ParseOr());
  ExpectKeyword(kw::kEnd, "END");
  return node;
}

// Reads CAST(value AS type[(size)]), also taking a comma for AS; the type name must map to a known
// storage type and must not be a blob, byte array or GUID type.
RzvExprNodePtr RzvExprParser::ParseCast() {
  Expect(RzvTokenKind::kOpen, "(");
  RzvExprNodePtr value = Argument("CAST");
  if (!Accept(kw::kAs)) Expect(RzvTokenKind::kComma, "AS");
  const RzvExprToken& type = Next();
  const RzvDeclaredType declared = DeclaredTypeByName(type.text);
  const T storage = DeclaredTypeToStorageType(declared);
  if (declared == RzvDeclaredType::kUnknown || storage == T::kUnknown || IsBlobType(declared) ||
      IsByteArrayType(declared) || declared == RzvDeclaredType::kGuid) {
    throw RzvException::Format(30077, "Cannot convert an expression to specified type: '%s'",
                               type.text);
  }
  // A size is optional and must be an integer from 1 to INT32_MAX; zero means none was given.
  int32_t size = 0;
  if (AcceptKind(RzvTokenKind::kOpen)) {
    const RzvExprToken& n = Next();
    if (n.kind != RzvTokenKind::kInteger) ThrowExpected("size", n);
    int64_t v = 0;
    std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
    if (v <= 0 || v > INT32_MAX) ThrowExpected("size", n);
    size = static_cast<int32_t>(v);
    Expect(RzvTokenKind::kClose, ")");
  }
  Expect(RzvTokenKind::kClose, ")");
  // The type name is stored in upper case alongside the storage type and size.
  auto node = std::make_unique<RzvExprNodeCast>(storage, size, UpperObjectName(type.text));
  node->AddChild(std::move(value));
  return node;
}

}  // namespace rzv
