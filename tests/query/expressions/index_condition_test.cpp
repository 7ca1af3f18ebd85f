/*
 * Tests RzvIndexConditionFor, which turns a filter's first condition term into an index condition
 * on one column, and RzvIndexTextRangeFor, which turns a currency-equals-text term into a low/high
 * range. The fixture declares seven typed fields on a FakeFieldSource. Offer parses a filter
 * against that source, describes the index column, and asks for the condition. Table-driven cases
 * fix which terms are offered, which kind and null handling they get, and how case sensitivity
 * must match. A randomized test then checks, row by row, that every offered condition selects
 * exactly what EvaluateCondition keeps.
 */
#include "engine/query/expressions/index_condition.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "engine/query/expressions/expression.h"
#include "engine/storage/base/exception.h"
#include "engine/table/text/collation.h"
#include "engine/table/values/system_formats.h"
#include "fake_field_source.h"

namespace rzv {
namespace {

using ::rzv::testing::D;
using ::rzv::testing::F;
using ::rzv::testing::FakeFieldSource;
using ::rzv::testing::I;
using ::rzv::testing::S;
using DT = RzvDeclaredType;
using C = RzvIndexConditionKind;

class IndexConditionTest : public ::testing::Test {
 protected:
  // Set once per suite so text keys and filter terms order under the same collation in every test.
  static void SetUpTestSuite() { RzvCollator::SetDefaultLocale("en_US.UTF-8"); }
  void SetUp() override {
    // Reset per test so date constants such as '1/5/2009' read as month/day/year.
    RzvSystemFormats::ResetToUsDefaults();
    // Declaration order fixes field numbers: the random test's row slots 0 to 4 are CAT, MO,
    // SMALL, X and DAYDATE. CAT's length of 20 is why a 20-character constant is not offered.
    source_.Field("CAT", DT::kString, 20)
        .Field("MO", DT::kInteger)
        .Field("SMALL", DT::kSmallint)
        .Field("X", DT::kFloat)
        .Field("DAYDATE", DT::kDate)
        .Field("NOTE", DT::kMemo)
        .Field("WEEKNUMBER", DT::kCurrency);
  }
  // The condition the filter's first term offers on field's column.
  std::optional<RzvIndexTermCondition> Offer(const std::string& filter, const char* field,
                                             int32_t position = 0, bool index_ci = false,
                                             bool descending = false, bool filter_ci = false,
                                             bool partial = false) {
    // filter_ci and partial go to the parser and decide how the term compares text. index_ci and
    // descending describe only the column.
    filter_ = RzvExpression::ParseFilter(filter, source_, filter_ci, partial);
    RzvIndexTermColumn column;
    column.field_no = source_.FieldNumber(field);
    // Position 0 is the leading index column; later positions accept less, as the second test
    // checks.
    column.position = position;
    column.case_insensitive = index_ci;
    column.descending = descending;
    // Only term 0 is examined, so each filter given here should hold a single comparison.
    return RzvIndexConditionFor(*filter_->ConditionTerms()[0], source_, column);
  }
  FakeFieldSource source_;
  std::unique_ptr<RzvExpression> filter_;
};

// The field asked about may differ from the one the filter names, as in the DAYDATE term asked on
// MO, which must not be offered.
TEST_F(IndexConditionTest, OfferedOnlyWhenTheRangeSelectsExactlyTheTermsRecords) {
  struct Case {
    const char* filter;
    const char* field;
    bool offered;
  } cases[] = {
      {"[CAT] = 'Work'", "CAT", true},
      {"[CAT] <> 'Work'", "CAT", false},
      {"[CAT] = 'Wo*'", "CAT", true},  // partial off: "*" is a character
      {"[CAT] like 'Wo%'", "CAT", false},
      {"[CAT] = '01234567890123456789'", "CAT", false},  // not shorter than the field
      {"[MO] = 5", "MO", true},
      {"[MO] = 5.5", "MO", false},  // compares as FLOAT
      // Compared as text; '5' is how exactly one integer is written, '05'
      // and '5.0' how none is, and text order is not number order.
      {"[MO] = '5'", "MO", true},
      {"'-5' = [MO]", "MO", true},
      {"[MO] = '05'", "MO", false},
      {"[MO] = '5.0'", "MO", false},
      {"[MO] >= '5'", "MO", false},
      {"[MO] <> '5'", "MO", false},
      {"[SMALL] = '70000'", "SMALL", false},           // does not fit the field
      {"[WEEKNUMBER] = '1.09'", "WEEKNUMBER", false},  // a range: RzvIndexTextRangeFor
      {"[SMALL] = 5", "SMALL", true},
      {"[SMALL] = 70000", "SMALL", false},  // does not fit the field
      {"[X] = 5.5", "X", true},
      {"[MO] < 5", "MO", true},  // with the NULL keys below 5 bounded off
      {"[MO] <= 5", "MO", true},
      {"[MO] > 5", "MO", true},
      {"[CAT] < 'b'", "CAT", true},  // nulls lowest: NULL keys belong to the range
      {"[DAYDATE] >= '1/5/2009'", "DAYDATE", true},
      {"[DAYDATE] >= '1/5/2009'", "MO", false},
      {"[NOTE] = 'x'", "NOTE", false},
      {"[CAT] IS NULL", "CAT", true},
      {"[CAT] IS NOT NULL", "CAT", true},
      {"[MO] + 1 = 5", "MO", false},
      {"[MO] = [SMALL]", "MO", false},
  };
  // Only whether a condition is offered is checked here; kinds and null flags are checked in the
  // next test.
  for (const Case& c : cases)
    EXPECT_EQ(Offer(c.filter, c.field).has_value(), c.offered) << c.filter;
}

TEST_F(IndexConditionTest, OperatorsFollowTheSideAndTheColumnDirection) {
  EXPECT_EQ(Offer("[MO] > 5", "MO")->kind, C::kGreater);
  EXPECT_FALSE(Offer("[MO] > 5", "MO")->exclude_nulls);
  // With NULL keys ordered lowest, "> 5" already skips them, but "<= 5" would include them, so the
  // condition must exclude them. CAT keeps them because its term holds for NULL.
  EXPECT_TRUE(Offer("[MO] <= 5", "MO")->exclude_nulls);
  EXPECT_TRUE(Offer("5 > [MO]", "MO")->exclude_nulls);
  EXPECT_FALSE(Offer("[CAT] < 'b'", "CAT")->exclude_nulls);  // nulls lowest: the term keeps them
  // A constant on the left mirrors the operator, so "5 < [MO]" is offered as [MO] > 5.
  EXPECT_EQ(Offer("5 < [MO]", "MO")->kind, C::kGreater);
  EXPECT_EQ(Offer("5 <= [MO]", "MO")->kind, C::kGreaterEqual);
  // A descending column reverses key order, so [MO] > 5 becomes kLess.
  EXPECT_EQ(Offer("[MO] > 5", "MO", 0, false, true)->kind, C::kLess);
  EXPECT_EQ(Offer("[CAT] >= 'a'", "CAT", 0, false, true)->kind, C::kLessEqual);
  // The key takes the column's storage type: the integer constant 5 on SMALL becomes a smallint
  // key.
  const auto key = Offer("[SMALL] = 5", "SMALL");
  EXPECT_EQ(key->key.Type(), RzvStorageType::kSmallint);
  EXPECT_EQ(key->key.AsSmallint(), 5);
  // Columns after the first take only =, and IS NOT NULL only the first.
  EXPECT_TRUE(Offer("[MO] = 5", "MO", 1).has_value());
  EXPECT_FALSE(Offer("[MO] > 5", "MO", 1).has_value());
  EXPECT_TRUE(Offer("[MO] IS NULL", "MO", 1).has_value());
  EXPECT_FALSE(Offer("[MO] IS NOT NULL", "MO", 1).has_value());
}

TEST_F(IndexConditionTest, CurrencyEqualToATextOffersTheRangeOfValuesWrittenAsIt) {
  struct Case {
    const char* filter;
    // Every real key in these cases is nonzero, so 0 can serve as the marker.
    double key;  // 0: no range
  } cases[] = {
      {"[WEEKNUMBER] = '23.07'", 23.07},
      {"'1.1' = [WEEKNUMBER]", 1.1},
      {"[WEEKNUMBER] = '-3'", -3},
      {"[WEEKNUMBER] = '1.10'", 0},  // written "1.1": keeps nothing
      {"[WEEKNUMBER] = '23.070'", 0},
      {"[WEEKNUMBER] = '1.23456'", 0},
      {"[WEEKNUMBER] = 'x'", 0},
      {"[WEEKNUMBER] >= '23.07'", 0},
      {"[WEEKNUMBER] <> '23.07'", 0},
      {"[WEEKNUMBER] = 23.07", 0},  // compares numbers: not a text range
      {"[MO] = '5'", 0},
  };
  for (const Case& c : cases) {
    filter_ = RzvExpression::ParseFilter(c.filter, source_, false, false);
    // Takes the field number rather than an RzvIndexTermColumn and returns inclusive low and high
    // bounds.
    const auto range = RzvIndexTextRangeFor(*filter_->ConditionTerms()[0], source_,
                                            source_.FieldNumber("WEEKNUMBER"));
    ASSERT_EQ(range.has_value(), c.key != 0) << c.filter;
    if (!range) continue;
    // Every value that rounds to the key's text lies inside; the next
    // texts do not.
    for (double d : {-0.00005, -0.00004, 0.0, 0.00004, 0.00005}) {
      RzvVariant x;
      x.SetAsCurrency(c.key + d);
      EXPECT_NE(x.CompareOrder(range->low, false), -1) << c.filter << " " << d;
      EXPECT_NE(x.CompareOrder(range->high, false), 1) << c.filter << " " << d;
    }
    // A step of 0.01 changes the two-decimal text, for example 23.07 to 23.06 or 23.08, so the
    // value must fall outside the range.
    for (double d : {-0.01, 0.01}) {
      RzvVariant x;
      x.SetAsCurrency(c.key + d);
      EXPECT_TRUE(x.CompareOrder(range->low, false) < 0 || x.CompareOrder(range->high, false) > 0)
          << c.filter << " " << d;
    }
  }
}

TEST_F(IndexConditionTest, CaseInsensitivityMustMatchTheColumn) {
  // A case-insensitive index merges 'Work' and 'work', while a case-sensitive term tells them
  // apart, so no condition is offered.
  EXPECT_FALSE(Offer("[CAT] = 'work'", "CAT", 0, true).has_value());
  EXPECT_TRUE(Offer("[CAT] = 'work'", "CAT", 0, true, false, true).has_value());
  // Uppercased values equal 'WORK' exactly when a case-insensitive compare with 'work' holds, so a
  // case-insensitive column serves the term.
  EXPECT_TRUE(Offer("UPPER([CAT]) = 'WORK'", "CAT", 0, true).has_value());
  // No uppercased value equals 'Work', and a case-sensitive column keeps cases apart, so neither
  // of these is offered.
  EXPECT_FALSE(Offer("UPPER([CAT]) = 'Work'", "CAT", 0, true).has_value());
  EXPECT_FALSE(Offer("UPPER([CAT]) = 'WORK'", "CAT", 0, false).has_value());
  EXPECT_TRUE(Offer("LOWER([CAT]) = 'work'", "CAT", 0, true).has_value());
  // With partial on, "*" is a prefix wildcard, which an equality key cannot express.
  EXPECT_FALSE(Offer("[CAT] = 'Wo*'", "CAT", 0, false, false, false, true).has_value());
}

// Random tables and random comparison terms: whenever a term is offered, the
// records an index range over the offered key would visit (keys ordered
// with NULL lowest, as indexes order them) are exactly the records for
// which the term holds.
TEST_F(IndexConditionTest, OfferedRangesSelectWhatTheTermSelects) {
  // A fixed seed makes failures reproducible; the trace reports it with each failure.
  std::mt19937 rng(20091231);
  int offered = 0;
  SCOPED_TRACE("seed 20091231");
  // The texts include case pairs, digit texts whose text order differs from number order, and two
  // 26-character texts that differ only past CAT's 20 characters.
  const char* texts[] = {"",
                         "a",
                         "A",
                         "ab",
                         "b",
                         "B",
                         "Work",
                         "work",
                         "10",
                         "9",
                         "abcdefghijklmnopqrstuvwxyz",
                         "abcdefghijklmnopqrstuvwxyZ"};
  for (int table = 0; table < 20; ++table) {
    // A fresh source followed by SetUp redeclares the fields on an empty table.
    source_ = FakeFieldSource();
    SetUp();
    for (int r = 0; r < 30; ++r) {
      std::vector<RzvVariant> row(7);
      // Each field stays NULL when rng() % 5 is 0, about one time in five. NOTE and WEEKNUMBER are
      // always NULL. MO spans -3..3, SMALL 0..4, X -2..2 in steps of 0.5, and DAYDATE the first of
      // a month in 2008 to 2010.
      if (rng() % 5) row[0] = S(texts[rng() % std::size(texts)]);
      if (rng() % 5) row[1] = I(static_cast<int32_t>(rng() % 7) - 3);
      if (rng() % 5) row[2] = I(static_cast<int32_t>(rng() % 5));
      if (rng() % 5) row[3] = F(static_cast<double>(rng() % 9) / 2 - 2);
      if (rng() % 5) row[4] = D(2008 + static_cast<int>(rng() % 3), 1 + rng() % 12, 1);
      source_.Add(row);
    }
    const char* fields[] = {"CAT", "MO", "SMALL", "X", "DAYDATE"};
    const char* ops[] = {"=", "<>", "<", ">", "<=", ">="};
    const char* constants[] = {"'a'",
                               "'B'",
                               "'work'",
                               "'10'",
                               "''",
                               "1",
                               "-2",
                               "2.5",
                               "0",
                               "'1/1/2009'",
                               "'2009-06-01'",
                               "NULL",
                               "'abcdefghijklmnopqrstu'",
                               "'2'",
                               "'-1'",
                               "'02'"};
    for (int t = 0; t < 60; ++t) {
      const int f = static_cast<int>(rng() % 5);
      std::string filter = std::string("[") + fields[f] + "] " + ops[rng() % 6] + " " +
                           constants[rng() % std::size(constants)];
      // One term in four is replaced by an UPPER form on CAT, which is then checked against a
      // case-insensitive column.
      if (rng() % 4 == 0) filter = "UPPER([CAT]) " + std::string(ops[rng() % 6]) + " 'WORK'";
      const bool ci = rng() % 2;
      std::unique_ptr<RzvExpression> e;
      try {
        e = RzvExpression::ParseFilter(filter, source_, ci, false);
      } catch (const RzvException&) {
        continue;  // a constant that reads as no date
      }
      RzvIndexTermColumn column;
      column.field_no = source_.FieldNumber(filter.find("UPPER") == 0 ? "CAT" : fields[f]);
      column.case_insensitive = filter.find("UPPER") == 0 ? true : ci;
      const auto offer = RzvIndexConditionFor(*e->ConditionTerms()[0], source_, column);
      if (!offer) continue;
      ++offered;
      for (size_t r = 0; r < source_.Count(); ++r) {
        source_.Select(r);
        RzvVariant value;
        source_.ReadField(column.field_no, value);
        // The comparison uses the offer's own case flag, as an index scan over its key would.
        const int order = value.CompareOrder(offer->key, offer->case_insensitive);
        bool in_range = false;
        switch (offer->kind) {
          case C::kEqual:
            in_range = order == 0;
            break;
          case C::kLess:
            in_range = order < 0;
            break;
          case C::kGreater:
            in_range = order > 0;
            break;
          case C::kLessEqual:
            in_range = order <= 0;
            break;
          case C::kGreaterEqual:
            in_range = order >= 0;
            break;
        }
        // exclude_nulls overrides the ordering result, because NULL keys sort below every key.
        if (offer->exclude_nulls && value.IsNull()) in_range = false;
        // This is the property under test: membership in the range must equal the term's result on
        // every row.
        EXPECT_EQ(in_range, e->EvaluateCondition()) << filter << " ci=" << ci << " row " << r;
      }
    }
  }
  // This keeps the test from passing vacuously when few random terms are offered.
  EXPECT_GT(offered, 200);
}

}  // namespace
}  // namespace rzv
