/*
 * Gives each node kind its display name and implements binding, per-record evaluation and
 * S-expression dumps for the constant, field, comparison, Boolean, aggregate, CAST, CASE,
 * MIMETOBIN and ROWNUM nodes. Nodes with children bind those children before themselves, so a
 * parent sees their result types when it fixes its own type, converts a lone constant comparison
 * operand or compiles a constant LIKE pattern. Evaluate pulls each child's value and writes the
 * outcome into the node's result_, which callers read by reference until that node is evaluated
 * again. Truth outcomes are copied from two prepared LOGICAL values, and unknown is a null
 * LOGICAL.
 */
#include "engine/query/expressions/expr_node.h"

#include "engine/storage/base/exception.h"
#include "engine/table/text/ansi_text.h"

namespace rzv {

using T = RzvStorageType;
using K = RzvExprKind;

// Every enumerator has its own case, so the fallback below is reached only for a number with no
// enumerator, such as 19 or 46.
const char* RzvExprKindName(RzvExprKind kind) {
  switch (kind) {
    case K::kEqual:
      return "=";
    case K::kNotEqual:
      return "<>";
    case K::kGreater:
      return ">";
    case K::kLess:
      return "<";
    case K::kGreaterEqual:
      return ">=";
    case K::kLessEqual:
      return "<=";
    case K::kNot:
      return "NOT";
    case K::kAnd:
      return "AND";
    case K::kOr:
      return "OR";
    case K::kIn:
      return "IN";
    case K::kNotIn:
      return "NOT IN";
    case K::kExists:
      return "EXISTS";
    case K::kBetween:
      return "BETWEEN";
    case K::kNotBetween:
      return "NOT BETWEEN";
    case K::kLike:
      return "LIKE";
    case K::kNotLike:
      return "NOT LIKE";
    case K::kIsNull:
      return "IS NULL";
    case K::kIsNotNull:
      return "IS NOT NULL";
    case K::kSum:
      return "+";
    case K::kNegate:
      return "NEG";
    case K::kMultiply:
      return "*";
    case K::kDivide:
      return "/";
    case K::kConcat:
      return "||";
    case K::kUpper:
      return "UPPER";
    case K::kLower:
      return "LOWER";
    case K::kTrim:
      return "TRIM";
    case K::kLtrim:
      return "LTRIM";
    case K::kRtrim:
      return "RTRIM";
    case K::kLength:
      return "LENGTH";
    case K::kPos:
      return "POS";
    case K::kSubstring:
      return "SUBSTRING";
    case K::kAggSum:
      return "SUM";
    case K::kAggAvg:
      return "AVG";
    case K::kAggMin:
      return "MIN";
    case K::kAggMax:
      return "MAX";
    case K::kAggCount:
      return "COUNT";
    case K::kAggCountAll:
      return "COUNT(*)";
    case K::kNow:
      return "NOW";
    case K::kCurrentDate:
      return "CURRENT_DATE";
    case K::kCurrentTime:
      return "CURRENT_TIME";
    case K::kToDate:
      return "TODATE";
    case K::kToString:
      return "TOSTRING";
    case K::kExtract:
      return "EXTRACT";
    case K::kLastAutoinc:
      return "LASTAUTOINC";
    case K::kMimeToBin:
      return "MIMETOBIN";
    case K::kRowNum:
      return "ROWNUM";
    case K::kAbs:
      return "ABS";
    case K::kAcos:
      return "ACOS";
    case K::kAsin:
      return "ASIN";
    case K::kAtan:
      return "ATAN";
    case K::kCeil:
      return "CEIL";
    case K::kCos:
      return "COS";
    case K::kExp:
      return "EXP";
    case K::kFloor:
      return "FLOOR";
    case K::kLog:
      return "LOG";
    case K::kPower:
      return "POWER";
    case K::kRand:
      return "RAND";
    case K::kRound:
      return "ROUND";
    case K::kSign:
      return "SIGN";
    case K::kSin:
      return "SIN";
    case K::kSqr:
      return "SQR";
    case K::kSqrt:
      return "SQRT";
    case K::kField:
      return "FIELD";
    case K::kConst:
      return "CONST";
    case K::kCast:
      return "CAST";
    case K::kCase:
      return "CASE";
    case K::kSubquery:
      return "SUBQUERY";
  }
  return "?";
}

// ---- Base ------------------------------------------------------------------------------

namespace {

// Index 0 holds LOGICAL false and index 1 holds LOGICAL true, so a bool can index the array
// directly.
struct TruthValues {
  RzvVariant value[2];
  TruthValues() {
    value[0].SetAsBoolean(false);
    value[1].SetAsBoolean(true);
  }
};

}  // namespace

// The function-local static is built once, on the first call, and SetTruth copies from it on each
// later evaluation.
const RzvVariant& RzvExprNode::TruthValue(bool v) {
  static const TruthValues values;
  return values.value[v ? 1 : 0];
}

void RzvExprNode::BindChildren(const RzvExprBindContext& context) {
  for (auto& c : children_) c->Bind(context);
}

// The base node only binds its children; its own type stays kUnknown unless a subclass sets it.
void RzvExprNode::Bind(const RzvExprBindContext& context) {
  BindChildren(context);
}

// Each child's dump is preceded by one space, giving "(AND (= [A] 1) (= [B] 2))" for a two-operand
// AND.
std::string RzvExprNode::DumpChildren() const {
  std::string s;
  for (const auto& c : children_) {
    s += ' ';
    s += c->Dump();
  }
  return s;
}

std::string RzvExprNode::Dump() const {
  return std::string("(") + RzvExprKindName(kind_) + DumpChildren() + ")";
}

// ---- Constant --------------------------------------------------------------------------

RzvExprNodeConst::RzvExprNodeConst(RzvVariant value) : RzvExprNode(K::kConst) {
  // The type comes from the value itself, so a null constant keeps whatever type the variant
  // carries.
  result_ = std::move(value);
  type_ = result_.Type();
}

// Only called at bind time; a constant already in the target type is left untouched, otherwise the
// value is cast and type_ follows it.
void RzvExprNodeConst::Convert(RzvStorageType type) {
  if (result_.Type() == type) return;
  result_.CastTo(type);
  type_ = type;
}

std::string RzvExprNodeConst::Dump() const {
  // A null text constant dumps as '' rather than NULL.
  if (result_.IsNull()) {
    return IsStringStorageType(result_.Type()) ? "''" : "NULL";
  }
  switch (result_.Type()) {
    case T::kChar:
    case T::kString:
    case T::kWideChar:
    case T::kWideString: {
      std::string s = "'";
      // Quotes inside the text are doubled, so O'Hara dumps as 'O''Hara'.
      for (char c : result_.AsString()) {
        s += c;
        if (c == '\'') s += c;
      }
      return s + "'";
    }
    case T::kLogical:
      return result_.AsBoolean() ? "TRUE" : "FALSE";
    case T::kDate:
      return "DATE " + std::to_string(result_.AsDate());
    default:
      return result_.AsString();
  }
}

// ---- Field -----------------------------------------------------------------------------

void RzvExprNodeField::Bind(const RzvExprBindContext& context) {
  // A missing source gives -1, so it fails with the same "not found" error as an unknown name.
  const int32_t no =
      context.source != nullptr ? context.source->QualifiedFieldNumber(table_, name_) : -1;
  if (no < 0) throw RzvException::Format(30115, "Field '%s' not found", name_);
  source_ = context.source;
  field_no_ = no;
  type_ = source_->FieldDefinition(no).StorageType();
}

const RzvVariant& RzvExprNodeField::Evaluate() {
  // Reads the current record's field into result_ each time; Bind must have run, or source_ is
  // still null.
  source_->ReadField(field_no_, result_);
  return result_;
}

std::string RzvExprNodeField::Dump() const {
  return table_.empty() ? "[" + name_ + "]" : "[" + table_ + "].[" + name_ + "]";
}

// ---- Comparison ------------------------------------------------------------------------

RzvExprNodeComparison::RzvExprNodeComparison(RzvExprKind kind, RzvExprNodePtr left,
                                             RzvExprNodePtr right)
    : RzvExprNode(kind) {
  type_ = T::kLogical;
  children_.push_back(std::move(left));
  children_.push_back(std::move(right));
}

namespace {

// Brings a constant operand into the type the comparison runs in, once.
void ConvertConstantSide(RzvExprNode* side, T common) {
  // Only a constant node is converted; any other node is left as it is.
  if (side->Kind() != K::kConst) return;
  static_cast<RzvExprNodeConst*>(side)->Convert(common);
}

// Used when the operands were compared in reverse order: r.Compare(l) giving kLess means l is
// greater, and a null on the right becomes a null on the left.
RzvCompareOutcome Mirror(RzvCompareOutcome o) {
  switch (o) {
    case RzvCompareOutcome::kLess:
      return RzvCompareOutcome::kGreater;
    case RzvCompareOutcome::kGreater:
      return RzvCompareOutcome::kLess;
    case RzvCompareOutcome::kLeftNull:
      return RzvCompareOutcome::kRightNull;
    case RzvCompareOutcome::kRightNull:
      return RzvCompareOutcome::kLeftNull;
    default:
      return o;
  }
}

[[noreturn]] void ThrowIncompatible(T a, T b) {
  throw RzvException::Format(30044, "Cannot compare Incompatible DataTypes: '%s' and '%s'",
                             StorageTypeName(a), StorageTypeName(b));
}

}  // namespace

void RzvExprNodeComparison::Bind(const RzvExprBindContext& context) {
  BindChildren(context);
  type_ = T::kLogical;
  const T a = Child(0)->ResultType(), b = Child(1)->ResultType();
  // When either type depends on the values, the compatibility check and constant conversion are
  // left out entirely.
  if (a == T::kUnknown || b == T::kUnknown) return;
  const T common = RzvCommonType(a, b, true);
  if (common == T::kUnknown) ThrowIncompatible(a, b);
  // A constant meeting a value of another type is converted now, not for
  // every record; memo values compare as the text they hold.
  const T target = common == T::kMemo       ? T::kString
                   : common == T::kWideMemo ? T::kWideString
                                            : common;
  // Converts only when exactly one side is a constant; two constants or two non-constants keep
  // their own types.
  if (Child(0)->Kind() == K::kConst && Child(1)->Kind() != K::kConst) {
    ConvertConstantSide(Child(0), target);
  } else if (Child(1)->Kind() == K::kConst && Child(0)->Kind() != K::kConst) {
    ConvertConstantSide(Child(1), target);
  }
}

// Null outcomes are false unless nulls order lowest; then NULL < 5 is kLeftNull, which becomes
// kLess and holds, and NULL >= NULL becomes kEqual and holds.
bool RzvExprNodeComparison::Holds(RzvExprKind op, RzvCompareOutcome o, bool null_as_lowest) {
  using O = RzvCompareOutcome;
  if (o == O::kBothNull || o == O::kLeftNull || o == O::kRightNull) {
    if (!null_as_lowest) return false;
    o = o == O::kBothNull ? O::kEqual : o == O::kLeftNull ? O::kLess : O::kGreater;
  }
  switch (op) {
    case K::kEqual:
      return o == O::kEqual;
    case K::kNotEqual:
      return o != O::kEqual;
    case K::kGreater:
      return o == O::kGreater;
    case K::kLess:
      return o == O::kLess;
    case K::kGreaterEqual:
      return o != O::kLess;
    case K::kLessEqual:
      return o != O::kGreater;
    default:
      return false;
  }
}

const RzvVariant& RzvExprNodeComparison::Evaluate() {
  const RzvVariant& l = Child(0)->Evaluate();
  const RzvVariant& r = Child(1)->Evaluate();
  // When the starred constant is on the left, the right value is compared against it and the
  // outcome mirrored, so the operator still reads left to right.
  const RzvCompareOutcome o = partial_on_left_ ? Mirror(r.Compare(l, case_insensitive_, partial_))
                                               : l.Compare(r, case_insensitive_, partial_);
  // Holds always gives true or false, so a comparison never yields unknown.
  SetTruth(Holds(kind_, o, null_as_lowest_));
  return result_;
}

std::string RzvExprNodeComparison::Dump() const {
  std::string flags;
  if (case_insensitive_) flags += 'i';
  if (partial_) flags += 'p';
  if (null_as_lowest_) flags += 'n';
  // Flags follow the operator after a colon, e.g. "(=:ip [A] 'x')" for case-insensitive partial,
  // with no colon when none is set.
  return std::string("(") + RzvExprKindName(kind_) + (flags.empty() ? "" : ":" + flags) +
         DumpChildren() + ")";
}

// ---- Boolean ---------------------------------------------------------------------------

namespace {

bool IsTextType(T t) {
  return IsStringStorageType(t) || t == T::kMemo || t == T::kWideMemo;
}
bool IsWideText(T t) {
  return t == T::kWideChar || t == T::kWideString || t == T::kWideMemo;
}

[[noreturn]] void NotStringArgument(const char* function) {
  throw RzvException::Format(30120, "Not string argument in function '%s'", function);
}

// LIKE needs a text common type; a wide side makes the match wide.
void CheckLikeTypes(T value, T pattern) {
  if (value == T::kUnknown || pattern == T::kUnknown) return;
  const T common = RzvCommonType(value, pattern, true);
  if (!IsTextType(common)) NotStringArgument("LIKE");
}

}  // namespace

// Only LIKE and NOT LIKE check argument types; a constant non-null pattern is compiled here once,
// and is wide when either the pattern or the value type is wide.
void RzvExprNodeBoolean::Bind(const RzvExprBindContext& context) {
  BindChildren(context);
  type_ = T::kLogical;
  if (kind_ != K::kLike && kind_ != K::kNotLike) return;
  const T value = Child(0)->ResultType(), pattern = Child(1)->ResultType();
  CheckLikeTypes(value, pattern);
  if (Child(1)->Kind() == K::kConst && !Child(1)->Result().IsNull()) {
    const RzvVariant& p = Child(1)->Result();
    pattern_wide_ = IsWideText(p.Type()) || IsWideText(value);
    pattern_.Compile(p.AsWideString(), escape_);
    pattern_compiled_ = true;
  }
}

// Three-valued AND: the first false operand returns false at once, even after an earlier null;
// otherwise any null gives unknown, else true. Operands past the end of skip are evaluated, and an
// AND without children is true.
const RzvVariant& RzvExprNodeBoolean::EvaluateAndWithout(const std::vector<bool>& skip) {
  bool unknown = false;
  for (size_t i = 0; i < children_.size(); ++i) {
    if (i < skip.size() && skip[i]) continue;
    const RzvVariant& v = children_[i]->Evaluate();
    if (v.IsNull()) {
      unknown = true;
    } else if (!RzvIsTrue(v)) {
      SetTruth(false);
      return result_;
    }
  }
  if (unknown) {
    SetUnknown();
  } else {
    SetTruth(true);
  }
  return result_;
}

// The pattern is evaluated first, so a null pattern yields unknown without evaluating the value. A
// pattern not compiled at bind time is compiled here for this record and discarded at the end.
void RzvExprNodeBoolean::EvaluateLike() {
  const RzvVariant& pattern = Child(1)->Evaluate();
  if (pattern.IsNull()) return SetUnknown();
  const RzvVariant& value = Child(0)->Evaluate();
  CheckLikeTypes(value.Type(), pattern.Type());
  if (!pattern_compiled_) {
    pattern_.Compile(pattern.AsWideString(), escape_);
    pattern_wide_ = IsWideText(pattern.Type());
  }
  bool match;
  const bool wide = pattern_wide_ || IsWideText(value.Type());
  // A null value is matched as empty text, so a pattern that matches empty text makes NULL LIKE it
  // true.
  if (value.IsNull()) {
    match = pattern_.Match(std::string_view(), case_insensitive_);
  } else if (wide) {
    match = pattern_.Match(value.AsWideString(), case_insensitive_);
  } else if (IsTextType(value.Type())) {
    // Text values hold their characters and a terminator.
    match = pattern_.Match(std::string_view(reinterpret_cast<const char*>(value.Data()),
                                            static_cast<size_t>(value.DataSize()) - 1),
                           case_insensitive_);
  } else {
    match = pattern_.Match(value.AsString(), case_insensitive_);
  }
  // Clears the per-record pattern so pattern_compiled_ stays false and the next record compiles
  // its own.
  if (!pattern_compiled_) pattern_ = RzvLikePattern();
  SetTruth(kind_ == K::kLike ? match : !match);
}

const RzvVariant& RzvExprNodeBoolean::Evaluate() {
  switch (kind_) {
    case K::kNot: {
      const RzvVariant& v = Child(0)->Evaluate();
      // NOT of unknown stays unknown.
      if (v.IsNull()) {
        SetUnknown();
      } else {
        SetTruth(!RzvIsTrue(v));
      }
      break;
    }
    case K::kAnd: {
      // An empty skip list makes every operand evaluated.
      static const std::vector<bool> kNone;
      return EvaluateAndWithout(kNone);
    }
    case K::kOr: {
      // Mirrors AND: the first true operand returns true; otherwise any null gives unknown, else
      // false.
      bool unknown = false;
      for (auto& c : children_) {
        const RzvVariant& v = c->Evaluate();
        if (v.IsNull()) {
          unknown = true;
        } else if (RzvIsTrue(v)) {
          SetTruth(true);
          return result_;
        }
      }
      if (unknown) {
        SetUnknown();
      } else {
        SetTruth(false);
      }
      break;
    }
    case K::kIn:
    case K::kNotIn: {
      const RzvVariant& v = Child(0)->Evaluate();
      // Only a null left value gives unknown; null list items never match, so 2 IN (1, NULL) is
      // false and 2 NOT IN (1, NULL) is true. The scan stops at the first equal item.
      if (v.IsNull()) {
        SetUnknown();
        break;
      }
      bool found = false;
      for (size_t i = 1; i < children_.size() && !found; ++i) {
        const RzvVariant& item = children_[i]->Evaluate();
        found = !item.IsNull() && v.Compare(item, true) == RzvCompareOutcome::kEqual;
      }
      SetTruth(kind_ == K::kIn ? found : !found);
      break;
    }
    case K::kBetween:
    case K::kNotBetween: {
      const RzvVariant& v = Child(0)->Evaluate();
      const RzvVariant& low = Child(1)->Evaluate();
      const RzvVariant& high = Child(2)->Evaluate();
      // All three operands are evaluated before the null test; any null gives unknown.
      if (v.IsNull() || low.IsNull() || high.IsNull()) {
        SetUnknown();
        break;
      }
      // Both bounds are inclusive, so 5 BETWEEN 1 AND 5 is true; with the low bound above the high
      // one, BETWEEN is false.
      const bool in = v.Compare(low, true) != RzvCompareOutcome::kLess &&
                      v.Compare(high, true) != RzvCompareOutcome::kGreater;
      SetTruth(kind_ == K::kBetween ? in : !in);
      break;
    }
    case K::kLike:
    case K::kNotLike:
      EvaluateLike();
      break;
    case K::kIsNull:
      // IS NULL and IS NOT NULL are never unknown.
      SetTruth(Child(0)->Evaluate().IsNull());
      break;
    case K::kIsNotNull:
      SetTruth(!Child(0)->Evaluate().IsNull());
      break;
    default:
      // Kinds without a case here, such as EXISTS, raise 30125.
      throw RzvException::Format(30125, "Unknown operator: '%s'", RzvExprKindName(kind_));
  }
  return result_;
}

std::string RzvExprNodeBoolean::Dump() const {
  std::string head = RzvExprKindName(kind_);
  // The ":i" flag is shown only for LIKE kinds; an escape character is appended as ESCAPE '\' when
  // set.
  if (case_insensitive_ && (kind_ == K::kLike || kind_ == K::kNotLike)) head += ":i";
  std::string s = "(" + head + DumpChildren();
  if (escape_ >= 0) s += " ESCAPE '" + std::string(1, static_cast<char>(escape_)) + "'";
  return s + ")";
}

// ---- Aggregates, CAST, CASE, MIMETOBIN, ROWNUM -----------------------------------------

std::string RzvExprNodeAggregated::Dump() const {
  // DISTINCT follows the function name, e.g. "(COUNT DISTINCT [A])".
  return std::string("(") + RzvExprKindName(kind_) + (distinct_ ? " DISTINCT" : "") +
         DumpChildren() + ")";
}

void RzvExprNodeCast::Bind(const RzvExprBindContext& context) {
  BindChildren(context);
  // The result type is the cast target, whatever the child's type.
  type_ = target_;
}

const RzvVariant& RzvExprNodeCast::Evaluate() {
  const RzvVariant& v = Child(0)->Evaluate();
  RzvVariant out = v;
  out.CastTo(target_);
  // A positive size cuts string results to that many characters, so size 3 turns "abcdef" into
  // "abc"; wide targets count UTF-16 units, and null or shorter values stay as they are.
  if (size_ > 0 && !out.IsNull() && IsStringStorageType(target_)) {
    if (IsWideStorageType(target_)) {
      const std::u16string s = out.AsWideString();
      if (s.size() > static_cast<size_t>(size_)) {
        out.SetAsWideString(std::u16string_view(s).substr(0, static_cast<size_t>(size_)), target_);
      }
    } else {
      const std::string s = out.AsString();
      if (s.size() > static_cast<size_t>(size_)) {
        out.SetAsString(std::string_view(s).substr(0, static_cast<size_t>(size_)), target_);
      }
    }
  }
  result_ = std::move(out);
  return result_;
}

std::string RzvExprNodeCast::Dump() const {
  // Appended piece by piece: GCC's -O3 sees a possible overlap (-Wrestrict)
  // in "(" + std::to_string(size_).
  std::string s = "(CAST" + DumpChildren() + " AS " + type_name_;
  if (size_ > 0) {
    s += '(';
    s += std::to_string(size_);
    s += ')';
  }
  return s + ")";
}

// The type is met over the result values: a first value sets it, a differing one takes the common
// type, and any unknown type makes it unknown for good. With no result values it stays kUnknown.
void RzvExprNodeCase::Bind(const RzvExprBindContext& context) {
  BindChildren(context);
  // The type of the THEN and ELSE values, when they agree on one.
  T t = T::kUnknown;
  bool first = true;
  const size_t begin = has_input_ ? 1 : 0;
  const size_t pairs_end = children_.size() - (has_else_ ? 1 : 0);
  auto meet = [&](T v) {
    if (first) {
      t = v;
      first = false;
    } else if (t != v) {
      t = t == T::kUnknown || v == T::kUnknown ? T::kUnknown : RzvCommonType(t, v, false);
    }
  };
  if (coalesce_) {
    for (auto& c : children_) meet(c->ResultType());
  } else {
    // With an input, children are input, WHEN1, THEN1, WHEN2, THEN2, ELSE: begin 1 and pairs_end 5
    // visit THEN values at 2 and 4, then ELSE.
    for (size_t i = begin + 1; i < pairs_end; i += 2) meet(Child(i)->ResultType());
    if (has_else_) meet(children_.back()->ResultType());
  }
  type_ = t;
}

const RzvVariant& RzvExprNodeCase::Evaluate() {
  // COALESCE returns the first non-null argument; when all are null, the result is a null of the
  // bound type, or of the previous result's type when that type is unknown.
  if (coalesce_) {
    for (auto& c : children_) {
      const RzvVariant& v = c->Evaluate();
      if (!v.IsNull()) {
        result_ = v;
        return result_;
      }
    }
    result_.SetNull(type_ == T::kUnknown ? result_.Type() : type_);
    return result_;
  }
  const size_t begin = has_input_ ? 1 : 0;
  const size_t pairs_end = children_.size() - (has_else_ ? 1 : 0);
  // The input is evaluated once; the pointer stays on the input child's result, which evaluating
  // the other children does not change.
  const RzvVariant* input = has_input_ ? &Child(0)->Evaluate() : nullptr;
  for (size_t i = begin; i < pairs_end; i += 2) {
    const RzvVariant& w = Child(i)->Evaluate();
    bool hit;
    if (input != nullptr) {
      // A null input or a null WHEN value never matches, so CASE NULL WHEN NULL falls through.
      hit = !input->IsNull() && !w.IsNull() && input->Compare(w) == RzvCompareOutcome::kEqual;
    } else {
      hit = !w.IsNull() && RzvIsTrue(w);
    }
    // Only the first matching branch's THEN value is evaluated.
    if (hit) {
      result_ = Child(i + 1)->Evaluate();
      return result_;
    }
  }
  if (has_else_) {
    result_ = children_.back()->Evaluate();
  } else {
    // Without ELSE and without a match, the result is a null of the bound type.
    result_.SetNull(type_);
  }
  return result_;
}

std::string RzvExprNodeCase::Dump() const {
  return std::string(coalesce_ ? "(COALESCE" : "(CASE") + (has_input_ ? " INPUT" : "") +
         DumpChildren() + (has_else_ ? " ELSE)" : ")");
}

void RzvExprNodeBlob::Bind(const RzvExprBindContext& context) {
  BindChildren(context);
  type_ = T::kBlob;
}

const RzvVariant& RzvExprNodeBlob::Evaluate() {
  const RzvVariant& v = Child(0)->Evaluate();
  // A null argument gives a null BLOB rather than an error.
  if (v.IsNull()) {
    result_.SetNull(T::kBlob);
    return result_;
  }
  auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : v.AsString()) {
    // A padding character ends decoding; anything after it is ignored.
    if (c == '=') break;
    const int s = sextet(c);
    if (s < 0) {
      // Line breaks and blanks of MIME text are skipped; anything else is
      // not Base64.
      if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
      throw RzvException::Format(30121, "Invalid argument in function '%s'", "MIMETOBIN");
    }
    // Each character adds six bits and a byte is written once eight are pending: four characters
    // give 24 bits and three bytes, two give one byte with four bits left over and dropped. Bits
    // shifted out of the top are never needed, as only the low count plus eight are read.
    bits = (bits << 6) | static_cast<uint32_t>(s);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  result_.SetAsBytes(out, T::kBlob);
  return result_;
}

void RzvExprNodeSystem::Bind(const RzvExprBindContext& context) {
  BindChildren(context);
  // The source is kept only so ROWNUM can read the row number.
  source_ = context.source;
  type_ = T::kLargeint;
}

const RzvVariant& RzvExprNodeSystem::Evaluate() {
  // Only ROWNUM is evaluated; any other kind raises 30125.
  if (kind_ != K::kRowNum) {
    throw RzvException::Format(30125, "Unknown operator: '%s'", RzvExprKindName(kind_));
  }
  // Without a source the row number is 0.
  result_.SetAsLargeint(source_ != nullptr ? source_->RowNumber() : 0);
  return result_;
}

}  // namespace rzv
