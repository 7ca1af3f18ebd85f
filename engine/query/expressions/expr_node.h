// The expression tree. Every node has a kind code (the codes also name the
// operators in messages), its children in order, and a result value that
// Evaluate recomputes for the current record. Parsing builds the tree, Bind
// resolves field references and fixes result types (converting constants
// that meet a field into the type they are compared in), and Evaluate runs
// it any number of times. A tree is never changed after Bind: index help
// takes terms out by leaving them unevaluated (RzvExpression), not by
// unlinking them.
//
// Truth values are LOGICAL values; null is "unknown". Comparisons are never
// unknown: a null side makes them false unless null-as-lowest orders nulls
// below every value.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/query/expressions/date_format.h"
#include "engine/query/expressions/expr_field_source.h"
#include "engine/query/expressions/like_pattern.h"
#include "engine/table/values/variant.h"

namespace rzv {

// Node kind codes.
enum class RzvExprKind : uint8_t {
  kEqual = 1,
  kNotEqual = 2,
  kGreater = 3,
  kLess = 4,
  kGreaterEqual = 5,
  kLessEqual = 6,
  kNot = 7,
  kAnd = 8,
  kOr = 9,
  kIn = 10,
  kNotIn = 11,
  kExists = 12,
  kBetween = 13,
  kNotBetween = 14,
  kLike = 15,
  kNotLike = 16,
  kIsNull = 17,
  kIsNotNull = 18,
  kSum = 21,
  kNegate = 22,
  kMultiply = 23,
  kDivide = 24,
  kConcat = 25,
  kUpper = 26,
  kLower = 27,
  kTrim = 28,
  kLtrim = 29,
  kRtrim = 30,
  kLength = 31,
  kPos = 32,
  kSubstring = 33,
  kAggSum = 34,
  kAggAvg = 35,
  kAggMin = 36,
  kAggMax = 37,
  kAggCount = 38,
  kAggCountAll = 39,
  kNow = 40,
  kCurrentDate = 41,
  kCurrentTime = 42,
  kToDate = 43,
  kToString = 44,
  kExtract = 45,
  kLastAutoinc = 47,
  kMimeToBin = 48,
  kRowNum = 49,
  kAbs = 50,
  kAcos = 51,
  kAsin = 52,
  kAtan = 53,
  kCeil = 54,
  kCos = 55,
  kExp = 56,
  kFloor = 57,
  kLog = 58,
  kPower = 59,
  kRand = 60,
  kRound = 61,
  kSign = 62,
  kSin = 63,
  kSqr = 64,
  kSqrt = 65,
  // Classes without an operator code of their own.
  kField = 100,
  kConst = 101,
  kCast = 102,
  kCase = 103,
  // A subquery of the SQL processor (scalar, EXISTS, IN, ANY, ALL).
  kSubquery = 104,
};

// The truth of a non-null value: LOGICAL values read in place, others
// converted as AsBoolean does.
inline bool RzvIsTrue(const RzvVariant& v) {
  if (v.Type() == RzvStorageType::kLogical) return LoadLE<uint16_t>(v.Data()) != 0;
  return v.AsBoolean();
}

// Name used for the kind in tree dumps and messages ("=", "AND", "UPPER").
const char* RzvExprKindName(RzvExprKind kind);

class RzvExprNode;
using RzvExprNodePtr = std::unique_ptr<RzvExprNode>;

// What Bind works against: the record's fields. Without a source, field
// references fail to bind.
struct RzvExprBindContext {
  RzvExprFieldSource* source = nullptr;
};

class RzvExprNode {
 public:
  explicit RzvExprNode(RzvExprKind kind) : kind_(kind) {}
  virtual ~RzvExprNode() = default;
  RzvExprNode(const RzvExprNode&) = delete;
  RzvExprNode& operator=(const RzvExprNode&) = delete;

  RzvExprKind Kind() const { return kind_; }
  const std::vector<RzvExprNodePtr>& Children() const { return children_; }
  RzvExprNode* Child(size_t i) const { return children_[i].get(); }
  void AddChild(RzvExprNodePtr child) { children_.push_back(std::move(child)); }
  std::vector<RzvExprNodePtr> TakeChildren() { return std::move(children_); }

  bool CaseInsensitive() const { return case_insensitive_; }
  void SetCaseInsensitive(bool v) { case_insensitive_ = v; }
  bool Partial() const { return partial_; }
  void SetPartial(bool v) { partial_ = v; }

  // Binds the children, then the node; sets ResultType.
  virtual void Bind(const RzvExprBindContext& context);
  // Storage type of the result after Bind; kUnknown when it depends on the
  // values.
  RzvStorageType ResultType() const { return type_; }
  // True for nodes whose value is a truth value.
  virtual bool IsCondition() const { return false; }

