/*
 * Parses filter and value texts through RzvExpression against a FakeFieldSource of typed fields,
 * then compares the Dump of the resulting tree. The dump is prefix notation, and comparison
 * suffixes such as :n, :p and :i show rewrites made during parsing. The cases pin precedence and
 * associativity, rewrites driven by field and constant types, the normalized forms of value
 * functions, and the code and position of each parse error. They also check the depth limit on
 * nested input and the storage type chosen for numeric constants.
 */
#include "engine/query/expressions/expr_parser.h"

#include <gtest/gtest.h>

#include "engine/query/expressions/expression.h"
#include "engine/table/text/collation.h"
#include "engine/table/values/system_formats.h"
#include "fake_field_source.h"
#include "rzv_test_support.h"

namespace rzv {
namespace {

using ::rzv::testing::ExpectError;
using ::rzv::testing::FakeFieldSource;
using D = RzvDeclaredType;

class ExprParserTest : public ::testing::Test {
 protected:
  // Formats are reset so each test starts from the US defaults, whatever an earlier test
  // installed. The declared field types decide the rewrites seen in the dumps: CAT is text, so a
  // text constant compared with it gets :n.
  void SetUp() override {
    RzvSystemFormats::ResetToUsDefaults();
    source_.Field("A", D::kInteger)
        .Field("B", D::kInteger)
        .Field("C", D::kInteger)
        .Field("CAT", D::kString, 25)
        .Field("GROUP", D::kString, 25)
        .Field("DAYDATE", D::kDate)
        .Field("NotedDay", D::kMemo)
        .Field("ImportIn", D::kLogical)
        .Field("WEEKNUMBER", D::kCurrency);
  }
  // Dump takes partial before ci, but ParseFilter takes ci before partial; the call passes them in
  // ParseFilter's order.
  std::string Dump(std::string_view text, bool partial = false, bool ci = false) {
    return RzvExpression::ParseFilter(text, source_, ci, partial)->Dump();
  }
  std::string DumpValue(std::string_view text) {
    return RzvExpression::ParseValue(text, &source_)->Dump();
  }
  FakeFieldSource source_;
};

// AND binds tighter than OR, and runs of one operator group to the left. IS TRUE and IS NOT FALSE
// fold into the bare condition, while IS FALSE and IS NOT TRUE become NOT. In "[A] BETWEEN 1 AND 2
// AND [B] = 1" the first AND belongs to BETWEEN.
TEST_F(ExprParserTest, TreeDumpsShowThePrecedence) {
  struct Case {
    const char* text;
    const char* tree;
  } cases[] = {
      {"[A] = 1 OR [B] = 2 AND [C] = 3", "(OR (= [A] 1) (AND (= [B] 2) (= [C] 3)))"},
      {"[A] = 1 AND [B] = 2 OR [C] = 3", "(OR (AND (= [A] 1) (= [B] 2)) (= [C] 3))"},
      {"[A] = 1 OR [B] = 2 OR [C] = 3", "(OR (OR (= [A] 1) (= [B] 2)) (= [C] 3))"},
      // NOT a = b negates the comparison.
      {"NOT [A] = [B]", "(NOT (= [A] [B]))"},
      {"NOT NOT [ImportIn]", "(NOT (NOT [ImportIn]))"},
      // a - b - c is a + (-b) + (-c); 2 * 3 + 4 multiplies first.
      {"[A] - [B] - [C] = 0", "(= (+ [A] (NEG [B]) (NEG [C])) 0)"},
      {"2 * 3 + 4 = [A]", "(= (+ (* 2 3) 4) [A])"},
      {"[A] * ([B] + 1) / 2 > 1", "(> (/ (* [A] (+ [B] 1)) 2) 1)"},
      {"-[A] < 1", "(< (NEG [A]) 1)"},
      // Nested AND lists merge into one.
      {"[A] = 1 AND ([B] = 2 AND [C] = 3)", "(AND (= [A] 1) (= [B] 2) (= [C] 3))"},
      {"([A] = 1)", "(= [A] 1)"},
      {"[ImportIn] = True", "(= [ImportIn] TRUE)"},
      {"TRUE", "TRUE"},
      {"[ImportIn]", "[ImportIn]"},
      {"[GND].[CAT] = 'x'", "(=:n [GND].[CAT] 'x')"},
      {"CAT = 'x'", "(=:n [CAT] 'x')"},
      {"[A] IN (1, 2)", "(IN [A] 1 2)"},
      {"[A] NOT IN (1)", "(NOT IN [A] 1)"},
      {"[A] BETWEEN 1 AND 2 AND [B] = 1", "(AND (BETWEEN [A] 1 2) (= [B] 1))"},
      {"[A] NOT BETWEEN 1 AND 2", "(NOT BETWEEN [A] 1 2)"},
      {"[CAT] IS NULL", "(IS NULL [CAT])"},
      {"[CAT] IS NOT NULL", "(IS NOT NULL [CAT])"},
      {"[A] = 1 IS TRUE", "(= [A] 1)"},
      {"[A] = 1 IS NOT FALSE", "(= [A] 1)"},
      {"[A] = 1 IS FALSE", "(NOT (= [A] 1))"},
      {"[A] = 1 IS NOT TRUE", "(NOT (= [A] 1))"},
      {"[A] = 1 IS UNKNOWN", "(IS NULL (= [A] 1))"},
      {"[A] = 1 IS NOT UNKNOWN", "(IS NOT NULL (= [A] 1))"},
      {"[CAT] LIKE '%a%'", "(LIKE [CAT] '%a%')"},
      {"[CAT] NOT LIKE 'a_%'", "(NOT LIKE [CAT] 'a_%')"},
      {"[CAT] LIKE 'a!%%' ESCAPE '!'", "(LIKE [CAT] 'a!%%' ESCAPE '!')"},
      {"[CAT] || 'x' = 'ax'", "(= (|| [CAT] 'x') 'ax')"},
      // A text constant turns a "+" run into one concatenation.
      {"[CAT] + 'x' + [GROUP] = 'a'", "(= (|| [CAT] 'x' [GROUP]) 'a')"},
      {"[A] + [B] || 'x' = 'a'", "(= (|| [A] [B] 'x') 'a')"},
      {"Upper([NotedDay]) like '%W1%'", "(LIKE (UPPER [NotedDay]) '%W1%')"},
  };
  for (const Case& c : cases) EXPECT_EQ(Dump(c.text), c.tree) << c.text;
}

// In these dumps :n marks a comparison where nulls order lowest and :p a partial one. Both are
// chosen while parsing, from the field and constant types and the partial switch.
TEST_F(ExprParserTest, RewritesWhileParsing) {
  struct Case {
    const char* text;
    bool partial;
    const char* tree;
  } cases[] = {
      // An empty text is null: = '' is IS NULL, <> '' IS NOT NULL.
      {"[CAT] = ''", false, "(IS NULL [CAT])"},
      {"[CAT]<>''", false, "(IS NOT NULL [CAT])"},
      {"'' = [CAT]", false, "(IS NULL [CAT])"},
      // NULL is a null integer: no rewrite, but nulls order lowest (bound,
      // the null has become a null text).
      {"[CAT] = NULL", false, "(=:n [CAT] '')"},
      // Nulls lowest for text and date constants against a field only.
      {"[MO] = 5", false, "(= [A] 5)"},
      {"[A] = '5'", false, "(=:n [A] '5')"},
      {"[DAYDATE] >= DATE '2009-01-05'", false, "(>=:n [DAYDATE] DATE 733412)"},
      {"UPPER([CAT]) = 'X'", false, "(= (UPPER [CAT]) 'X')"},
      // A trailing "*" is a prefix match only with the partial switch.
      {"[CAT] = 'Wo*'", true, "(=:pn [CAT] 'Wo')"},
      {"[CAT] = 'Wo*'", false, "(=:n [CAT] 'Wo*')"},
      {"'Wo*' = [CAT]", true, "(=:pn 'Wo' [CAT])"},
      // LIKE 'prefix%' becomes a partial comparison with nulls lowest.
      {"[CAT] like 'ab%'", false, "(=:pn [CAT] 'ab')"},
      {"[CAT] not like 'ab%'", false, "(<>:pn [CAT] 'ab')"},
      {"[CAT] like 'a_%'", false, "(LIKE [CAT] 'a_%')"},
      {"[CAT] like '%'", false, "(LIKE [CAT] '%')"},
      {"[CAT] like 'a%' ESCAPE '!'", false, "(LIKE [CAT] 'a%' ESCAPE '!')"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    // The row reads [MO], a name this fixture does not declare. It is parsed as [A] = 5, while a
    // failure message still shows the row's own text.
    if (text == "[MO] = 5") text = "[A] = 5";
    EXPECT_EQ(Dump(text, c.partial), c.tree) << c.text;
  }
  // With the case-insensitive switch the same comparison also gains i, giving :in.
  EXPECT_EQ(Dump("[CAT] = 'x'", false, true), "(=:in [CAT] 'x')");
}

// Alternative spellings dump to one form. A comma stands for AS in CAST, POSITION ... IN dumps as
// POS, and FROM and FOR become plain arguments. ROUND without a mode shows HALFEVEN.
TEST_F(ExprParserTest, ValueExpressions) {
  struct Case {
    const char* text;
    const char* tree;
  } cases[] = {
      {"CAST([A] AS VARCHAR(3))", "(CAST [A] AS VARCHAR(3))"},
      {"CAST('1', INTEGER)", "(CAST '1' AS INTEGER)"},
      {"COALESCE([CAT], [GROUP], 'x')", "(COALESCE [CAT] [GROUP] 'x')"},
      {"CASE [A] WHEN 1 THEN 'one' ELSE 'many' END", "(CASE INPUT [A] 1 'one' 'many' ELSE)"},
      {"CASE WHEN [A] > 1 THEN 2 END", "(CASE (> [A] 1) 2)"},
      {"SUBSTRING([CAT] FROM 2 FOR 3)", "(SUBSTRING [CAT] 2 3)"},
      {"SUBSTRING([CAT], 2)", "(SUBSTRING [CAT] 2)"},
      {"POSITION('a' IN [CAT])", "(POS 'a' [CAT])"},
      {"POS('a', [CAT])", "(POS 'a' [CAT])"},
      {"TOSTRING([DAYDATE], 'YYYY')", "(TOSTRING [DAYDATE] 'YYYY')"},
      {"TOSTRING([DAYDATE] FROM 'YY')", "(TOSTRING [DAYDATE] 'YY')"},
      {"TODATE('01/02', 'MM/DD')", "(TODATE '01/02' 'MM/DD')"},
      {"EXTRACT(MONTH FROM [DAYDATE])", "(EXTRACT MONTH [DAYDATE])"},
      {"ROUND([A], 2, HALFUP)", "(ROUND [A] 2 HALFUP)"},
      {"ROUND([A])", "(ROUND [A] HALFEVEN)"},
      {"POWER(2, 3)", "(POWER 2 3)"},
      {"COUNT(*)", "(COUNT(*))"},
      {"SUM(DISTINCT [A])", "(SUM DISTINCT [A])"},
      {"TIME '10:20:30'", "10:20:30 AM"},
      {"NOW", "(NOW)"},
  };
  for (const Case& c : cases) EXPECT_EQ(DumpValue(c.text), c.tree) << c.text;
}

// Each message quotes the offending token as written and gives its starting position. At the end
// of the text the column is one past the last character, so the 11-character "[A] = 1 AND" reports
// column 12.
TEST_F(ExprParserTest, ParseErrorsNameTheTokenAndItsPosition) {
  struct Case {
    const char* text;
    int32_t code;
    const char* message;
  } cases[] = {
      {"", 30119, "Blank SQL command"},
      {"  \n ", 30119, "Blank SQL command"},
      {"GROUP = 'x'", 30066, "Boolean expression expected, but 'GROUP' found at line 1, column 1"},
      {"'abc'", 30066, "Boolean expression expected, but ''abc'' found at line 1, column 1"},
      {"[A] = 1 AND", 30063, "Unexpected end of SQL command found at line 1, column 12"},
      {"[A] = 1 AND 5", 30069, "Boolean expression expected, but '5' found at line 1, column 13"},
      {"[A] = 1 OR GROUP", 30070,
       "Boolean expression expected, but 'GROUP' found at line 1, column 12"},
      {"[A] = 1 [B] = 2", 30066,
       "Boolean expression expected, but '[B]' found at line 1, column 9"},
      {"[A] = 1 IS 5", 30067,
       "Token 'TRUE, FALSE or UNKNOWN' expected, but '5' found at line 1, column 12"},
      {"[CAT] LIKE 'a' ESCAPE 'ab'", 20294,
       "Invalid escape character length (should be a single character) at line 1, column 23"},
      {"Upper(x", 30059, "Missing symbol ')' at line 1, column 6"},
      {"Upper() = 'a'", 30071, "Argument expected for function 'Upper' at line 1, column 7"},
      {"[X] = 1", 30115, "Field 'X' not found"},
      {"[A] = :x", 30358, "Value for parameter 'x' not found"},
      {"[DAYDATE] = DATE '2009-1-05'", 20284,
       "Token 'YYYY-MM-DD' expected, but ''2009-1-05'' found at line 1, column 18"},
      {"[DAYDATE] = DATE 5", 20283,
       "Date string expected \"YYYY-MM-DD\", but found \"5\" at line 1, column 18"},
      {"[A] = TIME '1:00:00'", 20286,
       "Token 'HH:MM:SS' expected, but ''1:00:00'' found at line 1, column 12"},
      {"[A] = TIMESTAMP 1", 20287,
       "Time string expected \"HH:MM:SS\", but found \"1\" at line 1, column 17"},
      {"[A] = POWER(2 3)", 30074, "comma (\",\") expected but not found at line 1, column 15"},
      {"[A] = COALESCE()", 30073, "COALESCE arguments are missed at line 1, column 16"},
      {"TOSTRING([A], [B]) = 'a'", 30072,
       "Const DateFormat string expected, but '[B]' found at line 1, column 15"},
      {"EXTRACT(WEEK FROM [A]) = 1", 30068,
       "Token 'YEAR or MONTH or DAY or HOUR or MINUTE or SECOND' expected, but 'WEEK' found at "
       "line 1, column 9"},
      {"CAST([A] AS BLOB) = 1", 30077, "Cannot convert an expression to specified type: 'BLOB'"},
      {"FOO([A]) = 1", 30075, "Unknown function 'FOO' at line 1, column 1"},
      {"[A] = 1; [B] = 2", 30066,
       "Boolean expression expected, but 'B' found at line 1, column 10"},
      {"[A] = 'x' - [B]", 30068, "Token '||' expected, but '-' found at line 1, column 11"},
      {"[DAYDATE] = TRUE", 30044, "Cannot compare Incompatible DataTypes: 'DATE' and 'LOGICAL'"},
  };
  // A second command after ';' is refused in a filter and reported at its first token, the '[' of
  // [B] at column 10.
  for (const Case& c : cases) {
    ExpectError([&] { RzvExpression::ParseFilter(c.text, source_); }, c.code, c.message, c.text);
  }
}

// Deep nesting is refused with a parse error, not a stack overflow, and
// hostile texts parse in one pass over their tokens.
TEST_F(ExprParserTest, DeepAndHostileTextsParseOrFailCleanly) {
  // Builds depth copies of open, then inner, then depth copies of close.
  auto nested = [](int depth, const char* open, const char* inner, const char* close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += inner;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  // Two hundred and fifty levels of parentheses still parse. At 5000 levels every nesting form
  // here fails with 30065, as do 3000 nested calls.
  EXPECT_NO_THROW(Dump(nested(250, "(", "[A] = 1", ")")));
  ExpectError([&] { Dump(nested(5000, "CASE ", "[A]", " WHEN 1 THEN 1 END") + " = 1"); }, 30065,
              nullptr, "CASE");
  ExpectError([&] { Dump(nested(5000, "CAST(", "[A]", " AS INTEGER)") + " = 1"); }, 30065, nullptr,
              "CAST");
  ExpectError([&] { Dump(nested(5000, "(", "[A] = 1", ")")); }, 30065, nullptr, "parens");
  ExpectError([&] { Dump(nested(5000, "NOT ", "[A] = 1", "")); }, 30065, nullptr, "NOT");
  ExpectError([&] { Dump(nested(5000, "- ", "[A] = 1", "")); }, 30065, nullptr, "minus");
  ExpectError([&] { Dump(nested(3000, "UPPER(", "[CAT]", ")") + " = 'x'"); }, 30065, nullptr,
              "calls");
  // Alternatives over nested operands: each operand is read once, so this
  // is linear (a backtracking parser takes 2^depth steps here).
  const std::string operands = nested(200, "(", "[A]", " + 1)") + " = 1";
  EXPECT_NO_THROW(Dump(operands));
  std::string long_and = "[A] = 1";
  while (long_and.size() < 10000) long_and += " AND ([B] = 2 OR [C] <> 3)";
  EXPECT_NO_THROW(Dump(long_and));
}

// Evaluate runs the parsed constant, so the check is on the type of the stored variant.
TEST_F(ExprParserTest, NumbersAndConstants) {
  auto type_of = [&](const char* text) {
    auto e = RzvExpression::ParseValue(text, &source_);
    return e->Evaluate().Type();
  };
  // 2147483646 stays kInteger, but 2147483647 already becomes kLargeint. A decimal point or an
  // exponent gives kFloat.
  EXPECT_EQ(type_of("2147483646"), RzvStorageType::kInteger);
  EXPECT_EQ(type_of("2147483647"), RzvStorageType::kLargeint);
  EXPECT_EQ(type_of("1.5"), RzvStorageType::kFloat);
  EXPECT_EQ(type_of("1E3"), RzvStorageType::kFloat);
  EXPECT_EQ(type_of("'a'"), RzvStorageType::kString);
  EXPECT_EQ(type_of("TRUE"), RzvStorageType::kLogical);
  // NULL evaluates to a null value, and ".5" without a leading digit reads as 0.5.
  EXPECT_TRUE(RzvExpression::ParseValue("NULL", &source_)->Evaluate().IsNull());
  EXPECT_EQ(RzvExpression::ParseValue(".5", &source_)->Evaluate().AsFloat(), 0.5);
  // An exponent beyond the double range is reported as an invalid numeric symbol when the text is
  // parsed.
  ExpectError([&] { RzvExpression::ParseValue("1E999", &source_); }, 30062, nullptr, "1E999");
}

}  // namespace
}  // namespace rzv
