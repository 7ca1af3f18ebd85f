/*
 * Tests the twelve-hour text of a minute of the day and the reading of that text back into a
 * minute. Minutes below 0 or from 1440 on raise kOrvInvalidTime. The reader accepts only the exact
 * "hh:mmam" or "hh:mmpm" shape, with the suffix in any case.
 */
#include "app/logic/time_of_day_text.h"

#include <gtest/gtest.h>

#include "app/logic/logic_errors.h"
#include "rzv_test_support.h"

namespace orv {
namespace {

using ::rzv::testing::CodeOf;

// Gives the minute of the day for a 24-hour clock time; At(13, 0) is 780, which is written
// "01:00pm".
constexpr int At(int hour24, int minute) {
  return hour24 * 60 + minute;
}

TEST(TimeOfDayTextTest, FaultMorningsMarkedPmUnderA24HourFormatTextNowComesFromTheClock) {
  struct Case {
    int minute;
    const char* text;
  };
  // The text was taken apart from the long time format's text, where a
  // format without AM/PM designators turned 09:05 into "09:05pm"; the
  // clock's minute of the day decides now.
  const Case cases[] = {
      {At(0, 0), "12:00am"},   {At(0, 30), "12:30am"},  {At(1, 5), "01:05am"},
      {At(9, 5), "09:05am"},   {At(11, 59), "11:59am"}, {At(12, 0), "12:00pm"},
      {At(12, 45), "12:45pm"}, {At(13, 0), "01:00pm"},  {At(23, 59), "11:59pm"},
  };
  // The first hour after midnight and after noon is shown as 12, so minute 0 is "12:00am" and
  // minute 720 is "12:00pm".
  for (const Case& c : cases) EXPECT_EQ(TimeOfDayText(c.minute), c.text) << c.minute;
  // One minute below the first and minute 1440, one past the last, are both refused.
  EXPECT_EQ(CodeOf([] { TimeOfDayText(-1); }), kOrvInvalidTime);
  EXPECT_EQ(CodeOf([] { TimeOfDayText(24 * 60); }), kOrvInvalidTime);
}

TEST(TimeOfDayTextTest, ReadsOnlyTwelveHourTexts) {
  struct Case {
    const char* text;
    std::optional<int> minute;
  };
  // Hour 00 is read like hour 12, so "00:15pm" is 12*60+15 = 735. A single-digit hour, a trailing
  // space, hour 13 or minute 60 give nullopt.
  const Case cases[] = {
      {"12:00am", At(0, 0)},      {"12:59am", At(0, 59)},    {"00:30am", At(0, 30)},
      {"01:00am", At(1, 0)},      {"11:59am", At(11, 59)},   {"12:00pm", At(12, 0)},
      {"00:15pm", At(12, 15)},    {"01:30pm", At(13, 30)},   {"11:59pm", At(23, 59)},
      {"09:05AM", At(9, 5)},      {"09:05Pm", At(21, 5)},    {"9:05am", std::nullopt},
      {"09:05am ", std::nullopt}, {"", std::nullopt},        {"13:00pm", std::nullopt},
      {"09:60am", std::nullopt},  {"09.05am", std::nullopt}, {"0a:05am", std::nullopt},
      {"09:05xm", std::nullopt},  {"09:05a ", std::nullopt}, {"-9:05am", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseTimeOfDayText(c.text), c.minute) << c.text;
  // Every minute of the day must read back as itself.
  for (int minute = 0; minute < kMinutesPerDay; ++minute) {
    ASSERT_EQ(ParseTimeOfDayText(TimeOfDayText(minute)), minute);
  }
}

}  // namespace
}  // namespace orv