  virtual const RzvVariant& Evaluate() = 0;
  const RzvVariant& Result() const { return result_; }

  // A one-line S-expression of the subtree: "(AND (= [CAT] 'x') ...)".
  virtual std::string Dump() const;

 protected:
  std::string DumpChildren() const;
  void BindChildren(const RzvExprBindContext& context);
  // Copies a prepared value: cheaper than encoding a Boolean per record.
  void SetTruth(bool v) { result_ = TruthValue(v); }
  static const RzvVariant& TruthValue(bool v);
  void SetUnknown() { result_.SetNull(RzvStorageType::kLogical); }

  RzvExprKind kind_;
  std::vector<RzvExprNodePtr> children_;
  RzvVariant result_;
  RzvStorageType type_ = RzvStorageType::kUnknown;
  bool case_insensitive_ = false;
  bool partial_ = false;
};

class RzvExprNodeConst : public RzvExprNode {
 public:
  explicit RzvExprNodeConst(RzvVariant value);
  void Bind(const RzvExprBindContext&) override { type_ = result_.Type(); }
  const RzvVariant& Evaluate() override { return result_; }
  // Used at bind time to bring the constant into the type it meets.
  void Convert(RzvStorageType type);
  RzvVariant& Value() { return result_; }
  bool IsCondition() const override { return result_.Type() == RzvStorageType::kLogical; }
  std::string Dump() const override;
};

class RzvExprNodeField : public RzvExprNode {
 public:
  RzvExprNodeField(std::string table, std::string name)
      : RzvExprNode(RzvExprKind::kField), table_(std::move(table)), name_(std::move(name)) {}
  // Raises "Field '%s' not found" (30115).
  void Bind(const RzvExprBindContext& context) override;
  const RzvVariant& Evaluate() override;
  bool IsCondition() const override { return type_ == RzvStorageType::kLogical; }
  const std::string& Name() const { return name_; }
  const std::string& Table() const { return table_; }
  int32_t FieldNo() const { return field_no_; }
  std::string Dump() const override;

 private:
  std::string table_, name_;
  RzvExprFieldSource* source_ = nullptr;
  int32_t field_no_ = -1;
};

// = <> > < >= <=.
class RzvExprNodeComparison : public RzvExprNode {
 public:
  RzvExprNodeComparison(RzvExprKind kind, RzvExprNodePtr left, RzvExprNodePtr right);
  bool NullAsLowest() const { return null_as_lowest_; }
  void SetNullAsLowest(bool v) { null_as_lowest_ = v; }
  // Partial comparisons cut both sides to the length of the starred
  // constant; set when that constant is the left operand.
  void SetPartialOnLeft(bool v) { partial_on_left_ = v; }
  bool PartialOnLeft() const { return partial_on_left_; }
  // Raises "Cannot compare Incompatible DataTypes: '%s' and '%s'" (30044)
  // when both types are known and have no common type.
  void Bind(const RzvExprBindContext& context) override;
  const RzvVariant& Evaluate() override;
  bool IsCondition() const override { return true; }
  std::string Dump() const override;
  // The outcome tested by the operator, for callers that compare on their
  // own (IN, BETWEEN).
  static bool Holds(RzvExprKind op, RzvCompareOutcome outcome, bool null_as_lowest);

 private:
  bool null_as_lowest_ = false;
  bool partial_on_left_ = false;
};

// NOT AND OR IN NOT-IN BETWEEN NOT-BETWEEN LIKE NOT-LIKE IS-NULL IS-NOT-NULL.
class RzvExprNodeBoolean : public RzvExprNode {
 public:
  explicit RzvExprNodeBoolean(RzvExprKind kind) : RzvExprNode(kind) {}
  // LIKE: the escape character, -1 for none (children: value, pattern).
  void SetEscape(int32_t escape) { escape_ = escape; }
  void Bind(const RzvExprBindContext& context) override;
  const RzvVariant& Evaluate() override;
  bool IsCondition() const override { return true; }
  // AND with some operands left out (index help): skip[i] leaves operand i
  // unevaluated. Only for AND nodes.
  const RzvVariant& EvaluateAndWithout(const std::vector<bool>& skip);
  std::string Dump() const override;

