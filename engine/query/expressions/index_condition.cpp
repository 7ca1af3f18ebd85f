#include "engine/query/expressions/index_condition.h"

#include <cmath>
#include <string>

#include "engine/storage/base/exception.h"
#include "engine/table/values/number_text.h"
#include "engine/table/values/system_formats.h"

namespace rzv {

namespace {

using K = RzvExprKind;
using T = RzvStorageType;
using C = RzvIndexConditionKind;

bool IsInteger(T t) {
  return t == T::kShortint || t == T::kSmallint || t == T::kInteger || t == T::kLargeint ||
         t == T::kByte || t == T::kWord || t == T::kCardinal;
}

// The constant as a key of the field's type, when it converts without loss.
std::optional<RzvVariant> ExactKey(const RzvVariant& constant, T field_type) {
  if (constant.Type() == field_type) return constant;
  // CHAR and STRING (or the two wide kinds) hold the same characters.
  if (IsStringStorageType(constant.Type()) && IsStringStorageType(field_type) &&
      IsWideStorageType(constant.Type()) == IsWideStorageType(field_type)) {
    RzvVariant key = constant;
    key.CastTo(field_type);
    return key;
  }
  if (!IsInteger(constant.Type()) || !IsInteger(field_type)) return std::nullopt;
  try {
    RzvVariant key = constant;
    key.CastTo(field_type);
    RzvVariant back = key;
    back.CastTo(T::kLargeint);
    // Integer casts keep the low bits: a value that does not fit comes back
    // different.
    if (back.AsLargeint() != constant.AsLargeint()) return std::nullopt;
    if (field_type == T::kCardinal || field_type == T::kWord || field_type == T::kByte) {
      if (constant.AsLargeint() < 0) return std::nullopt;
    }
    return key;
  } catch (const RzvException&) {
    return std::nullopt;
  }
}

// The field's value for which a single-byte text constant is how that value
// is written (the conversion a comparison of the two applies to the field),
// or nullopt. Only integers and currency: their texts are digits, a sign and
// a decimal separator, which the collator never holds equal unless they are
// the same characters, and integers write each value differently.
std::optional<RzvVariant> ValueWrittenAs(const RzvVariant& constant, T field_type) {
  if (constant.IsNull() || constant.Type() != T::kString) return std::nullopt;
  const std::string text = constant.AsString();
  RzvVariant key;
  if (IsInteger(field_type)) {
    int64_t n = 0;
    if (!RzvTryTextToInt64(text, n)) return std::nullopt;
    RzvVariant wide;
    wide.SetAsLargeint(n);
    std::optional<RzvVariant> k = ExactKey(wide, field_type);
    if (!k) return std::nullopt;
    key = std::move(*k);
  } else if (field_type == T::kCurrency) {
    double v = 0;
    if (!RzvTryTextToDouble(text, RzvSystemFormats::Current()->decimal_separator, v) ||
        !std::isfinite(v)) {
      return std::nullopt;
    }
    key.SetAsCurrency(std::round(v * 10000) / 10000);
  } else {
    return std::nullopt;
  }
  // "05", "+5", "1.10" are how no value is written: no record equals them.
  if (key.AsString() != text) return std::nullopt;
  return key;
}

// The constant of an "=" between the field on column and a text, or null.
const RzvExprNode* TextEqualityConstant(const RzvExprNode& term, int32_t field_no) {
  if (term.Kind() != K::kEqual) return nullptr;
  const auto& cmp = static_cast<const RzvExprNodeComparison&>(term);
  if (cmp.Partial()) return nullptr;
  const bool const_left = cmp.Child(0)->Kind() == K::kConst;
  const RzvExprNode& value = *cmp.Child(const_left ? 1 : 0);
  const RzvExprNode& constant = *cmp.Child(const_left ? 0 : 1);
  if (constant.Kind() != K::kConst || value.Kind() != K::kField ||
      static_cast<const RzvExprNodeField&>(value).FieldNo() != field_no) {
    return nullptr;
  }
  return &constant;
}

C Mirror(C k) {
  switch (k) {
    case C::kLess:
      return C::kGreater;
    case C::kGreater:
      return C::kLess;
    case C::kLessEqual:
      return C::kGreaterEqual;
    case C::kGreaterEqual:
      return C::kLessEqual;
    default:
      return k;
  }
}

C FromOperator(K op) {
  switch (op) {
    case K::kLess:
      return C::kLess;
    case K::kGreater:
      return C::kGreater;
    case K::kLessEqual:
      return C::kLessEqual;
    case K::kGreaterEqual:
      return C::kGreaterEqual;
    default:
      return C::kEqual;
  }
}

bool InCase(const RzvVariant& v, bool upper) {
  const std::string s = v.AsString();
  for (char c : s) {
    const auto b = static_cast<uint8_t>(c);
    if ((upper ? RzvUpperAnsi(b) : RzvLowerAnsi(b)) != b) return false;
  }
  return true;
}

}  // namespace

std::optional<RzvIndexTermCondition> RzvIndexConditionFor(const RzvExprNode& term,
                                                          const RzvExprFieldSource& source,
                                                          const RzvIndexTermColumn& column) {
  auto field_of = [&](const RzvExprNode& n) {
    return n.Kind() == K::kField &&
           static_cast<const RzvExprNodeField&>(n).FieldNo() == column.field_no;
  };
  const RzvFieldDef& def = source.FieldDefinition(column.field_no);
  const T field_type = def.StorageType();
  if (IsBlobStorageType(field_type)) return std::nullopt;

  if (term.Kind() == K::kIsNull || term.Kind() == K::kIsNotNull) {
    if (!field_of(*term.Child(0))) return std::nullopt;
    if (term.Kind() == K::kIsNotNull && column.position != 0) return std::nullopt;
    RzvIndexTermCondition c;
    c.kind = term.Kind() == K::kIsNull ? C::kEqual : C::kGreater;
    if (column.descending) c.kind = Mirror(c.kind);
    c.key.SetNull(field_type);
    c.case_insensitive = column.case_insensitive;
    return c;
  }
  if (term.Kind() < K::kEqual || term.Kind() > K::kLessEqual || term.Kind() == K::kNotEqual) {
    return std::nullopt;
  }
  const auto& cmp = static_cast<const RzvExprNodeComparison&>(term);
  if (cmp.Partial()) return std::nullopt;
  const bool const_left = cmp.Child(0)->Kind() == K::kConst;
  const RzvExprNode& value = *cmp.Child(const_left ? 1 : 0);
  const RzvExprNode& constant = *cmp.Child(const_left ? 0 : 1);
  if (constant.Kind() != K::kConst || constant.Result().IsNull()) return std::nullopt;

  bool case_insensitive = cmp.CaseInsensitive();
  if (value.Kind() == K::kUpper || value.Kind() == K::kLower) {
    if (!field_of(*value.Child(0)) || !IsStringStorageType(field_type) ||
        IsWideStorageType(field_type) || !InCase(constant.Result(), value.Kind() == K::kUpper)) {
      return std::nullopt;
    }
    case_insensitive = true;
  } else if (!field_of(value)) {
    return std::nullopt;
  }
  if (IsStringStorageType(field_type)) {
    if (case_insensitive != column.case_insensitive) return std::nullopt;
    const RzvVariant& v = constant.Result();
    const size_t length =
        IsWideStorageType(v.Type()) ? v.AsWideString().size() : v.AsString().size();
    if (length >= static_cast<size_t>(def.Size())) return std::nullopt;
  }
  if (column.position != 0 && term.Kind() != K::kEqual) return std::nullopt;

  C kind = FromOperator(term.Kind());
  if (const_left) kind = Mirror(kind);
  // Nulls lie below every value, inside a less-than range; without
  // null-as-lowest the term rejects them.
  const bool exclude_nulls = (kind == C::kLess || kind == C::kLessEqual) && !cmp.NullAsLowest();
  std::optional<RzvVariant> key = ExactKey(constant.Result(), field_type);
  // An integer field against a text compares as text, and exactly one
  // integer is written as a given text.
  if (!key && IsInteger(field_type) && TextEqualityConstant(term, column.field_no) != nullptr) {
    key = ValueWrittenAs(constant.Result(), field_type);
  }
  if (!key) return std::nullopt;
  if (column.descending) kind = Mirror(kind);
  RzvIndexTermCondition c;
  c.kind = kind;
  c.exclude_nulls = exclude_nulls;
  c.key = std::move(*key);
  c.case_insensitive = case_insensitive;
  return c;
}

std::optional<RzvIndexTextRange> RzvIndexTextRangeFor(const RzvExprNode& term,
                                                      const RzvExprFieldSource& source,
                                                      int32_t field_no) {
  if (source.FieldDefinition(field_no).StorageType() != T::kCurrency) return std::nullopt;
  const RzvExprNode* constant = TextEqualityConstant(term, field_no);
  if (constant == nullptr) return std::nullopt;
  std::optional<RzvVariant> key = ValueWrittenAs(constant->Result(), T::kCurrency);
  if (!key) return std::nullopt;
  // Every value written as the text lies within half a unit of the fourth
  // decimal of the key; the margin is wider so that rounding of the bounds
  // themselves (large values) never cuts such a value off.
  const double v = key->AsCurrency();
  const double margin = 0.001 + std::fabs(v) * 1e-12;
  RzvIndexTextRange range;
  range.low.SetAsCurrency(v - margin);
  range.high.SetAsCurrency(v + margin);
  return range;
}

}  // namespace rzv
