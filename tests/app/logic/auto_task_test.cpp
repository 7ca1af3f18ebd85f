/*
 * Tests pin down how an automated task's entry times are derived and checked. AutoTaskEnd adds a
 * duration in minutes to a 12-hour start text and wraps within one day. Its result is read back
 * through ComputeEntryMinutes, so the two functions must agree on every time text.
 * AutoTaskEntryTimes picks an entry's from and to texts by kind. CheckAutoTask validates the input
 * and returns either stored timing values or a message from message_texts.
 */
#include "app/logic/auto_task.h"

#include <gtest/gtest.h>

#include "app/logic/entry_hours.h"
#include "app/logic/logic_errors.h"
#include "app/logic/message_texts.h"
#include "rzv_test_support.h"

namespace orv {
namespace {

using ::rzv::testing::CodeOf;

// Each end must read back through ComputeEntryMinutes as the duration modulo 1440. For example,
// 08:00am plus 3*1440+5 minutes drops three whole days and leaves 08:05am.
TEST(AutoTaskTest, DurationEndsInWholeMinutesModuloADay) {
  struct Case {
    const char* start;
    int minutes;
    const char* end;
  };
  // The marker changes only when the sum crosses noon or midnight. So 10:45am + 90 is 12:15pm, and
  // 11:50pm + 10 lands on 12:00am, with hour 12 standing for midnight.
  const Case cases[] = {
      {"10:30am", 30, "11:00am"},           {"11:30pm", 120, "01:30am"},
      {"10:45am", 90, "12:15pm"},  // FaultHour12KeptTheStartsMarkerGave12_15am
      {"12:30pm", 60, "01:30pm"},  // FaultMarkerSwitchedPastHour12Gave01_30am
      {"11:00am", 60, "12:00pm"},           {"11:50pm", 10, "12:00am"},
      {"12:00am", 59, "12:59am"},           {"09:00am", 0, "09:00am"},
      {"08:10am", 61, "09:11am"},  // FaultFloatFormulaLostAMinuteGave09_10am
      {"08:00am", 23 * 60 + 59, "07:59am"}, {"08:00am", 3 * 24 * 60 + 5, "08:05am"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AutoTaskEnd(c.start, c.minutes), c.end) << c.start << " + " << c.minutes;
    EXPECT_EQ(ComputeEntryMinutes(c.start, AutoTaskEnd(c.start, c.minutes)), c.minutes % (24 * 60));
  }
  // This sweeps every duration below a day from one start, so the round trip is checked at each
  // minute, including the noon crossing at 75 minutes.
  for (int minutes = 0; minutes < 24 * 60; ++minutes) {
    ASSERT_EQ(ComputeEntryMinutes("10:45am", AutoTaskEnd("10:45am", minutes)), minutes);
  }
  // A start without the am/pm marker is an invalid time and a negative duration an invalid number;
  // both surface as error codes that CodeOf catches.
  EXPECT_EQ(CodeOf([] { AutoTaskEnd("10:45", 5); }), kOrvInvalidTime);
  EXPECT_EQ(CodeOf([] { AutoTaskEnd("10:45am", -5); }), kOrvInvalidNumber);
}

TEST(AutoTaskTest, EntryTimesByKind) {
  // 10:45 given as minutes after midnight; it is passed in place of the current clock.
  constexpr int kClock = 10 * 60 + 45;
  // The duration kind starts at the clock and ends the duration later; the two fixed texts, empty
  // here, are not used.
  const AutoTaskTimes rel = AutoTaskEntryTimes(kAutoTaskDuration, kClock, 90, "", "");
  EXPECT_EQ(rel.time_from, "10:45am");
  EXPECT_EQ(rel.time_to, "12:15pm");
  const AutoTaskTimes def =
      AutoTaskEntryTimes(kAutoTaskFixedTimes, kClock, 90, "08:30am", "05:00pm");
  EXPECT_EQ(def.time_from, "08:30am");
  EXPECT_EQ(def.time_to, "05:00pm");
  // Kind 0 is neither duration nor fixed times, so both texts come back empty.
  const AutoTaskTimes other = AutoTaskEntryTimes(0, kClock, 90, "08:30am", "05:00pm");
  EXPECT_TRUE(other.time_from.empty());
  EXPECT_TRUE(other.time_to.empty());
}

TEST(AutoTaskTest, OkStoresTimingValuesOrShowsItsMessage) {
  AutoTaskInput input;
  input.group = "Dev";
  // With no timing method chosen, the check gives its message and no values.
  EXPECT_EQ(CheckAutoTask(input).message, kMsgNoTimingMethod);
  EXPECT_FALSE(CheckAutoTask(input).values);

  input.timing = AutoTaskTiming::kDuration;
  input.hours = 1;
  input.minutes = 30;
  AutoTaskCheck check = CheckAutoTask(input);
  ASSERT_TRUE(check.values);
  // 1 h 30 min gives 90 minutes and a true decimal 1.5, not the hours.minutes form. Kind 10 and
  // annotation REL mark a duration entry.
  EXPECT_EQ(check.values->minutes, 90);
  EXPECT_DOUBLE_EQ(check.values->decimal_hours, 1.5);
  EXPECT_EQ(check.values->kind, 10);
  EXPECT_EQ(check.values->annotate, "REL");
  EXPECT_TRUE(check.message.empty());

  // Minutes above 59 are taken as a total, so 0 h 90 min also gives 90.
  input.hours = 0;
  input.minutes = 90;
  check = CheckAutoTask(input);
  ASSERT_TRUE(check.values);
  EXPECT_EQ(check.values->minutes, 90);
  EXPECT_DOUBLE_EQ(check.values->decimal_hours, 1.5);

  // Negative hours or minutes, or 24 hours, give the time format message.
  for (const auto& [hours, minutes] : {std::pair{-1, 30}, std::pair{1, -5}, std::pair{24, 0}}) {
    input.hours = hours;
    input.minutes = minutes;
    EXPECT_EQ(CheckAutoTask(input).message, kMsgTimeFormatProblem) << hours << ":" << minutes;
  }

  // Fixed times store no duration: minutes and decimal hours stay 0, with kind 20 and annotation
  // DEF.
  input.timing = AutoTaskTiming::kFixedTimes;
  input.time_from = "08:30am";
  input.time_to = "05:00pm";
  check = CheckAutoTask(input);
  ASSERT_TRUE(check.values);
  EXPECT_EQ(check.values->minutes, 0);
  EXPECT_EQ(check.values->decimal_hours, 0);
  EXPECT_EQ(check.values->kind, 20);
  EXPECT_EQ(check.values->annotate, "DEF");
}

// A fixed start must be exactly hh:mm followed by am or pm. Each rejected text must give the
// format message and no values, while the padded 08:30am passes.
TEST(AutoTaskTest, FixedTimesMustBeTimesTheHourArithmeticReads) {
  AutoTaskInput input;
  input.group = "Dev";
  input.timing = AutoTaskTiming::kFixedTimes;
  input.time_to = "05:00pm";
  // "8:30am" and "08:30pm" padded to fit, hours 13, minutes 60, the marker
  // elsewhere than at the end, and digits that are letters (which used to
  // fail the integer conversion instead of showing the message).
  for (const char* from : {"8:30am", "13:00pm", "08:60am", "am08:30", "0a:30am", "08:30  "}) {
    input.time_from = from;
    EXPECT_EQ(CheckAutoTask(input).message, kMsgTimeFormatProblem) << from;
    EXPECT_FALSE(CheckAutoTask(input).values) << from;
  }
  input.time_from = "08:30am";
  EXPECT_TRUE(CheckAutoTask(input).values);
}

// A template group named None checks out with neither values nor message, so nothing is stored and
// nothing is shown. The kNone step below shows that the timing is checked before this rule.
TEST(AutoTaskTest, TemplateNamedNoneStoresNothingSilently) {
  AutoTaskInput input;
  input.group = "None";
  input.timing = AutoTaskTiming::kDuration;
  input.minutes = 30;
  const AutoTaskCheck check = CheckAutoTask(input);
  EXPECT_FALSE(check.values);
  EXPECT_TRUE(check.message.empty());
  input.timing = AutoTaskTiming::kNone;  // the timing is checked first
  EXPECT_EQ(CheckAutoTask(input).message, kMsgNoTimingMethod);
}

}  // namespace
}  // namespace orv
