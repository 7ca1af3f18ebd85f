/*
 * Evaluates parsed filters and value expressions against a single record held in a
 * FakeFieldSource, checking results rather than tree shapes. Record rebuilds the source with the
 * fixture's fields and one row of values. Holds parses a filter and reduces it to a Boolean, while
 * Eval returns the value and Text writes it as a string, with null as <null>. The cases cover
 * three-valued logic, nulls and quoted constants in comparisons, LIKE and partial matching, and
 * arithmetic on numbers and dates. They also cover string, numeric and date functions, residual
 * conditions for index scans, key searches and the evaluator of field default expressions.
 */
#include "engine/query/expressions/expression.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/table/records/field_def.h"
#include "engine/table/text/collation.h"
#include "engine/table/values/default_expression.h"
#include "engine/table/values/system_formats.h"
#include "fake_field_source.h"
#include "rzv_test_support.h"

namespace rzv {
namespace {

using ::rzv::testing::B;
using ::rzv::testing::CodeOf;
using ::rzv::testing::Cur;
using ::rzv::testing::D;
using ::rzv::testing::ExpectError;
using ::rzv::testing::F;
using ::rzv::testing::FakeFieldSource;
using ::rzv::testing::I;
using ::rzv::testing::Null;
using ::rzv::testing::S;
using DT = RzvDeclaredType;
using T = RzvStorageType;

class ExpressionEvalTest : public ::testing::Test {
 protected:
  // The collator locale is set once for the whole suite, so text comparisons in these cases run
  // under it.
  static void SetUpTestSuite() { RzvCollator::SetDefaultLocale("en_US.UTF-8"); }
  void SetUp() override {
    RzvSystemFormats::ResetToUsDefaults();
    // Record values are matched to fields by position in this order: CAT, MO, WEEKNUMBER,
    // ImportIn, DAYDATE, NotedDay, X, T, W.
    source_.Field("CAT", DT::kString, 25)
        .Field("MO", DT::kInteger)
        .Field("WEEKNUMBER", DT::kCurrency)
        .Field("ImportIn", DT::kLogical)
        .Field("DAYDATE", DT::kDate)
        .Field("NotedDay", DT::kMemo)
        .Field("X", DT::kFloat)
        .Field("T", DT::kTime)
        .Field("W", DT::kWideString, 10);
  }
  // A test that installs other formats would otherwise leave them in place for the next test.
  void TearDown() override { RzvSystemFormats::ResetToUsDefaults(); }

