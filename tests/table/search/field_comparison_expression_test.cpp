/*
 * Checks a filter expression built from field comparison terms that are all ANDed together. One
 * test checks which index range conditions it offers for each index. A seeded random test compares
 * the records it keeps, with and without an index range, against a brute-force reference. Other
 * tests cover the locate-style constructor and its errors, the counted take-out and put-back of
 * parts, and the global hook that turns filter texts into expressions. Several tests depend on
 * `RzvResidualScope` putting every taken-out part back when it ends, including when an exception
 * ends it.
 */
#include "engine/table/search/field_comparison_expression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/table/search/filter_parser.h"
#include "engine/table/values/compare_field_values.h"
#include "rzv_test_support.h"
#include "table/search/search_fixture.h"

namespace rzv {
namespace {

using ::rzv::testing::ExpectError;
using ::rzv::testing::kCat;
using ::rzv::testing::kCode;
using ::rzv::testing::kN;
using ::rzv::testing::SearchTable;
using Op = RzvComparisonOperator;
constexpr int32_t kSession = SearchTable::kSession;

// Builders for term constants. `Null` gives a null that still carries the string storage type, and
// `ReferenceTerm` treats any null constant as matching only NULL fields under equality.
RzvVariant Text(const std::string& s) {
  RzvVariant v;
  v.SetAsString(s);
  return v;
}
RzvVariant Int(int32_t n) {
  RzvVariant v;
  v.SetAsInteger(n);
  return v;
}
RzvVariant Null() {
  RzvVariant v;
  v.SetNull(RzvStorageType::kString);
  return v;
}

// With the defaults, a bare `Term` is a case-sensitive comparison against the whole value.
RzvFieldComparison Term(int field, Op op, RzvVariant value, bool ci = false, bool partial = false) {
  RzvFieldComparison t;
  t.FieldNo = field;
  t.Operator = op;
  t.Value = std::move(value);
  t.CaseInsensitive = ci;
  t.Partial = partial;
  return t;
}

// The term by other means than RzvVariant::Compare: integers natively,
// texts by the raw field comparison the indexes use.
bool ReferenceTerm(const RzvFieldComparison& t, const uint8_t* record, const RzvFieldDefs& fields) {
  // NULL rules of the reference: a null constant keeps a record only for `kEqual` on a NULL field,
  // so `kLess` with a null keeps nothing. A NULL field fails every term whose constant is not
  // null.
  const bool null = IsNullBitSet(record, t.FieldNo);
  if (t.Value.IsNull()) return t.Operator == Op::kEqual && null;
  if (null) return false;
  int c;
  // `kN` is read into an `int32_t` and reduced to a three-way sign. For example, v = 3 and k = 5
  // give c = -1.
  if (t.FieldNo == kN) {
    int32_t v = 0;
    ReadFieldValue(fields, kN, record, &v, sizeof v);
    const int32_t k = t.Value.AsInteger();
    c = v < k ? -1 : (v > k ? 1 : 0);
  } else {
    // Text fields are read into a zeroed 64-byte buffer. For a partial term the constant's length
    // limits the comparison: "wo" passes 2, so "Wood" compares equal under case folding. Otherwise
    // -1 compares whole values.
    char text[64] = {};
    ReadFieldValue(fields, t.FieldNo, record, text, sizeof text);
    const std::string k = t.Value.AsString();
    c = CompareFieldValues(text, k.c_str(), RzvStorageType::kString, RzvStorageType::kString,
                           t.CaseInsensitive, t.Partial ? static_cast<int32_t>(k.size()) : -1,
                           false, false);
  }
  // Maps the sign onto the operator. For example, c = 0 under `kLessOrEqual` or `kGreaterOrEqual`
  // keeps the record.
  switch (t.Operator) {
    case Op::kEqual:
      return c == 0;
    case Op::kLess:
      return c < 0;
    case Op::kGreater:
      return c > 0;
    case Op::kLessOrEqual:
      return c <= 0;
    case Op::kGreaterOrEqual:
      return c >= 0;
  }
  // Reached only for an operator value outside the five handled cases.
  return false;
}

// Whether the record lies in the index range of the condition (the order of
// the index over the condition's fields, full values deciding).
bool InRange(RzvBTreeRecordIndex& index, const RzvScanSearchCondition& c, const uint8_t* record) {
  // `s` is the record's order against the condition key over its first `FieldCount` index fields,
  // in the index's own direction. On a descending column, `kLess` therefore means a larger value.
  const int s = index.CompareRecordKeys(record, c.Key.data(), c.FieldCount);
  switch (c.Kind) {
    case RzvKeyCondition::kEqual:
      return s == 0;
    case RzvKeyCondition::kLess:
      return s < 0;
    case RzvKeyCondition::kGreater:
      return s > 0;
    case RzvKeyCondition::kLessOrEqual:
      return s <= 0;
    case RzvKeyCondition::kGreaterOrEqual:
      return s >= 0;
  }
  return false;
}

// Indexed by the enum value, so entry 0 ("?") stands for whatever value 0 of `RzvKeyCondition` is.
const char* KindName(RzvKeyCondition k) {
  static const char* names[] = {"?", "EQ", "LT", "GT", "LE", "GE"};
  return names[static_cast<int>(k)];
}

// "KIND/fields/parts", with "~" after the field count when not exact.
std::vector<std::string> Describe(const std::vector<RzvScanSearchCondition>& conditions) {
  // For example, an inexact `kEqual` on one field with no parts gives "EQ/1~/", and an exact one
  // over two fields taking out terms 0 and 1 gives "EQ/2/01". Sorting makes the comparison
  // independent of the order of offering.
  std::vector<std::string> out;
  for (const auto& c : conditions) {
    std::string s = std::string(KindName(c.Kind)) + "/" + std::to_string(c.FieldCount) +
                    (c.Exact ? "" : "~") + "/";
    for (int p : c.Parts) s += std::to_string(p);
    out.push_back(s);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// An empty expected list means the index is refused. The digits after the last slash are the
// positions of the terms a condition takes out of the residual check. A "~" condition with no
// parts only narrows the scan to a superset, so every term stays checked.
TEST(FieldComparisonExpressionTest, OffersOnlyRangesThatKeepExactlyWhatTheTermKeeps) {
  SearchTable t;
  const RzvFieldDefs& f = t.Fields();
  // A fractional float and 2^40 cannot be held exactly by the integer column. Together with the
  // text "5", they make up the "inexact numbers" case, which expects no offer.
  RzvVariant half;
  half.SetAsFloat(5.5);
  RzvVariant big;
  big.SetAsLargeint(int64_t{1} << 40);
  struct Case {
    const char* name;
    const char* index;
    std::vector<RzvFieldComparison> terms;
    std::vector<std::string> expected;
  } cases[] = {
      {"ci equal on a nocase column",
       "ByCat",
       {Term(kCat, Op::kEqual, Text("work"), true)},
       {"EQ/1/0"}},
      {"case-sensitive equal on a nocase column: superset, kept in the check",
       "ByCat",
       {Term(kCat, Op::kEqual, Text("work"))},
       {"EQ/1~/"}},
      {"case-sensitive range on a nocase column",
       "ByCat",
       {Term(kCat, Op::kLess, Text("work"))},
       {}},
      {"ci term on a case-sensitive column",
       "ByCode",
       {Term(kCode, Op::kEqual, Text("a1"), true)},
       {}},
      {"constant reaching the truncated prefix",
       "ByCat",
       {Term(kCat, Op::kEqual, Text("abcdefghijklmnopqrstuv"), true)},
       {"EQ/1~/"}},
      {"constant just below the indexed prefix",
       "ByCat",
       {Term(kCat, Op::kGreater, Text("abcdefghijklmnopqrs"), true)},
       {"GT/1/0"}},
      {"constant as long as the field",
       "ByCat",
       {Term(kCat, Op::kEqual, Text(std::string(25, 'x')), true)},
       {}},
      {"partial never", "ByCat", {Term(kCat, Op::kEqual, Text("wo"), true, true)}, {}},
      {"less on a descending column: greater in index order, NULLs kept out",
       "ByN",
       {Term(kN, Op::kLess, Int(5))},
       {"GT/1/0", "LT/1/"}},
      {"greater on a descending column needs no NULL bound",
       "ByN",
       {Term(kN, Op::kGreater, Int(5))},
       {"LT/1/0"}},
      {"less on an ascending column keeps NULLs out",
       "ById",
       {Term(testing::kId, Op::kLessOrEqual, Int(5))},
       {"GT/1/", "LE/1/0"}},
      {"equal NULL", "ByCat", {Term(kCat, Op::kEqual, Null())}, {"EQ/1/0"}},
      {"other operators with NULL never", "ByCat", {Term(kCat, Op::kLess, Null())}, {}},
      {"inexact numbers",
       "ByN",
       {Term(kN, Op::kEqual, half), Term(kN, Op::kEqual, big), Term(kN, Op::kEqual, Text("5"))},
       {}},
      {"prefix equality and a range on the second column",
       "ByCatN",
       {Term(kN, Op::kGreaterOrEqual, Int(3)), Term(kCat, Op::kEqual, Text("home"), true)},
       {"EQ/1/1", "LE/2/0"}},
      {"second column alone", "ByCatN", {Term(kN, Op::kEqual, Int(3))}, {}},
      {"both columns equal",
       "ByCatN",
       {Term(kCat, Op::kEqual, Text("home"), true), Term(kN, Op::kEqual, Int(3))},
       {"EQ/2/01"}},
      {"two equalities on one column",
       "ByN",
       {Term(kN, Op::kEqual, Int(3)), Term(kN, Op::kEqual, Int(4))},
       {"EQ/1/0", "EQ/1/1"}},
      {"another index's field", "ByCode", {Term(kN, Op::kEqual, Int(3))}, {}},
  };
  // Besides the descriptions, each offered condition must name this index's object ID, point back
  // to `e` as its `Source`, and carry a key buffer as large as a working record.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RzvFieldComparisonExpression e(f, c.terms);
    RzvBTreeRecordIndex& index = t.Table().Index(c.index);
    std::vector<RzvScanSearchCondition> out;
    e.OfferIndexConditions(index.Def(), index.KeyRef(), f, out);
    EXPECT_EQ(Describe(out), c.expected);
    for (const auto& cond : out) {
      EXPECT_EQ(cond.IndexObjectID, index.Def().ObjectID());
      EXPECT_EQ(cond.Source, &e);
      EXPECT_EQ(cond.KeyLength(), f.WorkingRecordSize());
    }
  }
}

// 300 rounds of one to three random terms over 400 random rows, with a fixed seed so a failure can
// be replayed from the trace.
TEST(FieldComparisonExpressionTest, RandomExpressionsAgreeWithBruteForceUnderEveryIndex) {
  const uint32_t seed = 1213u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  SearchTable t;
  t.FillRandom(rng, 400);
  const RzvFieldDefs& f = t.Fields();
  const auto all = t.All();
  ASSERT_EQ(all.size(), 400u);

  // The constant pool is every category and code, plus a 23-character string longer than the
  // constant the truncated-prefix case uses, and an upper-case "WO" to exercise case folding and
  // partial matching. Empty strings are removed.
  std::vector<std::string> texts = testing::SearchCategories();
  for (const auto& code : testing::SearchCodes()) texts.push_back(code);
  texts.push_back("abcdefghijklmnopqrstuvw");
  texts.push_back("WO");
  texts.erase(std::remove(texts.begin(), texts.end(), std::string()), texts.end());

  auto random_term = [&] {
    // The operator is cast from 0..4, so it covers every handled operator. Nulls appear about 1
    // time in 12, integers run from -8 to 41, case-insensitivity 1 time in 2, and partial 1 time
    // in 7.
    const int field = std::vector<int>{kCat, kN, kCode}[rng() % 3];
    const auto op = static_cast<Op>(rng() % 5);
    RzvVariant value;
    if (rng() % 12 == 0) {
      value = Null();
    } else if (field == kN) {
      value = Int(static_cast<int32_t>(rng() % 50) - 8);
    } else {
      value = Text(texts[rng() % texts.size()]);
    }
    return Term(field, op, value, rng() % 2 == 0, rng() % 7 == 0);
  };

  // `exact_offers` counts exact conditions that take parts out. `narrowed` counts index walks
  // whose ranges excluded at least one row. The closing checks make sure the random mix reached
  // these paths.
  int exact_offers = 0, narrowed = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<RzvFieldComparison> terms;
    const int n = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) terms.push_back(random_term());
    RzvFieldComparisonExpression e(f, terms);

    // `Evaluate` must agree with the reference on every row before any index is involved.
    // `expected` then holds the rows that pass all terms.
    std::set<RzvRecordID> expected;
    for (const auto& [id, record] : all) {
      bool keep = true;
      for (const auto& term : terms) keep = keep && ReferenceTerm(term, record.data(), f);
      if (keep) expected.insert(id);
      ASSERT_EQ(e.Evaluate(record.data(), f), keep) << "round " << round;
    }

    for (int i = 0; i < t.Table().IndexCount(); ++i) {
      RzvBTreeRecordIndex& index = t.Table().Index(i);
      SCOPED_TRACE("round " + std::to_string(round) + " index " + index.Def().Name());
      std::vector<RzvScanSearchCondition> offered;
      e.OfferIndexConditions(index.Def(), index.KeyRef(), f, offered);
      if (offered.empty()) continue;
      std::set<RzvRecordID> found;
      int in_range = 0;
      {
        // While the scope holds the offered parts out, only rows inside every offered range are
        // evaluated, and only on the remaining terms. `found` can equal `expected` only if each
        // taken-out term is guaranteed by its range.
        RzvResidualScope scope;
        for (const auto& c : offered) {
          scope.TakeOut(c);
          if (c.Exact && !c.Parts.empty()) ++exact_offers;
        }
        for (const auto& [id, record] : all) {
          bool in = true;
          for (const auto& c : offered) in = in && InRange(index, c, record.data());
          if (!in) continue;
          ++in_range;
          if (e.Evaluate(record.data(), f)) found.insert(id);
        }
      }
      // A walk counts as narrowed when the intersected ranges left out at least one of the 400
      // rows.
      if (in_range < static_cast<int>(all.size())) ++narrowed;
      ASSERT_EQ(found, expected);
      // Everything is back in the check after the scope.
      for (int p = 0; p < e.PartCount(); ++p) ASSERT_FALSE(e.IsTakenOut(p));
    }
  }
  // The random mix really exercised the index paths.
  EXPECT_GT(exact_offers, 100);
  EXPECT_GT(narrowed, 100);
}

// `ForLocate` takes a ';'-separated field list whose names match regardless of case and
// surrounding spaces, one value per field, then the case-insensitive and partial flags. The last
// `Row` argument makes N NULL, as the `nulls` locate confirms.
TEST(FieldComparisonExpressionTest, LocateFormAndRefusals) {
  SearchTable t;
  const RzvFieldDefs& f = t.Fields();
  auto e =
      RzvFieldComparisonExpression::ForLocate(f, "cat; n", {Text("WORK"), Int(3)}, true, false);
  ASSERT_EQ(e->PartCount(), 2);
  EXPECT_TRUE(e->Evaluate(t.Row("work", 3, "x").data(), f));
  EXPECT_FALSE(e->Evaluate(t.Row("work", 4, "x").data(), f));
  EXPECT_FALSE(e->Evaluate(t.Row("work", 0, "x", true).data(), f));
  // Case-insensitive and partial together: "wo" keeps "Wood" and rejects "Home".
  auto partial = RzvFieldComparisonExpression::ForLocate(f, "CAT", {Text("wo")}, true, true);
  EXPECT_TRUE(partial->Evaluate(t.Row("Wood", 0, "").data(), f));
  EXPECT_FALSE(partial->Evaluate(t.Row("Home", 0, "").data(), f));
  auto nulls = RzvFieldComparisonExpression::ForLocate(f, "N", {Null()}, false, false);
  EXPECT_TRUE(nulls->Evaluate(t.Row("a", 0, "", true).data(), f));
  EXPECT_FALSE(nulls->Evaluate(t.Row("a", 0, "").data(), f));

  // Each refusal is raised by construction or by `TakeOut` and is checked for both its code and
  // its message: an unknown field name, a value-count mismatch, a field number past the field
  // count, an integer compared with bytes, and an item number past the part count.
  ExpectError(
      [&] {
        RzvFieldComparisonExpression::ForLocate(f, "CAT;NOPE", {Null(), Null()}, 0, 0);
      },
      30115, "Field 'NOPE' not found");
  ExpectError([&] { RzvFieldComparisonExpression::ForLocate(f, "CAT;N", {Null()}, 0, 0); }, 30813,
              "Locate needs one value per field: 2 fields, 1 values");
  ExpectError([&] { RzvFieldComparisonExpression(f, {Term(9, Op::kEqual, Int(1))}); }, 30811,
              "Invalid field number - FieldNo = 9, FieldCount = 4");
  RzvVariant bytes;
  bytes.SetAsBytes("ab");
  ExpectError([&] { RzvFieldComparisonExpression(f, {Term(kN, Op::kEqual, bytes)}); }, 30044,
              "Cannot compare Incompatible DataTypes: 'INTEGER' and 'BYTES'");
  ExpectError([&] { e->TakeOut(2); }, 30808, "Invalid item number - ItemNo = 2, ItemCount = 2");
  // Take-outs are counted per part. A put-back at zero does nothing, and two take-outs need two
  // put-backs before the part is checked again.
  e->PutBack(1);  // not out: nothing happens
  e->TakeOut(1);
  e->TakeOut(1);
  e->PutBack(1);
  EXPECT_TRUE(e->IsTakenOut(1));  // counted: a nested take-out stays until its own put-back
  e->PutBack(1);
  EXPECT_FALSE(e->IsTakenOut(1));
}

// The throw leaves the scope by unwinding, and its destructor must still put the N part back.
TEST(FieldComparisonExpressionTest, ResidualScopePutsPartsBackWhenTheScanRaises) {
  SearchTable t;
  const RzvFieldDefs& f = t.Fields();
  RzvFieldComparisonExpression e(
      f, {Term(kN, Op::kEqual, Int(1)), Term(kCode, Op::kEqual, Text("a1"))});
  std::vector<RzvScanSearchCondition> offered;
  e.OfferIndexConditions(t.Table().Index("ByN").Def(), t.Table().Index("ByN").KeyRef(), f, offered);
  ASSERT_EQ(offered.size(), 1u);
  try {
    RzvResidualScope scope;
    scope.TakeOut(offered[0]);
    EXPECT_TRUE(e.IsTakenOut(0));
    EXPECT_FALSE(e.IsTakenOut(1));
    // With the N part out, only the CODE part is checked.
    EXPECT_TRUE(e.Evaluate(t.Row("x", 7, "a1").data(), f));
    throw RzvException(1, "scan failed");
  } catch (const RzvException&) {
  }
  EXPECT_FALSE(e.IsTakenOut(0));
  // With the part back, N = 7 fails N = 1 again.
  EXPECT_FALSE(e.Evaluate(t.Row("x", 7, "a1").data(), f));
}

// The parser is process-wide state. Installing `nullptr` removes it, `RzvSetFilterParser` returns
// the one it replaced, and the test ends by removing its own so later tests start without one.
TEST(FilterParserHookTest, FilterTextsNeedAnInstalledParser) {
  RzvFieldDefs fields = testing::SearchFields();
  RzvSetFilterParser(nullptr);
  EXPECT_FALSE(RzvHasFilterParser());
  ExpectError([&] { RzvParseFilter("[CAT] = 'Work'", fields, false, false); }, 30809,
              "Cannot set filter: no filter expression parser is installed");
  std::string seen;
  // The lambda records the text and the case-insensitive flag that `RzvParseFilter` forwards, and
  // ignores the text when building its expression.
  RzvSetFilterParser([&](std::string_view text, const RzvFieldDefs& f, bool ci, bool) {
    seen = std::string(text) + (ci ? "/ci" : "");
    return std::make_unique<RzvFieldComparisonExpression>(
        f, std::vector<RzvFieldComparison>{Term(kN, Op::kEqual, Int(1))});
  });
  auto e = RzvParseFilter("[N] = 1", fields, true, false);
  EXPECT_EQ(seen, "[N] = 1/ci");
  EXPECT_EQ(e->PartCount(), 1);
  RzvFilterParser previous =
      RzvSetFilterParser([](std::string_view, const RzvFieldDefs&, bool, bool) { return nullptr; });
  EXPECT_TRUE(static_cast<bool>(previous));
  ExpectError([&] { RzvParseFilter("x", fields, false, false); }, 30810,
              "Cannot set filter: the filter expression parser returned no expression");
  RzvSetFilterParser(nullptr);
}

}  // namespace
}  // namespace rzv
