/*
 * Tests cover the hour, minute and am/pm panel used to set an entry's time. ClockPanelFor fills
 * the panel from an entry's time text, or from a clock in minutes after midnight when that text
 * does not parse. SpinHour and SpinMinute step a box's text with wraparound. SetThisTime turns the
 * panel back into a padded 12-hour time text.
 */
#include "app/logic/clock_panel.h"

#include <gtest/gtest.h>

#include "app/logic/logic_errors.h"
#include "rzv_test_support.h"

namespace orv {
namespace {

using ::rzv::testing::CodeOf;

// Clock values in minutes after midnight, one in each half of the day.
constexpr int kMorning = 9 * 60 + 7;     // 09:07am
constexpr int kAfternoon = 14 * 60 + 3;  // 02:03pm

// Compares all four panel fields; am and pm are separate flags, so both are checked.
void ExpectPanel(const ClockPanelState& panel, const char* hour, const char* minute, bool am,
                 bool pm) {
  EXPECT_EQ(panel.hour, hour);
  EXPECT_EQ(panel.minute, minute);
  EXPECT_EQ(panel.am, am);
  EXPECT_EQ(panel.pm, pm);
}

// One-digit hours and upper-case markers are accepted and padded. An empty or unreadable text
// falls back to the clock, and clock 0 shows as 12:00 am.
TEST(ClockPanelTest, PresetFromTheEntrysTextOrTheClock) {
  ExpectPanel(ClockPanelFor("05:30pm", kMorning), "05", "30", false, true);
  ExpectPanel(ClockPanelFor("9:15am", kMorning), "09", "15", true, false);
  ExpectPanel(ClockPanelFor("10:45AM", kAfternoon), "10", "45", true, false);
  ExpectPanel(ClockPanelFor("", kMorning), "09", "07", true, false);
  ExpectPanel(ClockPanelFor("", kAfternoon), "02", "03", false, true);
  ExpectPanel(ClockPanelFor("", 0), "12", "00", true, false);
  ExpectPanel(ClockPanelFor("soon", kAfternoon), "02", "03", false, true);
}

TEST(ClockPanelTest, SpinsWrapWithinTheClock) {
  struct Case {
    const char* box;
    int step;
    const char* hour;
    const char* minute;
  };
  // Each box text is spun both as an hour and as a minute. Hours wrap 12 to 01 and 01 to 12,
  // minutes wrap 59 to 00 and 00 to 59. Blanks around the digits are trimmed, and an out-of-range
  // 75 stepped down gives 12 and 59.
  const Case cases[] = {
      {"12", +1, "01", "13"}, {"11", +1, "12", "12"},  {"01", -1, "12", "00"},
      {"10", -1, "09", "09"}, {"00", -1, "12", "59"},  {"59", +1, "01", "00"},
      {"0", +1, "01", "01"},  {" 7 ", +1, "08", "08"}, {"75", -1, "12", "59"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpinHour(c.box, c.step), c.hour) << c.box << " " << c.step;
    EXPECT_EQ(SpinMinute(c.box, c.step), c.minute) << c.box << " " << c.step;
  }
  // A box that is empty or holds non-digits is an invalid time.
  EXPECT_EQ(CodeOf([] { SpinHour("ab", 1); }), kOrvInvalidTime);
  EXPECT_EQ(CodeOf([] { SpinMinute("", -1); }), kOrvInvalidTime);
  EXPECT_EQ(CodeOf([] { SpinMinute("5x", 1); }), kOrvInvalidTime);
}

TEST(ClockPanelTest, SetThisTimePadsTheBoxesAndTakesTheTickedMarker) {
  struct Case {
    ClockPanelState panel;
    int clock;
    const char* text;
  };
  // One-digit or blank-padded boxes are padded to two digits. An hour of 0, or "00" from an
  // over-long box, is written as 12. With neither marker ticked, the clock's half of the day
  // decides.
  const Case cases[] = {
      {{"9", "5", true, false}, kAfternoon, "09:05am"},
      {{" 11 ", "30", false, true}, kMorning, "11:30pm"},
      {{"123", "45", true, false}, kMorning, "12:45am"},  // over two characters: "00"
      {{"08", "1234", false, true}, kMorning, "08:00pm"},
      {{"0", "15", false, true}, kMorning, "12:15pm"},
      {{"07", "20", false, false}, kMorning, "07:20am"},  // neither ticked: the clock's half
      {{"07", "20", false, false}, kAfternoon, "07:20pm"},
  };
  for (const Case& c : cases) EXPECT_EQ(SetThisTime(c.panel, c.clock), c.text) << c.text;
  // Hour 13, minute 60, letters and a negative minute raise an invalid time instead of being
  // adjusted.
  for (const ClockPanelState& bad :
       {ClockPanelState{"13", "00", true, false}, ClockPanelState{"10", "60", true, false},
        ClockPanelState{"ab", "00", true, false}, ClockPanelState{"1", "-5", true, false}}) {
    EXPECT_EQ(CodeOf([&] { SetThisTime(bad, kMorning); }), kOrvInvalidTime) << bad.hour;
  }
}

}  // namespace
}  // namespace orv
