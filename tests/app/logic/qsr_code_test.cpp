#include "app/logic/qsr_code.h"

#include <gtest/gtest.h>

#include "app/logic/logic_errors.h"
#include "rzv_test_support.h"

namespace orv {
namespace {

using ::rzv::testing::CodeOf;

TEST(QsrCodeTest, SuggestsACodeFromThePhraseAndTheNextNumber) {
  struct Case {
    const char* phrase;
    int references;
    const char* code;
  };
  const Case cases[] = {
      {"Call back", 0, "Call back-001"},                          // under 10: the phrase
      {"Call Smith", 0, "Call S-001"},                            // 10..12: L - 4 characters
      {"Review notes", 0, "Review n-001"},                        // 12, one long word
      {"Weekly team meeting notes", 0, "Weeteamee-001"},          // words a space follows
      {"Fix  the  login bug", 0, "Fixthelog-001"},                // repeated blanks
      {"Call the new client back today", 0, "Calthenewcli-001"},  // four words at most
      {"Call back", 9, "Call back-010"},                          // the tenth reference
      {"Call back", 999, "Call back-1000"},
      {"", 0, "-001"},
  };
  for (const Case& c : cases) EXPECT_EQ(QsrCode(c.phrase, c.references), c.code) << c.phrase;
  EXPECT_EQ(CodeOf([] { QsrCode("Call back", -1); }), kOrvInvalidNumber);
}

TEST(QsrCodeTest, FaultLongPhraseWithoutSpacesGaveOnlyTheNumber) {
  // 13 characters or more and no word followed by a space: the long-word
  // code when there is one, else the first eight characters.
  EXPECT_EQ(QsrCode("Quarterly_planning_session_notes", 0), "Quaplases-001");
  EXPECT_EQ(QsrCode("Documentation-review", 4), "Document-005");
  EXPECT_EQ(QsrCode("Thirteenchars", 0), "Thirteen-001");
}

TEST(QsrCodeTest, TypedCodeNeedsMoreThanTwoCharacters) {
  EXPECT_EQ(ChosenQsrCode("ab", "Call back-001"), "Call back-001");
  EXPECT_EQ(ChosenQsrCode("", "Call back-001"), "Call back-001");
  EXPECT_EQ(ChosenQsrCode("CB1", "Call back-001"), "CB1");
}

TEST(QsrCodeTest, SelectedReferenceIsAppendedToTheNote) {
  EXPECT_EQ(QsrNoteText("Met Ann", "Call back", "9:05:00 AM"), "Met Ann\n\rCall back [9:05:00 AM]");
  EXPECT_EQ(QsrNoteText("", "Call back", "9:05:00 AM"), "*Call back");
  EXPECT_EQ(QsrNoteText("Met Ann", "", "9:05:00 AM"), std::nullopt);
}

}  // namespace
}  // namespace orv
