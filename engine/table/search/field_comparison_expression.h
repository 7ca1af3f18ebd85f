// RzvFieldComparisonExpression: the search expression the table layer
// builds by itself, for Locate, LocateValue and FindKey: an AND of terms
// "field <op> constant" (=, <, >, <=, >=), each with a case-insensitive and
// a partial switch. Every term is one part.
//
// Values: a term compares the field's value with its constant in their
// common type (RzvVariant::Compare: texts by the locale's string sort,
// ignoring case when case-insensitive, over the constant's length when
// partial). A NULL field fails every term, except that "= NULL" is the test
// for NULL (the Locate of a null value); any other operator with a NULL
// constant fails.
//
// Index conditions, offered only where the index range selects exactly the
// records the term keeps (else offered as not exact, or not at all):
//   - on an index whose leading columns have "=" terms, those terms make one
//     equality over that prefix; "=" NULL is an equality on a NULL key;
//   - a range term (<, <=, >, >=) on a column whose earlier columns all have
//     "=" terms bounds the key over the prefix and that column; when the
//     range runs towards the end of the index where NULLs sort (the start of
//     an ascending column, the end of a descending one), a second bound
//     keeps the NULLs out, since the term rejects them;
//   - partial terms are never offered (a prefix is not one range under a
//     locale collation); a constant that does not convert exactly to the
//     field's type, or a text not shorter than the field, is not offered;
//   - string columns: a case-insensitive term only on a case-insensitive
//     column; a case-sensitive "=" on a case-insensitive column is offered as
//     not exact (the range holds every case variant);
//   - a text constant that reaches the indexed prefix of a truncated segment
//     (MaxIndexedSize) is offered as not exact and stays in the record check.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/table/search/search_expression.h"
#include "engine/table/values/variant.h"

namespace rzv {

enum class RzvComparisonOperator : uint8_t {
  kEqual,
  kLess,
  kGreater,
  kLessOrEqual,
  kGreaterOrEqual,
};

struct RzvFieldComparison {
  int32_t FieldNo = 0;
  RzvComparisonOperator Operator = RzvComparisonOperator::kEqual;
  RzvVariant Value;
  bool CaseInsensitive = false;
  bool Partial = false;
};

class RzvFieldComparisonExpression : public RzvSearchExpression {
 public:
  // Raises "Invalid field number - FieldNo = %d, FieldCount = %d" for a term
  // naming no field of fields, "Cannot compare BLOB field '%s'" for a BLOB
  // field, and "Cannot compare Incompatible DataTypes: '%s' and '%s'" when
  // the field and a non-null constant have no common type.
  RzvFieldComparisonExpression(const RzvFieldDefs& fields, std::vector<RzvFieldComparison> terms);

  // The Locate form: field names separated by ";" (compared
  // case-insensitively) and one value per field, all "=" terms. Raises
  // "Field '%s' not found" and "Locate needs one value per field: %d fields, %d values".
  static std::unique_ptr<RzvFieldComparisonExpression> ForLocate(
      const RzvFieldDefs& fields, std::string_view field_names,
      const std::vector<RzvVariant>& values, bool case_insensitive, bool partial);

  const std::vector<RzvFieldComparison>& Terms() const { return terms_; }

  int PartCount() const override { return static_cast<int>(terms_.size()); }
  bool Evaluate(const uint8_t* record, const RzvFieldDefs& fields) override;
  void OfferIndexConditions(const RzvIndexDef& def, const RzvRecordKeyRef& key,
                            const RzvFieldDefs& fields,
                            std::vector<RzvScanSearchCondition>& out) override;

  // Whether one term holds for the working record.
  static bool TermHolds(const RzvFieldComparison& term, const uint8_t* record,
                        const RzvFieldDefs& fields);

 private:
  std::vector<RzvFieldComparison> terms_;
};

}  // namespace rzv
