/*
 * Checks RzvMergeIndexConditions, which folds the key conditions on one index into at most two
 * bounds, or reports Empty when they contradict. Keys hold up to three little-endian int32 fields
 * compared over each condition's own field count, so a condition on fewer fields constrains only a
 * prefix. One test checks listed merges through the text Describe produces. The other checks
 * random merges against every key in a small grid.
 */
#include "engine/table/search/condition_merge.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/storage/base/byte_order.h"

namespace rzv {
namespace {

using K = RzvKeyCondition;

// Keys of up to three int32 fields; a condition covers the values it names.
RzvScanSearchCondition Cond(K kind, std::vector<int32_t> values) {
  // Unused trailing fields stay 0; the field count says how many values the condition names.
  std::vector<uint8_t> key(12, 0);
  for (size_t i = 0; i < values.size(); ++i) StoreLE<int32_t>(key.data() + 4 * i, values[i]);
  return RzvScanSearchCondition::ForIndex(1, kind, key, static_cast<int32_t>(values.size()));
}

// Compares lexicographically over the first fields values only, so a 1-field key ignores the rest.
int CompareInts(const uint8_t* a, const uint8_t* b, int fields) {
  for (int i = 0; i < fields; ++i) {
    const int32_t x = LoadLE<int32_t>(a + 4 * i), y = LoadLE<int32_t>(b + 4 * i);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::string Describe(const RzvMergedConditions& m) {
  if (m.Empty) return "none";
  // Indexed by each kind's numeric value: 1 is =, 2 is <, 3 is >, 4 is <= and 5 is >=.
  static const char* names[] = {"?", "=", "<", ">", "<=", ">="};
  std::string s;
  for (const auto& c : m.Conditions) {
    if (!s.empty()) s += " ";
    s += names[static_cast<int>(c.Kind)];
    for (int i = 0; i < c.FieldCount; ++i) {
      s += (i ? "," : "") + std::to_string(LoadLE<int32_t>(c.Key.data() + 4 * i));
    }
  }
  return s;
}

TEST(ConditionMergeTest, ContradictionImplicationRangeEndsAndDuplicates) {
  struct Case {
    std::vector<RzvScanSearchCondition> in;
    std::string out;
  } cases[] = {
      {{}, ""},
      {{Cond(K::kGreater, {5})}, ">5"},
      // implication keeps the stronger
      {{Cond(K::kGreater, {5}), Cond(K::kGreaterOrEqual, {3})}, ">5"},
      {{Cond(K::kGreaterOrEqual, {5}), Cond(K::kGreater, {5})}, ">5"},
      {{Cond(K::kLess, {5}), Cond(K::kLessOrEqual, {3})}, "<=3"},
      {{Cond(K::kLessOrEqual, {5}), Cond(K::kLess, {5})}, "<5"},
      {{Cond(K::kEqual, {5}), Cond(K::kGreater, {3}), Cond(K::kLess, {9})}, "=5"},
      // two ends of a range
      {{Cond(K::kLessOrEqual, {7}), Cond(K::kGreaterOrEqual, {3})}, ">=3 <=7"},
      {{Cond(K::kGreater, {3}), Cond(K::kLess, {4})}, ">3 <4"},
      {{Cond(K::kGreaterOrEqual, {5}), Cond(K::kLessOrEqual, {5})}, "=5"},
      // duplicates
      {{Cond(K::kEqual, {5}), Cond(K::kEqual, {5})}, "=5"},
      {{Cond(K::kLess, {2}), Cond(K::kLess, {2})}, "<2"},
      // contradictions
      {{Cond(K::kEqual, {5}), Cond(K::kEqual, {6})}, "none"},
      {{Cond(K::kEqual, {5}), Cond(K::kGreater, {5})}, "none"},
      {{Cond(K::kGreaterOrEqual, {5}), Cond(K::kLess, {5})}, "none"},
      {{Cond(K::kGreater, {8}), Cond(K::kLess, {2})}, "none"},
      // keys over different numbers of fields
      {{Cond(K::kEqual, {1}), Cond(K::kGreater, {1, 3})}, ">1,3 <=1"},
      {{Cond(K::kGreater, {1}), Cond(K::kGreaterOrEqual, {1, 5})}, ">1"},
      {{Cond(K::kGreaterOrEqual, {1}), Cond(K::kGreaterOrEqual, {1, 5})}, ">=1,5"},
      {{Cond(K::kLess, {1}), Cond(K::kLessOrEqual, {1, 5})}, "<1"},
      {{Cond(K::kLessOrEqual, {1}), Cond(K::kLess, {1, 5})}, "<1,5"},
      {{Cond(K::kEqual, {1, 2}), Cond(K::kEqual, {1})}, "=1,2"},
      {{Cond(K::kGreaterOrEqual, {1}), Cond(K::kLessOrEqual, {1, 5})}, ">=1 <=1,5"},
      {{Cond(K::kGreater, {1}), Cond(K::kLessOrEqual, {1, 5})}, "none"},
      {{Cond(K::kLess, {1}), Cond(K::kGreaterOrEqual, {1, 5})}, "none"},
      {{Cond(K::kEqual, {1}), Cond(K::kEqual, {2, 0})}, "none"},
      {{Cond(K::kEqual, {1, 4, 0}), Cond(K::kEqual, {1}), Cond(K::kLess, {1, 5})}, "=1,4,0"},
  };
  // For =1 with >1,3, equality on one field fixes the prefix at 1, so it survives as the upper
  // bound <=1 beside the stronger lower bound >1,3.
  for (const Case& c : cases) {
    std::vector<const RzvScanSearchCondition*> in;
    for (const auto& cond : c.in) in.push_back(&cond);
    // Each case runs forwards and then reversed, and both must give the same text.
    EXPECT_EQ(Describe(RzvMergeIndexConditions(in, CompareInts)), c.out) << c.out;
    // The order in which the conditions come does not matter.
    std::vector<const RzvScanSearchCondition*> reversed(in.rbegin(), in.rend());
    EXPECT_EQ(Describe(RzvMergeIndexConditions(reversed, CompareInts)), c.out) << c.out;
  }
}

// Random conditions over two-field keys against enumerating every key.
TEST(ConditionMergeTest, MergedRangeAdmitsExactlyWhatAllConditionsAdmit) {
  // A fixed seed makes a failure repeatable, and the trace prints it.
  const uint32_t seed = 77u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  auto holds = [](const RzvScanSearchCondition& c, const std::vector<uint8_t>& key) {
    const int s = CompareInts(key.data(), c.Key.data(), c.FieldCount);
    switch (c.Kind) {
      case K::kEqual:
        return s == 0;
      case K::kLess:
        return s < 0;
      case K::kGreater:
        return s > 0;
      case K::kLessOrEqual:
        return s <= 0;
      case K::kGreaterOrEqual:
        return s >= 0;
    }
    return false;
  };
  for (int round = 0; round < 2000; ++round) {
    std::vector<RzvScanSearchCondition> conds;
    // Each round draws 1 to 4 conditions of random kind, each naming one or two values from 0 to
    // 3.
    const int n = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < n; ++i) {
      std::vector<int32_t> values = {static_cast<int32_t>(rng() % 4)};
      if (rng() % 2) values.push_back(static_cast<int32_t>(rng() % 4));
      conds.push_back(Cond(static_cast<K>(1 + rng() % 5), values));
    }
    std::vector<const RzvScanSearchCondition*> in;
    for (const auto& c : conds) in.push_back(&c);
    const RzvMergedConditions merged = RzvMergeIndexConditions(in, CompareInts);
    // At most two conditions may remain after merging.
    ASSERT_LE(merged.Conditions.size(), 2u);
    bool any = false;
    // Keys run from -1 to 4, one past the drawn values on each side, so each bound is tested from
    // both sides.
    for (int32_t a = -1; a <= 4; ++a) {
      for (int32_t b = -1; b <= 4; ++b) {
        std::vector<uint8_t> key(12, 0);
        StoreLE<int32_t>(key.data(), a);
        StoreLE<int32_t>(key.data() + 4, b);
        bool all = true;
        for (const auto& c : conds) all = all && holds(c, key);
        // A key passes the merge only when it is not Empty and every kept condition holds; this
        // must match the originals on every key.
        bool kept = !merged.Empty;
        for (const auto& c : merged.Conditions) kept = kept && holds(c, key);
        ASSERT_EQ(kept, all) << "round " << round << " key " << a << "," << b;
        any = any || all;
      }
    }
    // Empty is claimed only when nothing qualifies (keys are integers, so a
    // non-empty claim may still admit nothing, as > 3 and < 4 does).
    if (merged.Empty) {
      ASSERT_FALSE(any) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace rzv
