// Automated task templates (table AutoTask): the timing values the edit
// panel's "OK" stores, and the start and end texts of the entry a template
// creates.
//
// Kind 10 ("REL", "Use Duration") starts at the clock's minute and ends the
// template's duration later, computed in whole minutes modulo one day and
// written as TimeOfDayText (10:45am + 90 is 12:15pm, 11:30pm + 120 is
// 01:30am). Kind 20 ("DEF", "Use Hour/Minute") copies the template's fixed
// TIMEFROM and TIMETO, which "OK" only accepts when they are times that the
// hour arithmetic reads (time_of_day_text.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv {

inline constexpr int kAutoTaskDuration = 10;
inline constexpr int kAutoTaskFixedTimes = 20;

// The end text of a duration task; raises kOrvInvalidTime when start is no
// time and kOrvInvalidNumber for a negative duration.
std::string AutoTaskEnd(std::string_view start, int duration_minutes);

struct AutoTaskTimes {
  std::string time_from;
  std::string time_to;
};

// TIMEFROM and TIMETO of the entry made from a template of this kind (NUM2);
// both empty for another kind.
AutoTaskTimes AutoTaskEntryTimes(int kind, int clock_minute_of_day, int duration_minutes,
                                 std::string_view template_from, std::string_view template_to);

enum class AutoTaskTiming { kNone, kDuration, kFixedTimes };

// What the edit panel holds when "OK" is clicked.
struct AutoTaskInput {
  std::string group;  // "None" for a template not yet named
  AutoTaskTiming timing = AutoTaskTiming::kNone;
  int hours = 0;    // "Hour(s)"
  int minutes = 0;  // "Minutes"
  std::string time_from;
  std::string time_to;
};

// The fields "OK" writes into the template.
struct AutoTaskValues {
  int minutes = 0;           // TAG2
  double decimal_hours = 0;  // TOTALHOURS: 1 hour 30 minutes is 1.5
  int kind = 0;              // NUM2
  std::string annotate;      // ANNOTATE: "REL" or "DEF"
};

// The outcome of "OK": the values to store, or the message to show, or
// neither (a template whose group is still "None" stores nothing, silently).
// A duration takes hours and minutes of 0 or more, less than one day in all.
struct AutoTaskCheck {
  std::optional<AutoTaskValues> values;
  std::string message;
};
AutoTaskCheck CheckAutoTask(const AutoTaskInput& input);

}  // namespace orv
