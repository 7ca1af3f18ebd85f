/*
 * Holds an AND of field-versus-constant terms, each checked against the field definitions once in
 * the constructor so later calls index fields without further checks. Evaluate tests a working
 * record with TermHolds on every term not taken out, skipping those an index range already
 * guarantees. OfferIndexConditions walks the segments of an index key from the left, growing one
 * equality prefix from "=" terms and adding range conditions on the column right after it; each
 * offered condition lists in Parts the indexes of the terms it stands for. ForLocate only parses
 * its field list and hands the resulting "=" terms to the constructor.
 */
#include "engine/table/search/field_comparison_expression.h"

#include <optional>

#include "engine/storage/base/exception.h"
#include "engine/table/records/record_buffer.h"

namespace rzv {

namespace {

using T = RzvStorageType;
using Op = RzvComparisonOperator;

bool IsIntegerType(T t) {
  return t == T::kShortint || t == T::kSmallint || t == T::kInteger || t == T::kLargeint ||
         t == T::kByte || t == T::kWord || t == T::kCardinal;
}

// The constant as a key of the field's type, when it converts without loss;
// a key that compares differently from the constant would move the range.
std::optional<RzvVariant> ExactKey(const RzvVariant& constant, T field_type) {
  if (constant.Type() == field_type) return constant;
  // Text to text of the same width is cast directly; OfferOnSegment has already refused texts not
  // shorter than the field. Texts of different widths fall through and are refused at the integer
  // test.
  if (IsStringStorageType(constant.Type()) && IsStringStorageType(field_type) &&
      IsWideStorageType(constant.Type()) == IsWideStorageType(field_type)) {
    RzvVariant key = constant;
    key.CastTo(field_type);
    return key;
  }
  if (!IsIntegerType(constant.Type()) || !IsIntegerType(field_type)) return std::nullopt;
  try {
    RzvVariant key = constant;
    key.CastTo(field_type);
    RzvVariant back = key;
    back.CastTo(T::kLargeint);
    // Integer casts keep the low bits: a value that does not fit comes back
    // different, and a negative one in an unsigned type as a large one.
    if (back.AsLargeint() != constant.AsLargeint()) return std::nullopt;
    return key;
  } catch (const RzvException&) {
    return std::nullopt;
  }
}

// A descending segment stores keys in reverse value order, so a value range flips direction in key
// order: "x < 5" on such a column holds the entries after key 5, hence kGreater.
RzvKeyCondition KindOf(Op op, bool descending) {
  switch (op) {
    case Op::kEqual:
      return RzvKeyCondition::kEqual;
    case Op::kLess:
      return descending ? RzvKeyCondition::kGreater : RzvKeyCondition::kLess;
    case Op::kGreater:
      return descending ? RzvKeyCondition::kLess : RzvKeyCondition::kGreater;
    case Op::kLessOrEqual:
      return descending ? RzvKeyCondition::kGreaterOrEqual : RzvKeyCondition::kLessOrEqual;
    case Op::kGreaterOrEqual:
      return descending ? RzvKeyCondition::kLessOrEqual : RzvKeyCondition::kGreaterOrEqual;
  }
  return RzvKeyCondition::kEqual;
}

// What a term yields on one key segment: its key value (NULL for "= NULL")
// and whether the range is exact.
struct SegmentOffer {
  // Index of the term in terms_, the part the condition stands for.
  int Part = 0;
  RzvVariant Key;
  // False when the index range may hold records the term rejects, so the term must stay in the
  // record check.
  bool Exact = true;
};

// Returns nothing when the term cannot be a key range on this segment; the caller then skips it.
std::optional<SegmentOffer> OfferOnSegment(const RzvFieldComparison& term, int part,
                                           const RzvKeySegment& segment, const RzvFieldDef& def) {
  if (term.FieldNo != segment.FieldNo || term.Partial) return std::nullopt;
  SegmentOffer offer;
  offer.Part = part;
  if (term.Value.IsNull()) {
    // A NULL constant becomes a NULL key of the field's type, but only for "="; any other operator
    // with NULL rejects every record, which no range expresses.
    if (term.Operator != Op::kEqual) return std::nullopt;
    offer.Key.SetNull(def.StorageType());
    return offer;
  }
  if (IsStringStorageType(def.StorageType())) {
    // A case-insensitive term on a case-sensitive column matches case variants that the column
    // spreads apart, so no single range holds them.
    if (term.CaseInsensitive && !segment.CaseInsensitive) return std::nullopt;
    if (!term.CaseInsensitive && segment.CaseInsensitive) {
      // Every case variant lies in the equal range, ordered by nothing else.
      if (term.Operator != Op::kEqual) return std::nullopt;
      offer.Exact = false;
    }
    if (!IsStringStorageType(term.Value.Type())) return std::nullopt;
    const bool wide = IsWideStorageType(term.Value.Type());
    const size_t length = wide ? term.Value.AsWideString().size() : term.Value.AsString().size();
    // Example: on a field of Size 10 a 10-character constant is refused and a 9-character one goes
    // on.
    if (length >= static_cast<size_t>(def.Size())) return std::nullopt;
    // Wide characters count two bytes each to match IndexedSize: six wide characters against
    // IndexedSize 12 make the offer not exact.
    const size_t bytes = wide ? 2 * length : length;
    // The stored key keeps IndexedSize bytes: a constant reaching them is
    // not decided by the stored segments alone.
    if (segment.Truncated && bytes >= static_cast<size_t>(segment.IndexedSize)) {
      offer.Exact = false;
    }
  }
  std::optional<RzvVariant> key = ExactKey(term.Value, def.StorageType());
  if (!key) return std::nullopt;
  offer.Key = std::move(*key);
  return offer;
}

// Writes value into a record-layout buffer at the field's offset and clears its null bit; a NULL
// only sets the bit and leaves the data bytes as the buffer had them.
void PutKeyValue(const RzvFieldDefs& fields, int field_no, const RzvVariant& value,
                 std::vector<uint8_t>& key) {
  const RzvFieldDef& def = fields[field_no];
  if (value.IsNull()) {
    SetNullBit(key.data(), field_no, true);
    return;
  }
  value.CopyTo(key.data() + def.MemoryOffset(), static_cast<size_t>(def.MemoryDataSize()));
  SetNullBit(key.data(), field_no, false);
}

}  // namespace

RzvFieldComparisonExpression::RzvFieldComparisonExpression(const RzvFieldDefs& fields,
                                                           std::vector<RzvFieldComparison> terms)
    : terms_(std::move(terms)) {
  for (const RzvFieldComparison& t : terms_) {
    if (t.FieldNo < 0 || t.FieldNo >= fields.Count()) {
      throw RzvException::Format(30811, "Invalid field number - FieldNo = %d, FieldCount = %d",
                                 t.FieldNo, fields.Count());
    }
    const RzvFieldDef& def = fields[t.FieldNo];
    if (IsBlobStorageType(def.StorageType())) {
      throw RzvException::Format(30812, "Cannot compare BLOB field '%s'", def.Name());
    }
    // A NULL constant skips the type check, since it is compared only through the null bit.
    if (!t.Value.IsNull() &&
        RzvCommonType(def.StorageType(), t.Value.Type(), true) == RzvStorageType::kUnknown) {
      throw RzvException::Format(30044, "Cannot compare Incompatible DataTypes: '%s' and '%s'",
                                 StorageTypeName(def.StorageType()),
                                 StorageTypeName(t.Value.Type()));
    }
  }
}

std::unique_ptr<RzvFieldComparisonExpression> RzvFieldComparisonExpression::ForLocate(
    const RzvFieldDefs& fields, std::string_view field_names, const std::vector<RzvVariant>& values,
    bool case_insensitive, bool partial) {
  std::vector<int> field_nos;
  while (true) {
    const size_t end = field_names.find(';');
    // Each piece up to ';' is trimmed of spaces only; an empty piece, as after a trailing ';', is
    // looked up as an empty name.
    std::string_view name = field_names.substr(0, end);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    const int n = fields.FindByName(name);
    if (n < 0) throw RzvException::Format(30115, "Field '%s' not found", name);
    field_nos.push_back(n);
    if (end == std::string_view::npos) break;
    field_names.remove_prefix(end + 1);
  }
  if (field_nos.size() != values.size()) {
    throw RzvException::Format(30813, "Locate needs one value per field: %d fields, %d values",
                               static_cast<int32_t>(field_nos.size()),
                               static_cast<int32_t>(values.size()));
  }
  std::vector<RzvFieldComparison> terms;
  for (size_t i = 0; i < field_nos.size(); ++i) {
    RzvFieldComparison t;
    t.FieldNo = field_nos[i];
    t.Value = values[i];
    t.CaseInsensitive = case_insensitive;
    t.Partial = partial;
    terms.push_back(std::move(t));
  }
  return std::make_unique<RzvFieldComparisonExpression>(fields, std::move(terms));
}

bool RzvFieldComparisonExpression::TermHolds(const RzvFieldComparison& term, const uint8_t* record,
                                             const RzvFieldDefs& fields) {
  const bool field_null = IsNullBitSet(record, term.FieldNo);
  if (term.Value.IsNull()) return term.Operator == Op::kEqual && field_null;
  if (field_null) return false;
  const RzvFieldDef& def = fields[term.FieldNo];
  RzvVariant value;
  value.SetData(def.StorageType(), record + def.MemoryOffset(),
                static_cast<size_t>(def.MemoryDataSize()));
  switch (value.Compare(term.Value, term.CaseInsensitive, term.Partial)) {
    case RzvCompareOutcome::kLess:
      return term.Operator == Op::kLess || term.Operator == Op::kLessOrEqual;
    case RzvCompareOutcome::kEqual:
      return term.Operator == Op::kEqual || term.Operator == Op::kLessOrEqual ||
             term.Operator == Op::kGreaterOrEqual;
    case RzvCompareOutcome::kGreater:
      return term.Operator == Op::kGreater || term.Operator == Op::kGreaterOrEqual;
    default:
      return false;
  }
}

bool RzvFieldComparisonExpression::Evaluate(const uint8_t* record, const RzvFieldDefs& fields) {
  // Terms taken out are guaranteed by the index range the search walks; with no terms left every
  // record passes.
  for (size_t i = 0; i < terms_.size(); ++i) {
    if (IsTakenOut(static_cast<int>(i))) continue;
    if (!TermHolds(terms_[i], record, fields)) return false;
  }
  return true;
}

void RzvFieldComparisonExpression::OfferIndexConditions(const RzvIndexDef& def,
                                                        const RzvRecordKeyRef& key,
                                                        const RzvFieldDefs& fields,
                                                        std::vector<RzvScanSearchCondition>& out) {
  // prefix is a record-sized buffer collecting the "=" values of the leading columns; prefix_parts
  // holds the exact terms behind them and prefix_fields their column count.
  const size_t record_size = static_cast<size_t>(fields.WorkingRecordSize());
  std::vector<uint8_t> prefix(record_size, 0);
  std::vector<int> prefix_parts;
  int prefix_fields = 0;
  // Wraps one key buffer as a condition on this index, tagged with this expression as its source
  // and the parts it stands for.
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
    const RzvFieldDef& field = fields[segment.FieldNo];
    bool extended = false;
    bool null_bound_added = false;
    // Snapshot taken before this column's "=" value enters prefix, so every range or extra "="
    // condition here covers the earlier columns plus only its own constant.
    std::vector<uint8_t> before = prefix;  // the prefix over the earlier columns
    for (size_t i = 0; i < terms_.size(); ++i) {
      const RzvFieldComparison& term = terms_[i];
      std::optional<SegmentOffer> offer = OfferOnSegment(term, static_cast<int>(i), segment, field);
      if (!offer) continue;
      const RzvKeyCondition kind = KindOf(term.Operator, segment.Descending);
      // Only the first "=" on a column extends the prefix; a second one, as with x = 1 and x = 2,
      // becomes its own equality over before, and merging the two finds their keys unequal and the
      // range empty.
      if (kind == RzvKeyCondition::kEqual && !extended) {
        PutKeyValue(fields, segment.FieldNo, offer->Key, prefix);
        // A part whose column range holds more than it keeps stays in the
        // record check; the prefix still guarantees the others.
        if (offer->Exact) prefix_parts.push_back(offer->Part);
        ++prefix_fields;
        extended = true;
        continue;
      }
      // The range condition covers column + 1 fields: the earlier "=" values and this term's
      // constant.
      std::vector<uint8_t> buffer = before;
      PutKeyValue(fields, segment.FieldNo, offer->Key, buffer);
      add(kind, std::move(buffer), column + 1, {offer->Part}, offer->Exact);
      // NULLs sort at the start of an ascending column and at the end of a
      // descending one; a range running there would take them in.
      const bool towards_nulls =
          segment.Descending
              ? (kind == RzvKeyCondition::kGreater || kind == RzvKeyCondition::kGreaterOrEqual)
              : (kind == RzvKeyCondition::kLess || kind == RzvKeyCondition::kLessOrEqual);
      // Example: x < 5 on an ascending first column yields kLess over (5) and kGreater over a NULL
      // key, so the range starts after the NULLs; several such terms on one column share one NULL
      // bound.
      if (towards_nulls && !null_bound_added) {
        // A helper of the range conditions: it stands for no part of its
        // own, so an inexact range never gets its part taken out through it.
        std::vector<uint8_t> null_key = before;
        SetNullBit(null_key.data(), segment.FieldNo, true);
        add(segment.Descending ? RzvKeyCondition::kLess : RzvKeyCondition::kGreater,
            std::move(null_key), column + 1, {}, true);
        null_bound_added = true;
      }
    }
    // A column without an "=" term ends the prefix, so later columns cannot be bounded.
    if (!extended) break;
  }
  if (prefix_fields > 0) {
    // The equality is exact when at least one of its terms is exact; the inexact ones stay out of
    // Parts and in the record check.
    const bool exact = !prefix_parts.empty();
    add(RzvKeyCondition::kEqual, std::move(prefix), prefix_fields, std::move(prefix_parts), exact);
  }
}

}  // namespace rzv
