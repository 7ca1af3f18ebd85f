#include "engine/query/expressions/index_condition.h"

#include "engine/storage/base/exception.h"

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
  if (!key) return std::nullopt;
  if (column.descending) kind = Mirror(kind);
  RzvIndexTermCondition c;
  c.kind = kind;
  c.exclude_nulls = exclude_nulls;
  c.key = std::move(*key);
  c.case_insensitive = case_insensitive;
  return c;
}

}  // namespace rzv
