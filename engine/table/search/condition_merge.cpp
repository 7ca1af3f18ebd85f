/*
 * Folds the conditions on one index into at most one lower and one upper end, then checks whether
 * those two still leave any key. An equality feeds both passes as a loose end. The survivors
 * become conditions again, copied from their sources with only kind and field count reset.
 */
#include "engine/table/search/condition_merge.h"

#include <algorithm>
#include <optional>

#include "engine/storage/base/exception.h"

namespace rzv {

namespace {

// One end of a range: the condition it came from, the key over fields
// fields, and whether the end itself is excluded.
struct End {
  const RzvScanSearchCondition* Source;
  int Fields;
  bool Strict;
};

// Whether a is at least as strong as b; lower tells the direction.
bool AtLeastAsStrong(const End& a, const End& b, bool lower, const RzvKeyComparer& compare) {
  // Example for lower ends: a over (1, 5) loose, b over (1) strict; the keys agree on their one
  // shared field and a is longer, so a is stronger only if b is loose, and here b wins.
  const int common = std::min(a.Fields, b.Fields);
  const int c = compare(a.Source->Key.data(), b.Source->Key.data(), common);
  if (c != 0) return lower ? c > 0 : c < 0;
  if (a.Fields == b.Fields) return a.Strict || !b.Strict;
  if (a.Fields < b.Fields) return a.Strict;
  return !b.Strict;
}

RzvScanSearchCondition AsCondition(const End& end, RzvKeyCondition kind) {
  RzvScanSearchCondition c = *end.Source;
  c.Kind = kind;
  c.FieldCount = end.Fields;
  return c;
}

}  // namespace

RzvMergedConditions RzvMergeIndexConditions(
    const std::vector<const RzvScanSearchCondition*>& conditions, const RzvKeyComparer& compare) {
  std::optional<End> lower, upper;
  for (const RzvScanSearchCondition* c : conditions) {
    // Each condition is checked against the first one's index; an empty list skips the loop, never
    // reaches front(), and yields an open, non-empty range.
    if (!c->IsIndexCondition || c->IndexObjectID != conditions.front()->IndexObjectID) {
      throw RzvException::Format(30807, "Invalid scan condition - indexID = %d, count = %d",
                                 c->IndexObjectID, c->FieldCount);
    }
    if (c->IsLowerBound()) {
      End e{c, c->FieldCount, c->Kind == RzvKeyCondition::kGreater};
      // The kept end stays on ties, so of duplicate ends the first one met survives.
      if (!lower || !AtLeastAsStrong(*lower, e, true, compare)) lower = e;
    }
    if (c->IsUpperBound()) {
      End e{c, c->FieldCount, c->Kind == RzvKeyCondition::kLess};
      if (!upper || !AtLeastAsStrong(*upper, e, false, compare)) upper = e;
    }
  }
  RzvMergedConditions merged;
  if (lower && upper) {
    const int common = std::min(lower->Fields, upper->Fields);
    const int c = compare(lower->Source->Key.data(), upper->Source->Key.data(), common);
    if (c > 0) {
      merged.Empty = true;
      return merged;
    }
    if (c == 0) {
      bool empty;
      if (lower->Fields == upper->Fields) {
        empty = lower->Strict || upper->Strict;
      } else {
        empty = lower->Fields < upper->Fields ? lower->Strict : upper->Strict;
      }
      if (empty) {
        merged.Empty = true;
        return merged;
      }
      if (lower->Fields == upper->Fields) {
        merged.Conditions.push_back(AsCondition(*lower, RzvKeyCondition::kEqual));
        return merged;
      }
    }
  }
  if (lower) {
    merged.Conditions.push_back(AsCondition(
        *lower, lower->Strict ? RzvKeyCondition::kGreater : RzvKeyCondition::kGreaterOrEqual));
  }
  if (upper) {
    merged.Conditions.push_back(AsCondition(
        *upper, upper->Strict ? RzvKeyCondition::kLess : RzvKeyCondition::kLessOrEqual));
  }
  return merged;
}

}  // namespace rzv
