// RzvFilterSearchExpression: a filter text as the table layer's search sees
// it (RzvSearchExpression): parsed and bound once against the cursor's
// table fields, evaluated on working records, and split into index
// conditions per index.
//
// Parts are the condition's top-level terms (the operands of its top AND,
// or the whole condition). Evaluate runs the parts that are not taken out,
// in order, with the AND's three-valued rule; only a true result keeps the
// record.
//
// Index conditions come from RzvIndexConditionFor, column by column along
// the index: "=" terms (and IS NULL) on the leading columns make one
// equality over that prefix; a range term (< <= > >=, IS NOT NULL) on the
// column after the prefix bounds the prefix and that column, with a second
// bound that keeps NULL keys out when the range runs over them and the
// term rejects them. A condition is Exact (its parts may leave the record
// check) only when the range keeps exactly what its parts keep; these stay
// in the check:
//   - a case-sensitive "=" on a case-insensitive text column: offered, since
//     its range holds every case variant, but not exact; a case-sensitive
//     range there, or a case-insensitive term on a case-sensitive column, is
//     not offered;
//   - a text constant that reaches the indexed prefix of a truncated column
//     (MaxIndexedSize), and every term on a column after such a prefix.
//   - a currency field "=" a text (compared as text, so as the value rounded
//     to four decimals): a range around the value the text is written for.
//
// Calls are serialised by the owning cursor (its database critical section).
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/query/expressions/expression.h"
#include "engine/query/expressions/record_field_source.h"
#include "engine/table/search/search_expression.h"

namespace rzv {

class RzvFilterSearchExpression : public RzvSearchExpression {
 public:
  // Parses text with the filter's switches and binds it to fields (the
  // cursor's table fields). Raises what RzvExpression::ParseFilter raises.
  // fields must stay valid while the expression is used with it; later
  // calls may hand in another list of the same layout.
  static std::unique_ptr<RzvFilterSearchExpression> Parse(std::string_view text,
                                                          const RzvFieldDefs& fields,
                                                          bool case_insensitive,
                                                          bool partial_compare);

  // A condition parsed elsewhere (an SQL WHERE), bound here to source,
  // whose fields are the table's fields (further field numbers, such as an
  // enclosing query's columns, are read through the source and never offered
  // to an index). Raises what binding raises.
  static std::unique_ptr<RzvFilterSearchExpression> FromTree(
      std::unique_ptr<RzvRecordFieldSource> source, RzvExprNodePtr root);

  int PartCount() const override { return static_cast<int>(parts_.size()); }
  bool Evaluate(const uint8_t* record, const RzvFieldDefs& fields) override;
  void OfferIndexConditions(const RzvIndexDef& def, const RzvRecordKeyRef& key,
                            const RzvFieldDefs& fields,
                            std::vector<RzvScanSearchCondition>& out) override;
  void SetBlobReader(BlobReader reader) override { source_->SetBlobReader(std::move(reader)); }

  const RzvExpression& Expression() const { return *expression_; }
  std::string Dump() const { return expression_->Dump(); }

 private:
  RzvFilterSearchExpression() = default;

  // A part "field op constant" (either order) whose constant binding put
  // into the field's own storage type: it is decided on the record's bytes,
  // without reading the field into a typed value, with the outcome
  // RzvVariant::Compare gives in that type. Other parts run the tree.
  struct DirectComparison {
    bool direct = false;
    RzvExprKind op = RzvExprKind::kEqual;
    int32_t field_no = 0;
    int32_t offset = 0;
    int32_t size = 0;
    RzvStorageType type = RzvStorageType::kUnknown;
    const RzvVariant* constant = nullptr;  // the constant node's value
    bool constant_left = false;
    bool case_insensitive = false;
    bool null_as_lowest = false;
    int32_t partial_length = -1;  // characters of the constant, when partial
  };
  static DirectComparison DirectFor(RzvExprNode& part, const RzvFieldDefs& fields);
  // nullopt when the record's bytes are not a value of the type the
  // comparison expects (a text without its terminator): the tree decides.
  static std::optional<bool> EvaluateDirect(const DirectComparison& d, const uint8_t* record);

  // Source first: the tree's field nodes point into it.
  std::unique_ptr<RzvRecordFieldSource> source_;
  std::unique_ptr<RzvExpression> expression_;
  std::vector<RzvExprNode*> parts_;
  std::vector<DirectComparison> direct_;
};

// Installs RzvFilterSearchExpression::Parse as the table layer's filter
// parser (RzvSetFilterParser), so a cursor's SetFilter(text) parses with the
// expression engine. Called once at start-up by whoever brings the engine
// up (the database objects; tests call it themselves); calling it again
// changes nothing.
void RzvInstallFilterParser();

}  // namespace rzv
