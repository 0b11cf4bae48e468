#include "collector/ui/SettingRules.h"

#include <cstdio>

#include "collector/Messages.h"

namespace qel {

namespace {

std::optional<long> ParseInteger(const std::string &sText) {
  std::size_t uiFirst = sText.find_first_not_of(' ');
  if (uiFirst == std::string::npos) return std::nullopt;
  const std::size_t uiLast = sText.find_last_not_of(' ');
  const std::string s = sText.substr(uiFirst, uiLast - uiFirst + 1);
  std::size_t i = 0;
  bool bNegative = false;
  if (s[0] == '+' || s[0] == '-') {
    bNegative = s[0] == '-';
    i = 1;
  }
  if (i >= s.size() || s.size() - i > 9) return std::nullopt;
  long lValue = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    lValue = lValue * 10 + (s[i] - '0');
  }
  return bNegative ? -lValue : lValue;
}

}  // namespace

std::optional<int> ParseBoundedInteger(const std::string &sText, int iLow, int iHigh) {
  const auto value = ParseInteger(sText);
  if (!value || *value < iLow || *value > iHigh) return std::nullopt;
  return static_cast<int>(*value);
}

std::optional<int64_t> ParseAutosaveTime(const std::string &sText, char cSeparator) {
  const std::size_t uiAt = sText.find(cSeparator);
  if (uiAt == std::string::npos) return std::nullopt;
  const auto hours = ParseInteger(sText.substr(0, uiAt));
  const auto minutes = ParseInteger(sText.substr(uiAt + 1));
  if (!hours || !minutes || *hours < 0 || *hours > 23 || *minutes < 0 || *minutes > 59) return std::nullopt;
  return (*hours * 60 + *minutes) * 60000;
}

std::string AutosaveTimeText(int64_t iTimeOfDay, char cSeparator) {
  const int iMinutes = static_cast<int>((iTimeOfDay / 60000) % (24 * 60));
  char acText[16];
  std::snprintf(acText, sizeof acText, "%02d%c%02d", iMinutes / 60, cSeparator, iMinutes % 60);
  return acText;
}

std::optional<int> ParseDayOfMonth(const std::string &sText) { return ParseBoundedInteger(sText, 1, 31); }

std::optional<SAutosaveSchedule> ScheduleOfInput(const SScheduleInput &input, char cSeparator) {
  SAutosaveSchedule schedule;
  schedule.bEnabled = input.bEnabled;
  const auto time = ParseAutosaveTime(input.sTime, cSeparator);
  if (!time) return std::nullopt;
  schedule.iTimeOfDay = *time;
  schedule.iType = input.iType == kAutosaveWeekly || input.iType == kAutosaveMonthly ? input.iType : kAutosaveDaily;
  schedule.uiWeekDays = input.uiWeekDays;
  if (schedule.iType == kAutosaveWeekly && (input.uiWeekDays & kAllWeekDays) == 0) return std::nullopt;
  if (schedule.iType == kAutosaveMonthly) {
    schedule.iMonthMode = input.iMonthMode;
    if (input.iMonthMode == kMonthGivenDay) {
      const auto day = ParseDayOfMonth(input.sDay);
      if (!day) return std::nullopt;
      schedule.iDayOfMonth = *day;
    } else if (input.iMonthMode == kMonthLastDay) {
      schedule.iDayOfMonth = 31;
    } else {
      schedule.iMonthMode = kMonthFirstDay;
      schedule.iDayOfMonth = 1;
    }
  }
  return schedule;
}

std::string PreviewNextAutosave(const SScheduleInput &input, CDateTime now, const CLocaleFormats &formats) {
  if (!input.bEnabled) return {};
  const auto schedule = ScheduleOfInput(input, formats.cTimeSeparator);
  if (!schedule) return {};
  return FormatShortDateLongTime(NextAutosaveMoment(*schedule, now), formats);
}

SSettingCheck CheckSettings(const SSettingInput &input, char cSeparator) {
  SSettingCheck check;
  if (!ParseBoundedInteger(input.sMaxEvents, 10, 32000)) {
    return {msg::kMaxEventsRange, FormatCollectorMessage(msg::kMaxEventsRange), ESettingFocus::kMaxEvents, false};
  }
  if (!ParseBoundedInteger(input.sMaxCallEvents, 10, 32767)) {
    return {msg::kMaxCallEventsRange, FormatCollectorMessage(msg::kMaxCallEventsRange), ESettingFocus::kMaxCallEvents,
            false};
  }
  const auto &schedule = input.schedule;
  if (!schedule.bEnabled) return check;
  if (!ParseAutosaveTime(schedule.sTime, cSeparator)) {
    return {msg::kAutosaveTimeIncorrect, FormatCollectorMessage(msg::kAutosaveTimeIncorrect, {std::string(1, cSeparator)}),
            ESettingFocus::kTime, false};
  }
  if (schedule.iType == kAutosaveWeekly && (schedule.uiWeekDays & kAllWeekDays) == 0) {
    return {msg::kSelectWeekDay, FormatCollectorMessage(msg::kSelectWeekDay), ESettingFocus::kSunday, false};
  }
  if (schedule.iType == kAutosaveMonthly && schedule.iMonthMode == kMonthGivenDay) {
    const auto day = ParseDayOfMonth(schedule.sDay);
    if (!day) {
      return {msg::kDayOfMonthIncorrect, FormatCollectorMessage(msg::kDayOfMonthIncorrect), ESettingFocus::kDay, false};
    }
    if (*day >= 29) {
      return {msg::kShortMonths, FormatCollectorMessage(msg::kShortMonths, {*day}), ESettingFocus::kNone, true};
    }
  }
  return check;
}

bool ScheduleChanged(const SAutosaveSchedule &former, const SAutosaveSchedule &next) {
  if (!next.bEnabled) return false;
  if (!former.bEnabled) return true;
  if (former.iTimeOfDay / 60000 != next.iTimeOfDay / 60000) return true;
  if (former.iType != next.iType) return true;
  if (next.iType == kAutosaveWeekly && former.uiWeekDays != next.uiWeekDays) return true;
  if (next.iType == kAutosaveMonthly) {
    if (former.iMonthMode != next.iMonthMode) return true;
    if (next.iMonthMode == kMonthGivenDay && former.iDayOfMonth != next.iDayOfMonth) return true;
  }
  return false;
}

}  // namespace qel
