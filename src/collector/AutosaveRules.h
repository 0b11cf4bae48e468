// The rules of the autosave schedule as an operator gives it, shared by the settings
// dialog and `Collect --autosave`: the time of save typed with the locale's separator,
// the checks with their messages (28, 29, 30, and 31 for a day of 29 to 31), the schedule
// the input gives, the preview of the next autosave and when a new schedule counts as
// changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "collector/Autosave.h"
#include "collector/Messages.h"
#include "platform/LocalTime.h"

namespace qel {

// An integer text (blanks around it allowed) in iLow..iHigh.
std::optional<int> ParseBoundedInteger(const std::string &sText, int iLow, int iHigh);

// ParseAutosaveTime: one or two digits of hours before the separator and exactly two digits
// of minutes after it (blanks around either part are left out), together a valid time of
// day. The result is milliseconds since midnight.
std::optional<int64_t> ParseAutosaveTime(const std::string &sText, char cSeparator);
// Hours and minutes, two digits each, joined by the separator ("23:59").
std::string AutosaveTimeText(int64_t iTimeOfDay, char cSeparator);

// The schedule controls as the dialog holds them.
struct SScheduleInput {
  bool bEnabled = false;
  int iType = kAutosaveDaily;  // the checked type radio
  std::string sTime;           // the time field's text
  uint8_t uiWeekDays = 0;      // the checked week-day boxes (WeekDayBit)
  int iMonthMode = kMonthFirstDay;
  std::string sDay;            // the day field's text
};

// The day field as a day of month: an integer from 1 to 31.
std::optional<int> ParseDayOfMonth(const std::string &sText);
// The schedule of the input; nothing when the time fails, "Weekly" has no day, or "At
// day" has no valid day ("First day" counts as day 1, "Last day" as 31).
std::optional<SAutosaveSchedule> ScheduleOfInput(const SScheduleInput &input, char cSeparator);
// The schedule after the input was accepted: an input without autosave keeps the former
// schedule switched off; otherwise the input's schedule, where the week days stay as they
// were unless it is weekly and the month mode and day unless it is monthly.
SAutosaveSchedule AcceptedSchedule(const SAutosaveSchedule &former, const SScheduleInput &input, char cSeparator);
// PreviewNextAutosave: the next moment as the platform's date-time text, empty when the
// input gives no schedule or autosave is off.
std::string PreviewNextAutosave(const SScheduleInput &input, CDateTime now, const CLocaleFormats &formats);
// The input that shows a schedule (as the dialog is filled from it).
SScheduleInput InputOfSchedule(const SAutosaveSchedule &schedule, char cSeparator);

// The checks of the schedule in their order, only when autosave is on: 28 (the time), 29
// (a weekly schedule without a day), 30 (an "At day" that is no day of 1 to 31); a valid
// day of 29 to 31 gives message 31, an information after which the schedule is taken.
struct SScheduleCheck {
  int iMessage = 0;   // 0: passed
  std::string sText;  // the formatted message
  bool Refused() const { return iMessage != 0 && iMessage != msg::kShortMonths; }
};
SScheduleCheck CheckSchedule(const SScheduleInput &input, char cSeparator);

// Whether an enabled new schedule differs from the former one in what restarts the timer:
// enabled before, time of day (to the minute), type, week days of a weekly schedule, month
// mode of a monthly one, and the day of mode 1.
bool ScheduleChanged(const SAutosaveSchedule &former, const SAutosaveSchedule &next);

// A day of the week by its English name or its first three letters (regardless of case;
// the settings' own spelling "Wednsday" too) or by its number as the schedule stores it
// (1 Sunday ... 7 Saturday).
std::optional<int> ParseDayOfWeek(const std::string &sText);
// The English name of day 1..7 ("Sunday" ... "Saturday").
const char *DayOfWeekName(int iDayOfWeek);

// `Collect --autosave WORDS`: off | daily HH:MM | weekly DAY[,DAY...] HH:MM |
// monthly DAY|first|last HH:MM. The words become the dialog's input and pass its checks.
struct SAutosaveCommand {
  bool bOk = false;
  std::string sError;        // on refusal: the dialog's message, or what is wrong with the words
  std::string sInformation;  // message 31, when the schedule is taken with it
  SAutosaveSchedule schedule;
};
SAutosaveCommand ParseAutosaveCommand(const std::vector<std::string> &words, const SAutosaveSchedule &former,
                                      char cSeparator);
// The schedule in the words of `Collect --autosave` ("off", "daily 00:00",
// "weekly Monday,Thursday 06:00", "monthly last 23:59").
std::string ScheduleText(const SAutosaveSchedule &schedule, char cSeparator);

}  // namespace qel
