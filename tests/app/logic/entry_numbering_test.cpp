#include "app/logic/entry_numbering.h"

#include <gtest/gtest.h>

#include "app/logic/logic_errors.h"
#include "rzv_test_support.h"

namespace orv {
namespace {

using ::rzv::testing::CodeOf;

// A day's entries, numbered one after another as New Day, Split Day, an
// automated task or a change of date would add them.
TEST(EntryNumberingTest, NewEntriesCountTheDaysOtherEntries) {
  EXPECT_EQ(CountDayEntries(0), 1);
  EXPECT_EQ(CountDayEntries(2), 3);  // New Day on a day with two entries
  EXPECT_EQ(CodeOf([] { CountDayEntries(-1); }), kOrvInvalidNumber);
}

TEST(EntryNumberingTest, FaultSplitCounterRepeatedNumber2) {
  // Old rule: New Day set a counter to 2 that every later Split Day took, so
  // a day holding three entries got a second entry "2". Now each split
  // counts the day it belongs to.
  int entries_today = 3;
  const int new_day = CountDayEntries(entries_today++);
  const int split = CountDayEntries(entries_today++);
  EXPECT_EQ(new_day, 4);
  EXPECT_EQ(split, 5);
  EXPECT_EQ(CountDayEntries(0), 1);  // a split onto an empty other day
}

TEST(EntryNumberingTest, FaultDateChangeGaveNumber1ForThreeEntries) {
  // Old rule: CountDayEntries - 1 with 2 taken as 1, so moving an entry to a
  // day of two other entries numbered it 1 beside an existing 1.
  EXPECT_EQ(CountDayEntries(2), 3);
  EXPECT_EQ(CountDayEntries(3), 4);
}

TEST(EntryNumberingTest, SplitDayStartsWhereTheCurrentEntryEnds) {
  constexpr int kClock = 14 * 60 + 10;
  EXPECT_EQ(SplitDayStart("05:30pm", kClock), "05:30pm");
  EXPECT_EQ(SplitDayStart("05:30PM", kClock), "05:30pm");
  EXPECT_EQ(SplitDayStart("", kClock), "02:10pm");
  EXPECT_EQ(SplitDayStart("5:30pm", kClock), "02:10pm");
  EXPECT_EQ(SplitDayStart("ab:cdpm", kClock), "02:10pm");
}

}  // namespace
}  // namespace orv
