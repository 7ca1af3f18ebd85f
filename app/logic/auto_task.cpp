/*
 * Computes an automated task's entry times and checks the values the template editor stores.
 * AutoTaskEntryTimes picks by kind: a duration task starts at the clock's minute and ends through
 * AutoTaskEnd, and a fixed task copies the template's texts. CheckAutoTask turns the panel's input
 * into stored values or a message.
 */
#include "app/logic/auto_task.h"

#include "app/logic/logic_errors.h"
#include "app/logic/message_texts.h"
#include "app/logic/time_of_day_text.h"
#include "engine/storage/base/exception.h"

namespace orv {

std::string AutoTaskEnd(std::string_view start, int duration_minutes) {
  const std::optional<int> from = ParseTimeOfDayText(start);
  if (!from) {
    throw rzv::RzvException::Format(kOrvInvalidTime, "Invalid time text: '%s'", start);
  }
  if (duration_minutes < 0) {
    throw rzv::RzvException::Format(kOrvInvalidNumber, "Negative duration: %d minutes",
                                    duration_minutes);
  }
  // The duration is reduced to less than a day before it is added, and the sum wraps past
  // midnight. For 11:30pm plus 120 minutes, the start is minute 1410 of the day, and (1410 + 120)
  // mod 1440 = 90 gives 01:30am.
  return TimeOfDayText((*from + duration_minutes % kMinutesPerDay) % kMinutesPerDay);
}

// Any kind other than the two known ones gives two empty texts. The clock minute and the duration
// are used only for a duration task.
AutoTaskTimes AutoTaskEntryTimes(int kind, int clock_minute_of_day, int duration_minutes,
                                 std::string_view template_from, std::string_view template_to) {
  if (kind == kAutoTaskDuration) {
    const std::string start = TimeOfDayText(clock_minute_of_day);
    return AutoTaskTimes{start, AutoTaskEnd(start, duration_minutes)};
  }
  if (kind == kAutoTaskFixedTimes) {
    return AutoTaskTimes{std::string(template_from), std::string(template_to)};
  }
  return AutoTaskTimes{};
}

// Timing is checked before the group, so an invalid time shows its message even for a template
// whose group is "None".
AutoTaskCheck CheckAutoTask(const AutoTaskInput& input) {
  AutoTaskValues values;
  switch (input.timing) {
    case AutoTaskTiming::kNone:
      return AutoTaskCheck{std::nullopt, std::string(kMsgNoTimingMethod)};
    case AutoTaskTiming::kDuration: {
      // 1 hour 30 minutes gives 90 minutes. Negative values, or 24 hours or more in total, give
      // the format message.
      const long long minutes = (input.hours > 0 ? input.hours * 60LL : 0) + input.minutes;
      if (input.hours < 0 || input.minutes < 0 || minutes >= kMinutesPerDay) {
        return AutoTaskCheck{std::nullopt, std::string(kMsgTimeFormatProblem)};
      }
      values.minutes = static_cast<int>(minutes);
      values.decimal_hours = input.hours + input.minutes / 60.0;
      values.kind = kAutoTaskDuration;
      values.annotate = "REL";
      break;
    }
    case AutoTaskTiming::kFixedTimes:
      if (!ParseTimeOfDayText(input.time_from) || !ParseTimeOfDayText(input.time_to)) {
        return AutoTaskCheck{std::nullopt, std::string(kMsgTimeFormatProblem)};
      }
      values.kind = kAutoTaskFixedTimes;
      values.annotate = "DEF";
      break;
  }
  // An empty check has no values and no message, so nothing is stored and nothing is shown.
  if (input.group == "None") return AutoTaskCheck{};
  return AutoTaskCheck{values, ""};
}

}  // namespace orv
