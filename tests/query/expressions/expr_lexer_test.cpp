/*
 * Checks that RzvExprLexer::Tokenize splits a text into commands of tokens, each with a kind, its
 * unquoted text and a line and column counted from 1. Golden flattens that result into one string,
 * so most cases are table rows pairing an input with its expected flattening. The remaining tests
 * cover keyword numbers, how parameter tokens take values from RzvExprParameters, and the codes
 * and messages raised for malformed input.
 */
#include "engine/query/expressions/expr_lexer.h"

#include <gtest/gtest.h>

#include "engine/query/expressions/expr_keywords.h"
#include "rzv_test_support.h"

namespace rzv {
namespace {

using ::rzv::testing::ExpectError;
using K = RzvTokenKind;

// "kind:text@line:column" per token, commands separated by " ; ".
std::string Golden(std::string_view text, const RzvExprParameters* params = nullptr) {
  // Indexed by the integer value of the token kind, so the order of these names has to follow the
  // enumerators of RzvTokenKind.
  static constexpr const char* kNames[] = {"id",  "str", "br", "int", "float", "kw",
                                           "par", "(",   ")",  ",",   ".",     "sym"};
  std::string out;
  for (const RzvTokenList& command : RzvExprLexer::Tokenize(text, params)) {
    // The separator is written only between commands, so "a;;b;" flattens to two commands: the
    // lexer produces none for the empty pieces.
    if (!out.empty()) out += " ; ";
    bool first = true;
    for (const RzvExprToken& t : command) {
      if (!first) out += ' ';
      first = false;
      out += kNames[static_cast<int>(t.kind)];
      out += ':' + t.text + '@' + std::to_string(t.line) + ':' + std::to_string(t.column);
    }
  }
  return out;
}

// Columns count characters from 1 on each line. In "1.5 .5 2E10 3e-2" each token follows one
// space, so they start at 1, 5, 8 and 13. Quoted forms report the text with doubled or escaped
// quotes folded into one, at the position of the opening quote. An unclosed block comment runs to
// the end without an error.
TEST(ExprLexerTest, EachTokenKindWithItsPosition) {
  struct Case {
    const char* text;
    const char* tokens;
  } cases[] = {
      {"abc", "id:abc@1:1"},
      {"`select`", "id:select@1:1"},
      {"`a\\`b`", "id:a`b@1:1"},
      {"'it''s'", "str:it's@1:1"},
      {"\"say \"\"hi\"\"\"", "str:say \"hi\"@1:1"},
      {"[My ]]Field]", "br:My ]Field@1:1"},
      {"42", "int:42@1:1"},
      {"1.5 .5 2E10 3e-2", "float:1.5@1:1 float:.5@1:5 float:2E10@1:8 float:3e-2@1:13"},
      {"and AnD", "kw:and@1:1 kw:AnD@1:5"},
      {"(a,b.c)", "(:(@1:1 id:a@1:2 ,:,@1:3 id:b@1:4 .:.@1:5 id:c@1:6 ):)@1:7"},
      {"a<=b<>c>=d<e>f=g",
       "id:a@1:1 sym:<=@1:2 id:b@1:4 sym:<>@1:5 id:c@1:7 sym:>=@1:8 "
       "id:d@1:10 sym:<@1:11 id:e@1:12 sym:>@1:13 id:f@1:14 sym:=@1:15 "
       "id:g@1:16"},
      {"a||b+c-d*e/f",
       "id:a@1:1 sym:||@1:2 id:b@1:4 sym:+@1:5 id:c@1:6 sym:-@1:7 id:d@1:8 "
       "sym:*@1:9 id:e@1:10 sym:/@1:11 id:f@1:12"},
      // A string directly followed by a word, as the log's filters write it.
      {"'x'and [A]", "str:x@1:1 kw:and@1:4 br:A@1:8"},
      {"a -- comment\nb /* c\nd */ e", "id:a@1:1 id:b@2:1 id:e@3:6"},
      {"a /* open to the end", "id:a@1:1"},
      {"a;;b;", "id:a@1:1 ; id:b@1:4"},
      // Carriage returns do not move the column; tabs count as one.
      {"a\r\n\tb", "id:a@1:1 id:b@2:2"},
      {"'two\nlines' x", "str:two\nlines@1:1 id:x@2:8"},
      {"a#b", "id:a#b@1:1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Golden(c.text), c.tokens) << c.text;
}

// Keyword numbers are indexes into kRzvKeywords and are looked up regardless of case. Only a bare
// word gets one, so a bracketed or backquoted Like stays an identifier with kNotKeyword.
TEST(ExprLexerTest, KeywordNumbersArePositionsInTheTable) {
  EXPECT_EQ(kRzvKeywords.size(), 292u);
  EXPECT_EQ(RzvKeywordNumber("ruzuzuve"), 0);
  EXPECT_EQ(RzvKeywordNumber("RNDUP"), 291);
  EXPECT_EQ(RzvKeywordNumber("group"), kw::KeywordAt("GROUP"));
  EXPECT_EQ(RzvKeywordNumber("CAT"), kNotKeyword);
  const auto tokens = RzvExprLexer::Tokenize("Like [Like] `Like`")[0];
  EXPECT_EQ(tokens[0].keyword, kw::kLike);
  EXPECT_EQ(tokens[1].keyword, kNotKeyword);
  EXPECT_EQ(tokens[2].keyword, kNotKeyword);
}

TEST(ExprLexerTest, ParametersTakeTheirValuesByNameOrPosition) {
  RzvExprParameters params;
  RzvVariant a, b;
  a.SetAsInteger(7);
  b.SetAsString("x");
  params.values = {{"Alpha", a}, {"b", b}};
  // A named parameter finds its value regardless of case and keeps the name as written. Each '?'
  // is named Param1, Param2 and so on, and takes the value at that position in params.values.
  const auto tokens = RzvExprLexer::Tokenize(":alpha :'b' ? ?", &params)[0];
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0].text, "alpha");
  EXPECT_EQ(tokens[0].parameter_value, a);
  EXPECT_EQ(tokens[1].parameter_value, b);
  EXPECT_EQ(tokens[2].text, "Param1");
  EXPECT_EQ(tokens[2].parameter_value, a);
  EXPECT_EQ(tokens[3].text, "Param2");
  EXPECT_EQ(tokens[3].parameter_value, b);
}

// An unterminated quote is reported where it opens, an unmatched '(' at the outermost one, and a
// bad number at the offending character: in "1.2.3" the second dot is column 4.
TEST(ExprLexerTest, ErrorsNameLineAndColumn) {
  struct Case {
    const char* text;
    int32_t code;
    const char* message;
  } cases[] = {
      {"[A] = 'abc", 30061, "Unterminated string at line 1, column 7"},
      {"a\n  [open", 30061, "Unterminated string at line 2, column 3"},
      {"`x", 30061, "Unterminated string at line 1, column 1"},
      {"12a", 30062, "Invalid numeric symbol 'a' at line 1, column 3"},
      {"1.2.3", 30062, "Invalid numeric symbol '.' at line 1, column 4"},
      {"1E", 30062, "Invalid numeric symbol 'E' at line 1, column 2"},
      {"Upper(x", 30059, "Missing symbol ')' at line 1, column 6"},
      {"((a)", 30059, "Missing symbol ')' at line 1, column 1"},
      {"a)", 30060, "Unexpected symbol ')' found at line 1, column 2"},
      {"[A] = :x", 30358, "Value for parameter 'x' not found"},
      {"?", 30358, "Value for parameter 'Param1' not found"},
      {"99999999999999999999", 30064,
       "Integer constant '99999999999999999999' out of range at line 1, column 1"},
      {"9223372036854775808", 30064,
       "Integer constant '9223372036854775808' out of range at line 1, column 1"},
  };
  for (const Case& c : cases) {
    ExpectError([&] { RzvExprLexer::Tokenize(c.text); }, c.code, c.message, c.text);
  }
  // The largest signed 64-bit value still lexes as an integer; one more is out of range.
  EXPECT_EQ(Golden("9223372036854775807"), "int:9223372036854775807@1:1");
}

}  // namespace
}  // namespace rzv
