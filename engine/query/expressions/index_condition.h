// Index help: whether one top-level term of a condition (see
// RzvExpression::ConditionTerms) can be served by one column of an index,
// and the scan condition it becomes. A term is offered only when the index
// range selects exactly the records the term itself would keep, so a filter
// gives the same records under every index and under a full scan:
//   - a comparison = > < >= <= (never <> and never partial) of a field, or
//     UPPER / LOWER of a string field, with a constant;
//   - the constant already in the field's own type after binding (5.5
//     against an integer field is not offered, 5 against a SMALLINT is);
//     a quoted text against a number field compares as text, so only "="
//     of an integer field with the text an integer is written as ('5', not
//     '05' or '5.0') is offered, as that integer;
//   - a text constant shorter than the field; for string fields the index
//     column's case-insensitivity equals the comparison's (UPPER / LOWER
//     count as case-insensitive, and only with a constant already in that
//     case);
//   - < and <= keep the NULL keys at the start of an ascending column (the
//     end of a descending one) inside their range: when nulls order lowest
//     the term keeps them too, otherwise the condition says exclude_nulls
//     and the caller bounds the range above the NULL keys;
//   - at a position above 0 (see RzvIndexTermColumn) only =;
//   - IS NULL at any position, IS NOT NULL at position 0.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/query/expressions/expr_field_source.h"
#include "engine/query/expressions/expr_node.h"

namespace rzv {

// One column of an index, as far as index help needs it.
struct RzvIndexTermColumn {
  int32_t field_no = -1;
  // 0 for the index's first column, and for a later column whose earlier
  // columns an equality prefix fixes (a range may start there).
  int32_t position = 0;
  bool case_insensitive = false;
  bool descending = false;
};

// Kinds of the table layer's index conditions.
enum class RzvIndexConditionKind : uint8_t {
  kEqual = 1,
  kLess = 2,
  kGreater = 3,
  kLessEqual = 4,
  kGreaterEqual = 5,
};

struct RzvIndexTermCondition {
  RzvIndexConditionKind kind = RzvIndexConditionKind::kEqual;
  // The key value in the field's storage type; null for IS [NOT] NULL.
  RzvVariant key;
  bool case_insensitive = false;
  // The range runs over the NULL keys, which the term rejects: only the
  // range together with "above NULL" (in index order) is exact.
  bool exclude_nulls = false;
};

// The condition term offers on column, or nullopt. term must be bound to
// source.
std::optional<RzvIndexTermCondition> RzvIndexConditionFor(const RzvExprNode& term,
                                                          const RzvExprFieldSource& source,
                                                          const RzvIndexTermColumn& column);

// A currency field compared "=" with a text compares the value's text, which
// is rounded to four decimals: the term keeps the values in a small range
// around the key the text is written for. The range (low and high both
// inclusive, in the field's type) holds every record the term keeps and a
// few more, so the term must stay in the record check. nullopt when the term
// is no such comparison or the text is how no value is written ('1.10',
// '23.070': the term keeps nothing, and the check decides).
struct RzvIndexTextRange {
  RzvVariant low;
  RzvVariant high;
};
std::optional<RzvIndexTextRange> RzvIndexTextRangeFor(const RzvExprNode& term,
                                                      const RzvExprFieldSource& source,
                                                      int32_t field_no);

}  // namespace rzv
