#include "collector/ui/SettingRules.h"

#include <cstdio>

#include "collector/Messages.h"

namespace qel {

SSettingCheck CheckSettings(const SSettingInput &input, char cSeparator) {
  SSettingCheck check;
  if (!ParseBoundedInteger(input.sMaxEvents, 10, 32000)) {
    return {msg::kMaxEventsRange, FormatCollectorMessage(msg::kMaxEventsRange), ESettingFocus::kMaxEvents, false};
  }
  if (!ParseBoundedInteger(input.sMaxCallEvents, 10, 32767)) {
    return {msg::kMaxCallEventsRange, FormatCollectorMessage(msg::kMaxCallEventsRange), ESettingFocus::kMaxCallEvents,
            false};
  }
  const SScheduleCheck schedule = CheckSchedule(input.schedule, cSeparator);
  switch (schedule.iMessage) {
    case 0: return check;
    case msg::kAutosaveTimeIncorrect: return {schedule.iMessage, schedule.sText, ESettingFocus::kTime, false};
    case msg::kSelectWeekDay: return {schedule.iMessage, schedule.sText, ESettingFocus::kSunday, false};
    case msg::kDayOfMonthIncorrect: return {schedule.iMessage, schedule.sText, ESettingFocus::kDay, false};
    default: return {schedule.iMessage, schedule.sText, ESettingFocus::kNone, true};
  }
}

}  // namespace qel
