/*
 * Checks RzvScanSearchConditionArray, which holds index conditions built by ForIndex and
 * expression conditions built by ForExpression. It lists the distinct index IDs it holds and the
 * conditions per index, deletes by item number, and refuses malformed conditions and out-of-range
 * item numbers with their own codes.
 */
#include "engine/table/search/scan_search_condition.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/table/search/field_comparison_expression.h"
#include "rzv_test_support.h"

namespace rzv {
namespace {

using ::rzv::testing::ExpectError;
using K = RzvKeyCondition;

TEST(ScanSearchConditionArrayTest, HoldsIndexAndExpressionConditions) {
  RzvFieldDefs fields;
  fields.Add(RzvFieldDef("N", RzvDeclaredType::kInteger));
  RzvFieldComparisonExpression expression(fields, {});
  RzvScanSearchConditionArray array;
  array.Add(RzvScanSearchCondition::ForIndex(7, K::kGreater, {1, 2}, 1));
  array.Add(RzvScanSearchCondition::ForExpression(&expression));
  array.Add(RzvScanSearchCondition::ForIndex(3, K::kEqual, {1}, 2));
  array.Add(RzvScanSearchCondition::ForIndex(7, K::kLess, {1}, 1));
  EXPECT_EQ(array.Count(), 4);
  // Distinct index IDs in first-seen order: 7 twice counts once, and the expression item adds
  // none.
  EXPECT_EQ(array.IndexIDs(), (std::vector<int32_t>{7, 3}));
  ASSERT_EQ(array.OnIndex(7).size(), 2u);
  // OnIndex keeps the order in which conditions were added.
  EXPECT_EQ(array.OnIndex(7)[1]->Kind, K::kLess);
  EXPECT_FALSE(array.Item(1).IsIndexCondition);
  EXPECT_EQ(array.Item(0).KeyLength(), 2);
  // Deleting item 1 removes the expression, and later items move down: item 1 is now the equal
  // condition on index 3.
  array.Delete(1);
  EXPECT_EQ(array.Count(), 3);
  EXPECT_TRUE(array.Item(1).IsIndexCondition);
  // An equal condition bounds the key on both sides.
  EXPECT_TRUE(array.Item(1).IsLowerBound() && array.Item(1).IsUpperBound());
}

TEST(ScanSearchConditionArrayTest, InvalidConditionsAndItemNumbersAreRefused) {
  RzvScanSearchConditionArray array;
  // A negative index ID, a count of 0, a kind value outside the enumeration and an empty key are
  // all refused with 30807.
  ExpectError([&] { array.Add(RzvScanSearchCondition::ForIndex(-1, K::kEqual, {1}, 1)); }, 30807,
              "Invalid scan condition - indexID = -1, count = 1");
  ExpectError([&] { array.Add(RzvScanSearchCondition::ForIndex(4, K::kEqual, {1}, 0)); }, 30807,
              "Invalid scan condition - indexID = 4, count = 0");
  ExpectError([&] { array.Add(RzvScanSearchCondition::ForIndex(4, K{6}, {1}, 1)); }, 30807,
              "Invalid scan condition - indexID = 4, count = 1");
  ExpectError([&] { array.Add(RzvScanSearchCondition::ForIndex(4, K::kEqual, {}, 1)); }, 30807,
              "Invalid scan condition - indexID = 4, count = 1");
  // A null expression reports index ID -1 and count 0.
  ExpectError([&] { array.Add(RzvScanSearchCondition::ForExpression(nullptr)); }, 30807,
              "Invalid scan condition - indexID = -1, count = 0");
  EXPECT_EQ(array.Count(), 0);
  // Item numbers outside 0 to Count - 1 are refused with 30808, on an empty array as well as for
  // -1.
  ExpectError([&] { array.Delete(0); }, 30808, "Invalid item number - ItemNo = 0, ItemCount = 0");
  array.Add(RzvScanSearchCondition::ForIndex(4, K::kEqual, {1}, 1));
  ExpectError([&] { array.Delete(-1); }, 30808, "Invalid item number - ItemNo = -1, ItemCount = 1");
}

}  // namespace
}  // namespace rzv
