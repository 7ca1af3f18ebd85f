#include "engine/query/expressions/filter_search_expression.h"

#include <optional>

#include "engine/query/expressions/index_condition.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/search/filter_parser.h"

namespace rzv {

namespace {

// What one part yields on one key column.
struct ColumnOffer {
  RzvKeyCondition kind = RzvKeyCondition::kEqual;
  RzvVariant key;  // in the field's type; null for a NULL key
  bool exact = true;
  bool exclude_nulls = false;
  // The constant reaches the indexed prefix of a truncated column.
  bool past_prefix = false;
};

std::optional<ColumnOffer> OfferOnColumn(const RzvExprNode& part, const RzvExprFieldSource& source,
                                         const RzvKeySegment& segment) {
  RzvIndexTermColumn column;
  column.field_no = segment.FieldNo;
  column.position = 0;  // the caller only asks where the earlier columns are fixed
  column.case_insensitive = segment.CaseInsensitive;
  column.descending = segment.Descending;
  std::optional<RzvIndexTermCondition> c = RzvIndexConditionFor(part, source, column);
  ColumnOffer offer;
  if (!c) {
    // A case-sensitive "=" on a case-insensitive column: every case variant
    // lies in its equal range, so the range narrows but decides nothing.
    if (!segment.CaseInsensitive || !IsStringStorageType(segment.Type)) return std::nullopt;
    column.case_insensitive = false;
    c = RzvIndexConditionFor(part, source, column);
    if (!c || c->kind != RzvIndexConditionKind::kEqual || c->key.IsNull()) return std::nullopt;
    offer.exact = false;
  }
  offer.kind = static_cast<RzvKeyCondition>(static_cast<uint8_t>(c->kind));
  offer.exclude_nulls = c->exclude_nulls;
  if (!c->key.IsNull() && segment.Truncated && IsStringStorageType(c->key.Type())) {
    const size_t bytes = IsWideStorageType(c->key.Type()) ? 2 * c->key.AsWideString().size()
                                                          : c->key.AsString().size();
    // The stored key keeps IndexedSize bytes: a constant reaching them is
    // not decided by the stored segments alone.
    if (bytes >= static_cast<size_t>(segment.IndexedSize)) {
      offer.exact = false;
      offer.past_prefix = true;
    }
  }
  offer.key = std::move(c->key);
  return offer;
}

void PutKeyValue(const RzvKeySegment& segment, const RzvVariant& value, std::vector<uint8_t>& key) {
  if (value.IsNull()) {
    SetNullBit(key.data(), segment.FieldNo, true);
    return;
  }
  value.CopyTo(key.data() + segment.MemoryOffset, static_cast<size_t>(segment.DataSize));
  SetNullBit(key.data(), segment.FieldNo, false);
}

}  // namespace

std::unique_ptr<RzvFilterSearchExpression> RzvFilterSearchExpression::Parse(
    std::string_view text, const RzvFieldDefs& fields, bool case_insensitive,
    bool partial_compare) {
  std::unique_ptr<RzvFilterSearchExpression> e(new RzvFilterSearchExpression);
  e->source_ = std::make_unique<RzvRecordFieldSource>(fields);
  e->expression_ = RzvExpression::ParseFilter(text, *e->source_, case_insensitive, partial_compare);
  RzvExprNode& root = e->expression_->Root();
  if (root.Kind() == RzvExprKind::kAnd) {
    for (const auto& c : root.Children()) e->parts_.push_back(c.get());
  } else {
    e->parts_.push_back(&root);
  }
  return e;
}

bool RzvFilterSearchExpression::Evaluate(const uint8_t* record, const RzvFieldDefs& fields) {
  source_->UseFields(fields);
  source_->SetRecord(record);
  // The AND of the parts left in: false at the first false, unknown when
  // any is unknown; only true keeps the record.
  bool unknown = false;
  for (size_t i = 0; i < parts_.size(); ++i) {
    if (IsTakenOut(static_cast<int>(i))) continue;
    const RzvVariant& v = parts_[i]->Evaluate();
    if (v.IsNull()) {
      unknown = true;
    } else if (!RzvIsTrue(v)) {
      return false;
    }
  }
  return !unknown;
}

void RzvFilterSearchExpression::OfferIndexConditions(const RzvIndexDef& def,
                                                     const RzvRecordKeyRef& key,
                                                     const RzvFieldDefs& fields,
                                                     std::vector<RzvScanSearchCondition>& out) {
  source_->UseFields(fields);
  std::vector<uint8_t> prefix(static_cast<size_t>(fields.WorkingRecordSize()), 0);
  std::vector<int> prefix_parts;
  int prefix_fields = 0;
  // Once an equality fixes a truncated column only by its stored prefix,
  // the later columns are not ordered within its range.
  bool after_past_prefix = false;
  auto add = [&](RzvKeyCondition kind, std::vector<uint8_t> buffer, int field_count,
                 std::vector<int> parts, bool exact) {
    RzvScanSearchCondition c =
        RzvScanSearchCondition::ForIndex(def.ObjectID(), kind, std::move(buffer), field_count);
    c.Source = this;
    c.Parts = std::move(parts);
    c.Exact = exact;
    out.push_back(std::move(c));
  };

  for (int column = 0; column < key.SegmentCount(); ++column) {
    const RzvKeySegment& segment = key.Segment(column);
    if (IsBlobStorageType(segment.Type)) break;
    const std::vector<uint8_t> before = prefix;  // the prefix over the earlier columns
    bool extended = false;
    bool null_bound_added = false;
    bool column_past_prefix = false;
    for (size_t i = 0; i < parts_.size(); ++i) {
      std::optional<ColumnOffer> offer = OfferOnColumn(*parts_[i], *source_, segment);
      if (!offer) continue;
      const bool exact = offer->exact && !after_past_prefix;
      const int part = static_cast<int>(i);
      if (offer->kind == RzvKeyCondition::kEqual && !extended) {
        PutKeyValue(segment, offer->key, prefix);
        // A part whose range holds more than it keeps stays in the record
        // check; the prefix still guarantees the others.
        if (exact) prefix_parts.push_back(part);
        column_past_prefix = offer->past_prefix;
        ++prefix_fields;
        extended = true;
        continue;
      }
      std::vector<uint8_t> buffer = before;
      PutKeyValue(segment, offer->key, buffer);
      add(offer->kind, std::move(buffer), column + 1, {part}, exact);
      if (offer->exclude_nulls && !null_bound_added) {
        // NULL keys sit at the start of an ascending column and at the end
        // of a descending one. The bound stands for no part of its own, so
        // an inexact range never gets its part taken out through it.
        std::vector<uint8_t> null_key = before;
        SetNullBit(null_key.data(), segment.FieldNo, true);
        add(segment.Descending ? RzvKeyCondition::kLess : RzvKeyCondition::kGreater,
            std::move(null_key), column + 1, {}, true);
        null_bound_added = true;
      }
    }
    if (!extended) break;
    after_past_prefix = after_past_prefix || column_past_prefix;
  }
  if (prefix_fields > 0) {
    const bool exact = !prefix_parts.empty();
    add(RzvKeyCondition::kEqual, std::move(prefix), prefix_fields, std::move(prefix_parts), exact);
  }
}

void RzvInstallFilterParser() {
  RzvSetFilterParser([](std::string_view text, const RzvFieldDefs& fields, bool case_insensitive,
                        bool partial_compare) -> std::unique_ptr<RzvSearchExpression> {
    return RzvFilterSearchExpression::Parse(text, fields, case_insensitive, partial_compare);
  });
}

}  // namespace rzv