  // The one record the tests look at.
  void Record(std::vector<RzvVariant> values) {
    // A fresh FakeFieldSource has no fields, so SetUp is run again; that also resets the system
    // formats, so a test must call Record before changing them. Fields past the given values stay
    // null, so Record({}) yields a record of nulls.
    source_ = FakeFieldSource();
    SetUp();
    source_.Add(std::move(values));
  }
  bool Holds(std::string_view filter, bool ci = false, bool partial = false) {
    return RzvExpression::ParseFilter(filter, source_, ci, partial)->EvaluateCondition();
  }
  RzvVariant Eval(std::string_view text) {
    return RzvExpression::ParseValue(text, &source_)->Evaluate();
  }
  std::string Text(std::string_view text) {
    const RzvVariant v = Eval(text);
    return v.IsNull() ? "<null>" : v.AsString();
  }
  FakeFieldSource source_;
};

// Three-valued logic: NOT, AND and OR over true, false and unknown, where a
// null Boolean field is unknown.
TEST_F(ExpressionEvalTest, ThreeValuedLogic) {
  // Every field is null here. NOT ([MO] = 5) is True because a comparison with a null side yields
  // false, not unknown.
  Record({});
  struct Case {
    const char* text;
    const char* value;
  } cases[] = {
      {"[ImportIn] AND TRUE", "<null>"},  {"[ImportIn] AND FALSE", "False"},
      {"[ImportIn] OR TRUE", "True"},     {"[ImportIn] OR FALSE", "<null>"},
      {"NOT [ImportIn]", "<null>"},       {"TRUE AND TRUE AND [ImportIn]", "<null>"},
      {"[ImportIn] IS NULL", "True"},     {"[MO] IN (1, 2)", "<null>"},
      {"[MO] BETWEEN 1 AND 2", "<null>"}, {"1 BETWEEN [MO] AND 2", "<null>"},
      {"[ImportIn] IS UNKNOWN", "True"},  {"NOT ([MO] = 5)", "True"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.text), c.value) << c.text;
}

// Comparisons are never unknown: a null side is false unless nulls order
// lowest, which they do against text, date and null constants.
TEST_F(ExpressionEvalTest, NullsInComparisons) {
  // Against a quoted or null constant a null field orders below every value, so [MO] < '5' holds
  // while [MO] >= '5' does not. Against an unquoted number both directions fail.
  Record({});
  struct Case {
    const char* filter;
    bool holds;
  } cases[] = {
      {"[ImportIn] = True", false},
      {"[MO] = 5", false},
      {"[MO] <> 5", false},
      {"[MO] <> '5'", true},
      {"[MO] < '5'", true},
      {"[MO] >= '5'", false},
      {"[CAT] = ''", true},
      {"[CAT] <> ''", false},
      {"[CAT] = NULL", true},
      {"[CAT] < 'a'", true},
      {"'a' > [CAT]", true},
      {"[DAYDATE] < '2009-01-01'", true},
      {"[DAYDATE] >= '2009-01-01'", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Holds(c.filter), c.holds) << c.filter;
  // A null date lies below both bounds, so only the upper half holds and the AND is false.
  EXPECT_FALSE(Holds("[DAYDATE] <= '2009-01-01' AND [DAYDATE] >= '2008-01-01'"));
}

// A number or currency compared with a quoted number compares as text.
TEST_F(ExpressionEvalTest, NumbersAgainstQuotedNumbersCompareAsText) {
  // Against a quoted number the field's value compares as text. 5 is "5", not "05", and currency
  // 10 is "10", which sorts before "9".
  Record({S("Work"), I(5), Cur(10)});
  struct Case {
    const char* filter;
    bool holds;
  } cases[] = {
      {"[MO] = '05'", false},         {"[MO] = '5'", true},          {"[MO] = 5", true},
      {"[WEEKNUMBER] >= '9'", false}, {"[WEEKNUMBER] = '10'", true}, {"[WEEKNUMBER] >= 9", true},
      {"[MO] = 5.0", true},           {"[MO] > 4.5", true},
  };
  for (const Case& c : cases) EXPECT_EQ(Holds(c.filter), c.holds) << c.filter;
  Record({S("Work"), I(5), Cur(23.07)});
  // A fractional currency compares equal both as text and as a number.
  EXPECT_TRUE(Holds("[WEEKNUMBER] = '23.07'"));
  EXPECT_TRUE(Holds("[WEEKNUMBER] = 23.07"));
}

TEST_F(ExpressionEvalTest, DatesInFiltersFollowTheSystemShortDateFormat) {
  Record({S("a"), I(1), Cur(1), B(true), D(2009, 1, 5)});
  // Under the US defaults, M/d/yyyy text reads month first; ISO text and a DATE literal are
  // accepted in either setting.
  EXPECT_TRUE(Holds("DAYDATE >= '1/5/2009' and DAYDATE <= '1/5/2009'"));
  EXPECT_FALSE(Holds("DAYDATE > '1/5/2009'"));
  EXPECT_TRUE(Holds("DAYDATE = '2009-01-05'"));
  EXPECT_TRUE(Holds("DAYDATE = DATE '2009-01-05'"));
  RzvFormatSettings dmy;
  dmy.short_date_format = "d/M/yyyy";
  RzvSystemFormats::Set(dmy);
  // With d/M/yyyy the same digits read day first, so 5/1/2009 is 5 January.
  EXPECT_TRUE(Holds("DAYDATE = '5/1/2009'"));
  EXPECT_FALSE(Holds("DAYDATE = '1/5/2009'"));
  EXPECT_TRUE(Holds("DAYDATE = '2009-01-05'"));
  // Text that reads as no date is refused once, when the filter is bound.
  EXPECT_EQ(CodeOf([&] { Holds("DAYDATE = 'soon'"); }), kRzvConvertError);
}

// With the partial switch, the starred constant is cut to the text before the star and the field
// is compared over that length. Work and Wood match 'Wo*', while W, being shorter, does not.
TEST_F(ExpressionEvalTest, PartialComparisonCutsToTheStarredConstant) {
  Record({S("Work")});
  EXPECT_TRUE(Holds("[CAT] = 'Wo*'", false, true));
  EXPECT_TRUE(Holds("'Wo*' = [CAT]", false, true));
  EXPECT_FALSE(Holds("'Wo*' <> [CAT]", false, true));
  // Work cut to two characters equals Wo, so <= holds as well.
  EXPECT_TRUE(Holds("'Wo*' <= [CAT]", false, true));
  EXPECT_FALSE(Holds("[CAT] = 'Wo*'"));
  Record({S("Wood")});
  EXPECT_TRUE(Holds("[CAT] = 'Wo*'", false, true));
  Record({S("W")});
  EXPECT_FALSE(Holds("[CAT] = 'Wo*'", false, true));
  EXPECT_FALSE(Holds("'Wo*' = [CAT]", false, true));
  Record({S("Dev*")});
  // A star stored in the data matches a literal comparison. With partial on, Dev* still starts
  // with Dev.
  EXPECT_TRUE(Holds("[CAT] = 'Dev*'"));
  EXPECT_TRUE(Holds("[CAT] = 'Dev*'", false, true));
  EXPECT_FALSE(Holds("[CAT] = 'Dev'"));
}

TEST_F(ExpressionEvalTest, LikeMatching) {
  // CAT is Work, MO is 12 and NotedDay holds the memo text. Matching is case-sensitive unless ci
  // is passed.
  Record({S("Work"), I(12), {}, {}, {}, S("the abc of it")});
  struct Case {
    const char* filter;
    bool ci;
    bool holds;
  } cases[] = {
      {"Upper([NotedDay]) like '%ABC%'", false, true},
      {"[NotedDay] like '%ABC%'", false, false},
      {"[NotedDay] like '%ABC%'", true, true},
      {"[NotedDay] like 'the%'", false, true},
      {"[NotedDay] like '%it'", false, true},
      {"[NotedDay] like 't_e %'", false, true},
      {"[NotedDay] like '%'", false, true},
      {"[NotedDay] like '%%%b%c%%'", false, true},
      {"[NotedDay] like '%b%a%'", false, false},
      {"[NotedDay] not like '%abc%'", false, false},
      {"[CAT] like 'W_rk'", false, true},
      {"[CAT] like 'Wor'", false, false},
      {"[MO] like '1%'", false, true},
      {"[MO] like '%2'", false, true},
      {"[CAT] like 'wo%'", true, true},
      {"[CAT] like 'wo%'", false, false},
  };
  // A number such as MO is matched against the pattern as its text, here "12".
  for (const Case& c : cases) EXPECT_EQ(Holds(c.filter, c.ci), c.holds) << c.filter;
  Record({S("50% off_")});
  // The escape character makes the next % or _ literal. '50!% %' needs the text to start with
  // "50%", which '5!%%' ("5%") does not match.
  EXPECT_TRUE(Holds("[CAT] like '50!% %' ESCAPE '!'"));
  EXPECT_FALSE(Holds("[CAT] like '5!%%' ESCAPE '!'"));
  EXPECT_TRUE(Holds("[CAT] like '%!_' ESCAPE '!'"));
  ExpectError([&] { Holds("[CAT] like 'a!' ESCAPE '!'"); }, 30122,
              "Escape character at the end of LIKE pattern 'a!'");
  // A null value matches as empty text; a null pattern is unknown.
  Record({});
  EXPECT_TRUE(Holds("[CAT] like '%'"));
  EXPECT_FALSE(Holds("[CAT] like '%a%'"));
  EXPECT_EQ(Text("[CAT] like NULL"), "<null>");
  EXPECT_EQ(CodeOf([&] { Holds("[DAYDATE] like '%1%'"); }), 30120);
}

// [X] like 'ab%' and [X] = 'ab*' (partial on) select the same values.
TEST_F(ExpressionEvalTest, LikePrefixAndStarredPrefixAgree) {
  // The list includes the empty string and a value that contains the star itself; both spellings
  // are compared with and without case folding.
  for (const char* value : {"", "a", "ab", "abc", "AB", "b", "aab", "ab*"}) {
    Record({S(value)});
    EXPECT_EQ(Holds("[CAT] like 'ab%'"), Holds("[CAT] = 'ab*'", false, true)) << value;
    EXPECT_EQ(Holds("[CAT] like 'ab%'", true), Holds("[CAT] = 'ab*'", true, true)) << value;
  }
}

// Many "%" cost one pass per starting point, not one per way to split.
TEST_F(ExpressionEvalTest, LikeWithManyWildcardsIsPolynomial) {
  // The value has no b, so every way of placing the twelve %a groups must fail. A 20000-character
  // memo repeats the check at length.
  Record({S(std::string(25, 'a'))});
  std::string pattern;
  for (int i = 0; i < 12; ++i) pattern += "%a";
  pattern += "%b";
  EXPECT_FALSE(Holds("[CAT] like '" + pattern + "'"));
  std::string memo(20000, 'a');
  Record({S("x"), {}, {}, {}, {}, S(memo)});
  EXPECT_FALSE(Holds("[NotedDay] like '" + pattern + "'"));
}

// IN and BETWEEN ignore case even with ci off: b is in ('a', 'B'), and B lies between 'a' and 'c'.
// A NULL in the list does not make IN hold.
TEST_F(ExpressionEvalTest, InAndBetweenIgnoreCase) {
  Record({S("b"), I(3)});
  EXPECT_TRUE(Holds("[CAT] IN ('a', 'B')"));
  EXPECT_FALSE(Holds("[CAT] NOT IN ('a', 'B')"));
  EXPECT_FALSE(Holds("[CAT] IN ('a', NULL)"));
  Record({S("B"), I(3)});
  EXPECT_TRUE(Holds("[CAT] BETWEEN 'a' AND 'c'"));
  EXPECT_TRUE(Holds("[MO] BETWEEN 3 AND 3"));
  EXPECT_TRUE(Holds("[MO] NOT BETWEEN 4 AND 5"));
  EXPECT_TRUE(Holds("[MO] IN (1, 3.0)"));
}

TEST_F(ExpressionEvalTest, ArithmeticAndConcatenation) {
  // CAT is ab, MO is 7 and DAYDATE is 31 December 2009; W and X stay null.
  Record({S("ab"), I(7), {}, {}, D(2009, 12, 31)});
  struct Case {
    const char* text;
    const char* value;
  } cases[] = {
      {"[MO] - 2 - 3", "2"},
      {"2 * 3 + 4", "10"},
      {"[MO] / 2", "3"},
      {"[MO] / 2.0", "3.5"},
      {"-[MO]", "-7"},
      {"[CAT] || 'c' || [MO]", "abc7"},
      {"[CAT] + 'c'", "abc"},
      // A null text counts as empty text; other nulls make the result null.
      {"[W] || 'x'", "x"},
      {"[W] + 'x'", "x"},
      {"[MO] + [X]", "<null>"},
      {"[DAYDATE] + 1", "1/1/2010"},
      {"[DAYDATE] - 31", "11/30/2009"},
      {"TIME '23:00:00' + TIME '02:00:00'", "1:00:00 AM"},
      {"TRUE + FALSE", "True"},
      // A date-time and a number of days: the carry runs both ways.
      {"TIMESTAMP '2009-01-02 01:00:00' - 0.5", "1/1/2009 1:00:00 PM"},
      {"TIMESTAMP '2009-01-02 01:00:00' + -1.25", "12/31/2008 7:00:00 PM"},
      {"TIMESTAMP '2009-01-02 23:00:00' + 0.25", "1/3/2009 5:00:00 AM"},
      {"0.5 + TIMESTAMP '2009-01-02 01:00:00'", "1/2/2009 1:00:00 PM"},
      {"TIMESTAMP '1899-12-29 06:00:00' + 0.5", "12/29/1899 6:00:00 PM"},
      {"TIMESTAMP '2009-01-02 23:00:00' + TIME '02:00:00'", "1/3/2009 1:00:00 AM"},
  };
  // Integer operands divide as integers, so 7 / 2 is 3. A day fraction moves a date-time by hours:
  // 2009-01-02 01:00 minus 0.5 is twelve hours earlier, 1 PM on 1 January. TIME values wrap past
  // midnight, so 23:00 plus 2:00 is 1 AM.
  for (const Case& c : cases) EXPECT_EQ(Text(c.text), c.value) << c.text;
  // Division by zero and a product beyond the double range raise the same code, 30128.
  EXPECT_EQ(CodeOf([&] { Eval("[MO] / 0"); }), 30128);
  EXPECT_EQ(CodeOf([&] { Eval("1E300 * 1E300"); }), 30128);
}

TEST_F(ExpressionEvalTest, FunctionsOfNullGiveNull) {
  // Every function, cast, CASE and arithmetic form listed gives null for a null input, as does
  // COALESCE with only null arguments. LENGTH returns 0 instead.
  Record({});
  for (const char* text : {"UPPER([CAT])",
                           "LOWER([CAT])",
                           "TRIM([CAT])",
                           "LTRIM([CAT])",
                           "RTRIM([CAT])",
                           "POS('a', [CAT])",
                           "POS([CAT], 'a')",
                           "SUBSTRING([CAT], 1, 2)",
                           "SUBSTRING('ab', [MO])",
                           "TOSTRING([DAYDATE], 'YYYY')",
                           "TODATE([CAT], 'YYYY')",
                           "EXTRACT(YEAR FROM [DAYDATE])",
                           "ABS([MO])",
                           "ACOS([X])",
                           "ASIN([X])",
                           "ATAN([X])",
                           "CEIL([X])",
                           "COS([X])",
                           "EXP([X])",
                           "FLOOR([X])",
                           "LOG([X])",
                           "POWER([X], 2)",
                           "POWER(2, [X])",
                           "RAND([MO])",
                           "ROUND([X])",
                           "ROUND(1.5, [MO])",
                           "SIGN([X])",
                           "SIN([X])",
                           "SQR([X])",
                           "SQRT([X])",
                           "CAST([MO] AS VARCHAR)",
                           "COALESCE([CAT], [MO])",
                           "CASE [MO] WHEN 1 THEN 2 END",
                           "MIMETOBIN([CAT])",
                           "[MO] * 2",
                           "[MO] / 2",
                           "-[MO]",
                           "[MO] + 1"}) {
    EXPECT_TRUE(Eval(text).IsNull()) << text;
  }
  EXPECT_EQ(Text("LENGTH([CAT])"), "0");
}

TEST_F(ExpressionEvalTest, StringFunctions) {
  // CAT is a space, a tab, "Mixed Case", a carriage return and a space: 14 characters, with "Case"
  // starting at position 9. TRIM removes the tab and the carriage return too.
  Record({S(" \tMixed Case\r "), I(2), {}, {}, {}, {}, {}, {}, {}});
  struct Case {
    const char* text;
    const char* value;
  } cases[] = {
      {"UPPER('abc\xe9')", "ABC\xc9"},
      {"LOWER('ABC\xc9')", "abc\xe9"},
      {"'[' || TRIM([CAT]) || ']'", "[Mixed Case]"},
      {"'[' || LTRIM([CAT]) || ']'", "[Mixed Case\r ]"},
      {"'[' || RTRIM([CAT]) || ']'", "[ \tMixed Case]"},
      {"LENGTH([CAT])", "14"},
      {"POS('Case', [CAT])", "9"},
      {"POSITION('z' IN [CAT])", "0"},
      {"SUBSTRING('abcdef', 2, 3)", "bcd"},
      {"SUBSTRING('abcdef' FROM 4)", "def"},
      {"SUBSTRING('abcdef', 0, 2)", "a"},
      {"SUBSTRING('abcdef', -5, 2)", "<null>"},
      {"SUBSTRING('abcdef', 9)", "<null>"},
      {"SUBSTRING('abcdef', 2, 0)", "<null>"},
      {"CAST(12.9 AS INTEGER)", "12"},
      {"CAST(-12.9 AS INTEGER)", "-12"},
      {"CAST('12.5' AS FLOAT)", "12.5"},
      {"CAST('abcdef' AS VARCHAR(3))", "abc"},
      {"CAST('true', LOGICAL)", "True"},
      {"COALESCE([W], [MO], 'x')", "2"},
      {"CASE [MO] WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END", "two"},
      {"CASE WHEN [MO] > 5 THEN 'big' ELSE 'small' END", "small"},
      {"CASE WHEN [MO] > 5 THEN 'big' END", "<null>"},
      {"MIMETOBIN('aGVsbG8=')", "hello"},
  };
  // SUBSTRING counts from 1 and clips its range. From 0 for 2 covers positions 0 and 1, which
  // leaves "a". A range wholly outside the text, or of length 0, is null, and a negative length
  // raises 30121.
  for (const Case& c : cases) EXPECT_EQ(Text(c.text), c.value) << c.text;
  EXPECT_EQ(CodeOf([&] { Eval("SUBSTRING('abc', 1, -1)"); }), 30121);
  Record({{}, {}, {}, {}, {}, {}, {}, {}, S("wide")});
  // Upper-casing a wide-string field keeps the wide storage type.
  EXPECT_EQ(Eval("UPPER([W])").AsWideString(), u"WIDE");
  EXPECT_EQ(Eval("UPPER([W])").Type(), T::kWideString);
}

// Domain errors are raised; no function hands out NaN or an infinity.
TEST_F(ExpressionEvalTest, NumericFunctionsAndTheirDomains) {
  Record({});
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"ABS(-2.5)", 2.5}, {"ABS(-3)", 3},     {"CEIL(1.2)", 2}, {"FLOOR(-1.2)", -2},
      {"SIGN(-0.5)", -1}, {"SQR(1.5)", 2.25}, {"SQRT(16)", 4},  {"POWER(2, 10)", 1024},
      {"EXP(0)", 1},      {"LOG(1)", 0},      {"ACOS(1)", 0},   {"ASIN(0)", 0},
      {"ATAN(0)", 0},     {"COS(0)", 1},      {"SIN(0)", 0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(Eval(c.text).AsFloat(), c.value) << c.text;
  // ABS and SQR keep an integer argument integral.
  EXPECT_EQ(Eval("ABS(-3)").Type(), T::kInteger);
  EXPECT_EQ(Eval("SQR(3)").Type(), T::kInteger);
  // Each input outside a function's domain, or whose result would overflow a double, raises 30121.
  // RAND needs a positive bound.
  for (const char* text :
       {"RAND(0)", "RAND(-5)", "SQRT(-1)", "LOG(0)", "LOG(-1)", "ACOS(2)", "ASIN(-1.5)",
        "EXP(1000)", "POWER(-8, 0.5)", "POWER(10, 400)", "CEIL(1E300)", "SQR(1E200)"}) {
    EXPECT_EQ(CodeOf([&] { Eval(text); }), 30121) << text;
  }
  // RAND(n) draws integers from 0 to n-1, so RAND(1) is always 0.
  for (int i = 0; i < 50; ++i) {
    const int64_t r = Eval("RAND(3)").AsLargeint();
    EXPECT_TRUE(r >= 0 && r < 3);
  }
  EXPECT_EQ(Eval("RAND(1)").AsLargeint(), 0);
}

TEST_F(ExpressionEvalTest, RoundModes) {
  Record({});
  struct Case {
    const char* x;
    const char* mode;
    double expected;
  } cases[] = {
      {"2.5", "HALFEVEN", 2},  {"3.5", "HALFEVEN", 4},  {"-2.5", "HALFEVEN", -2},
      {"2.5", "HALFPOS", 3},   {"-2.5", "HALFPOS", -2}, {"2.5", "HALFNEG", 2},
      {"-2.5", "HALFNEG", -3}, {"2.5", "HALFDOWN", 2},  {"-2.5", "HALFDOWN", -2},
      {"2.5", "HALFUP", 3},    {"-2.5", "HALFUP", -3},  {"2.4", "HALFUP", 2},
      {"2.7", "RNDNEG", 2},    {"-2.2", "RNDNEG", -3},  {"2.2", "RNDPOS", 3},
      {"-2.7", "RNDPOS", -2},  {"2.7", "RNDDOWN", 2},   {"-2.7", "RNDDOWN", -2},
      {"2.2", "RNDUP", 3},     {"-2.2", "RNDUP", -3},   {"3", "RNDUP", 3},
      {"2.6", "HALFDOWN", 3},
  };
  // The HALF modes differ only on a tie: HALFPOS goes toward plus infinity, HALFNEG toward minus
  // infinity, HALFDOWN toward zero and HALFUP away from it. The RND modes always move in their
  // direction, e.g. RNDUP takes -2.2 to -3.
  for (const Case& c : cases) {
    const std::string text = std::string("ROUND(") + c.x + ", 0, " + c.mode + ")";
    EXPECT_DOUBLE_EQ(Eval(text).AsFloat(), c.expected) << text;
  }
  // Decimals that binary cannot hold exactly round as written.
  EXPECT_DOUBLE_EQ(Eval("ROUND(2.675, 2, HALFUP)").AsFloat(), 2.68);
  EXPECT_DOUBLE_EQ(Eval("ROUND(1.005, 2, HALFUP)").AsFloat(), 1.01);
  EXPECT_DOUBLE_EQ(Eval("ROUND(0.285, 2, HALFEVEN)").AsFloat(), 0.28);
  EXPECT_DOUBLE_EQ(Eval("ROUND(1.1 * 100, 0, RNDUP)").AsFloat(), 110);
  EXPECT_DOUBLE_EQ(Eval("ROUND(0.7 * 10, 0, RNDDOWN)").AsFloat(), 7);
  // A negative digit count rounds to tens, hundreds and so on, so 1234.5678 at -2 is 1200. An
  // integer argument keeps an integer result, and 1E300 at 10 digits comes back unchanged.
  EXPECT_DOUBLE_EQ(Eval("ROUND(1234.5678, -2)").AsFloat(), 1200);
  EXPECT_DOUBLE_EQ(Eval("ROUND(2.5)").AsFloat(), 2);
  EXPECT_EQ(Eval("ROUND(1250, -2, HALFUP)").AsLargeint(), 1300);
  EXPECT_EQ(Eval("ROUND(7, 1)").AsInteger(), 7);
  EXPECT_DOUBLE_EQ(Eval("ROUND(1E300, 10)").AsFloat(), 1e300);
}

TEST_F(ExpressionEvalTest, DateFormatsRoundTrip) {
  // DAYDATE is Monday, 5 January 2009.
  Record({{}, {}, {}, {}, D(2009, 1, 5)});
  struct Case {
    const char* format;
    const char* text;
  } cases[] = {
      {"YYYY-MM-DD", "2009-01-05"},
      {"YEAR/M/D", "2009/1/5"},
      {"DD.MM.YY", "05.01.09"},
      {"Q", "1"},
      {"MONTH MON RM", "January Jan I"},
      {"DAY DDD DW DY", "Monday Mon 1 5"},
      {"''YYYY is'' YYYY", "YYYY is 2009"},
      {"\"Q\"Q", "Q1"},
  };
  // Doubled quotes inside the SQL string become single quotes in the format and enclose literal
  // text; a double-quoted run does the same. DY is 5, the day of the year.
  for (const Case& c : cases) {
    EXPECT_EQ(Text(std::string("TOSTRING([DAYDATE], '") + c.format + "')"), c.text) << c.format;
  }
  // A date-time through TOSTRING and back through TODATE is the same value.
  struct Trip {
    const char* value;
    const char* format;
    const char* text;
  } trips[] = {
      {"TIMESTAMP '2009-12-31 13:05:09'", "YYYY-MM-DD HH24:NN:SS", "2009-12-31 13:05:09"},
      {"TIMESTAMP '2009-12-31 13:05:09'", "MM/DD/YYYY HH12:NN:SS AMPM", "12/31/2009 01:05:09 PM"},
      {"TIMESTAMP '2009-12-31 12:05:00'", "D/M/YYYY H:N AMPM", "31/12/2009 0:5 PM"},
      {"TIMESTAMP '2010-01-01 00:30:00'", "DD-MM-YYYY HH:NN AMPM", "01-01-2010 00:30 AM"},
  };
  for (const Trip& t : trips) {
    const std::string to = std::string("TOSTRING(") + t.value + ", '" + t.format + "')";
    EXPECT_EQ(Text(to), t.text) << t.format;
    // substr(0) is the whole TOSTRING call, so the value is formatted and read back inside one
    // expression.
    const std::string back = std::string("TODATE(") + to.substr(0) + ", '" + t.format + "')";
    EXPECT_EQ(Eval(back), Eval(t.value)) << t.format;
  }
  EXPECT_EQ(Eval("TODATE('2009-01-05', 'YYYY-MM-DD')").Type(), T::kDate);
  // A format with only time parts gives a time counted in milliseconds: 10:20 is (10 × 60 + 20) ×
  // 60000 = 37,200,000.
  EXPECT_EQ(Eval("TODATE('10:20', 'HH24:NN')").Type(), T::kTime);
  EXPECT_EQ(Eval("TODATE('10:20', 'HH24:NN')").AsTime(), (10 * 60 + 20) * 60000);
  // A Q or a YY on its own yields DATE '1899-12-30'. With month and day given, a two-digit year of
  // 29 becomes 2029 and 30 becomes 1930.
  EXPECT_EQ(Eval("TODATE('3', 'Q')"), Eval("DATE '1899-12-30'"));
  EXPECT_EQ(Eval("TODATE('29', 'YY')"), Eval("DATE '1899-12-30'"));
  EXPECT_EQ(Eval("TODATE('29-1-5', 'YY-M-D')"), Eval("DATE '2029-01-05'"));
  EXPECT_EQ(Eval("TODATE('30-1-5', 'YY-M-D')"), Eval("DATE '1930-01-05'"));
}

// 12 AM is hour 0 and 12 PM hour 12; short texts and impossible dates are
// refused instead of read past or wrapped around.
TEST_F(ExpressionEvalTest, ToDateChecksItsInput) {
  Record({});
  EXPECT_EQ(Eval("TODATE('12:00 AM', 'HH:NN AMPM')").AsTime(), 0);
  EXPECT_EQ(Eval("TODATE('12:00 PM', 'HH:NN AMPM')").AsTime(), 12 * 3600000);
  EXPECT_EQ(Eval("TODATE('11:00 PM', 'HH:NN AMPM')").AsTime(), 23 * 3600000);
  // Each text is cut short, out of range for one of its parts, or not digits, and raises the
  // conversion error instead of giving a value.
  for (const char* text :
       {"TODATE('2009-01', 'YYYY-MM-DD')", "TODATE(' ', 'YYYY')",
        "TODATE('2009-02-30', 'YYYY-MM-DD')", "TODATE('2009-13-01', 'YYYY-MM-DD')",
        "TODATE('25:00', 'HH24:NN')", "TODATE('10:61', 'HH24:NN')",
        "TODATE('13:00 PM', 'HH:NN AMPM')", "TODATE('20x9', 'YYYY')", "TODATE('5', 'Q')"}) {
    EXPECT_EQ(CodeOf([&] { Eval(text); }), kRzvConvertError) << text;
  }
  ExpectError([&] { Eval("TODATE('10:00 XM', 'HH:NN AMPM')"); }, 30129,
              "AM/PM word expected, but 'XM' found");
}

TEST_F(ExpressionEvalTest, ExtractAndCurrentDates) {
  // Current-date values are checked only for type, since their values change. ROWNUM is 1 on the
  // only record.
  Record({{}, {}, {}, {}, D(2009, 12, 31)});
  EXPECT_EQ(Text("EXTRACT(YEAR FROM [DAYDATE])"), "2009");
  EXPECT_EQ(Text("EXTRACT(MONTH FROM [DAYDATE])"), "12");
  EXPECT_EQ(Text("EXTRACT(DAY FROM [DAYDATE])"), "31");
  EXPECT_EQ(Text("EXTRACT(HOUR FROM TIMESTAMP '2009-01-01 13:14:15')"), "13");
  EXPECT_EQ(Text("EXTRACT(MINUTE FROM TIME '13:14:15')"), "14");
  EXPECT_EQ(Text("EXTRACT(SECOND FROM TIME '13:14:15')"), "15");
  EXPECT_EQ(Eval("CURRENT_DATE").Type(), T::kDate);
  EXPECT_EQ(Eval("CURRENT_TIME").Type(), T::kTime);
  EXPECT_EQ(Eval("NOW").Type(), T::kDateTime);
  EXPECT_EQ(Eval("SYSDATE").AsDate(), Eval("CURRENT_DATE").AsDate());
  EXPECT_EQ(Eval("ROWNUM").AsLargeint(), 1);
}

// The residual of an index scan is the condition without the taken terms;
// the tree stays whole whatever happens in between.
TEST_F(ExpressionEvalTest, TermsLeftOutForAnIndexScanAreNeverRemoved) {
  // EvaluateConditionWithout takes one flag per ConditionTerms entry, and a true flag leaves that
  // term out. Dropping [MO] = 6 lets the rest hold for MO 5, while keeping only that term fails.
  Record({S("Work"), I(5)});
  auto e = RzvExpression::ParseFilter("[CAT] = 'Work' AND [MO] = 6 AND [MO] > 1", source_);
  const std::string before = e->Dump();
  ASSERT_EQ(e->ConditionTerms().size(), 3u);
  EXPECT_FALSE(e->EvaluateCondition());
  EXPECT_TRUE(e->EvaluateConditionWithout({false, true, false}));
  EXPECT_FALSE(e->EvaluateConditionWithout({true, false, true}));
  // The dump after the residual evaluations shows that no term was removed from the tree.
  EXPECT_EQ(e->Dump(), before);
  auto single = RzvExpression::ParseFilter("[MO] = 6", source_);
  EXPECT_EQ(single->ConditionTerms().size(), 1u);
  // Leaving out the only term makes the condition hold.
  EXPECT_TRUE(single->EvaluateConditionWithout({true}));
  EXPECT_FALSE(single->EvaluateConditionWithout({false}));
}

TEST_F(ExpressionEvalTest, KeySearchAndSingleComparison) {
  Record({S("Work"), I(5)});
  // KeySearch takes ';'-separated field names, one value per field, then the case-insensitive and
  // partial switches. "work" matches Work because ci is on, and "Wo" matches as a prefix with
  // partial on.
  auto key = RzvExpression::KeySearch("CAT;MO", {S("work"), I(5)}, source_, true, false);
  EXPECT_TRUE(key->EvaluateCondition());
  auto partial = RzvExpression::KeySearch("CAT", {S("Wo")}, source_, false, true);
  EXPECT_TRUE(partial->EvaluateCondition());
  // Fewer values than fields raises 30076. An unknown field name raises 30115, the same code as an
  // unknown field in a filter.
  EXPECT_EQ(CodeOf([&] { RzvExpression::KeySearch("CAT;MO", {S("x")}, source_, false, false); }),
            30076);
  EXPECT_EQ(CodeOf([&] { RzvExpression::KeySearch("NOPE", {S("x")}, source_, false, false); }),
            30115);
  // SingleComparison builds one field-against-value comparison with the given operator; MO 5 >= 5
  // holds.
  EXPECT_TRUE(RzvExpression::SingleComparison("MO", RzvExprKind::kGreaterEqual, I(5), source_)
                  ->EvaluateCondition());
}

TEST_F(ExpressionEvalTest, EvaluatorOfFieldDefaults) {
  // Once the evaluator is installed, a CURRENT_DATE default counts as an expression and yields a
  // date for a new record. Plain text defaults, even two words, stay constants.
  RzvInstallDefaultExpressionEvaluator();
  RzvFieldDef date("D", DT::kDate);
  RzvVariant now;
  now.SetAsString("CURRENT_DATE");
  date.SetDefaultValue(now);
  EXPECT_TRUE(date.HasDefaultExpression());
  EXPECT_EQ(date.NewRecordDefault().Type(), T::kDate);
  RzvFieldDef text("S", DT::kString, 10);
  text.SetDefaultValue(S("Work"));
  EXPECT_FALSE(text.HasDefaultExpression());
  text.SetDefaultValue(S("two words"));
  EXPECT_FALSE(text.HasDefaultExpression());
  // The evaluator is cleared so later tests run with no evaluator installed.
  SetDefaultExpressionEvaluator(nullptr);
}

}  // namespace
}  // namespace rzv
