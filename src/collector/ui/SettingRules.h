// The rules of the settings dialog that need no window: the time of an autosave typed
// with the locale's separator, the preview of the next autosave, the checks of the
// dialog in their order, and when a new schedule counts as changed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "collector/Autosave.h"
#include "platform/LocalTime.h"

namespace qel {

// ParseAutosaveTime: hours before the separator, minutes after it; a valid time of day.
// The result is milliseconds since midnight.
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
// PreviewNextAutosave: the next moment as the platform's date-time text, empty when the
// input gives no schedule or autosave is off.
std::string PreviewNextAutosave(const SScheduleInput &input, CDateTime now, const CLocaleFormats &formats);

// The dialog's fields that the checks read.
struct SSettingInput {
  std::string sMaxEvents;
  std::string sMaxCallEvents;
  SScheduleInput schedule;
};
enum class ESettingFocus { kNone, kMaxEvents, kMaxCallEvents, kTime, kSunday, kDay };
struct SSettingCheck {
  int iMessage = 0;        // 0: passed
  std::string sText;       // the formatted message
  ESettingFocus eFocus = ESettingFocus::kNone;
  bool bClosesAfter = false;  // message 31: information, then the dialog closes
};
// The checks on OK in their order: 17, 19, then with autosave 28, 29, 30 (and 31 for a
// valid day of 29 to 31, which does not keep the dialog open).
SSettingCheck CheckSettings(const SSettingInput &input, char cSeparator);
// An integer text in iLow..iHigh.
std::optional<int> ParseBoundedInteger(const std::string &sText, int iLow, int iHigh);

// Whether an enabled new schedule differs from the former one in what restarts the timer:
// enabled before, time of day (to the minute), type, week days of a weekly schedule, month
// mode of a monthly one, and the day of mode 1.
bool ScheduleChanged(const SAutosaveSchedule &former, const SAutosaveSchedule &next);

// What the settings dialog edits.
struct SSettingValues {
  int maximalEvents = 500;
  int maximalCallEvents = 100;
  bool showDummy = true;
  std::array<bool, 3> toolbars{true, true, true};  // "Menu", "Standard", "Tools"
  std::array<bool, 8> columns{};
  SAutosaveSchedule schedule;
};

}  // namespace qel
