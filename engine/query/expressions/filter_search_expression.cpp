#include "engine/query/expressions/filter_search_expression.h"

#include <cstring>
#include <optional>
#include <utility>

#include "engine/query/expressions/index_condition.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/search/filter_parser.h"
#include "engine/table/text/collation.h"
#include "engine/table/types/integer_encoding.h"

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
  for (RzvExprNode* part : e->parts_) e->direct_.push_back(DirectFor(*part, fields));
  return e;
}

std::unique_ptr<RzvFilterSearchExpression> RzvFilterSearchExpression::FromTree(
    std::unique_ptr<RzvRecordFieldSource> source, RzvExprNodePtr root) {
  std::unique_ptr<RzvFilterSearchExpression> e(new RzvFilterSearchExpression);
  e->source_ = std::move(source);
  RzvExprBindContext context;
  context.source = e->source_.get();
  root->Bind(context);
  e->expression_ = std::make_unique<RzvExpression>(std::move(root));
  RzvExprNode& top = e->expression_->Root();
  if (top.Kind() == RzvExprKind::kAnd) {
    for (const auto& c : top.Children()) e->parts_.push_back(c.get());
  } else {
    e->parts_.push_back(&top);
  }
  for (RzvExprNode* part : e->parts_) e->direct_.push_back(DirectFor(*part, e->source_->Fields()));
  return e;
}

RzvFilterSearchExpression::DirectComparison RzvFilterSearchExpression::DirectFor(
    RzvExprNode& part, const RzvFieldDefs& fields) {
  DirectComparison d;
  if (part.Kind() < RzvExprKind::kEqual || part.Kind() > RzvExprKind::kLessEqual) return d;
  auto& cmp = static_cast<RzvExprNodeComparison&>(part);
  const bool constant_left = cmp.Child(0)->Kind() == RzvExprKind::kConst;
  RzvExprNode& value = *cmp.Child(constant_left ? 1 : 0);
  RzvExprNode& constant = *cmp.Child(constant_left ? 0 : 1);
  if (value.Kind() != RzvExprKind::kField || constant.Kind() != RzvExprKind::kConst) return d;
  const int32_t field_no = static_cast<RzvExprNodeField&>(value).FieldNo();
  // A column of an enclosing query is not in this record.
  if (field_no >= fields.Count()) return d;
  const RzvFieldDef& def = fields[field_no];
  const RzvStorageType type = def.StorageType();
  const RzvVariant& c = constant.Result();
  if (!c.IsNull() && c.Type() != type) return d;
  switch (type) {
    case RzvStorageType::kChar:
    case RzvStorageType::kString:
    case RzvStorageType::kWideChar:
    case RzvStorageType::kWideString:
    case RzvStorageType::kShortint:
    case RzvStorageType::kSmallint:
    case RzvStorageType::kInteger:
    case RzvStorageType::kLargeint:
    case RzvStorageType::kByte:
    case RzvStorageType::kWord:
    case RzvStorageType::kCardinal:
    case RzvStorageType::kSingle:
    case RzvStorageType::kFloat:
    case RzvStorageType::kCurrency:
    case RzvStorageType::kDate:
    case RzvStorageType::kTime:
    case RzvStorageType::kLogical:
      break;
    default:
      return d;
  }
  if (cmp.Partial() && !c.IsNull() && IsStringStorageType(type)) {
    // The tree cuts to the starred constant; with the constant on the left
    // it does so only when it was the starred side.
    if (constant_left && !cmp.PartialOnLeft()) return d;
    d.partial_length = IsWideStorageType(type) ? c.DataSize() / 2 - 1 : c.DataSize() - 1;
  }
  d.direct = true;
  d.op = cmp.Kind();
  d.field_no = static_cast<RzvExprNodeField&>(value).FieldNo();
  d.offset = def.MemoryOffset();
  d.size = def.MemoryDataSize();
  d.type = type;
  d.constant = &c;
  d.constant_left = constant_left;
  d.case_insensitive = cmp.CaseInsensitive();
  d.null_as_lowest = cmp.NullAsLowest();
  return d;
}

