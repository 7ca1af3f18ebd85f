// Merging the index conditions a search collected for one index into the
// range they admit together: at most one lower end and one upper end (or a
// single equality), or the finding that they admit nothing.
//
// Every condition is a bound on the key over its first FieldCount fields:
// equal is both a lower (>=) and an upper (<=) end; greater and
// greater-or-equal are lower ends; less and less-or-equal upper ends. Of two
// lower ends the stronger implies the other and is kept:
//   - compared over the fields both cover, the greater key is stronger;
//   - over equal keys of equal length, a strict end (>) beats a loose one;
//   - over equal keys of different length, the shorter end is stronger when
//     it is strict (a > 1 implies (a, b) > (1, 5)), else the longer one
//     ((a, b) >= (1, 5) implies a >= 1).
// Upper ends mirror this. The two kept ends admit nothing when the lower key
// is above the upper one over the fields both cover, or when the keys are
// equal there and the shorter end (either, at equal length) is strict. Equal
// loose ends of equal length become one equality. Duplicates vanish on the
// way.
//
// The merged ends keep the Parts of the conditions they came from only as
// a record; a search takes parts out through the original conditions, all
// of which the merged range satisfies.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/table/search/scan_search_condition.h"

namespace rzv {

// Sign of (a - b) in index order over the first field_count key fields.
using RzvKeyComparer = std::function<int(const uint8_t* a, const uint8_t* b, int field_count)>;

struct RzvMergedConditions {
  // The conditions admit no record: the search ends without a result.
  bool Empty = false;
  // One equality, or a lower end and / or an upper end (lower first).
  std::vector<RzvScanSearchCondition> Conditions;
};

// conditions must all name one index; compare orders its keys (for an index,
// RzvBTreeRecordIndex::CompareRecordKeys).
RzvMergedConditions RzvMergeIndexConditions(
    const std::vector<const RzvScanSearchCondition*>& conditions, const RzvKeyComparer& compare);

}  // namespace rzv
