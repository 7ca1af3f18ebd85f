/*
 * Tests cover an entry's hours in the hours.minutes form, where the fraction holds minutes, not
 * hundredths; 8.30 means eight hours thirty minutes. ComputeEntryHours takes two 12-hour time
 * texts. EntryHoursMinutes and EntryHoursValue convert between that form and whole minutes.
 * EntryHoursText formats minutes with the separators of an OrvFormats.
 */
#include "app/logic/entry_hours.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/logic/logic_errors.h"
#include "rzv_test_support.h"

namespace orv {
namespace {

using ::rzv::testing::CodeOf;

// One parameter row: name becomes the generated test name, followed by the two time texts and the
// expected value.
struct HoursCase {
  const char* name;
  const char* start;
  const char* end;
  double hours;
};

class ComputeEntryHoursTest : public ::testing::TestWithParam<HoursCase> {};

// An end earlier than the start runs past midnight, so 11:00pm to 02:00am is 3.00. 12:xxam counts
// as hour 0 and 12:xxpm as hour 12, and 00:30am is also read as hour 0. Equal times give 0, as
// does each malformed text in the list, rather than an error.
TEST_P(ComputeEntryHoursTest, GivesTheDurationInHoursDotMinutes) {
  const HoursCase& c = GetParam();
  EXPECT_DOUBLE_EQ(ComputeEntryHours(c.start, c.end), c.hours) << c.start << " to " << c.end;
}

// Cases named Fault... are those where the old hour arithmetic gave another
// value (shown in the name); the rest are its own examples.
INSTANTIATE_TEST_SUITE_P(
    AroundNoonAndMidnight, ComputeEntryHoursTest,
    ::testing::Values(HoursCase{"WorkingDay", "09:00am", "05:30pm", 8.30},
                      HoursCase{"WithinOneHour", "10:45am", "11:15am", 0.30},
                      HoursCase{"PastMidnight", "11:00pm", "02:00am", 3.00},
                      HoursCase{"EndOnTheHourAfterMinutes45", "09:45am", "10:00am", 0.15},
                      HoursCase{"NoonStartToOnePm", "12:00pm", "01:00pm", 1.00},
                      HoursCase{"NoonStartWithMinutes", "12:30pm", "01:15pm", 0.45},
                      HoursCase{"FaultNoonEndCountedAsHour24Gave15_30", "09:00am", "12:30pm", 3.30},
                      HoursCase{"FaultNoonEndCountedAsHour24Gave13_00", "11:00am", "12:00pm", 1.00},
                      HoursCase{"FaultMidnightStartCountedAsHour12Gave13_00", "12:15am", "01:15am",
                                1.00},
                      HoursCase{"FaultPmToMidnightHourGave13_00", "11:30pm", "12:30am", 1.00},
                      HoursCase{"FaultNoonToMidnightGave0", "12:00pm", "12:00am", 12.00},
                      HoursCase{"FaultHour00AsNoTimeGave0", "00:30am", "01:00am", 0.30},
                      HoursCase{"MidnightToNoon", "12:00am", "12:00pm", 12.00},
                      HoursCase{"WithinTheMidnightHour", "12:30am", "12:45am", 0.15},
                      HoursCase{"LastMinuteOfTheDay", "11:59pm", "12:00am", 0.01},
                      HoursCase{"AlmostAFullDay", "12:01am", "12:00am", 23.59},
                      HoursCase{"EqualTimes", "08:15am", "08:15am", 0},
                      HoursCase{"UpperCaseMarkers", "09:00AM", "05:30PM", 8.30},
                      HoursCase{"ShortTextIsNoTime", "9:00am", "05:30pm", 0},
                      HoursCase{"EmptyEndIsNoTime", "09:00am", "", 0},
                      HoursCase{"NoMarkerIsNoTime", "09:00  ", "05:30pm", 0},
                      HoursCase{"Hour13IsNoTime", "09:00am", "13:00pm", 0},
                      HoursCase{"Minute60IsNoTime", "09:60am", "10:00am", 0},
                      HoursCase{"NonDigitsAreNoTime", "ab:cdam", "10:00am", 0},
                      HoursCase{"OtherMarkerIsNoTime", "09:00xm", "10:00am", 0}),
    [](const ::testing::TestParamInfo<HoursCase>& param) { return std::string(param.param.name); });

// Reading rounds to the nearest minute, so float noise such as 0.2999999 still gives 30. A
// fraction of 60 or more carries into the hours: 1.75 gives 2 h 15 min.
TEST(EntryHoursTest, StoredValuesReadBackAsMinutesDespiteFloatNoise) {
  EXPECT_EQ(EntryHoursMinutes(static_cast<float>(8.30)), 8 * 60 + 30);
  EXPECT_EQ(EntryHoursMinutes(0.2999999), 30);
  EXPECT_EQ(EntryHoursMinutes(0), 0);
  EXPECT_EQ(EntryHoursMinutes(1.75), 2 * 60 + 15);  // a hand-edited .75 carries
  EXPECT_DOUBLE_EQ(EntryHoursValue(3 * 60 + 30), 3.30);
  EXPECT_DOUBLE_EQ(EntryHoursValue(59), 0.59);
  // Negative and NaN inputs raise an invalid number in both directions.
  EXPECT_EQ(CodeOf([] { EntryHoursMinutes(-1); }), kOrvInvalidNumber);
  EXPECT_EQ(CodeOf([] { EntryHoursMinutes(std::nan("")); }), kOrvInvalidNumber);
  EXPECT_EQ(CodeOf([] { EntryHoursValue(-5); }), kOrvInvalidNumber);
}

// Minutes always take two digits after the decimal separator, and hours above 999 are grouped with
// the thousand separator; the de formats swap the two characters.
TEST(EntryHoursTest, TextHasTwoMinuteDigitsAndGroupedHours) {
  const OrvFormats us;
  OrvFormats de;
  de.decimal_separator = ',';
  de.thousand_separator = '.';
  EXPECT_EQ(EntryHoursText(0, us), "0.00");
  EXPECT_EQ(EntryHoursText(3 * 60 + 30, us), "3.30");
  EXPECT_EQ(EntryHoursText(5, us), "0.05");
  EXPECT_EQ(EntryHoursText(999 * 60, us), "999.00");
  EXPECT_EQ(EntryHoursText(1234 * 60 + 5, us), "1,234.05");
  EXPECT_EQ(EntryHoursText(1234567LL * 60 + 59, de), "1.234.567,59");
}

}  // namespace
}  // namespace orv