std::optional<bool> RzvFilterSearchExpression::EvaluateDirect(const DirectComparison& d,
                                                              const uint8_t* record) {
  using O = RzvCompareOutcome;
  using T = RzvStorageType;
  const uint8_t* x = record + d.offset;
  const RzvVariant& c = *d.constant;
  bool null = IsNullBitSet(record, d.field_no);
  const bool text = IsStringStorageType(d.type);
  const bool wide = text && IsWideStorageType(d.type);
  if (!null && text) {
    // The text must end inside its slot; an empty text is NULL.
    if (wide) {
      bool ends = false;
      for (int32_t i = 0; i + 1 < d.size; i += 2) {
        if (x[i] == 0 && x[i + 1] == 0) {
          ends = true;
          break;
        }
      }
      if (!ends) return std::nullopt;
      null = x[0] == 0 && x[1] == 0;
    } else {
      if (std::memchr(x, 0, static_cast<size_t>(d.size)) == nullptr) return std::nullopt;
      null = x[0] == 0;
    }
  }
  O o;
  if (null || c.IsNull()) {
    o = null && c.IsNull() ? O::kBothNull : null ? O::kLeftNull : O::kRightNull;
  } else {
    auto sign = [](auto a, auto b) { return a < b ? -1 : b < a ? 1 : 0; };
    const uint8_t* y = c.Data();
    int r = 0;
    switch (d.type) {
      case T::kChar:
      case T::kString:
        r = RzvCollator::Default().CompareAnsi(x, y, d.partial_length, d.case_insensitive);
        break;
      case T::kWideChar:
      case T::kWideString:
        r = RzvCollator::Default().CompareWide(x, y, d.partial_length, d.case_insensitive);
        break;
      case T::kSingle:
        r = sign(LoadLE<float>(x), LoadLE<float>(y));
        break;
      case T::kFloat:
      case T::kCurrency:
        r = sign(LoadLE<double>(x), LoadLE<double>(y));
        break;
      case T::kDate:
      case T::kTime:
        r = sign(LoadLE<int32_t>(x), LoadLE<int32_t>(y));
        break;
      case T::kLogical:
        r = sign(LoadLE<uint16_t>(x) != 0, LoadLE<uint16_t>(y) != 0);
        break;
      default:
        r = sign(RzvLoadInteger(d.type, x), RzvLoadInteger(d.type, y));
        break;
    }
    o = r < 0 ? O::kLess : r > 0 ? O::kGreater : O::kEqual;
  }
  // The outcome is the field's against the constant; the operator reads it
  // from its left operand.
  if (d.constant_left) {
    o = o == O::kLess        ? O::kGreater
        : o == O::kGreater   ? O::kLess
        : o == O::kLeftNull  ? O::kRightNull
        : o == O::kRightNull ? O::kLeftNull
                             : o;
  }
  return RzvExprNodeComparison::Holds(d.op, o, d.null_as_lowest);
}

bool RzvFilterSearchExpression::Evaluate(const uint8_t* record, const RzvFieldDefs& fields) {
  source_->UseFields(fields);
  source_->SetRecord(record);
  // The AND of the parts left in: false at the first false, unknown when
  // any is unknown; only true keeps the record.
  bool unknown = false;
  for (size_t i = 0; i < parts_.size(); ++i) {
    if (IsTakenOut(static_cast<int>(i))) continue;
    if (direct_[i].direct) {
      // A comparison is never unknown.
      const std::optional<bool> holds = EvaluateDirect(direct_[i], record);
      if (holds) {
        if (!*holds) return false;
        continue;
      }
    }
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
      if (!offer) {
        // A currency field "=" a text: a narrow range that the part, left
        // in the record check, decides.
        std::optional<RzvIndexTextRange> range =
            RzvIndexTextRangeFor(*parts_[i], *source_, segment.FieldNo);
        if (!range) continue;
        const int part = static_cast<int>(i);
        const RzvVariant* bounds[2] = {&range->low, &range->high};
        if (segment.Descending) std::swap(bounds[0], bounds[1]);
        std::vector<uint8_t> lower = before, upper = before;
        PutKeyValue(segment, *bounds[0], lower);
        PutKeyValue(segment, *bounds[1], upper);
        add(RzvKeyCondition::kGreaterOrEqual, std::move(lower), column + 1, {part}, false);
        add(RzvKeyCondition::kLessOrEqual, std::move(upper), column + 1, {part}, false);
        continue;
      }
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
