// Index help: whether one top-level term of a condition (see
// RzvExpression::ConditionTerms) can be served by one column of an index,
// and the scan condition it becomes. A term is offered only when the index
// range selects exactly the records the term itself would keep, so a filter
// gives the same records under every index and under a full scan:
//   - a comparison = > < >= <= (never <> and never partial) of a field, or
//     UPPER / LOWER of a string field, with a constant;
//   - the constant already in the field's own type after binding (a quoted
//     number against a number field compares as text and is never offered;
//     5.5 against an integer field is not offered, 5 against a SMALLINT is);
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

}  // namespace rzv
