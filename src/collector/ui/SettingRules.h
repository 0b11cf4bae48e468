// The rules of the settings dialog that need no window: the checks of the dialog in their
// order. The schedule's own rules (time of save, preview, when a schedule counts as
// changed) are shared with the command line (collector/AutosaveRules.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "collector/Autosave.h"
#include "collector/AutosaveRules.h"
#include "platform/LocalTime.h"

namespace qel {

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