 private:
  void EvaluateLike();
  int32_t escape_ = -1;
  // A constant pattern is compiled once at bind time.
  bool pattern_compiled_ = false;
  bool pattern_wide_ = false;
  RzvLikePattern pattern_;
  std::u16string pattern_text_;
};

// Sum, negate, multiply, divide, concatenate and the numeric functions
// ABS .. SQRT (ROUND keeps its mode).
class RzvExprNodeArithmetic : public RzvExprNode {
 public:
  explicit RzvExprNodeArithmetic(RzvExprKind kind) : RzvExprNode(kind) {}
  enum class RoundMode : uint8_t {
    kHalfEven,
    kHalfPos,
    kHalfNeg,
    kHalfDown,
    kHalfUp,
    kRndNeg,
    kRndPos,
    kRndDown,
    kRndUp
  };
  void SetRoundMode(RoundMode mode) { round_mode_ = mode; }
  void Bind(const RzvExprBindContext& context) override;
  const RzvVariant& Evaluate() override;
  std::string Dump() const override;

 private:
  void EvaluateSum();
  void EvaluateConcat();
  void EvaluateMath();
  RoundMode round_mode_ = RoundMode::kHalfEven;
};

// UPPER LOWER TRIM LTRIM RTRIM LENGTH POS SUBSTRING.
class RzvExprNodeStringFunction : public RzvExprNode {
 public:
  explicit RzvExprNodeStringFunction(RzvExprKind kind) : RzvExprNode(kind) {}
  void Bind(const RzvExprBindContext& context) override;
  const RzvVariant& Evaluate() override;

 private:
  std::string scratch_;
};

// Current date and time, TODATE, TOSTRING, EXTRACT.
class RzvExprNodeDateFunction : public RzvExprNode {
 public:
  enum class Part : uint8_t { kYear, kMonth, kDay, kHour, kMinute, kSecond };
  explicit RzvExprNodeDateFunction(RzvExprKind kind) : RzvExprNode(kind) {}
  void SetFormat(std::string format);
  void SetPart(Part part) { part_ = part; }
  void Bind(const RzvExprBindContext& context) override;
  const RzvVariant& Evaluate() override;
  std::string Dump() const override;

 private:
  std::string format_text_;
  std::optional<RzvDateFormat> format_;
  Part part_ = Part::kYear;
};

// SUM AVG MIN MAX COUNT: the SQL processor accumulates and sets the value;
// Evaluate returns what it set.
class RzvExprNodeAggregated : public RzvExprNode {
 public:
  RzvExprNodeAggregated(RzvExprKind kind, bool distinct) : RzvExprNode(kind), distinct_(distinct) {}
  bool Distinct() const { return distinct_; }
  void SetValue(const RzvVariant& v) { result_ = v; }
  const RzvVariant& Evaluate() override { return result_; }
  std::string Dump() const override;

 private:
  bool distinct_;
};

class RzvExprNodeCast : public RzvExprNode {
 public:
  // size 0: no size given.
  RzvExprNodeCast(RzvStorageType target, int32_t size, std::string type_name)
      : RzvExprNode(RzvExprKind::kCast),
        target_(target),
        size_(size),
        type_name_(std::move(type_name)) {}
  void Bind(const RzvExprBindContext& context) override;
  const RzvVariant& Evaluate() override;
  std::string Dump() const override;

 private:
  RzvStorageType target_;
  int32_t size_;
  std::string type_name_;
};

// CASE [input] WHEN .. THEN .. [ELSE ..] END; COALESCE is a CASE over its
// arguments. Children: the input (when has_input), then WHEN and THEN
// values in pairs, then the ELSE value (when has_else).
class RzvExprNodeCase : public RzvExprNode {
 public:
  RzvExprNodeCase(bool has_input, bool has_else, bool coalesce)
      : RzvExprNode(RzvExprKind::kCase),
        has_input_(has_input),
        has_else_(has_else),
        coalesce_(coalesce) {}
  void Bind(const RzvExprBindContext& context) override;
  const RzvVariant& Evaluate() override;
  std::string Dump() const override;

 private:
  bool has_input_, has_else_, coalesce_;
};

// MIMETOBIN: Base64 text decoded into BLOB data.
class RzvExprNodeBlob : public RzvExprNode {
 public:
  RzvExprNodeBlob() : RzvExprNode(RzvExprKind::kMimeToBin) {}
  void Bind(const RzvExprBindContext& context) override;
  const RzvVariant& Evaluate() override;
};

// ROWNUM.
class RzvExprNodeSystem : public RzvExprNode {
 public:
  explicit RzvExprNodeSystem(RzvExprKind kind) : RzvExprNode(kind) {}
  void Bind(const RzvExprBindContext& context) override;
  const RzvVariant& Evaluate() override;

 private:
  RzvExprFieldSource* source_ = nullptr;
};

}  // namespace rzv
