#include "collector/AutosaveRules.h"

#include <cstdio>

namespace qel {

namespace {

std::string WithoutBlanks(const std::string &sText) {
  const std::size_t uiFirst = sText.find_first_not_of(' ');
  if (uiFirst == std::string::npos) return {};
  return sText.substr(uiFirst, sText.find_last_not_of(' ') - uiFirst + 1);
}

std::optional<long> ParseInteger(const std::string &sText) {
  const std::string s = WithoutBlanks(sText);
  if (s.empty()) return std::nullopt;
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

// A number of 1..iMaxDigits decimal digits, nothing else.
std::optional<int> ParseDigits(const std::string &sText, std::size_t uiMinDigits, std::size_t uiMaxDigits) {
  if (sText.size() < uiMinDigits || sText.size() > uiMaxDigits) return std::nullopt;
  int iValue = 0;
  for (char c : sText) {
    if (c < '0' || c > '9') return std::nullopt;
    iValue = iValue * 10 + (c - '0');
  }
  return iValue;
}

const char *const kDayNames[8] = {nullptr,     "Sunday",   "Monday", "Tuesday",
                                  "Wednesday", "Thursday", "Friday", "Saturday"};

std::string Lower(std::string s) {
  for (char &c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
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
  const auto hours = ParseDigits(WithoutBlanks(sText.substr(0, uiAt)), 1, 2);
  const auto minutes = ParseDigits(WithoutBlanks(sText.substr(uiAt + 1)), 2, 2);
  if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  return (static_cast<int64_t>(*hours) * 60 + *minutes) * 60000;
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

SAutosaveSchedule AcceptedSchedule(const SAutosaveSchedule &former, const SScheduleInput &input, char cSeparator) {
  SAutosaveSchedule accepted = former;
  accepted.bEnabled = input.bEnabled;
  if (!input.bEnabled) return accepted;
  const auto schedule = ScheduleOfInput(input, cSeparator);
  if (!schedule) return accepted;
  accepted = *schedule;
  if (schedule->iType != kAutosaveWeekly) accepted.uiWeekDays = former.uiWeekDays;
  if (schedule->iType != kAutosaveMonthly) {
    accepted.iMonthMode = former.iMonthMode;
    accepted.iDayOfMonth = former.iDayOfMonth;
  }
  return accepted;
}

std::string PreviewNextAutosave(const SScheduleInput &input, CDateTime now, const CLocaleFormats &formats) {
  if (!input.bEnabled) return {};
  const auto schedule = ScheduleOfInput(input, formats.cTimeSeparator);
  if (!schedule) return {};
  return FormatShortDateLongTime(NextAutosaveMoment(*schedule, now), formats);
}

SScheduleInput InputOfSchedule(const SAutosaveSchedule &schedule, char cSeparator) {
  SScheduleInput input;
  input.bEnabled = schedule.bEnabled;
  input.iType = schedule.iType == kAutosaveWeekly || schedule.iType == kAutosaveMonthly ? schedule.iType
                                                                                         : kAutosaveDaily;
  input.sTime = AutosaveTimeText(schedule.iTimeOfDay, cSeparator);
  input.uiWeekDays = schedule.uiWeekDays;
  input.iMonthMode = schedule.iMonthMode == kMonthGivenDay || schedule.iMonthMode == kMonthLastDay
                         ? schedule.iMonthMode
                         : kMonthFirstDay;
  input.sDay = schedule.iMonthMode == kMonthGivenDay ? std::to_string(schedule.iDayOfMonth) : "1";
  return input;
}

SScheduleCheck CheckSchedule(const SScheduleInput &input, char cSeparator) {
  if (!input.bEnabled) return {};
  if (!ParseAutosaveTime(input.sTime, cSeparator)) {
    return {msg::kAutosaveTimeIncorrect, FormatCollectorMessage(msg::kAutosaveTimeIncorrect, {std::string(1, cSeparator)})};
  }
  if (input.iType == kAutosaveWeekly && (input.uiWeekDays & kAllWeekDays) == 0) {
    return {msg::kSelectWeekDay, FormatCollectorMessage(msg::kSelectWeekDay)};
  }
  if (input.iType == kAutosaveMonthly && input.iMonthMode == kMonthGivenDay) {
    const auto day = ParseDayOfMonth(input.sDay);
    if (!day) return {msg::kDayOfMonthIncorrect, FormatCollectorMessage(msg::kDayOfMonthIncorrect)};
    if (*day >= 29) return {msg::kShortMonths, FormatCollectorMessage(msg::kShortMonths, {*day})};
  }
  return {};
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

std::optional<int> ParseDayOfWeek(const std::string &sText) {
  if (const auto number = ParseDigits(sText, 1, 1); number && *number >= 1 && *number <= 7) return *number;
  const std::string sLower = Lower(sText);
  for (int iDay = 1; iDay <= 7; ++iDay) {
    const std::string sName = Lower(kDayNames[iDay]);
    if (sLower == sName || sLower == sName.substr(0, 3)) return iDay;
  }
  if (sLower == "wednsday") return 4;
  return std::nullopt;
}

const char *DayOfWeekName(int iDayOfWeek) {
  return iDayOfWeek >= 1 && iDayOfWeek <= 7 ? kDayNames[iDayOfWeek] : "";
}

SAutosaveCommand ParseAutosaveCommand(const std::vector<std::string> &words, const SAutosaveSchedule &former,
                                      char cSeparator) {
  SAutosaveCommand command;
  const std::string sForms =
      "off, daily HH" + std::string(1, cSeparator) + "MM, weekly DAY HH" + std::string(1, cSeparator) +
      "MM or monthly DAY HH" + std::string(1, cSeparator) + "MM";
  if (words.empty()) {
    command.sError = "--autosave needs " + sForms + " (see Collect --help).";
    return command;
  }
  const std::string sType = Lower(words[0]);
  auto wrongCount = [&](const char *pNeeds) {
    command.sError = "--autosave " + sType + " " + pNeeds + " (see Collect --help).";
    return command;
  };
  if (sType == "off") {
    if (words.size() != 1) return wrongCount("takes nothing after it");
    command.schedule = former;
    command.schedule.bEnabled = false;
    command.bOk = true;
    return command;
  }
  SScheduleInput input = InputOfSchedule(former, cSeparator);
  input.bEnabled = true;
  if (sType == "daily") {
    if (words.size() != 2) return wrongCount("needs the time of save HH:MM");
    input.iType = kAutosaveDaily;
    input.sTime = words[1];
  } else if (sType == "weekly") {
    if (words.size() != 3) return wrongCount("needs DAY[,DAY...] and the time of save HH:MM");
    input.iType = kAutosaveWeekly;
    input.uiWeekDays = 0;
    std::size_t uiStart = 0;
    const std::string &sDays = words[1];
    while (uiStart <= sDays.size()) {
      std::size_t uiEnd = sDays.find(',', uiStart);
      if (uiEnd == std::string::npos) uiEnd = sDays.size();
      const std::string sDay = WithoutBlanks(sDays.substr(uiStart, uiEnd - uiStart));
      if (!sDay.empty()) {
        const auto day = ParseDayOfWeek(sDay);
        if (!day) {
          command.sError = "\"" + sDay +
                           "\" is no day of the week: give Sunday, Monday, Tuesday, Wednesday, Thursday, Friday, "
                           "Saturday or their numbers 1 (Sunday) to 7 (Saturday), separated by commas.";
          return command;
        }
        input.uiWeekDays |= WeekDayBit(*day);
      }
      uiStart = uiEnd + 1;
    }
    input.sTime = words[2];
  } else if (sType == "monthly") {
    if (words.size() != 3) return wrongCount("needs DAY (1 to 31, first or last) and the time of save HH:MM");
    const std::string sDay = Lower(words[1]);
    if (sDay == "first") {
      input.iMonthMode = kMonthFirstDay;
      input.sDay = "1";
    } else if (sDay == "last") {
      input.iMonthMode = kMonthLastDay;
      input.sDay = "1";
    } else {
      input.iMonthMode = kMonthGivenDay;
      input.sDay = words[1];
    }
    input.iType = kAutosaveMonthly;
    input.sTime = words[2];
  } else {
    command.sError = "unknown autosave \"" + words[0] + "\": give " + sForms + " (see Collect --help).";
    return command;
  }
  const SScheduleCheck check = CheckSchedule(input, cSeparator);
  if (check.Refused()) {
    command.sError = check.sText;
    return command;
  }
  if (check.iMessage != 0) command.sInformation = check.sText;
  command.schedule = AcceptedSchedule(former, input, cSeparator);
  command.bOk = true;
  return command;
}

std::string ScheduleText(const SAutosaveSchedule &schedule, char cSeparator) {
  if (!schedule.bEnabled) return "off";
  const std::string sTime = AutosaveTimeText(schedule.iTimeOfDay, cSeparator);
  switch (schedule.iType) {
    case kAutosaveWeekly: {
      std::string sDays;
      for (int iDay = 1; iDay <= 7; ++iDay) {
        if ((schedule.uiWeekDays & WeekDayBit(iDay)) == 0) continue;
        if (!sDays.empty()) sDays += ',';
        sDays += kDayNames[iDay];
      }
      return "weekly " + (sDays.empty() ? std::string(kDayNames[1]) : sDays) + " " + sTime;
    }
    case kAutosaveMonthly: {
      std::string sDay = "first";
      if (schedule.iMonthMode == kMonthLastDay) sDay = "last";
      if (schedule.iMonthMode == kMonthGivenDay) sDay = std::to_string(schedule.iDayOfMonth);
      return "monthly " + sDay + " " + sTime;
    }
    default:
      return "daily " + sTime;
  }
}

}  // namespace qel
