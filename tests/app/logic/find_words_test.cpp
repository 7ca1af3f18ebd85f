/*
 * Tests cover splitting the find text into at most two upper-cased words and matching notes
 * against them. They also cover ReorgChangeFor, which decides whether an entry is reorganized and
 * what group and category it then gets.
 */
#include "app/logic/find_words.h"

#include <gtest/gtest.h>

#include "app/logic/reorganization.h"

namespace orv {
namespace {

// The text is split at the first comma only, so later commas stay in word 2. An empty word 2 is
// nullopt, but an empty word 1 stays an empty string. Word 2 is cut to 25 characters.
TEST(FindWordsTest, SplitsAtTheFirstCommaIntoUpperCasedWords) {
  struct Case {
    const char* text;
    const char* word1;
    std::optional<std::string> word2;
  };
  const Case cases[] = {
      {"budget", "BUDGET", std::nullopt},
      {"budget,q3", "BUDGET", "Q3"},
      {"a,b,c", "A", "B,C"},
      {"budget,", "BUDGET", std::nullopt},
      {",q3", "", "Q3"},
      {"x,abcdefghijklmnopqrstuvwxyz0123", "X", "ABCDEFGHIJKLMNOPQRSTUVWXY"},  // 25 at most
      {"caf\xE9", "CAF\xC9", std::nullopt},
  };
  for (const Case& c : cases) {
    const FindWords words = SplitFindText(c.text);
    EXPECT_EQ(words.word1, c.word1) << c.text;
    EXPECT_EQ(words.word2, c.word2) << c.text;
  }
}

// A note matches only if it holds both words, regardless of case. UpperAnsi maps the bytes above
// 0x7F as the last line lists and leaves 0xF7 unchanged.
TEST(FindWordsTest, NoteMustHoldBothWordsInAnyCase) {
  const FindWords two = SplitFindText("budget,q3");
  EXPECT_TRUE(NoteMatches("Q3 Budget review", two));
  EXPECT_TRUE(NoteMatches("the budget for q3", two));
  EXPECT_FALSE(NoteMatches("budget for q4", two));
  EXPECT_FALSE(NoteMatches("", two));
  EXPECT_TRUE(NoteMatches("R\xE9sum\xE9", SplitFindText("\xC9SUM")));
  EXPECT_EQ(UpperAnsi("\x9A\x9C\x9E\xFF\xF7"), "\x8A\x8C\x8E\x9F\xF7");
}

// A request lists the selected group, category and qualifier, then the new group and category. A
// match returns the change, and no match returns nullopt.
TEST(ReorganizationTest, ChangesMatchedEntriesAndKeepsFieldsWithoutANewName) {
  ReorgRequest request{"Ops", "", "", "Operations", "Support"};
  EXPECT_EQ(ReorgChangeFor("Ops", "Dev", "", request)->group, "Operations");
  EXPECT_EQ(ReorgChangeFor("Ops", "Dev", "", request)->category, "Support");
  EXPECT_FALSE(ReorgChangeFor("Dev", "Ops", "", request));
  // An empty selection matches nothing, also an entry with an empty field.
  EXPECT_FALSE(ReorgChangeFor("Dev", "", "", request));

  ReorgRequest qualifier{"", "", "Invoice", "Billing", ""};
  // The qualifier is found in the note regardless of case, and the category is kept because the
  // new category is empty.
  const std::optional<ReorgChange> change =
      ReorgChangeFor("Ops", "Dev", "sent INVOICE 7", qualifier);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->group, "Billing");
  EXPECT_EQ(change->category, "Dev");
  EXPECT_FALSE(ReorgChangeFor("Ops", "Dev", "sent bill", qualifier));
}

// An empty new category leaves the matched entry's category as it was.
TEST(ReorganizationTest, FaultEmptyNewCategoryEmptiedEveryMatchedCategory) {
  const ReorgRequest request{"", "Dev", "", "Ops", ""};
  const std::optional<ReorgChange> change = ReorgChangeFor("Eng", "Dev", "", request);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->group, "Ops");
  EXPECT_EQ(change->category, "Dev");
}

}  // namespace
}  // namespace orv
